#pragma once
// The way the line translation takes for a pair that no package of its own
// brings, as the languages tab shows it: the third language's English name
// ("Catalan", also for one that is no learner language) and the packages of
// the two legs, each once.

#include "language/AppleTranslationService.h"
#include "language/TranslationPacksDownloader.h"
#include "platform/TranslationBackend.h"

#include <optional>

namespace tessarine {

// None when the backend offers no such way for the pair (see
// TranslationBackend::pivotFor).
std::optional<TranslationPacksDownloader::PivotRoute> translationPivotRoute(const TranslationBackend& backend,
                                                                            const LanguagePair& pair);

}  // namespace tessarine

/*
 * Asks the backend for a third language that links the pair and turns its answer into a display
 * name and a package list. The name comes from the app's own languages, else from ICU, else it is
 * the bare code. A pivot without leg packages counts as none.
 */
#include "language/TranslationPivotRoute.h"

#include "model/Language.h"
#include "platform/Unicode.h"

#include <algorithm>

namespace tessarine {

std::optional<TranslationPacksDownloader::PivotRoute> translationPivotRoute(const TranslationBackend& backend,
                                                                            const LanguagePair& pair) {
    std::optional<TranslationPivot> pivot = backend.pivotFor(rawValue(pair.source), rawValue(pair.target));
    if (!pivot || pivot->legPackages.empty()) return std::nullopt;
    // The pivot may be no learner language (Catalan): its English name from ICU.
    std::string name;
    for (Language language : allLanguages())
        if (rawValue(language) == pivot->languageCode) name = std::string(englishName(language));
    if (name.empty()) name = unicode::languageDisplayName(pivot->languageCode, "en");
    if (name.empty()) name = pivot->languageCode;
    TranslationPacksDownloader::PivotRoute route{.language = std::move(name), .packages = {}};
    // A package named by both legs keeps its first place: a, b, a gives a, b.
    for (std::string& package : pivot->legPackages)
        if (std::find(route.packages.begin(), route.packages.end(), package) == route.packages.end())
            route.packages.push_back(std::move(package));
    return route;
}

}  // namespace tessarine

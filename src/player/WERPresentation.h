#pragma once
// How one verdict of the engine language catalog is shown: the tier's icon
// (a colour emoji) and colour, the badge (icon and rate) and the summary
// (icon and sentence, with the transducer model's note on the words it
// leaves out). Pure functions; thread-safe.

#include "model/ASRLanguageInfo.h"

#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

enum class TierColor { green, orange, gray, red };

// 🟢, 🟠, ⚪️ (with the emoji presentation selector) or ⛔.
std::string_view tierIcon(ASRLanguageTier tier);
TierColor tierColor(ASRLanguageTier tier);

// Why the transducer model shows fewer words than it hears.
inline constexpr std::string_view parakeetConfidenceNote =
    "Tessarine n'affiche que les mots que Parakeet a reconnus avec assez de confiance : nous préférons "
    "omettre un mot douteux plutôt qu'afficher un mot faux.";

// The badge: the icon, a space and the rate label, in the tier's colour.
struct WERBadge {
    std::string text;
    TierColor color;
    std::string tooltip;  // the catalog's source text

    static WERBadge make(const ASRLanguageInfo& info);
};

// The summary: the icon, a space and the catalog's sentence in the tier's
// colour; the confidence note for the transducer model unless unsupported.
struct WERSummary {
    std::string text;
    TierColor color;
    std::optional<std::string> note;
    std::string tooltip;  // the catalog's source text

    static WERSummary make(const ASRLanguageInfo& info);
};

}  // namespace tessarine

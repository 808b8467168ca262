/*
 * Turns a catalog verdict into display text and colour. tierIcon() and tierColor() map the tier,
 * and both make() functions join the icon to the catalog's own wording, so badge and summary agree
 * for the same verdict.
 */
#include "player/WERPresentation.h"

namespace tessarine {

std::string_view tierIcon(ASRLanguageTier tier) {
    switch (tier) {
        case ASRLanguageTier::recommended: return "\U0001F7E2";
        case ASRLanguageTier::aboveThreshold: return "\U0001F7E0";
        case ASRLanguageTier::unknown: return "\u26AA\uFE0F";
        case ASRLanguageTier::unsupported: return "\u26D4";
    }
    // Reached only by a value outside the enum, which is then shown as unsupported.
    return "\u26D4";
}

TierColor tierColor(ASRLanguageTier tier) {
    switch (tier) {
        case ASRLanguageTier::recommended: return TierColor::green;
        case ASRLanguageTier::aboveThreshold: return TierColor::orange;
        case ASRLanguageTier::unknown: return TierColor::gray;
        case ASRLanguageTier::unsupported: return TierColor::red;
    }
    return TierColor::red;
}

WERBadge WERBadge::make(const ASRLanguageInfo& info) {
    return {std::string(tierIcon(info.tier)) + " " + info.rateLabel(), tierColor(info.tier), info.sourceText()};
}

WERSummary WERSummary::make(const ASRLanguageInfo& info) {
    WERSummary summary{std::string(tierIcon(info.tier)) + " " + info.summary(), tierColor(info.tier), std::nullopt,
                       info.sourceText()};
    // A Parakeet verdict above the threshold gets the note; an unsupported one keeps nullopt, as
    // does another engine.
    if (info.engine == ASRModel::parakeetV3 && info.tier != ASRLanguageTier::unsupported)
        summary.note = std::string(parakeetConfidenceNote);
    return summary;
}

}  // namespace tessarine

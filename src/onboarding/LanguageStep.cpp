/*
 * Composes the display texts of the language step from the language catalog, the CEFR levels and
 * the localized strings. LanguageStep::make calls the small text functions for the picker entries
 * and adds the verdict on the chosen target. Nothing is cached or observed, so the result must be
 * made again when the interface language or the target changes.
 */
#include "onboarding/LanguageStep.h"

#include "model/ASRLanguageInfo.h"

#include <cctype>

namespace tessarine {

std::string languageEntryText(Language language) {
    return std::string(flag(language)) + " " + std::string(englishName(language));
}

std::string targetLanguageEntryText(Language language) {
    std::string text = languageEntryText(language);
    // A language for which the catalog gives no verdict keeps the plain flag and name.
    if (auto info = ASRLanguageInfo::make(language, ASRModel::parakeetV3))
        text += " — " + std::string(tierIcon(info->tier)) + " " + info->rateLabel();
    return text;
}

std::string proficiencyLabel(CEFRLevel level, const LocalizationManager& strings) {
    std::string code(rawValue(level));
    // The cast to unsigned char is required: tolower is undefined for negative char values. "B1"
    // becomes "b1", giving the key "proficiency.b1".
    for (char& c : code) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return strings.localizedString("proficiency." + code);
}

std::string levelEntryText(CEFRLevel level, const LocalizationManager& strings) {
    return std::string(rawValue(level)) + " - " + proficiencyLabel(level, strings);
}

LanguageStep LanguageStep::make(const LocalizationManager& strings, Language target,
                                const ASREngineAvailability& engines) {
    LanguageStep step;
    step.title = strings.localizedString("onboarding.language.title");
    step.subtitle = strings.localizedString("onboarding.language.subtitle");
    step.appLabel = strings.localizedString("onboarding.language.app.label");
    step.nativeLabel = strings.localizedString("onboarding.language.native.label");
    step.targetLabel = strings.localizedString("onboarding.language.target.label");
    step.proficiencyLabel = strings.localizedString("onboarding.language.proficiency.label");
    // One pass fills both lists, so the same index means the same language in each.
    for (Language language : allLanguages()) {
        step.languageEntries.push_back({language, languageEntryText(language)});
        step.targetEntries.push_back({language, targetLanguageEntryText(language)});
    }
    for (CEFRLevel level : allCases<CEFRLevel>()) step.levelEntries.push_back({level, levelEntryText(level, strings)});
    // Stays empty when the catalog has no verdict for the target.
    if (auto info = ASRLanguageInfo::make(target, ASRModel::parakeetV3, engines))
        step.targetSummary = WERSummary::make(*info);
    return step;
}

}  // namespace tessarine

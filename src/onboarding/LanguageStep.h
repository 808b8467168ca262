#pragma once
// The texts of the assistant's language step: the four rows' labels and
// the entries of their pickers, and the catalog's verdict on the language
// to learn for the default on-device model. The selections themselves are
// the assistant's.
//
// Main thread only (it reads the localization manager).

#include "model/ASRLanguageInfo.h"
#include "model/CEFRLevel.h"
#include "model/Language.h"
#include "model/LocalizationManager.h"
#include "player/WERPresentation.h"

#include <optional>
#include <string>
#include <vector>

namespace tessarine {

template <typename Value>
struct PickerEntry {
    Value value;
    std::string text;

    bool operator==(const PickerEntry&) const = default;
};

// Flag, a space and the English name.
std::string languageEntryText(Language language);
// The same, then " — ", the tier icon of the transducer model's verdict for
// the language, a space and the verdict's rate label.
std::string targetLanguageEntryText(Language language);
// The text of "proficiency.<level in lower case>".
std::string proficiencyLabel(CEFRLevel level, const LocalizationManager& strings);
// The level's code, " - " and its label.
std::string levelEntryText(CEFRLevel level, const LocalizationManager& strings);

struct LanguageStep {
    // The pickers' own titles (their accessible names).
    static constexpr const char* appPickerTitle = "App Language";
    static constexpr const char* nativePickerTitle = "Native Language";
    static constexpr const char* targetPickerTitle = "Target Language";
    static constexpr const char* proficiencyPickerTitle = "Proficiency";

    std::string title;
    std::string subtitle;
    std::string appLabel;
    std::string nativeLabel;
    std::string targetLabel;
    std::string proficiencyLabel;
    std::vector<PickerEntry<Language>> languageEntries;  // interface and native language: all 28
    std::vector<PickerEntry<Language>> targetEntries;    // all 28, with the quality suffix
    std::vector<PickerEntry<CEFRLevel>> levelEntries;    // A1 first
    // The transducer model's verdict for the chosen language to learn; the
    // models it suggests trying are among those that can run here.
    std::optional<WERSummary> targetSummary;

    static LanguageStep make(const LocalizationManager& strings, Language target, const ASREngineAvailability& engines);
};

}  // namespace tessarine

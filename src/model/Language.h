#pragma once
// The 28 languages the system knows, as learned, spoken and interface
// languages. Stored and exchanged everywhere as its two-letter code.
// All functions are thread-safe; only displayName() reads the environment.

#include <array>
#include <optional>
#include <string>
#include <string_view>

#include "model/RawValueEnum.h"

namespace tessarine {

enum class Language {
    english,
    spanish,
    italian,
    portuguese,
    french,
    german,
    dutch,
    polish,
    russian,
    swedish,
    danish,
    norwegian,
    finnish,
    greek,
    czech,
    hungarian,
    romanian,
    bulgarian,
    croatian,
    lithuanian,
    latvian,
    estonian,
    slovenian,
    slovak,
    japanese,
    korean,
    chinese,
    hindi,
};

template <>
struct EnumTraits<Language> {
    static constexpr std::string_view typeName = "Language";
    static constexpr std::array cases{
        Language::english,   Language::spanish,   Language::italian,   Language::portuguese, Language::french,
        Language::german,    Language::dutch,     Language::polish,    Language::russian,    Language::swedish,
        Language::danish,    Language::norwegian, Language::finnish,   Language::greek,      Language::czech,
        Language::hungarian, Language::romanian,  Language::bulgarian, Language::croatian,   Language::lithuanian,
        Language::latvian,   Language::estonian,  Language::slovenian, Language::slovak,     Language::japanese,
        Language::korean,    Language::chinese,   Language::hindi,
    };
};

// ISO 639-1 code, lower case ("en", "no", "zh").
std::string_view rawValue(Language language);
// English name, a plain ASCII word ("Norwegian"); console lines use it.
std::string_view englishName(Language language);
// Flag of the language's country as two regional-indicator symbols (English
// shows GB, Chinese CN, Hindi IN).
std::string_view flag(Language language);
// BCP 47 tag for picking a speech-synthesis voice ("en-US", "nb-NO").
std::string_view speechLocaleIdentifier(Language language);

// The language's name in the names locale (below), or else in the
// process's locale (LC_ALL / LC_MESSAGES / LANG, as ICU reads them once per
// process), first character upper-cased; the English name when the locale
// has none. Computed on every call.
std::string displayName(Language language);
// The locale that displayName(language) names languages in, for the whole
// process: the program sets its interface language here, so that names
// read in that language whatever the desktop's locale ("C" would give the
// English ones). Empty, as at the start, for the process's locale.
void setNamesLocale(std::string locale);
std::string namesLocale();
// The language's name as it reads inside a sentence in `sentenceLanguage`,
// in that language's own case ("anglais" in French, "Englisch" in German,
// "English"); the English name when there is none.
std::string nameInSentence(Language language, Language sentenceLanguage);
// The same in an explicit display locale ("fr_FR", "en"; "" for the
// process's locale).
std::string displayName(Language language, std::string_view displayLocale);

// The case whose code equals `code` exactly, else none ("EN", "en-US" and
// "nb" give none). Same as fromRawValue<Language>.
inline std::optional<Language> languageFromRawValue(std::string_view code) { return fromRawValue<Language>(code); }
// The 28 languages in table order, English first, Hindi last.
inline const auto& allLanguages() { return allCases<Language>(); }

}  // namespace tessarine

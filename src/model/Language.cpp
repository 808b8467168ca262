/*
 * Answers questions about a language from one constant table and, for names in other languages,
 * from the unicode helpers. The enumerator's number is the row index, so table and enumeration
 * must keep the same order. When a name lookup gives an empty text, the table's English name is
 * used. The only changing state is the names locale, a process-wide string guarded by a mutex.
 */
#include "model/Language.h"

#include "platform/Unicode.h"

#include <mutex>

namespace tessarine {
namespace {

// The views point at string literals, so they can be handed out without copying and stay valid for
// the whole run.
struct LanguageFacts {
    std::string_view code;
    std::string_view englishName;
    std::string_view flag;
    // Cannot be derived from the code: Norwegian has the code "no" but the tag "nb-NO".
    std::string_view speechLocale;
};

// Indexed by the enumeration's value; the order is the declaration order.
constexpr std::array<LanguageFacts, 28> kFacts{{
    {"en", "English", "\U0001F1EC\U0001F1E7", "en-US"},   {"es", "Spanish", "\U0001F1EA\U0001F1F8", "es-ES"},
    {"it", "Italian", "\U0001F1EE\U0001F1F9", "it-IT"},   {"pt", "Portuguese", "\U0001F1F5\U0001F1F9", "pt-PT"},
    {"fr", "French", "\U0001F1EB\U0001F1F7", "fr-FR"},    {"de", "German", "\U0001F1E9\U0001F1EA", "de-DE"},
    {"nl", "Dutch", "\U0001F1F3\U0001F1F1", "nl-NL"},     {"pl", "Polish", "\U0001F1F5\U0001F1F1", "pl-PL"},
    {"ru", "Russian", "\U0001F1F7\U0001F1FA", "ru-RU"},   {"sv", "Swedish", "\U0001F1F8\U0001F1EA", "sv-SE"},
    {"da", "Danish", "\U0001F1E9\U0001F1F0", "da-DK"},    {"no", "Norwegian", "\U0001F1F3\U0001F1F4", "nb-NO"},
    {"fi", "Finnish", "\U0001F1EB\U0001F1EE", "fi-FI"},   {"el", "Greek", "\U0001F1EC\U0001F1F7", "el-GR"},
    {"cs", "Czech", "\U0001F1E8\U0001F1FF", "cs-CZ"},     {"hu", "Hungarian", "\U0001F1ED\U0001F1FA", "hu-HU"},
    {"ro", "Romanian", "\U0001F1F7\U0001F1F4", "ro-RO"},  {"bg", "Bulgarian", "\U0001F1E7\U0001F1EC", "bg-BG"},
    {"hr", "Croatian", "\U0001F1ED\U0001F1F7", "hr-HR"},  {"lt", "Lithuanian", "\U0001F1F1\U0001F1F9", "lt-LT"},
    {"lv", "Latvian", "\U0001F1F1\U0001F1FB", "lv-LV"},   {"et", "Estonian", "\U0001F1EA\U0001F1EA", "et-EE"},
    {"sl", "Slovenian", "\U0001F1F8\U0001F1EE", "sl-SI"}, {"sk", "Slovak", "\U0001F1F8\U0001F1F0", "sk-SK"},
    {"ja", "Japanese", "\U0001F1EF\U0001F1F5", "ja-JP"},  {"ko", "Korean", "\U0001F1F0\U0001F1F7", "ko-KR"},
    {"zh", "Chinese", "\U0001F1E8\U0001F1F3", "zh-CN"},   {"hi", "Hindi", "\U0001F1EE\U0001F1F3", "hi-IN"},
}};

// There is no range check, so the value must be a declared enumerator; hindi is 27, the last of
// the 28 rows.
const LanguageFacts& facts(Language language) { return kFacts[static_cast<std::size_t>(language)]; }

std::mutex namesLocaleMutex;
std::string namesLocaleValue;  // guarded by namesLocaleMutex

}  // namespace

std::string_view rawValue(Language language) { return facts(language).code; }
std::string_view englishName(Language language) { return facts(language).englishName; }
std::string_view flag(Language language) { return facts(language).flag; }
std::string_view speechLocaleIdentifier(Language language) { return facts(language).speechLocale; }

// The English fallback is returned as it stands, while a found name has its first character
// raised, so "anglais" becomes "Anglais".
std::string displayName(Language language, std::string_view displayLocale) {
    std::string name = unicode::languageDisplayName(rawValue(language), displayLocale);
    if (name.empty()) return std::string(englishName(language));
    return unicode::capitalizeFirst(name);
}

// namesLocale returns a copy that lives until the call ends, so the view passed on stays valid and
// the mutex is not held during the lookup.
std::string displayName(Language language) {
    // The process's locale comes from its environment at start; ICU reads it
    // on first use.
    return displayName(language, namesLocale());
}

void setNamesLocale(std::string locale) {
    const std::lock_guard lock(namesLocaleMutex);
    namesLocaleValue = std::move(locale);
}

// Returns by value because a reference would be read after the lock is released, when another
// thread may be setting the string.
std::string namesLocale() {
    const std::lock_guard lock(namesLocaleMutex);
    return namesLocaleValue;
}

// The sentence language's code serves as the locale, and the name is not capitalised, unlike in
// displayName.
std::string nameInSentence(Language language, Language sentenceLanguage) {
    std::string name = unicode::languageDisplayName(rawValue(language), rawValue(sentenceLanguage));
    return name.empty() ? std::string(englishName(language)) : name;
}

}  // namespace tessarine

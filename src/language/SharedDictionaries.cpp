/*
 * Looks up a word in dictionary packs for a language pair and puts the most fitting translation
 * first. lookup prepares the word and asks query for the direct pair, then in some cases goes
 * through English with two queries. query limits the size of what a row holds, lets
 * refineTranslations filter and order the translations, and notes whether the definition confirms
 * the first one. Comparisons between translations and definition phrases use folded text, while
 * the results keep their original spelling.
 */
#include "language/SharedDictionaries.h"

#include "platform/Text.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <array>

namespace tessarine {

namespace {

constexpr std::string_view kSpacesAndTabs = " \t";

// Compared with the start of a folded translation, so they must be lower-case and without accents.
// The final space makes the marker end at a word: "forme delicate" does not start with "forme de
// ".
constexpr std::array<std::string_view, 10> kInflectionMarkers{
    "pluriel de ", "singulier de ", "variante de ",    "forme de ",      "participe ",
    "feminin de ", "masculin de ",  "abreviation de ", "inflection of ", "plural of ",
};

std::string folded(std::string_view s) {
    return std::string(text::trimmed(unicode::foldDiacritics(unicode::toLower(s), "fr"), kSpacesAndTabs));
}

// Cuts at any single character of `separators`. The pieces are views into `text`, which must
// outlive them. Empty pieces are kept: "a,,b" gives three, and an empty text gives one.
std::vector<std::string_view> split(std::string_view text, std::string_view separators) {
    std::vector<std::string_view> pieces;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find_first_of(separators, start);
        if (end == std::string_view::npos) {
            pieces.push_back(text.substr(start));
            break;
        }
        pieces.push_back(text.substr(start, end - start));
        start = end + 1;
    }
    return pieces;
}

std::size_t wordCount(std::string_view text) {
    std::size_t count = 0;
    // Runs of spaces leave empty pieces, which are not counted: "a  b" has two words.
    for (std::string_view run : split(text, " "))
        if (!run.empty()) ++count;
    return count;
}

// A letter counts as upper-case when lower-casing changes it, so letters of scripts without case
// do not.
bool isUppercaseLetter(char32_t c) {
    if (!unicode::isLetter(c)) return false;
    const std::string letter = unicode::encode(c);
    return unicode::toLower(letter) != letter;
}

std::string pairKey(Language source, Language target) {
    return std::string(rawValue(source)) + "-" + std::string(rawValue(target));
}

// At most `limit` bytes of `text`, not inside a character.
std::string_view utf8Prefix(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // Steps back while the first byte left out is a continuation byte. With a limit of 1, the
    // two-byte "é" gives an empty result rather than half a character.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

// The position chosen among translations and phrases already folded.
std::optional<std::size_t> matchIndexOfFolded(const std::vector<std::string>& translations,
                                              const std::vector<std::string>& foldedTranslations,
                                              const std::vector<std::string>& foldedPhrases) {
    // Phrase order decides first, then translation order. Within one phrase a match that is not an
    // abbreviation wins: for "us", the list "US", "us" gives index 1. An abbreviation is chosen
    // only when it is the phrase's sole kind of match. The two translation lists must run in
    // parallel, since the index found in one is used in the other.
    for (const std::string& phrase : foldedPhrases) {
        std::optional<std::size_t> first;
        for (std::size_t i = 0; i < foldedTranslations.size(); ++i) {
            if (foldedTranslations[i] != phrase) continue;
            if (!first) first = i;
            if (!SharedDictionaries::isAbbreviation(translations[i])) return i;
        }
        if (first) return first;
    }
    return std::nullopt;
}

std::vector<std::string> foldedAll(const std::vector<std::string>& texts) {
    std::vector<std::string> result;
    result.reserve(texts.size());
    for (const std::string& t : texts) result.push_back(folded(t));
    return result;
}

}  // namespace

// `log` may be null; query tests it before writing.
SharedDictionaries::SharedDictionaries(DictionaryPacks& packs, Log* log) : packs_(packs), log_(log) {}

// Whitespace goes before punctuation, so that a mark followed by a space is still reached: "Chat!
// " becomes "chat". Marks inside the word stay. A word of punctuation alone becomes empty, and
// lookup then returns nothing.
std::string SharedDictionaries::prepareWord(std::string_view word) {
    std::u32string scalars = unicode::decode(unicode::toLower(word));
    std::size_t begin = 0, end = scalars.size();
    auto isSpace = [](char32_t c) { return unicode::isWhitespace(c) || c == U'\n' || c == U'\r'; };
    while (begin < end && isSpace(scalars[begin])) ++begin;
    while (end > begin && isSpace(scalars[end - 1])) --end;
    while (begin < end && unicode::isPunctuation(scalars[begin])) ++begin;
    while (end > begin && unicode::isPunctuation(scalars[end - 1])) --end;
    return unicode::encode(std::u32string_view(scalars).substr(begin, end - begin));
}

bool SharedDictionaries::equalsFolded(std::string_view a, std::string_view b) { return folded(a) == folded(b); }

// Takes the short phrases of a definition that can be compared with translations. "chat, petit
// animal à fourrure; félin" gives "chat" and "félin", as the middle phrase has four words and the
// limit is three.
std::vector<std::string> SharedDictionaries::definitionPhrases(const std::optional<std::string>& definition) {
    std::vector<std::string> phrases;
    if (!definition) return phrases;
    std::string_view text = *definition;
    // The part before a parenthesis.
    const std::size_t paren = text.find('(');
    std::vector<std::string_view> pieces;
    if (paren == std::string_view::npos) {
        pieces.push_back(text);
    } else {
        pieces.push_back(text.substr(0, paren));
        pieces.push_back(text.substr(paren + 1));
    }
    // With nothing before the parenthesis, the text after it becomes the first piece and is used
    // instead.
    std::erase_if(pieces, [](std::string_view p) { return p.empty(); });
    const std::string_view kept = pieces.empty() ? text : pieces.front();
    for (std::string_view piece : split(kept, ",;.")) {
        const std::string_view trimmed = text::trimmed(piece, kSpacesAndTabs);
        if (!trimmed.empty() && wordCount(trimmed) < 4) phrases.emplace_back(trimmed);
    }
    return phrases;
}

// True for "U.S." and "TV". False for "A" (too short), "TV2" (a digit is not an upper-case letter)
// and "--" (no letter at all).
bool SharedDictionaries::isAbbreviation(std::string_view text) {
    const std::u32string scalars = unicode::decode(text);
    if (scalars.size() < 2) return false;
    bool hasLetter = false;
    for (char32_t c : scalars) {
        if (c == U'.' || c == U'-') continue;
        if (!isUppercaseLetter(c)) return false;
        hasLetter = true;
    }
    return hasLetter;
}

std::optional<std::size_t> SharedDictionaries::definitionMatchIndex(const std::vector<std::string>& translations,
                                                                    const std::vector<std::string>& phrases) {
    return matchIndexOfFolded(translations, foldedAll(translations), foldedAll(phrases));
}

// Drops blank translations and those that only point to another form, then orders the rest in two
// steps: unconfirmed abbreviations go last, and the best match with the definition goes first.
// With "TV", "poste", "télé" and the definition "télé", the first step gives "poste", "télé", "TV"
// and the second "télé", "poste", "TV".
std::vector<std::string> SharedDictionaries::refineTranslations(std::vector<std::string> translations,
                                                                const std::optional<std::string>& definition) {
    std::vector<std::string> kept;
    for (const std::string& t : translations) {
        const std::string_view trimmed = text::trimmed(t, kSpacesAndTabs);
        if (trimmed.empty()) continue;
        const std::string key = folded(trimmed);
        // Tested on the folded text, so accents and capitals in the translation do not hide a
        // marker.
        const bool marker = std::any_of(kInflectionMarkers.begin(), kInflectionMarkers.end(),
                                        [&](std::string_view m) { return key.starts_with(m); });
        if (!marker) kept.emplace_back(trimmed);
    }
    if (kept.size() <= 1) return kept;

    const std::vector<std::string> foldedPhrases = foldedAll(definitionPhrases(definition));
    auto unconfirmedAbbreviation = [&](const std::string& t) {
        if (!isAbbreviation(t)) return false;
        const std::string key = folded(t);
        return std::find(foldedPhrases.begin(), foldedPhrases.end(), key) == foldedPhrases.end();
    };
    // Stable, so the pack's own order is kept within both groups.
    std::stable_partition(kept.begin(), kept.end(), [&](const std::string& t) { return !unconfirmedAbbreviation(t); });
    // The folded list is built after the partition, because the index must refer to the new order.
    if (const auto chosen = matchIndexOfFolded(kept, foldedAll(kept), foldedPhrases); chosen && *chosen > 0) {
        // Moves the chosen item to the front and shifts those before it by one place, keeping
        // their order; a swap would send the first one further back.
        std::rotate(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(*chosen),
                    kept.begin() + static_cast<std::ptrdiff_t>(*chosen) + 1);
    }
    return kept;
}

std::optional<DictionaryLookupResult> SharedDictionaries::query(std::string_view preparedWord, std::string_view key) {
    std::optional<DictionaryPackRow> row = packs_.query(preparedWord, key);
    if (!row) return std::nullopt;
    DictionaryLookupResult result;
    result.word = std::string(preparedWord);
    result.definition = std::move(row->definition);
    bool cut = false;
    // Cut before anything reads it, so the phrases used below to order and confirm translations
    // come from the shortened definition.
    if (result.definition && result.definition->size() > kMaxDefinitionBytes) {
        result.definition = std::string(utf8Prefix(*result.definition, kMaxDefinitionBytes));
        cut = true;
    }
    std::vector<std::string> pieces;
    if (row->translations) {
        // Only the first pieces are split off; the rest of a huge list is
        // never looked at.
        const std::string_view list = *row->translations;
        std::size_t start = 0;
        while (start <= list.size()) {
            // Without another "|" the find gives npos, and min turns it into the list's size;
            // `start` then becomes size + 1 and the loop ends.
            const std::size_t end = std::min(list.find('|', start), list.size());
            const std::string_view piece = list.substr(start, end - start);
            if (!piece.empty()) {
                // Tested only when a further non-empty piece turns up, so a list of exactly
                // kMaxTranslations is not reported as cut.
                if (pieces.size() == kMaxTranslations) {
                    cut = true;
                    break;
                }
                if (piece.size() > kMaxTranslationBytes) cut = true;
                pieces.emplace_back(utf8Prefix(piece, kMaxTranslationBytes));
            }
            start = end + 1;
        }
    }
    if (cut && log_)
        log_->line("⚠️ SharedDictionaries : entrée « " + std::string(utf8Prefix(preparedWord, 64)) + " » de " +
                   std::string(key) + " coupée (au plus " + std::to_string(kMaxTranslations) + " traductions de " +
                   std::to_string(kMaxTranslationBytes) + " octets, définition de " +
                   std::to_string(kMaxDefinitionBytes) + " octets)");
    // The limits apply before the filtering, so fewer than kMaxTranslations may remain even when
    // the row held more.
    result.translations = refineTranslations(std::move(pieces), result.definition);
    if (!result.translations.empty()) {
        const std::vector<std::string> phrases = definitionPhrases(result.definition);
        const std::string first = folded(result.translations.front());
        // Stays at its default when no translation is left. Otherwise the front translation must
        // equal a whole phrase once both are folded; containing it is not enough.
        result.isPrimaryConfirmed =
            std::any_of(phrases.begin(), phrases.end(), [&](const std::string& p) { return folded(p) == first; });
    }
    result.ipa = std::move(row->ipa);
    result.partOfSpeech = std::move(row->partOfSpeech);
    result.example = std::move(row->example);
    return result;
}

std::optional<DictionaryLookupResult> SharedDictionaries::lookup(std::string_view word, Language source,
                                                                 Language target) {
    const std::string prepared = prepareWord(word);
    if (prepared.empty()) return std::nullopt;
    const std::string directKey = pairKey(source, target);
    // A row found without usable translations still counts as a result, so it ends the lookup
    // here.
    if (auto direct = query(prepared, directKey)) return direct;
    // No pivot when one side is English, nor when the pair's own pack lacks the word.
    if (source == Language::english || target == Language::english) return std::nullopt;
    if (packs_.hasPack(directKey)) return std::nullopt;
    const auto viaEnglish = query(prepared, pairKey(source, Language::english));
    // The English step needs a translation to continue with; a definition alone is not enough.
    if (!viaEnglish || viaEnglish->translations.empty()) return std::nullopt;
    // Only the first English translation is followed, which is why its place in the refined list
    // matters. The result's word is then that English word in lower case, not the word asked for.
    return query(unicode::toLower(viaEnglish->translations.front()), pairKey(Language::english, target));
}

}  // namespace tessarine

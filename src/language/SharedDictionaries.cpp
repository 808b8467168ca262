#include "language/SharedDictionaries.h"

#include "platform/Unicode.h"

#include <algorithm>
#include <array>

namespace tessarine {

namespace {

constexpr std::array<std::string_view, 10> kInflectionMarkers{
    "pluriel de ", "singulier de ", "variante de ", "forme de ",       "participe ",
    "feminin de ", "masculin de ",  "abreviation de ", "inflection of ", "plural of ",
};

std::string_view trimSpacesAndTabs(std::string_view s) {
    const std::size_t begin = s.find_first_not_of(" \t");
    if (begin == std::string_view::npos) return {};
    const std::size_t end = s.find_last_not_of(" \t");
    return s.substr(begin, end - begin + 1);
}

std::string folded(std::string_view s) {
    return std::string(trimSpacesAndTabs(unicode::foldDiacritics(unicode::toLower(s), "fr")));
}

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
    for (std::string_view run : split(text, " "))
        if (!run.empty()) ++count;
    return count;
}

bool isUppercaseLetter(char32_t c) {
    if (!unicode::isLetter(c)) return false;
    const std::string letter = unicode::encode(c);
    return unicode::toLower(letter) != letter;
}

std::string pairKey(Language source, Language target) {
    return std::string(rawValue(source)) + "-" + std::string(rawValue(target));
}

}  // namespace

SharedDictionaries::SharedDictionaries(DictionaryPacks& packs) : packs_(packs) {}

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
    std::erase_if(pieces, [](std::string_view p) { return p.empty(); });
    const std::string_view kept = pieces.empty() ? text : pieces.front();
    for (std::string_view piece : split(kept, ",;.")) {
        const std::string_view trimmed = trimSpacesAndTabs(piece);
        if (!trimmed.empty() && wordCount(trimmed) < 4) phrases.emplace_back(trimmed);
    }
    return phrases;
}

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
    for (const std::string& phrase : phrases) {
        std::vector<std::size_t> positions;
        for (std::size_t i = 0; i < translations.size(); ++i)
            if (equalsFolded(translations[i], phrase)) positions.push_back(i);
        if (positions.empty()) continue;
        for (std::size_t i : positions)
            if (!isAbbreviation(translations[i])) return i;
        return positions.front();
    }
    return std::nullopt;
}

std::vector<std::string> SharedDictionaries::refineTranslations(std::vector<std::string> translations,
                                                                const std::optional<std::string>& definition) {
    std::vector<std::string> kept;
    for (const std::string& t : translations) {
        const std::string_view trimmed = trimSpacesAndTabs(t);
        if (trimmed.empty()) continue;
        const std::string key = folded(trimmed);
        const bool marker = std::any_of(kInflectionMarkers.begin(), kInflectionMarkers.end(),
                                        [&](std::string_view m) { return key.starts_with(m); });
        if (!marker) kept.emplace_back(trimmed);
    }
    if (kept.size() <= 1) return kept;

    const std::vector<std::string> phrases = definitionPhrases(definition);
    auto unconfirmedAbbreviation = [&](const std::string& t) {
        return isAbbreviation(t) &&
               std::none_of(phrases.begin(), phrases.end(), [&](const std::string& p) { return equalsFolded(t, p); });
    };
    std::stable_partition(kept.begin(), kept.end(), [&](const std::string& t) { return !unconfirmedAbbreviation(t); });
    if (const auto chosen = definitionMatchIndex(kept, phrases); chosen && *chosen > 0) {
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
    std::vector<std::string> pieces;
    if (row->translations)
        for (std::string_view piece : split(*row->translations, "|"))
            if (!piece.empty()) pieces.emplace_back(piece);
    result.translations = refineTranslations(std::move(pieces), result.definition);
    if (!result.translations.empty()) {
        const std::vector<std::string> phrases = definitionPhrases(result.definition);
        result.isPrimaryConfirmed = std::any_of(phrases.begin(), phrases.end(), [&](const std::string& p) {
            return equalsFolded(p, result.translations.front());
        });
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
    if (auto direct = query(prepared, directKey)) return direct;
    // No pivot when one side is English, nor when the pair's own pack lacks the word.
    if (source == Language::english || target == Language::english) return std::nullopt;
    if (packs_.hasPack(directKey)) return std::nullopt;
    const auto viaEnglish = query(prepared, pairKey(source, Language::english));
    if (!viaEnglish || viaEnglish->translations.empty()) return std::nullopt;
    return query(unicode::toLower(viaEnglish->translations.front()), pairKey(Language::english, target));
}

}  // namespace tessarine

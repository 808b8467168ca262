/*
 * Reads a tab-separated word list into lexicon lines and makes the JSON table from them. The
 * parser drops lines without a usable word or translation, and commonWordTable relies on that when
 * it takes the first gloss.
 */
#include "language/tools/CommonWordList.h"

#include "language/Lexicon.h"
#include "language/NormalizeWord.h"

#include <nlohmann/json.hpp>

#include <unordered_set>

namespace tessarine::dictionaries {

std::vector<LexiconLine> parseCommonWordList(std::string_view text) {
    std::vector<LexiconLine> out;
    std::unordered_set<std::string> seen;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) end = text.size();
        std::string_view line = text.substr(start, end - start);
        start = end + 1;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto first = line.find('\t');
        // With no first tab, second stays npos too, so one test below covers both missing columns.
        const auto second = first == std::string_view::npos ? first : line.find('\t', first + 1);
        if (second == std::string_view::npos) continue;
        LexiconLine entry;
        entry.headword = normalizeWord(line.substr(0, first));
        // Duplicates are judged by the normalised word, so two spellings with one lookup key count
        // as the same word.
        if (entry.headword.empty() || !seen.insert(entry.headword).second) continue;
        entry.entry.partOfSpeech = partOfSpeech(line.substr(first + 1, second - first - 1));
        std::string_view glosses = line.substr(second + 1);
        std::size_t at = 0;
        // Empty pieces are dropped: "house||home|" gives house and home. The loop ends because at
        // passes the size after the last piece.
        while (at <= glosses.size()) {
            std::size_t bar = glosses.find('|', at);
            if (bar == std::string_view::npos) bar = glosses.size();
            if (bar > at) entry.entry.glosses.emplace_back(glosses.substr(at, bar - at));
            at = bar + 1;
        }
        if (entry.entry.glosses.empty()) continue;
        entry.entry.flags = LexiconFlags::curated;
        out.push_back(std::move(entry));
    }
    return out;
}

// Each word must have at least one gloss, since front() on an empty list is undefined. The ordered
// JSON type keeps the list order.
std::string commonWordTable(const std::vector<LexiconLine>& words) {
    nlohmann::ordered_json table = nlohmann::ordered_json::object();
    for (const auto& word : words) table[word.headword] = word.entry.glosses.front();
    return table.dump(1) + "\n";
}

}  // namespace tessarine::dictionaries

/*
 * Collects rows of word and translation, then lets the corrections edit them, and prints the
 * result as JSON. The rows come first from the curated list and then from lexicon lookups, and the
 * set of taken words keeps the second source from repeating the first. frequencyListWords prepares
 * the key order that can be handed in as sourceWords; when that list is empty, frequentWordTable
 * ranks the lexicon's headwords through the English list instead. Corrections are applied last, so
 * they also override curated rows.
 */
#include "language/tools/FrequentWordTable.h"

#include "language/DictionaryLoader.h"
#include "language/NormalizeWord.h"
#include "language/tools/TextLines.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <map>
#include <unordered_map>
#include <unordered_set>

namespace tessarine::dictionaries {

namespace {

bool writtenWithDigit(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isDoubted(const LexiconEntry& e) { return e.flags.contains(LexiconFlags::weak); }

// A translation a table cannot stand behind: a grammar note ("adj.1 + れば"),
// an abbreviation, a gloss cut short, or Latin letters for a target written
// in another script.
bool isUsableTranslation(std::string_view gloss, bool latinTarget) {
    if (gloss.empty() || gloss.find("...") != std::string_view::npos) return false;
    for (const char c : gloss)
        if ((c >= '0' && c <= '9') || std::string_view("+()[]{}.;/").find(c) != std::string_view::npos) return false;
    if (gloss.ends_with("-") || gloss.ends_with("\xE2\x80\x90")) return false;  // U+2010, a cut prefix
    // One Latin letter is enough to refuse a gloss here, so "Tシャツ" is left out of a table into
    // Japanese.
    if (!latinTarget)
        for (const char c : gloss)
            if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) return false;
    return true;
}

}  // namespace

std::vector<std::string> frequencyListWords(std::string_view json) {
    std::vector<std::string> out;
    // Parsing without exceptions gives a discarded value for malformed text, which is no object,
    // so bad JSON ends as an empty list.
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object() || !value.contains("words") || !value["words"].is_array()) return out;
    // By each word's own count (a lemma's rare forms share its rank).
    std::vector<std::pair<double, std::string>> counted;
    std::unordered_set<std::string> seen;
    for (const auto& w : value["words"]) {
        if (!w.is_object() || !w.contains("word") || !w["word"].is_string()) continue;
        std::string key = normalizeWord(w["word"].get<std::string>());
        const double frequency =
            w.contains("frequency") && w["frequency"].is_number() ? w["frequency"].get<double>() : 0;
        // Spellings that normalize to one key keep the count of the first; their counts are not
        // added up.
        if (!key.empty() && seen.insert(key).second) counted.emplace_back(frequency, std::move(key));
    }
    // The sort is stable, so words of equal count, and those without a count (taken as 0), keep
    // the order of the list.
    std::stable_sort(counted.begin(), counted.end(), [](const auto& a, const auto& b) { return a.first > b.first; });
    for (auto& [frequency, key] : counted) out.push_back(std::move(key));
    return out;
}

std::string frequentWordTable(const FrequentWordSources& sources) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::unordered_set<std::string> taken;
    for (const LexiconLine& line : sources.curated)
        if (!line.entry.glosses.empty() && taken.insert(line.headword).second)
            rows.emplace_back(line.headword, line.entry.glosses.front());

    // The lexicon must be set; the lemma table and the reverse lexicon may be null.
    const Lexicon& lexicon = *sources.lexicon;
    const auto entryFor = [&](const std::string& key) -> const LexiconEntry* {
        if (sources.sourceIsEnglish && sources.lemmas) return englishLexiconEntry(lexicon, *sources.lemmas, key, {});
        return lexicon.entry(key);
    };
    std::vector<std::string> words = sources.sourceWords;
    if (words.empty()) {
        // Headwords by the English rank of their first translation.
        std::unordered_map<std::string, std::size_t> englishRank;
        for (std::size_t i = 0; i < sources.englishWords.size(); ++i)
            englishRank.try_emplace(sources.englishWords[i], i + 1);
        // One headword for each English word: the English lexicon's own
        // translation of it when that translates back (a round trip), else
        // the shortest (frequent words are short ones).
        std::unordered_map<std::string, std::string> chosen;  // English word -> headword
        for (const auto& [headword, entries] : lexicon.table) {
            if (entries.empty() || entries.front().glosses.empty() || isDoubted(entries.front())) continue;
            const std::string english = normalizeWord(entries.front().glosses.front());
            if (!englishRank.count(english)) continue;
            // An empty string here means that no headword has been chosen yet for this English
            // word.
            std::string& current = chosen[english];
            // Length is in bytes, and ties go to the smaller string, so the choice does not depend
            // on the order in which the table is walked.
            bool better = current.empty() || headword.size() < current.size() ||
                          (headword.size() == current.size() && headword < current);
            if (sources.reverse) {
                const LexiconEntry* back = sources.reverse->entry(english);
                const auto backOf = [&](const std::string& word) {
                    return back && !back->glosses.empty() && normalizeWord(back->glosses.front()) == word;
                };
                // A round trip beats length whichever headword comes first: if "house" goes back
                // to "maison", the shorter "logis" neither keeps the place nor takes it.
                if (backOf(headword))
                    better = true;
                else if (!current.empty() && backOf(current))
                    better = false;
            }
            if (better) current = headword;
        }
        std::vector<std::pair<std::size_t, std::string>> ranked;
        ranked.reserve(chosen.size());
        for (auto& [english, headword] : chosen) ranked.emplace_back(englishRank[english], std::move(headword));
        std::sort(ranked.begin(), ranked.end());
        for (auto& [rank, headword] : ranked) words.push_back(std::move(headword));
    }
    std::size_t added = 0;
    for (const std::string& key : words) {
        // The limit counts rows from the lexicon only; curated rows and words added by corrections
        // come on top.
        if (added >= sources.count) break;
        if (key.empty() || writtenWithDigit(key) || taken.count(key)) continue;
        const LexiconEntry* entry = entryFor(key);
        // Only the first gloss is tested: when it is unusable the word is skipped, not given its
        // second gloss.
        if (!entry || isDoubted(*entry) || entry->glosses.empty() ||
            !isUsableTranslation(entry->glosses.front(), sources.latinTarget))
            continue;
        taken.insert(key);
        rows.emplace_back(key, entry->glosses.front());
        ++added;
    }

    // The hand-checked corrections.
    std::map<std::string, std::string> corrections;
    for (std::string_view line : textLines(sources.corrections)) {
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        if (line.empty() || line.front() == '#') continue;
        const auto tab = line.find('\t');
        if (tab == std::string_view::npos) continue;
        // A later line for the same word replaces the earlier one.
        corrections[normalizeWord(line.substr(0, tab))] = std::string(line.substr(tab + 1));
    }
    nlohmann::ordered_json out = nlohmann::ordered_json::object();
    for (auto& [word, translation] : rows) {
        if (const auto it = corrections.find(word); it != corrections.end()) {
            if (it->second.empty()) continue;
            translation = it->second;
        }
        out[word] = translation;
    }
    // Corrected words that have no row yet go to the end, in byte order of the word.
    for (const auto& [word, translation] : corrections)
        if (!translation.empty() && !out.contains(word)) out[word] = translation;
    return out.dump(1) + "\n";
}

}  // namespace tessarine::dictionaries

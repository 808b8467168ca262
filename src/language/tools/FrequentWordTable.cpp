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

bool hasDigit(std::string_view s) {
    return std::any_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool isWeak(const LexiconEntry& e) { return e.flags.contains(LexiconFlags::weak); }

}  // namespace

std::vector<std::string> frequencyListWords(std::string_view json) {
    std::vector<std::string> out;
    const auto value = nlohmann::json::parse(json, nullptr, false);
    if (!value.is_object() || !value.contains("words") || !value["words"].is_array()) return out;
    std::unordered_set<std::string> seen;
    for (const auto& w : value["words"]) {
        if (!w.is_object() || !w.contains("word") || !w["word"].is_string()) continue;
        std::string key = normalizeWord(w["word"].get<std::string>());
        if (!key.empty() && seen.insert(key).second) out.push_back(std::move(key));
    }
    return out;
}

std::string frequentWordTable(const FrequentWordSources& sources) {
    std::vector<std::pair<std::string, std::string>> rows;
    std::unordered_set<std::string> taken;
    for (const LexiconLine& line : sources.curated)
        if (!line.entry.glosses.empty() && taken.insert(line.headword).second)
            rows.emplace_back(line.headword, line.entry.glosses.front());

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
        std::vector<std::pair<std::size_t, std::string>> ranked;
        for (const auto& [headword, entries] : lexicon.table) {
            if (entries.empty() || entries.front().glosses.empty() || isWeak(entries.front())) continue;
            const auto it = englishRank.find(normalizeWord(entries.front().glosses.front()));
            if (it != englishRank.end()) ranked.emplace_back(it->second, headword);
        }
        std::sort(ranked.begin(), ranked.end());
        for (auto& [rank, headword] : ranked) words.push_back(std::move(headword));
    }
    std::size_t added = 0;
    for (const std::string& key : words) {
        if (added >= sources.count) break;
        if (key.empty() || hasDigit(key) || taken.count(key)) continue;
        const LexiconEntry* entry = entryFor(key);
        if (!entry || isWeak(*entry) || entry->glosses.empty() || entry->glosses.front().empty()) continue;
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
    for (const auto& [word, translation] : corrections)
        if (!translation.empty() && !out.contains(word)) out[word] = translation;
    return out.dump(1) + "\n";
}

}  // namespace tessarine::dictionaries

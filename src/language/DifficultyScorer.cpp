/*
 * Turns the calculator's frequency list into a lookup table for one language and judges words
 * against it. A load reported by the calculator, or a call to ensureLoaded(), leads to
 * loadCache(), which normalises the listed words, lets addGradedWords() fill gaps from a levels
 * file and only then stores the finished table. The queries load nothing themselves, so a language
 * must be cached before its words are scored.
 */
#include "language/DifficultyScorer.h"

#include "language/NormalizeWord.h"
#include "platform/Files.h"

namespace tessarine {

CEFRLevel frequencyBand(std::int64_t rank) {
    if (rank >= 1 && rank <= 500) return CEFRLevel::a1;
    if (rank >= 501 && rank <= 1000) return CEFRLevel::a2;
    if (rank >= 1001 && rank <= 3000) return CEFRLevel::b1;
    if (rank >= 3001 && rank <= 5000) return CEFRLevel::b2;
    if (rank >= 5001 && rank <= 10000) return CEFRLevel::c1;
    return CEFRLevel::c2;
}

std::int64_t DifficultyScorer::gradedRank(int sizeClass) {
    switch (sizeClass) {
        case 10: return 3500;
        case 20: return 7500;
        case 35: return 15000;
        case 40: return 20000;
        case 50: return 30000;
        // 0 is not a rank but the sign for addGradedWords() to skip the line.
        default: return 0;
    }
}

DifficultyScorer::DifficultyScorer(ParetoProficiencyCalculator& calculator, Log& log,
                                   std::vector<std::filesystem::path> wordDataFolders)
    : calculator_(calculator),
      log_(log),
      wordDataFolders_(std::move(wordDataFolders)),
      self_(std::make_shared<DifficultyScorer*>(this)) {
    // The calculator keeps this handler and may outlive the scorer; once self_ is destroyed the
    // lock fails and the call does nothing.
    std::weak_ptr<DifficultyScorer*> weak = self_;
    calculator_.setOnLanguageLoaded([weak](Language language) {
        if (auto self = weak.lock()) (*self)->loadCache(language);
    });
    log_.line("📊 DifficultyScorer: Initialized (lazy loading enabled)");
}

DifficultyScorer::~DifficultyScorer() = default;

void DifficultyScorer::loadCache(Language language) {
    if (currentLoadedLanguage_ && *currentLoadedLanguage_ != language) {
        frequencyCache_.erase(*currentLoadedLanguage_);
        log_.line("📊 DifficultyScorer: Unloaded cache for " + std::string(englishName(*currentLoadedLanguage_)));
    }
    const ParetoProficiencyCalculator::FrequencyTable list = calculator_.frequencyTable(language);
    if (list.empty()) return;
    // Keyed like every dictionary lookup, so "Hello," finds "hello"; when two
    // listed words meet under one key the more frequent one stays.
    FrequencyTable table;
    table.reserve(list.size());
    for (const auto& [word, value] : list) {
        auto [it, inserted] = table.try_emplace(normalizeWord(word), value);
        // For example, "Hello," at rank 900 and "hello" at rank 40 share one key: rank 40 stays,
        // whichever the loop meets first.
        if (!inserted && value.rank < it->second.rank) it->second = value;
    }
    // Counted before the graded words join, so the last log line reports listed words only.
    const std::size_t count = table.size();
    if (const std::size_t graded = addGradedWords(language, table))
        log_.line("📊 DifficultyScorer: Graded " + std::to_string(graded) + " more words for " +
                  std::string(englishName(language)));
    frequencyCache_[language] = std::move(table);
    currentLoadedLanguage_ = language;
    log_.line("📊 DifficultyScorer: Cached " + std::to_string(count) + " words for " +
              std::string(englishName(language)));
}

std::size_t DifficultyScorer::addGradedWords(Language language, FrequencyTable& table) const {
    const std::string name = "levels-" + std::string(rawValue(language)) + ".tsv";
    for (const auto& folder : wordDataFolders_) {
        const auto text = readFile(folder / name);
        // The first folder whose file can be read ends the search, even when that file adds
        // nothing.
        if (!text) continue;
        std::size_t added = 0;
        std::size_t start = 0;
        while (start < text->size()) {
            std::size_t end = text->find('\n', start);
            if (end == std::string::npos) end = text->size();
            const std::string_view line(text->data() + start, end - start);
            start = end + 1;
            const auto tab = line.find('\t');
            if (line.empty() || line.front() == '#' || tab == std::string_view::npos) continue;
            int sizeClass = 0;
            // Only digits count, so "35" followed by a carriage return still gives 35; a field
            // without digits gives 0 and the line is skipped below.
            for (char c : line.substr(tab + 1))
                if (c >= '0' && c <= '9') sizeClass = sizeClass * 10 + (c - '0');
            const std::int64_t rank = gradedRank(sizeClass);
            if (rank == 0) continue;
            // try_emplace leaves an existing key untouched, so listed words keep their rank and
            // the earlier of two graded lines wins.
            if (table.try_emplace(normalizeWord(line.substr(0, tab)), RankAndCoverage{rank, 1.0}).second) ++added;
        }
        return added;
    }
    return 0;
}

void DifficultyScorer::ensureLoaded(Language language) {
    if (frequencyCache_.count(language)) return;
    calculator_.ensureLoaded(language);
    // Called directly rather than left to the handler, so the table is there on return if the
    // calculator has the list.
    loadCache(language);
}

const DifficultyScorer::RankAndCoverage* DifficultyScorer::find(std::string_view word, Language language) const {
    const auto table = frequencyCache_.find(language);
    if (table == frequencyCache_.end()) return nullptr;
    const auto it = table->second.find(normalizeWord(word));
    return it == table->second.end() ? nullptr : &it->second;
}

bool DifficultyScorer::isDifficult(std::string_view word, Language language, double threshold) const {
    if (frequencyCache_.empty()) return true;
    const RankAndCoverage* found = find(word, language);
    if (!found) return true;
    // With a threshold of 0.8, a word at coverage 0.75 is not difficult and one at 0.95 is. Graded
    // words, at 1.0, are difficult for every threshold below 1.
    return threshold < found->cumulativeCoverage;
}

}  // namespace tessarine

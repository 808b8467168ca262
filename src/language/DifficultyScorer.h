#pragma once
// How frequent a word of the language being learned is, and whether it is
// above the learner's level. Keeps, for one language at a time, the
// proficiency calculator's frequency list as a table from the word's lookup
// key (normalizeWord: lower case, edge punctuation trimmed, accents kept) to
// its rank and cumulative coverage. It follows the calculator: whatever
// language the calculator loads, the scorer caches.
//
// English's list is counted from film and television subtitles (made at
// build time, see the dictionaries' page); every word it ranks keeps that
// rank. Only the words it lacks take the rank of their SCOWL size class
// from "levels-en.tsv" (word TAB class, made at build time from Debian's
// scowl): class 10 rank 3500 (B2), 20 rank 7500 (C1), 35 rank 15000, 40
// rank 20000, 50 rank 30000 (C2), each with a coverage of 1 (as difficult
// as a word without a rank). A word the list lacks is rarer than its last
// rank, which is C2: the fallback never shows a word harder than that.
//
// Threads: main thread only (the calculator reports its loads on the main
// queue).

#include "learner/ParetoProficiencyCalculator.h"
#include "model/CEFRLevel.h"
#include "model/Language.h"
#include "platform/Log.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessarine {

// Frequency rank to level: 1–500 a1, 501–1000 a2, 1001–3000 b1, 3001–5000
// b2, 5001–10000 c1; 0, negative or above 10000 c2.
CEFRLevel frequencyBand(std::int64_t rank);

class DifficultyScorer {
public:
    using RankAndCoverage = ParetoProficiencyCalculator::RankAndCoverage;
    using FrequencyTable = std::unordered_map<std::string, RankAndCoverage>;

    // Installs itself as the calculator's language-loaded handler (replacing
    // any other) and logs that it exists.
    // `wordDataFolders` are searched in order for "levels-<code>.tsv".
    DifficultyScorer(ParetoProficiencyCalculator& calculator, Log& log,
                     std::vector<std::filesystem::path> wordDataFolders = {});
    // The rank a SCOWL size class gives; 0 for a class not listed.
    static std::int64_t gradedRank(int sizeClass);
    ~DifficultyScorer();
    DifficultyScorer(const DifficultyScorer&) = delete;
    DifficultyScorer& operator=(const DifficultyScorer&) = delete;

    // Replaces the cached language by `language`, when the calculator has
    // its list resident; the previous table goes either way.
    void loadCache(Language language);
    // Caches `language` unless it already is, loading its list first.
    void ensureLoaded(Language language);
    // True when the word cannot be scored, or when `threshold` is below the
    // word's cumulative coverage.
    bool isDifficult(std::string_view word, Language language, double threshold) const;

    // The cached tables (at most one language) and the language cached last.
    const std::map<Language, FrequencyTable>& frequencyCache() const { return frequencyCache_; }
    std::optional<Language> currentLoadedLanguage() const { return currentLoadedLanguage_; }
    // The word's rank and coverage in the cached table of `language`.
    const RankAndCoverage* find(std::string_view word, Language language) const;

private:
    // Adds the graded words `table` lacks, from the folders' levels file.
    std::size_t addGradedWords(Language language, FrequencyTable& table) const;

    ParetoProficiencyCalculator& calculator_;
    Log& log_;
    std::vector<std::filesystem::path> wordDataFolders_;
    std::map<Language, FrequencyTable> frequencyCache_;
    std::optional<Language> currentLoadedLanguage_;
    // Held weakly by the calculator's handler.
    std::shared_ptr<DifficultyScorer*> self_;
};

}  // namespace tessarine

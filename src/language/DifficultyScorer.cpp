#include "language/DifficultyScorer.h"

#include "language/NormalizeWord.h"

namespace tessarine {

CEFRLevel frequencyBand(std::int64_t rank) {
    if (rank >= 1 && rank <= 500) return CEFRLevel::a1;
    if (rank >= 501 && rank <= 1000) return CEFRLevel::a2;
    if (rank >= 1001 && rank <= 3000) return CEFRLevel::b1;
    if (rank >= 3001 && rank <= 5000) return CEFRLevel::b2;
    if (rank >= 5001 && rank <= 10000) return CEFRLevel::c1;
    return CEFRLevel::c2;
}

DifficultyScorer::DifficultyScorer(ParetoProficiencyCalculator& calculator, Log& log)
    : calculator_(calculator), log_(log), self_(std::make_shared<DifficultyScorer*>(this)) {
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
        if (!inserted && value.rank < it->second.rank) it->second = value;
    }
    const std::size_t count = table.size();
    frequencyCache_[language] = std::move(table);
    currentLoadedLanguage_ = language;
    log_.line("📊 DifficultyScorer: Cached " + std::to_string(count) + " words for " +
              std::string(englishName(language)));
}

void DifficultyScorer::ensureLoaded(Language language) {
    if (frequencyCache_.count(language)) return;
    calculator_.ensureLoaded(language);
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
    return threshold < found->cumulativeCoverage;
}

}  // namespace tessarine

/*
 * Estimates proficiency by matching vocabulary items against a ranked word list.
 * loadFrequencyList() keeps one language resident: it reads the frequency file, or else builds a
 * list from a word table or the built-in words, then indexes the lower-cased keys.
 * calculateProficiency() looks up each item there and divides the weight earned by the weight of
 * the whole list; without a loaded list it falls back to a cruder count. The resident data is
 * guarded by lock_, and the loaded callback by a separate mutex, so it runs from the main queue
 * with neither held.
 */
#include "learner/ParetoProficiencyCalculator.h"

#include "platform/Unicode.h"
#include "model/JsonCoding.h"
#include "platform/Files.h"
#include "platform/Unicode.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <system_error>
#include <unordered_map>
#include <utility>

namespace tessarine {

namespace fs = std::filesystem;

namespace {

// Upper limit on the words buildFromCommonWords() takes from a word table.
constexpr std::size_t kMaxSynthesisedWords = 5000;

std::string languageName(Language language) { return std::string(englishName(language)); }

// The share of a word's weight that its mastery earns; even a new word earns a little.
double masteryWeight(MasteryLevel level) {
    switch (level) {
        case MasteryLevel::new_: return 0.1;
        case MasteryLevel::learning: return 0.4;
        case MasteryLevel::familiar: return 0.7;
        case MasteryLevel::mastered: return 1.0;
    }
    return 0;
}

// Weight of an entry in the estimate: 1 / rank^0.8, nothing below rank 1.
double rankWeight(std::int64_t rank) { return rank >= 1 ? 1.0 / std::pow(static_cast<double>(rank), 0.8) : 0.0; }

// Scales a word's credit by how often it was met, from 0.5 up to 1. Growth is logarithmic: 9
// encounters give 0.5 + 0.167 * log10(10) = 0.667, 99 give 0.834, and 999 would give 1.001, which
// the cap brings to 1. The key must be lower-cased like the list's keys.
double encounterFactor(const TrackedLemmas& counts, const std::string& key) {
    auto it = counts.find(key);
    // A word without a count, or with one below 1, keeps half its credit, so an item added without
    // being tracked still counts.
    if (it == counts.end() || it->second < 1) return 0.5;
    return std::min(0.5 + 0.167 * std::log10(static_cast<double>(it->second) + 1.0), 1.0);
}

// Enters each of the five tiers with 0, so that a tier without known words is present in the
// result instead of missing.
std::map<FrequencyTier, double> emptyTiers() {
    std::map<FrequencyTier, double> tiers;
    for (auto tier : {FrequencyTier::core, FrequencyTier::essential, FrequencyTier::common, FrequencyTier::expanded,
                      FrequencyTier::advanced})
        tiers[tier] = 0;
    return tiers;
}

// Entries ranked from 1 in the order given.
WordFrequencyList rankedList(Language language, const std::vector<std::string>& words) {
    WordFrequencyList list{language, {}};
    list.words.reserve(words.size());
    for (std::size_t i = 0; i < words.size(); ++i) {
        const auto rank = static_cast<std::int64_t>(i + 1);
        // The third value falls with the rank as 1 / rank^1.07: 1,000,000 at rank 1, about 85,100
        // at rank 10. The last is the coverage reached by that rank, 0.005 * 10 = 0.05 for rank
        // 10.
        list.words.push_back(WordFrequencyData{words[i], rank, 1'000'000.0 / std::pow(static_cast<double>(rank), 1.07),
                                               ParetoProficiencyCalculator::estimatedCoverage(rank)});
    }
    return list;
}

}  // namespace

ParetoProficiencyCalculator::ParetoProficiencyCalculator(MainQueue& mainQueue, Log& log, fs::path resourcesDirectory)
    : ParetoProficiencyCalculator(mainQueue, log, std::vector<fs::path>{std::move(resourcesDirectory)}) {}

ParetoProficiencyCalculator::ParetoProficiencyCalculator(MainQueue& mainQueue, Log& log,
                                                         std::vector<fs::path> resourceFolders)
    : mainQueue_(mainQueue),
      log_(log),
      resourceFolders_(std::move(resourceFolders)),
      callback_(std::make_shared<CallbackSlot>()) {
    log_.line("📊 ParetoProficiencyCalculator: Initialized (lazy loading enabled)");
}

ParetoProficiencyCalculator::~ParetoProficiencyCalculator() = default;

// Picks the folder to load from in two passes, so a frequency file in a later folder wins over a
// word table in an earlier one. When neither is found, the first folder is returned and the loader
// ends up at the built-in words. The error_code overload makes a failed check count as "not there"
// instead of throwing.
fs::path ParetoProficiencyCalculator::folderFor(Language language) const {
    if (resourceFolders_.empty()) return {};
    const std::string code(rawValue(language));
    std::error_code ec;
    for (const fs::path& folder : resourceFolders_)
        if (fs::exists(folder / ("frequency-" + code + ".json"), ec)) return folder;
    for (const fs::path& folder : resourceFolders_)
        if (fs::exists(folder / "CommonWords" / (code + "-en.json"), ec)) return folder;
    return resourceFolders_.front();
}

void ParetoProficiencyCalculator::loadFrequencyList(Language language) {
    {
        std::lock_guard lock(lock_);
        // A list that is already resident is kept as it is, and the loaded callback is not posted
        // again.
        if (currentLoadedLanguage_ == language && frequencyData_.contains(language)) {
            log_.line("📊 ParetoProficiencyCalculator: " + languageName(language) + " already loaded");
            return;
        }
        // Only one language stays in memory: the previous list goes, with its index and lemma
        // cache, before the new one is read.
        if (currentLoadedLanguage_ && *currentLoadedLanguage_ != language) {
            frequencyData_.erase(*currentLoadedLanguage_);
            log_.line("📊 ParetoProficiencyCalculator: Unloaded " + languageName(*currentLoadedLanguage_));
        }
        // Read while lock_ is held, so a calculation on another thread waits for the finished list
        // and cannot see one half built.
        ResidentList resident{loadFromBundle(language, folderFor(language), log_), {}, {}, 0, {}, {}, {}};
        resident.keys.reserve(resident.list.words.size());
        resident.weights.reserve(resident.list.words.size());
        for (const auto& entry : resident.list.words) {
            // keys, weights and list.words run in parallel: index i means the same entry in all
            // three, which the index below and the calculation rely on.
            resident.keys.push_back(unicode::toLower(entry.word));
            resident.weights.push_back(rankWeight(entry.rank));
            // The weight of the whole list is summed once here; calculateProficiency() divides by
            // it.
            resident.totalWeight += resident.weights.back();
        }
        // Taken before the move below, after which `resident` no longer holds the list.
        const std::size_t count = resident.list.words.size();
        ResidentList& stored = frequencyData_.insert_or_assign(language, std::move(resident)).first->second;
        // Views of the stored keys, which stay where they are from now on.
        stored.nextSameKey.assign(stored.keys.size(), std::string_view::npos);
        // Holds, at the index of a key's first entry, the latest entry with that key, so a repeat
        // is appended without walking the chain. For the keys a, b, a, a: firstEntry[a] = 0,
        // nextSameKey[0] = 2, nextSameKey[2] = 3, and npos at 3 ends the chain.
        std::vector<std::size_t> lastEntry(stored.keys.size(), std::string_view::npos);
        stored.firstEntry.reserve(stored.keys.size());
        for (std::size_t i = 0; i < stored.keys.size(); ++i) {
            const auto [it, inserted] = stored.firstEntry.try_emplace(stored.keys[i], i);
            if (inserted) {
                lastEntry[i] = i;
            } else {
                stored.nextSameKey[lastEntry[it->second]] = i;
                lastEntry[it->second] = i;
            }
        }
        currentLoadedLanguage_ = language;
        log_.line("📊 ParetoProficiencyCalculator: Loaded " + std::to_string(count) + " words for " +
                  languageName(language));
    }
    // The queued task holds the slot weakly and does not capture this object; if the calculator is
    // destroyed first, the slot goes with it and the task does nothing.
    std::weak_ptr<CallbackSlot> weak = callback_;
    mainQueue_.post([weak, language] {
        auto slot = weak.lock();
        if (!slot) return;
        std::function<void(Language)> callback;
        {
            std::lock_guard lock(slot->mutex);
            // Copied under the mutex and called after its release, so the callback may itself call
            // setOnLanguageLoaded() without locking the mutex twice.
            callback = slot->onLanguageLoaded;
        }
        if (callback) callback(language);
    });
}

void ParetoProficiencyCalculator::ensureLoaded(Language language) {
    {
        // Released before loading, because loadFrequencyList() takes the same lock. If another
        // thread loads this language in between, that method finds it resident and returns early.
        std::lock_guard lock(lock_);
        if (frequencyData_.contains(language)) return;
    }
    loadFrequencyList(language);
}

// Returns a copy, which stays usable after the language is unloaded; it is empty when the language
// is not resident. Where several entries share a key, the last one in the list sets the rank and
// coverage.
ParetoProficiencyCalculator::FrequencyTable ParetoProficiencyCalculator::frequencyTable(Language language) const {
    std::lock_guard lock(lock_);
    FrequencyTable table;
    auto it = frequencyData_.find(language);
    if (it == frequencyData_.end()) return table;
    const auto& list = it->second.list;
    const auto& keys = it->second.keys;
    table.reserve(keys.size());
    for (std::size_t i = 0; i < keys.size(); ++i)
        table.insert_or_assign(keys[i], RankAndCoverage{list.words[i].rank, list.words[i].cumulativeCoverage});
    return table;
}

std::optional<Language> ParetoProficiencyCalculator::currentLoadedLanguage() const {
    std::lock_guard lock(lock_);
    return currentLoadedLanguage_;
}

// The slot is read when the queued task runs, so a callback set after a load but before its task
// is still called. An empty function turns the notice off.
void ParetoProficiencyCalculator::setOnLanguageLoaded(std::function<void(Language)> callback) {
    std::lock_guard lock(callback_->mutex);
    callback_->onLanguageLoaded = std::move(callback);
}

namespace {

// unicode::toLower, letter by letter for plain ASCII (most lemmas): the
// estimate runs over the whole vocabulary at every added word.
std::string lowerCasedLemma(std::string_view lemma) {
    // The cast matters where char is signed: a byte of 0x80 or more would be negative there and
    // pass for ASCII. One such byte sends the whole lemma to the Unicode conversion.
    if (!std::all_of(lemma.begin(), lemma.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return unicode::toLower(lemma);
    std::string lower(lemma);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

}  // namespace

ProficiencyResult ParetoProficiencyCalculator::calculateProficiency(Language language,
                                                                    std::span<const VocabularyItem> items,
                                                                    const TrackedLemmas& trackedLemmas,
                                                                    std::optional<double> /*currentProficiency*/) {
    // Held for the whole calculation, which also writes to the lemma cache of the resident list.
    std::lock_guard lock(lock_);
    auto resident = frequencyData_.find(language);
    if (resident == frequencyData_.end()) {
        log_.line("⚠️ No frequency data for " + languageName(language) + ", using fallback");
        return fallbackEstimate(items);
    }
    // Bound by reference, so what is added to entryOfLemma lasts until the list is unloaded. The
    // cached indices belong to this list only and vanish with it.
    auto& [list, keys, weights, total, firstEntry, nextSameKey, entryOfLemma] = resident->second;

    ProficiencyResult result;
    result.coverageByTier = emptyTiers();
    double sum = 0;
    std::int64_t known = 0;

    // The first item of a lower-cased lemma decides its mastery; each
    // entry takes the mastery of the item its key found, if any.
    std::vector<std::optional<MasteryLevel>> entryMastery(keys.size());
    for (const auto& item : items) {
        if (item.language != language) continue;
        // Cached under the lemma as spelled, so lower-casing and lookup happen once per spelling.
        // A lemma not in the list is cached too, as npos.
        auto cached = entryOfLemma.find(item.lemma);
        if (cached == entryOfLemma.end()) {
            const auto found = firstEntry.find(lowerCasedLemma(item.lemma));
            cached =
                entryOfLemma.emplace(item.lemma, found == firstEntry.end() ? std::string_view::npos : found->second)
                    .first;
        }
        const std::size_t first = cached->second;
        // Skips words outside the list and repeats: if "Run" comes before "run", both lead to the
        // same entry and the mastery of "Run" stands.
        if (first == std::string_view::npos || entryMastery[first]) continue;
        // Entries with the same key all take this mastery, so each one contributes its own weight.
        for (std::size_t i = first; i != std::string_view::npos; i = nextSameKey[i])
            entryMastery[i] = item.masteryLevel;
    }

    for (std::size_t i = 0; i < keys.size(); ++i) {
        if (!entryMastery[i]) continue;
        const double m = masteryWeight(*entryMastery[i]);
        const double e = encounterFactor(trackedLemmas, keys[i]);
        ++known;
        // The tier gets the credit without the rank weight, so its figure is a sum over words and
        // can exceed 1.
        result.coverageByTier[frequencyTierForRank(list.words[i].rank)] += m * e;
        // In a list of two entries the weights are 1 and 1 / 2^0.8 = 0.574, in total 1.574. If
        // only the first is known, mastered and without encounters, the sum is 1 * 1.0 * 0.5 and
        // the proficiency 0.5 / 1.574 = 0.318.
        sum += weights[i] * m * e;
    }

    // An empty list has no weight; the score is then 0 instead of a division by zero.
    const double score = total > 0 ? sum / total : 0.0;
    result.proficiency = std::clamp(score, 0.0, 1.0);
    // The coverage for that many known words, scaled by their average weighted credit: one known
    // word with a sum of 0.5 gives 0.005 * 0.5 = 0.0025. The test for at least one known word
    // guards the division.
    result.textCoverage = estimatedCoverage(known) * (known >= 1 ? sum / static_cast<double>(known) : 0.0);
    result.knownWordsCount = known;
    result.totalTrackedWords = static_cast<std::int64_t>(list.words.size());
    result.cefrLevel = cefrLevelFromProficiency(result.proficiency);
    return result;
}

// Does not fail on a missing, unreadable or malformed file: each case is logged and leads to
// buildFromCommonWords().
WordFrequencyList ParetoProficiencyCalculator::loadFromBundle(Language language, const fs::path& resourcesDirectory,
                                                              Log& log) {
    const std::string fileName = "frequency-" + std::string(rawValue(language)) + ".json";
    const fs::path path = resourcesDirectory / fileName;
    std::error_code ec;
    if (!fs::exists(path, ec)) {
        log.line("⚠️ Frequency file not found: " + fileName);
        return buildFromCommonWords(language, resourcesDirectory);
    }
    try {
        auto text = readFile(path);
        // Thrown so that an unreadable file takes the same path through the handler as one that
        // does not parse.
        if (!text) throw std::runtime_error("the file could not be read");
        return coding::parse<WordFrequencyList>(*text);
    } catch (const std::exception& e) {
        log.line("❌ Failed to load frequency data for " + languageName(language) + ": " + e.what());
        return buildFromCommonWords(language, resourcesDirectory);
    }
}

WordFrequencyList ParetoProficiencyCalculator::buildFromCommonWords(Language language,
                                                                    const fs::path& resourcesDirectory) {
    const fs::path path = resourcesDirectory / "CommonWords" / (std::string(rawValue(language)) + "-en.json");
    std::map<std::string, std::string> table;
    if (auto text = readFile(path)) {
        try {
            table = coding::parse<std::map<std::string, std::string>>(*text);
        } catch (const std::exception&) {
            table.clear();
        }
    }
    // Covers a table that is missing, malformed or simply empty.
    if (table.empty()) return rankedList(language, builtInCommonWords(language));

    // Sorted by the code points of the composed form; UTF-8 byte order is
    // code point order.
    std::vector<std::pair<std::string, std::string>> sorted;
    sorted.reserve(table.size());
    // The composed form comes first in the pair because it decides the order; the original
    // spelling, second, is what goes into the list.
    for (auto& [word, translation] : table) sorted.emplace_back(unicode::composeCanonical(word), word);
    std::sort(sorted.begin(), sorted.end());
    std::vector<std::string> words;
    // Cut after sorting, so the same table yields the same words and ranks each time.
    const std::size_t count = std::min(sorted.size(), kMaxSynthesisedWords);
    words.reserve(count);
    for (std::size_t i = 0; i < count; ++i) words.push_back(std::move(sorted[i].second));
    return rankedList(language, words);
}

// Approximates the share of a text covered by the n most frequent words, in straight pieces that
// flatten as n grows: 50 gives 0.25, 550 gives 0.5 + 0.00033 * 450 = 0.6485, 2000 gives 0.875. The
// last piece reaches its cap of 0.99 at 35,000; a negative n gives 0.
double ParetoProficiencyCalculator::estimatedCoverage(std::int64_t n) {
    const auto x = static_cast<double>(n);
    if (n < 0) return 0;
    if (n < 100) return 0.005 * x;
    if (n < 1000) return 0.5 + 0.00033 * (x - 100);
    if (n < 3000) return 0.8 + 0.000075 * (x - 1000);
    if (n < 10000) return 0.95 + 0.0000043 * (x - 3000);
    return std::min(0.98 + 0.0000004 * (x - 10000), 0.99);
}

ProficiencyResult ParetoProficiencyCalculator::fallbackEstimate(std::span<const VocabularyItem> items) {
    const auto n = static_cast<std::int64_t>(items.size());
    double mastered = 0, familiar = 0, learning = 0;
    for (const auto& item : items) {
        if (item.masteryLevel == MasteryLevel::mastered)
            mastered += 1;
        else if (item.masteryLevel == MasteryLevel::familiar)
            familiar += 1;
        else if (item.masteryLevel == MasteryLevel::learning)
            learning += 1;
    }
    const double score = n > 0 ? (mastered + 0.7 * familiar + 0.4 * learning) / static_cast<double>(n) : 0.0;
    ProficiencyResult result;
    result.proficiency = std::min(static_cast<double>(n) / 1000.0, 1.0) * score;
    result.textCoverage = estimatedCoverage(n);
    result.knownWordsCount = n;
    // Zero because there is no list to count.
    result.totalTrackedWords = 0;
    result.cefrLevel = cefrLevelFromProficiency(result.proficiency);
    return result;
}

// The order within a list matters, as rankedList() gives its first word rank 1. The tables are
// built on the first call and live until the program ends, so the returned reference stays valid.
// std::less<> lets find() take the language code as a string view without making a string.
const std::vector<std::string>& ParetoProficiencyCalculator::builtInCommonWords(Language language) {
    static const std::map<std::string, std::vector<std::string>, std::less<>> lists{
        {"en",
         {"the",  "be",  "to", "of",  "and",  "a",  "in",   "that", "have",  "i",     "it",    "for",  "not", "on",
          "with", "he",  "as", "you", "do",   "at", "this", "but",  "his",   "by",    "from",  "they", "we",  "say",
          "her",  "she", "or", "an",  "will", "my", "one",  "all",  "would", "there", "their", "what"}},
        {"es", {"de",  "la", "que",  "el", "en", "y",  "a",    "los", "se",   "del", "las", "un", "por", "con",  "no",
                "una", "su", "para", "es", "al", "lo", "como", "más", "pero", "sus", "le",  "ya", "o",   "este", "si"}},
        {"it",
         {"di", "che", "e",  "la", "il",  "un",  "a",    "per", "in", "una",    "mi",   "sono", "ho",   "ma", "lo",
          "ha", "le",  "si", "ti", "non", "con", "cosa", "ci",  "io", "questo", "bene", "se",   "come", "da", "qui"}},
        {"pt",
         {"de", "que", "e",   "o",    "a",  "do",  "da",   "em",  "um", "para", "com", "não", "uma", "os",  "no",
          "se", "na",  "por", "mais", "as", "dos", "como", "mas", "ao", "ele",  "das", "à",   "seu", "sua", "ou"}},
        {"fr",
         {"de", "la", "le",  "et",   "les", "des", "en", "un", "du",   "une", "que", "est",  "pour", "qui",  "dans",
          "ce", "il", "pas", "plus", "par", "sur", "se", "au", "avec", "ne",  "son", "sont", "ou",   "mais", "tout"}},
        {"de", {"der",  "die", "und", "in",     "den", "von", "zu",    "das",  "mit",  "sich",
                "des",  "auf", "für", "ist",    "im",  "dem", "nicht", "ein",  "eine", "als",
                "auch", "es",  "an",  "werden", "aus", "er",  "hat",   "dass", "sie",  "nach"}},
        {"ja", {"の", "に", "は",   "を",   "た",   "が",   "で",   "て",   "と",   "し",
                "れ", "さ", "ある", "いる", "も",   "する", "から", "な",   "こと", "として",
                "い", "や", "など", "なっ", "ない", "この", "ため", "その", "あっ", "よう"}},
        {"ko",
         {"이", "는", "을", "의",   "가",   "에", "를",   "으로", "하다", "에서", "와",   "도",   "로", "수",   "있다",
          "그", "것", "한", "되다", "하는", "나", "있는", "대",   "들",   "않다", "이다", "보다", "등", "같은", "때"}},
        {"zh", {"的", "一", "是", "不", "了", "在", "人", "有", "我", "他", "这", "个", "们", "中", "来",
                "上", "大", "为", "和", "国", "地", "到", "以", "说", "时", "要", "就", "出", "会", "可"}},
        {"hi", {"का", "के",  "में",  "है",  "को", "की", "और", "से",  "एक", "पर",  "ने",   "यह", "हैं",   "कि",  "था",
                "वह", "इस", "हो", "जो", "भी", "या", "थे",  "रहे", "कर", "लिए", "अपने", "थी", "बाद", "साथ", "जा"}},
    };
    static const std::vector<std::string> none;
    auto it = lists.find(rawValue(language));
    // A language without a table gets an empty list, from which calculateProficiency() arrives at
    // a proficiency of 0.
    return it != lists.end() ? it->second : none;
}

}  // namespace tessarine

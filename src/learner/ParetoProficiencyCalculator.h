#pragma once
// Holds the word-frequency list of one learner language at a time and turns
// the learner's vocabulary and word encounters into a proficiency estimate:
// how much of the language's frequent vocabulary the learner knows, weighted
// towards the most frequent words.
//
// Lists come from the resources: "frequency-<code>.json" at the top level;
// failing that, one is made from the common-word table
// "CommonWords/<code>-en.json" (alphabetical, at most 5000 words), failing
// that from a short built-in list of very frequent words (empty for most
// languages). A load never fails.
//
// Thread-safe: one lock serialises loads (file reading included), estimates
// and table reads; no operation calls another under it. The load-finished
// callback runs later on the main queue, never under the lock.

#include "learner/VocabularyItem.h"
#include "learner/WordFrequencyList.h"
#include "model/Language.h"
#include "model/ProficiencyEstimator.h"
#include "model/ProficiencyResult.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessarine {

class ParetoProficiencyCalculator final : public ProficiencyEstimator {
public:
    struct RankAndCoverage {
        std::int64_t rank = 0;
        double cumulativeCoverage = 0;
        bool operator==(const RankAndCoverage&) const = default;
    };
    // Lower-cased word -> its rank and cumulative coverage.
    using FrequencyTable = std::unordered_map<std::string, RankAndCoverage>;

    // `resourcesDirectory` holds the frequency lists and the "CommonWords"
    // folder. Logs that the calculator exists; loads nothing yet.
    ParetoProficiencyCalculator(MainQueue& mainQueue, Log& log, std::filesystem::path resourcesDirectory);
    // Several resource folders: a language's list is read from the first
    // that holds "frequency-<code>.json", else made from the first that
    // holds its common-word table (the program passes its own resources,
    // then the word data the build made).
    ParetoProficiencyCalculator(MainQueue& mainQueue, Log& log, std::vector<std::filesystem::path> resourceFolders);
    ~ParetoProficiencyCalculator() override;
    ParetoProficiencyCalculator(const ParetoProficiencyCalculator&) = delete;
    ParetoProficiencyCalculator& operator=(const ParetoProficiencyCalculator&) = delete;

    // Makes the list of `language` resident, dropping the one of any other
    // language first; does nothing but log when it already is. After a load
    // the callback (if any) is called on the main queue with the language.
    void loadFrequencyList(Language language);
    // Loads the list unless it is already resident.
    void ensureLoaded(Language language);
    // The resident list of `language` as a table (a later entry wins over an
    // earlier one with the same lower-cased word); empty when not resident.
    FrequencyTable frequencyTable(Language language) const;
    // The language loaded last; none before the first load.
    std::optional<Language> currentLoadedLanguage() const;

    // Called on the main queue after each load. Set it on the main thread.
    void setOnLanguageLoaded(std::function<void(Language)> callback);

    // The estimate from the vocabulary items of `language` and the encounter
    // counts (lower-cased lemma -> times met). Without a resident list it logs
    // and answers fallbackEstimate(items). The current proficiency plays no
    // part: the profile blends the estimate into it.
    ProficiencyResult calculateProficiency(Language language, std::span<const VocabularyItem> items,
                                           const TrackedLemmas& trackedLemmas,
                                           std::optional<double> currentProficiency) override;

    // The operations below use no instance state.

    // The list from "frequency-<code>.json", or buildFromCommonWords when the
    // file is missing (logged) or cannot be read as a list (logged).
    static WordFrequencyList loadFromBundle(Language language, const std::filesystem::path& resourcesDirectory,
                                            Log& log);
    // A list made from the common-word table (words sorted by code point of
    // their composed form, the first 5000 kept), else from the built-in words;
    // ranks from 1, frequency 1,000,000 / rank^1.07, coverage by
    // estimatedCoverage(rank). Silent.
    static WordFrequencyList buildFromCommonWords(Language language, const std::filesystem::path& resourcesDirectory);
    // Share of running text that the n most frequent words cover, piecewise
    // linear: 0.005 n below 100, up to 0.99 from 10000 on; 0 for n < 0.
    static double estimatedCoverage(std::int64_t n);
    // The estimate from the items alone: their mean mastery (mastered 1,
    // familiar 0.7, learning 0.4, new 0) scaled by min(count / 1000, 1).
    static ProficiencyResult fallbackEstimate(std::span<const VocabularyItem> items);
    // The built-in very frequent words of `language`, most frequent first.
    static const std::vector<std::string>& builtInCommonWords(Language language);

private:
    struct ResidentList {
        WordFrequencyList list;
        std::vector<std::string> keys;  // each entry's word, lower-cased
        std::vector<double> weights;    // each entry's 1 / rank^0.8 (0 below rank 1)
        double totalWeight = 0;
        // Each key's first entry, and each entry's next one of the same key
        // (npos for none): the estimate looks the learner's words up here.
        std::unordered_map<std::string_view, std::size_t> firstEntry;
        std::vector<std::size_t> nextSameKey;
        // The learner's lemmas as written, each with the first entry of its
        // lower-cased form (npos for none), kept from one estimate to the
        // next: the estimate runs over the whole vocabulary at every added
        // word, and lower-casing is most of its cost.
        std::unordered_map<std::string, std::size_t> entryOfLemma;
    };
    struct CallbackSlot {
        std::mutex mutex;
        std::function<void(Language)> onLanguageLoaded;
    };

    MainQueue& mainQueue_;
    Log& log_;
    // The folder `language`'s list comes from.
    std::filesystem::path folderFor(Language language) const;

    const std::vector<std::filesystem::path> resourceFolders_;

    mutable std::mutex lock_;
    std::map<Language, ResidentList> frequencyData_;
    std::optional<Language> currentLoadedLanguage_;

    // Held weakly by the queued callbacks, so that they do nothing once the
    // calculator is gone.
    std::shared_ptr<CallbackSlot> callback_;
};

}  // namespace tessarine

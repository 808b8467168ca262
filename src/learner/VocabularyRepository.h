#pragma once
// The one store of the learner's data: the profile and the collected words.
// It reads the stored profile once, when it is made, and writes it only when
// asked (saveProfile), which every caller that changes the profile does; the
// proficiency re-estimate changes the profile in memory only.
//
// The profile is kept in the settings store under "tessarine_user_profile"
// as data holding its compact JSON text. A stored record that cannot be read
// is not lost: the first save that replaces it first copies it under
// "tessarine_user_profile.unreadable" (or the first free numbered variant,
// ".unreadable-2", ...).
//
// The words come from the folder shared with the companion player
// (SharedVocabularyFile): reload() reads them, every change made here is
// deposited there, and the store reloads whenever the companion player
// announces a change ("app.tessarine.vocabulary.changed" on the
// cross-application bus, handled on the main queue kReloadCoalescing after
// the first announcement of a burst: one reload answers them all). The vocabulary
// operations never save the profile.
//
// The vocabulary counters of the profile are counted, never derived from the
// list nor reset: an addition adds one to `totalWords`, `newWords` and
// `wordsAddedToday` (and to the profile's `totalWordsLearned`), a review one
// to `wordsReviewedToday`; removals, reloads and changes of level change no
// counter, and the level counts and streaks keep their stored values (the
// companion player relies on that). They may disagree with the list.
//
// Main thread only.

#include "learner/ParetoProficiencyCalculator.h"
#include "learner/SharedVocabularyFile.h"
#include "learner/VocabularyChange.h"
#include "learner/VocabularyItem.h"
#include "learner/WordTracker.h"
#include "model/Language.h"
#include "model/UserProfile.h"
#include "model/UserProfileHolder.h"
#include "platform/AliveToken.h"
#include "platform/CrossAppBus.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "platform/UserDefaults.h"

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessarine {

struct ClickableToken;
struct Segment;

class VocabularyRepository final : public UserProfileHolder {
public:
    static constexpr const char* kUserProfileKey = "tessarine_user_profile";
    static constexpr const char* kUnreadableProfileKey = "tessarine_user_profile.unreadable";
    static constexpr const char* kSelectedEngineKey = "selectedASREngine";
    // How long the companion player's change announcements are gathered
    // into one reload.
    static constexpr Duration kReloadCoalescing = seconds(0.2);

    // Starts from `defaultProfile`, reads the stored profile over it, takes
    // the engine setting "selectedASREngine" when it names a speech model,
    // loads the frequency list of the profile's learner language, and
    // observes the companion player's vocabulary changes on `bus`. The words
    // are not read until reload().
    VocabularyRepository(UserDefaults& defaults, Log& log, ParetoProficiencyCalculator& proficiencyCalculator,
                         WordTracker& wordTracker, SharedVocabularyFile& sharedVocabulary, CrossAppBus& bus,
                         MainQueue& mainQueue, UserProfile defaultProfile = UserProfile::defaultProfile());
    ~VocabularyRepository() override;
    VocabularyRepository(const VocabularyRepository&) = delete;
    VocabularyRepository& operator=(const VocabularyRepository&) = delete;

    // UserProfileHolder
    const UserProfile& userProfile() const override {
        mainThread_.check();
        return userProfile_.get();
    }
    void setUserProfile(UserProfile profile) override;
    bool saveProfile() override;

    const std::vector<VocabularyItem>& vocabularyItems() const {
        mainThread_.check();
        return vocabularyItems_.get();
    }
    [[nodiscard]] Subscription subscribeToProfile(std::function<void(const UserProfile&)> handler);
    [[nodiscard]] Subscription subscribeToVocabulary(std::function<void(const std::vector<VocabularyItem>&)> handler);
    // The change of the list being published (or published last), so that a
    // subscriber can mirror it without copying the whole list.
    const VocabularyChange& lastVocabularyChange() const {
        mainThread_.check();
        return lastVocabularyChange_;
    }

    // Replaces the profile with the stored record when it can be read.
    // Called by the construction.
    void loadProfile();
    // Sets the learner language's proficiency (clamped to 0.1..1.0) and saves.
    void updateProficiency(double level);
    // Makes `language` the learner language, loads its frequency list,
    // re-estimates and saves.
    void switchTargetLanguage(Language language);
    // Moves the learner language's proficiency toward the frequency-list
    // estimate from the learner's words and encounters (when automatic
    // proficiency is on). Does not save.
    void recomputeParetoProficiency();
    // Adds a learner language (nothing when already listed) and saves.
    void addTargetLanguage(Language language, double proficiency);
    // Removes `language` from the learner languages, nothing else, and saves.
    void removeTargetLanguage(Language language);

    // Appends `item`, counts it, re-estimates the proficiency and deposits
    // it (unless the shared files hold it unchanged). No duplicate check.
    void addItem(const VocabularyItem& item);
    // Adds the clicked word as a new item at level learning, unless the
    // learner language already holds a word with the same word key (letter
    // case and composition aside). `segment`: the subtitle line it came
    // from, or none.
    void addFromToken(const ClickableToken& token, const Segment* segment = nullptr);
    // Removes every item with the id of `item` and deposits its deletion,
    // even when none was in the list.
    void removeItem(const VocabularyItem& item);
    // Records a review of the stored item with the id of `item` (nothing when
    // there is none) and deposits it.
    void recordReview(const VocabularyItem& item, bool correct);
    // Replaces the list with the shared files' vocabulary, newest first (equal
    // dates keep their order). When the companion player's snapshot is there
    // but cannot be read, a list that is not empty is kept as it is.
    void reload();
    // A change of the learner's that could not be written to the shared
    // folder: it stays in the list and is written again at the next change,
    // the next reload and at quit. The window where the change was made shows
    // it until the learner dismisses it, or until every kept change has been
    // written. Only the first failure of a run is published: the changes
    // that fail after it, before everything kept is written, publish nothing.
    struct UnwrittenChange {
        enum class Kind { added, removed, reviewed };
        Kind kind = Kind::added;
        std::string lemma;
        std::string reason;

        bool operator==(const UnwrittenChange&) const = default;
    };
    const std::optional<UnwrittenChange>& unwrittenChange() const {
        mainThread_.check();
        return unwrittenChange_.get();
    }
    [[nodiscard]] Subscription subscribeToUnwrittenChange(
        std::function<void(const std::optional<UnwrittenChange>&)> handler) {
        mainThread_.check();
        return unwrittenChange_.subscribe(std::move(handler));
    }
    void dismissUnwrittenChange() {
        mainThread_.check();
        unwrittenChange_.set(std::nullopt);
    }
    // Writes the changes still pending (at quit); false, logged, when some
    // could not be written.
    bool writePendingChanges();

    // "Lemma,Translation,Part of Speech,CEFR Level,Date Added,Review
    // Count,Mastery Level" and one row per word in list order (CsvWriter).
    std::string exportCSV() const;
    // Flash-card text (CsvWriter): lemma; translation; source context; the
    // empty text for no words.
    std::string exportAnki() const;

private:
    void keepUnreadableRecord();
    void reportUnwritten(UnwrittenChange::Kind kind, const VocabularyItem& item);
    // A write succeeded: once nothing is pending, the run of failures is over.
    void endUnwrittenRun();
    // Wall-clock now, to the whole second (the precision of the shared files).
    Date now() const;
    void updateCounters(const std::function<void(LearningStatistics&)>& change);
    // Changes the list in place and publishes it as `kind` at `index`.
    template <typename F>
    void changeVocabulary(VocabularyChange::Kind kind, std::size_t index, F&& change);
    // addItem; `fresh`: the item was just made here under a new random
    // identifier, so the shared files cannot hold it yet.
    void append(const VocabularyItem& item, bool fresh);
    void countWordKey(std::string key, bool added);
    // Counts the keys of the last reload into wordKeyCounts_, when not done
    // yet.
    void countReloadedKeys();

    UserDefaults& defaults_;
    Log& log_;
    ParetoProficiencyCalculator& proficiencyCalculator_;
    WordTracker& wordTracker_;
    SharedVocabularyFile& sharedVocabulary_;
    MainQueue& mainQueue_;

    Observable<std::vector<VocabularyItem>> vocabularyItems_;
    // How many items of the list have each word key (SharedVocabularyFile::
    // wordKey): a clicked word is looked up here, not in every item.
    std::unordered_map<std::string, std::size_t> wordKeyCounts_;
    // The word keys of the list a reload made, counted once the list is out
    // (a task on the main queue), or at once by whatever needs the counts
    // first: counting tens of thousands of keys is not needed to show the
    // list.
    std::vector<std::string> uncountedKeys_;
    bool keysUncounted_ = false;
    VocabularyChange lastVocabularyChange_;
    Observable<UserProfile> userProfile_;
    Observable<std::optional<UnwrittenChange>> unwrittenChange_;
    // From a change that could not be written until every kept change is.
    bool unwrittenRun_ = false;
    // The stored record that could not be read, until a save has copied it
    // aside.
    std::unique_ptr<nlohmann::json> unreadableRecord_;  // the stored record that could not be decoded

    // A reload for the companion player's announcements is waiting.
    std::atomic<bool> reloadQueued_{false};
    // Held weakly by queued reloads.
    AliveToken alive_;
    // Last, so that it ends first.
    Subscription vocabularyObserver_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

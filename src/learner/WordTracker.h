#pragma once
// Counts, without any action from the learner, how often each lemma occurs in
// the live subtitles, with the first and latest encounter and the last five
// subtitle lines it appeared in. The counts feed the proficiency estimate; a
// lemma met 10 times is marked as a candidate for automatic addition to the
// vocabulary (nothing adds it).
//
// Entries are keyed "<language code>:<lemma>" with the lemma exactly as given
// ("fr:Maison" and "fr:maison" differ). At most 500 are kept: a new lemma
// beyond that evicts the one seen least recently.
//
// The file (by default "word_encounters.json" in the application's data
// folder) is a pretty-printed JSON array of WordEncounter, rewritten
// atomically every 50 recorded encounters and by save() (at termination). A
// file that cannot be read is moved aside before the tracker starts empty,
// so that no later save destroys the learner's history. A save that fails
// (a full disk) leaves the old file as it was; the entries stay in memory,
// the save is tried again at every following encounter and at termination,
// and the failure is told once through unsavedWrite(). A file larger than
// what load() reads is never written.
//
// Main thread only, except recordEncounter(), which may be called from any
// thread and does its work on the main queue.

#include "learner/WordEncounter.h"
#include "model/Language.h"
#include "model/ProficiencyEstimator.h"
#include "platform/AliveToken.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "platform/UnsavedWrite.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessarine {

class WordTracker {
public:
    using Encounters = std::unordered_map<std::string, WordEncounter>;

    static constexpr std::int64_t kAutoAddThreshold = 10;
    static constexpr std::size_t kMaxTrackedWords = 500;
    static constexpr std::int64_t kAutoSaveThreshold = 50;
    // A larger encounters file is set aside unread.
    static constexpr std::size_t kMaxFileBytes = 64u << 20;

    // "word_encounters.json" in applicationSupportDirectory().
    static std::filesystem::path defaultEncountersFile();

    // Loads the file. `writeFaults`, when given, is handed to every write of
    // the file (tests make writes fail through it); it must outlive the
    // tracker.
    WordTracker(MainQueue& mainQueue, Log& log, std::filesystem::path encountersFile,
                const AtomicWriteFaults* writeFaults = nullptr);
    WordTracker(const WordTracker&) = delete;
    WordTracker& operator=(const WordTracker&) = delete;

    const Encounters& encounteredWords() const {
        mainThread_.check();
        return encounteredWords_.get();
    }
    // Called after every change of the entries.
    [[nodiscard]] Subscription subscribe(std::function<void(const Encounters&)> handler);
    const std::filesystem::path& encountersFileURL() const {
        mainThread_.check();
        return encountersFile_;
    }
    std::int64_t autoAddThreshold() const {
        mainThread_.check();
        return kAutoAddThreshold;
    }
    std::int64_t changesSinceLastSave() const {
        mainThread_.check();
        return changesSinceLastSave_;
    }
    // The failed save to tell the learner of (main thread).
    UnsavedWrite& unsavedWrite() {
        mainThread_.check();
        return unsavedWrite_;
    }

    // Counts one encounter of `lemma` in `language`, with the subtitle line
    // as context when given. Any thread; returns at once, the update runs on
    // the main queue (not at all once the tracker is gone).
    void recordEncounter(std::string lemma, Language language, std::optional<std::string> context = std::nullopt);

    // Replaces the entries with the file's. A missing file changes nothing;
    // an unreadable one is logged, moved aside, and changes nothing.
    void load();
    // Writes every entry to the file. Failures are logged; the entries stay.
    // This is the tracker's part of saving at termination.
    void save();

    // Entries met at least autoAddThreshold() times and not yet marked.
    std::vector<WordEncounter> autoAddCandidates() const;
    // Marks the entry under `key` for automatic addition; nothing when absent.
    void markForAutoAdd(const std::string& key);
    // "Language,Lemma,Encounter Count,First Seen,Last Seen,Auto Added" and one
    // line per entry, most met first, dates in the short styles of `locale`
    // and `timeZone` (empty: the user's), written by CsvWriter (a field
    // holding a comma is quoted).
    std::string exportCSV(std::string_view locale = "", std::string_view timeZone = "") const;
    // Lower-cased lemma -> encounter count, for the entries of `language`.
    TrackedLemmas knownLemmas(Language language) const;

private:
    void applyEncounter(const std::string& lemma, Language language, const std::optional<std::string>& context);
    void evictOldest();
    // Moves the unreadable file out of the way; false when it is still there.
    bool setAsideUnreadableFile();

    MainQueue& mainQueue_;
    Log& log_;
    const std::filesystem::path encountersFile_;
    const AtomicWriteFaults* writeFaults_;

    Observable<Encounters> encounteredWords_;
    std::int64_t changesSinceLastSave_ = 0;
    // True while an unreadable file could not be moved aside: saving would
    // destroy it.
    bool unreadableFileInPlace_ = false;
    UnsavedWrite unsavedWrite_;

    // Held weakly by queued updates.
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

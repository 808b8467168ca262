#pragma once
// The learner's progress in the learner language, as the statistics view
// shows it: level, watch time, words learned, lines viewed, streaks, words by
// mastery level and the mastery rate; the progress message copied to the
// clipboard, and the figures exported as a CSV file through the save dialog.
//
// Every figure is read from the store's profile at each call (nothing is
// cached); `subscribe` tells the view when the profile or the view's own
// flags change. Screen texts are French, the CSV file is English.
// Main thread only.

#include "learner/MasteryLevel.h"
#include "model/UserProfile.h"
#include "platform/AliveToken.h"
#include "platform/Clipboard.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/SavePanel.h"
#include "platform/ThreadChecker.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class VocabularyRepository;

class LanguageStatisticsViewModel {
public:
    struct Flags {
        bool exportSuccess = false;
        std::optional<std::string> exportError;
        bool showShareToast = false;
        bool operator==(const Flags&) const = default;
    };
    struct StatRow {
        std::string label;
        std::string value;
        std::string icon;  // symbol name
    };
    struct MasteryRow {
        MasteryLevel level;
        std::int64_t count;
        std::string label;
        std::string icon;
    };

    LanguageStatisticsViewModel(VocabularyRepository& repository, MainQueue& mainQueue, Clipboard& clipboard,
                                SavePanel& savePanel, Log& log);
    ~LanguageStatisticsViewModel();
    LanguageStatisticsViewModel(const LanguageStatisticsViewModel&) = delete;
    LanguageStatisticsViewModel& operator=(const LanguageStatisticsViewModel&) = delete;

    const Flags& flags() const {
        mainThread_.check();
        return flags_.get();
    }
    // Called after each change of the profile or of the flags.
    [[nodiscard]] Subscription subscribe(std::function<void()> handler);

    // Flag and display name of the learner language ("🇫🇷 français").
    std::string languageTitle() const;
    // The six rows of the language section, in order.
    std::vector<StatRow> statRows() const;
    // new, learning, familiar, mastered.
    std::vector<MasteryRow> masteryRows() const;
    // The rate rounded to an integer, then " %" ("33 %").
    std::string masteryRateText() const;
    // Mastered words over all words, in percent; 0 without words.
    double masteryRate() const;

    // "B1 · intermédiaire".
    std::string levelText() const;
    // "59 min", "1 h 0 min", "2 h 5 min".
    std::string watchTimeText() const;
    // "0 jour", "1 jour", "2 jours".
    static std::string daysText(std::int64_t n);
    // The whole English CSV report, each line ended by a line feed.
    std::string statisticsCSV() const;
    // The progress message shareProgress() copies.
    std::string shareMessage() const;
    // "language_statistics_<code>_<Unix seconds>.csv".
    std::string exportFileName() const;

    // Copies the progress message, shows the confirmation for 3 s.
    void shareProgress();
    // Clears the earlier message, builds the CSV, opens the save dialog and
    // writes the file where the learner chooses.
    void exportStatistics();

    // For tests of the failure path of the write.
    void setWriteFaults(std::optional<AtomicWriteFaults> faults) {
        mainThread_.check();
        writeFaults_ = faults;
    }

private:
    const UserProfile& profile() const;

    VocabularyRepository& repository_;
    MainQueue& mainQueue_;
    Clipboard& clipboard_;
    SavePanel& savePanel_;
    Log& log_;
    Observable<Flags> flags_;
    std::optional<AtomicWriteFaults> writeFaults_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

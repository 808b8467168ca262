#pragma once
// The vocabulary window's exports: the whole vocabulary of the store (every
// language, whatever the window shows) as CSV ("vocabulary.csv") or as
// flash cards ("vocabulary-anki.txt"), saved as UTF-8 where the learner
// chooses in the save dialog, replacing the file atomically. A cancelled
// dialog does nothing; a failed write keeps the old file, is logged, and
// shows as the alert text "Failed to save file: " and the reason.
// Main thread only.

#include "platform/AliveToken.h"
#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/Observable.h"
#include "platform/SavePanel.h"
#include "platform/ThreadChecker.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class VocabularyRepository;

class VocabularyExporter {
public:
    static constexpr const char* kCsvFileName = "vocabulary.csv";
    static constexpr const char* kAnkiFileName = "vocabulary-anki.txt";

    VocabularyExporter(VocabularyRepository& repository, SavePanel& savePanel, Log& log);
    ~VocabularyExporter();
    VocabularyExporter(const VocabularyExporter&) = delete;
    VocabularyExporter& operator=(const VocabularyExporter&) = delete;

    void exportCSV();
    void exportAnki();
    // Offers `text` for saving under the proposed `fileName`.
    void saveToFile(std::string text, std::string fileName);

    // The failure to show, until dismissed.
    const std::optional<std::string>& alert() const {
        mainThread_.check();
        return alert_.get();
    }
    [[nodiscard]] Subscription subscribeToAlert(std::function<void(const std::optional<std::string>&)> handler) {
        mainThread_.check();
        return alert_.subscribe(std::move(handler));
    }
    void dismissAlert() {
        mainThread_.check();
        alert_.set(std::nullopt);
    }

    // For tests of the failure path of the write.
    void setWriteFaults(std::optional<AtomicWriteFaults> faults) {
        mainThread_.check();
        writeFaults_ = faults;
    }

private:
    VocabularyRepository& repository_;
    SavePanel& savePanel_;
    Log& log_;
    Observable<std::optional<std::string>> alert_;
    std::optional<AtomicWriteFaults> writeFaults_;
    AliveToken alive_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

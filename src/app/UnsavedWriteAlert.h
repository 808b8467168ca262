#pragma once
// Tells the learner, over a window, that one of the stores could not write a
// change: an alert shown while the store's UnsavedWrite has a reason to
// tell (once per run of failures), closed when the store has written again;
// its OK button dismisses it for that run.
//
// The store may report from a worker thread: the alert follows on the main
// queue. Main (GUI) thread only otherwise.

#include "platform/AliveToken.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/UnsavedWrite.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class QWidget;

namespace tessarine {

namespace ui {
class Alert;
}

class UnsavedWriteAlert {
public:
    // Texts of the stores, in the program's words.
    static constexpr const char* kSettingsTitle = "Les réglages n'ont pas pu être enregistrés";
    static constexpr const char* kSessionsTitle = "La transcription n'a pas pu être enregistrée";
    static constexpr const char* kEncountersTitle = "Les mots rencontrés n'ont pas pu être enregistrés";
    static std::string settingsMessage(const std::string& reason);
    static std::string sessionsMessage(const std::string& reason);
    static std::string encountersMessage(const std::string& reason);

    // `window`: the window to show the alert over when it is due; while
    // there is none (before the first window, or once it is gone) the alert
    // is a window of its own: a later failure of the same run reports
    // nothing, so it cannot wait for one.
    UnsavedWriteAlert(UnsavedWrite& source, MainQueue& mainQueue, std::function<QWidget*()> window, std::string title,
                      std::function<std::string(const std::string& reason)> message);
    ~UnsavedWriteAlert();
    UnsavedWriteAlert(const UnsavedWriteAlert&) = delete;
    UnsavedWriteAlert& operator=(const UnsavedWriteAlert&) = delete;

    const ui::Alert& alert() const { return *alert_; }

private:
    void show();

    UnsavedWrite& source_;
    MainQueue& mainQueue_;
    std::function<QWidget*()> window_;
    std::string title_;
    std::function<std::string(const std::string&)> message_;
    std::unique_ptr<ui::Alert> alert_;
    AliveToken alive_;
    Subscription subscription_;
};

}  // namespace tessarine

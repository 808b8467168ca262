#pragma once
// The application shell's part around the audio setup window: the start-up
// gate that opens it (0.5 s after onboarding, once a status refresh has
// ended) unless the setup is done or skipped; the window itself, titled
// "Configuration Audio - Tessarine", 600 × 500, floating above other
// windows and centred; its one-second status refresh while it was opened by
// the gate; its reopening on "ReopenAudioDriverSetup"; and the first steps
// of the main start that its continue button leads to. The rest of the main
// start belongs to the shell and is given as `mainExperience`.
//
// Main thread only. Timers and tasks run on the main queue and find nothing
// to do once the host is gone.

#include "audio/TessarineAudioSetupViewModel.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessarine {

class AudioSetupHost {
public:
    static constexpr const char* windowTitle = "Configuration Audio - Tessarine";
    static constexpr const char* reopenNotification = "ReopenAudioDriverSetup";
    static constexpr const char* hasCompletedAudioDriverSetupKey = "hasCompletedAudioDriverSetup";
    static constexpr const char* skipAudioSetupOnLaunchKey = "skipAudioSetupOnLaunch";
    static constexpr Duration openDelay = seconds(0.5);
    static constexpr Duration statusCheckInterval = seconds(1.0);

    struct Dependencies {
        // What the window's content is made with; its manager is the shared
        // audio manager.
        TessarineAudioSetupViewModel::Services window;
        NotificationCenter& notifications;
        Log& log;
    };

    AudioSetupHost(Dependencies dependencies, std::function<void()> mainExperience);
    ~AudioSetupHost();
    AudioSetupHost(const AudioSetupHost&) = delete;
    AudioSetupHost& operator=(const AudioSetupHost&) = delete;

    // Launch step: reads "hasCompletedAudioDriverSetup" (false when absent).
    void applicationDidFinishLaunching();
    // The audio gate, once the companion player and onboarding are dealt with.
    void proceedAfterOnboarding();
    // The window with the status timer, as the gate opens it.
    void showAudioSetupWindowWithTimer();
    // The window alone, as a request reopens it; continuing only closes it.
    void showAudioSetupWindow();
    void startStatusCheckTimer();
    // Closes the setup window, records the setup as done, then runs the
    // rest of the main start.
    void startMainExperience();

    bool hasCompletedAudioDriverSetup() const { return hasCompletedAudioDriverSetup_; }
    // The open setup window, or null.
    QWidget* setupWindow() const { return window_.data(); }
    bool isStatusTimerRunning() const { return statusTimer_.isScheduled(); }

private:
    QWidget* makeWindow(std::function<void()> onContinue, bool withDelegate);
    void closeSetupWindow();
    void windowWillClose(QWidget* window);

    Dependencies dependencies_;
    std::function<void()> mainExperience_;
    bool hasCompletedAudioDriverSetup_ = false;
    QPointer<QWidget> window_;
    Timer statusTimer_;
    NotificationCenter::Token reopenObserver_;
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace tessarine

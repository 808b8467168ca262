#pragma once
// The launch of the application shell: the one-time "wordsPerLine" change
// from 22 to 8, the observers, then three gates before the main start: the
// companion player must be installed (the gate window waits for it), the
// first-launch assistant must have been completed, the audio setup must have
// been done or skipped (the audio setup window, opened 0.5 s after the gates
// and one status refresh, its status refreshed every 3 s while it is open).
// The main start shows the floating window, checks and if needed activates
// the audio routing (the virtual device becomes the capture input; a check
// that fails is only logged, "❌ Audio setup error: …"), preloads the
// selected speech engine, greets for 0.8 s and then calls `ready` (the URL
// commands queued meanwhile run there) before it announces the state to the
// companion. Once stopped (the termination has begun) none of this goes on.
//
// Main (GUI) thread only. Tasks and timers run on the main queue and find
// nothing to do once the launch is gone.

#include "app/PlayerLink.h"
#include "app/PlayerWindowHost.h"
#include "app/TrayItemHost.h"
#include "audio/DriverError.h"
#include "audio/TessarineAudioManager.h"
#include "audio/TessarineAudioSetupViewModel.h"
#include "learner/VocabularyRepository.h"
#include "model/AppStateService.h"
#include "platform/AliveToken.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecker.h"
#include "platform/UserDefaults.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// What the launch and the termination use of the audio manager: the status
// refresh before the setup window, and the three serialised operations as
// coroutines (the launch check, the activation, the restore at exit).
class LaunchAudio {
public:
    virtual ~LaunchAudio() = default;
    virtual void refreshStatus(std::function<void()> done) = 0;
    virtual Async<AutoActivationResult> checkAutoActivation() = 0;
    virtual Async<std::optional<DriverError>> autoActivate() = 0;
    // Drops the check and the activation, waiting or running; their
    // awaiters are never resumed.
    virtual void cancelLaunchOperations() = 0;
    // Calls `started` when its turn among the serialised operations comes.
    // May never end when the sound server is gone.
    virtual Async<void> restoreOriginalAudioDevice(std::function<void()> started) = 0;
};

// The shared audio manager as the launch uses it.
class ManagerLaunchAudio final : public LaunchAudio {
public:
    explicit ManagerLaunchAudio(TessarineAudioManager& manager) : manager_(manager) {}
    void refreshStatus(std::function<void()> done) override { manager_.refreshStatus(std::move(done)); }
    Async<AutoActivationResult> checkAutoActivation() override { return manager_.autoActivationCheck(); }
    Async<std::optional<DriverError>> autoActivate() override { return manager_.autoActivation(); }
    void cancelLaunchOperations() override { manager_.cancelLaunchOperations(); }
    Async<void> restoreOriginalAudioDevice(std::function<void()> started) override {
        return manager_.originalDeviceRestore(std::move(started));
    }

private:
    TessarineAudioManager& manager_;
};

// One of the two warning alerts the main start shows.
struct AudioAlert {
    std::string messageText;
    std::string informativeText;
    friend bool operator==(const AudioAlert&, const AudioAlert&) = default;
};

class AppLaunch {
public:
    static constexpr const char* kWordsPerLineKey = "wordsPerLine";
    static constexpr const char* kWordsPerLineMigratedKey = "wordsPerLineDefaultMigratedTo8";
    static constexpr const char* kHasCompletedOnboardingKey = "hasCompletedOnboarding";
    static constexpr const char* kHasCompletedAudioDriverSetupKey = "hasCompletedAudioDriverSetup";
    static constexpr const char* kSkipAudioSetupOnLaunchKey = "skipAudioSetupOnLaunch";
    static constexpr const char* kReopenAudioDriverSetup = "ReopenAudioDriverSetup";

    static constexpr const char* kGateWindowTitle = "Tessarine AI";
    static constexpr const char* kOnboardingWindowTitle = "Welcome to Tessarine";
    static constexpr const char* kAudioSetupWindowTitle = "Configuration Audio - Tessarine";

    static constexpr const char* kOpenTroubleshooting = "Ouvrir Dépannage";
    static constexpr const char* kLater = "Plus tard";

    static constexpr Duration kAudioSetupOpenDelay = seconds(0.5);
    static constexpr Duration kStatusCheckInterval = seconds(3.0);
    static constexpr Duration kReadyGreetingTime = seconds(0.8);

    static const AudioAlert& driverMissingAlert();
    static const AudioAlert& routingFailedAlert();

    // The status text while the engine of `model` preloads.
    static std::string preloadStatus(ASRModel model);

    // Shows an alert with the buttons "Ouvrir Dépannage" and "Plus tard",
    // modal; `done` gets whether the first one ended it. Returns what closes
    // the alert unanswered (`done` is then never called); it may be empty.
    using AlertPresenter = std::function<std::function<void()>(const AudioAlert& alert,
                                                               std::function<void(bool openTroubleshooting)> done)>;
    // The warning alert as a QMessageBox, application-modal, without a
    // nested event loop.
    static AlertPresenter messageBoxPresenter();

    struct Dependencies {
        MainQueue& mainQueue;
        UserDefaults& defaults;
        NotificationCenter& notifications;
        Log& log;
        AppStateService& appState;
        LaunchAudio& audio;
        // What the audio setup window's content is made with.
        TessarineAudioSetupViewModel::Services audioSetupWindow;
        PlayerLink& playerLink;
        // The engine preload.
        PlayerLink::SpeechModels& speech;
        VocabularyRepository& vocabulary;
        PlayerWindowHost& playerWindows;
        // None: messageBoxPresenter().
        AlertPresenter presentAlert;
        // The tray item; none: no tray item is made.
        std::function<std::unique_ptr<TrayItemHost>()> makeMenuBarItem;
        // Makes the updater, at launch; may be empty.
        std::function<void()> startUpdater;
        // The first-launch assistant's content; `onComplete` is called once
        // when the learner finishes it. None: the gate is passed at once
        // and nothing is recorded.
        std::function<QWidget*(std::function<void()> onComplete)> makeOnboardingView;
        // The floating window's content; none: an empty widget.
        std::function<QWidget*()> makePlayerContent;
        // At the end of the main start, before the state is announced.
        std::function<void()> ready;
    };

    explicit AppLaunch(Dependencies dependencies);
    ~AppLaunch();
    AppLaunch(const AppLaunch&) = delete;
    AppLaunch& operator=(const AppLaunch&) = delete;

    void applicationDidFinishLaunching();
    // The audio gate.
    void proceedAfterOnboarding();
    // The audio setup window that leads to the main start, with its timer.
    void showAudioSetupWindowWithTimer();
    // The audio setup window again, for repairs: no timer, its continue
    // only closes it.
    void showAudioSetupWindow();
    void startStatusCheckTimer();
    void reopenAudioDriverSetup();
    void startMainExperience();
    void showPlayerWindow();
    // Once the termination has begun: no more observers, no more status
    // timer, the launch's audio operations dropped, and nothing more of the
    // launch runs (a main start under way stops where it waits: no status,
    // no queued command, no announcement; an alert it waits on is closed).
    // Later calls do nothing.
    void stop();

    bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
    bool hasCompletedAudioDriverSetup() const { return hasCompletedAudioDriverSetup_; }
    TrayItemHost* menuBarItem() const { return menuBarItem_.get(); }
    QWidget* setupWindow() const { return setupWindow_.data(); }
    QWidget* playerRequiredWindow() const { return playerRequiredWindow_.data(); }
    QWidget* onboardingWindow() const { return onboardingWindow_.data(); }
    bool isStatusTimerRunning() const { return statusCheckTimer_.isScheduled(); }

private:
    Async<void> mainStartTask();
    Async<bool> presentAlert(const AudioAlert& alert);
    void proceedAfterGate();
    void showOnboardingWindow();
    QWidget* makeAudioSetupWindow(std::function<void()> onContinue, bool withDelegate);
    void closeSetupWindow();
    void windowWillClose(QWidget* window);

    Dependencies deps_;
    std::unique_ptr<TrayItemHost> menuBarItem_;
    QPointer<QWidget> setupWindow_;
    QPointer<QWidget> playerRequiredWindow_;
    QPointer<QWidget> onboardingWindow_;
    bool hasCompletedOnboarding_ = false;
    bool hasCompletedAudioDriverSetup_ = false;
    Timer statusCheckTimer_;
    std::vector<NotificationCenter::Token> observers_;
    std::unique_ptr<Async<void>> mainStart_;
    // Closes the alert the main start waits on, while one is open.
    std::function<void()> closeAlert_;
    bool mainStartBegun_ = false;
    bool stopped_ = false;
    AliveToken alive_;
    ThreadChecker mainThread_;
};

}  // namespace tessarine

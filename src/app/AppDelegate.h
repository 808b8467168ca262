#pragma once
// The application shell's delegate: the launch sequence, the URL commands,
// the audio alerts and the termination.
//
// Launch: the one-time "wordsPerLine" change from 22 to 8, the observers,
// then three gates before the main start: the companion player must be
// installed (the gate window waits for it), the first-launch assistant must
// have been completed, the audio setup must have been done or skipped (the
// audio setup window, opened 0.5 s after the gates and one status refresh,
// its status refreshed every 3 s while it is open). The main start shows the
// floating window, checks and if needed activates the audio routing (the
// virtual device becomes the capture input; a check that fails is only
// logged, "❌ Audio setup error: …"), preloads the selected speech
// engine, greets for 0.8 s and then runs the URL commands queued meanwhile,
// oldest first.
//
// URL commands arrive through openURLs: each is parsed, logged when it is no
// command, queued (at most 32, the oldest dropped) until the main start has
// finished and executed at once afterwards.
//
// Termination, whichever way it is asked for (the tray menu, Ctrl+Q, the
// `quit` command, a signal, the session's end): the goodbye status, 0.5 s,
// the floating window's session finished (capture stopped, recording
// saved, at most 5 s), the final stage ("running" false announced to the
// companion, the profile and the word encounters saved), the learner's
// output and input devices given back and our routing devices removed (at
// most 5 s), and the event loop ended. Requests while one
// runs change nothing; terminateImmediately (a second signal) saves at once
// and ends.
//
// Parts built elsewhere reach the delegate through Hooks: each is optional,
// and a missing one leaves its step out (see each hook).
//
// Main (GUI) thread only. Tasks and timers run on the main queue and find
// nothing to do once the delegate is gone.

#include "platform/AliveToken.h"
#include "app/AIRemoteCommand.h"
#include "app/PlayerLink.h"
#include "app/PlayerWindowHost.h"
#include "audio/DriverError.h"
#include "audio/TessarineAudioManager.h"
#include "audio/TessarineAudioSetupViewModel.h"
#include "learner/LearnerDataSaver.h"
#include "learner/VocabularyRepository.h"
#include "model/AppStateService.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"

#include <QPointer>
#include <QWidget>

#include <cstddef>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QObject;

namespace tessarine {

// What the launch and the termination use of the audio manager.
class LaunchAudio {
public:
    using ActivationCompletion = std::function<void(std::optional<DriverError> error)>;
    virtual ~LaunchAudio() = default;
    virtual void refreshStatus(std::function<void()> done) = 0;
    virtual void checkAutoActivation(std::function<void(AutoActivationResult)> done) = 0;
    virtual void autoActivate(ActivationCompletion done) = 0;
    // May never answer when the sound server is gone.
    virtual void restoreOriginalAudioDevice(std::function<void()> done) = 0;
};

// The shared audio manager as the launch uses it.
class ManagerLaunchAudio final : public LaunchAudio {
public:
    explicit ManagerLaunchAudio(TessarineAudioManager& manager) : manager_(manager) {}
    void refreshStatus(std::function<void()> done) override { manager_.refreshStatus(std::move(done)); }
    void checkAutoActivation(std::function<void(AutoActivationResult)> done) override {
        manager_.checkAutoActivation(std::move(done));
    }
    void autoActivate(ActivationCompletion done) override { manager_.autoActivate(std::move(done)); }
    void restoreOriginalAudioDevice(std::function<void()> done) override {
        manager_.restoreOriginalAudioDevice(std::move(done));
    }

private:
    TessarineAudioManager& manager_;
};

// The tray item and its menu, as the delegate uses it: made at launch (its
// construction installs the item, its destruction removes it), asked to
// open the settings and vocabulary windows.
class TrayItemHost {
public:
    virtual ~TrayItemHost() = default;
    virtual void openSettings() = 0;
    virtual void openVocabulary() = 0;
};

// One of the two warning alerts the main start shows.
struct AudioAlert {
    std::string messageText;
    std::string informativeText;
    friend bool operator==(const AudioAlert&, const AudioAlert&) = default;
};

class AppDelegate {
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
    static constexpr Duration kTerminationDelay = seconds(0.5);
    // The longest the termination waits for the output device's restore and
    // for the floating window's session to finish.
    static constexpr Duration kRestoreTimeLimit = seconds(5.0);
    static constexpr Duration kSessionFinishTimeLimit = seconds(5.0);
    // Past the restore's limit, the process ends even when the main thread
    // is held (see Hooks::armExitDeadline).
    static constexpr Duration kExitGrace = seconds(1.0);
    static constexpr const char* kRestoreTimeoutLine =
        "⚠️ AppDelegate: The output device was not restored within 5 s; quitting anyway";
    static constexpr std::size_t kMaxPendingCommands = 32;

    static const AudioAlert& driverMissingAlert();
    static const AudioAlert& routingFailedAlert();

    // The status text while the engine of `model` preloads.
    static std::string preloadStatus(ASRModel model);

    // Shows an alert with the buttons "Ouvrir Dépannage" and "Plus tard",
    // modal; `done` gets whether the first one ended it.
    using AlertPresenter =
        std::function<void(const AudioAlert& alert, std::function<void(bool openTroubleshooting)> done)>;
    // The warning alert as a QMessageBox, application-modal, without a
    // nested event loop.
    static AlertPresenter messageBoxPresenter();

    struct Dependencies {
        MainQueue& mainQueue;
        UserDefaults& defaults;
        NotificationCenter& notifications;
        Log& log;
        AppStateService& appState;
        // The launch check, the activation and the restore.
        LaunchAudio& audio;
        // What the audio setup window's content is made with.
        TessarineAudioSetupViewModel::Services audioSetupWindow;
        PlayerLink& playerLink;
        // The engine preload.
        PlayerLink::SpeechModels& speech;
        VocabularyRepository& vocabulary;
        LearnerDataSaver& learnerData;
        PlayerWindowHost& playerWindows;
        AlertPresenter presentAlert;
    };

    // The parts other developers build; each may be missing.
    struct Hooks {
        // The tray item and its menu; without it no tray item is made, and
        // the commands that need it do nothing.
        std::function<std::unique_ptr<TrayItemHost>()> makeMenuBarItem;
        // Makes the updater, at launch.
        std::function<void()> startUpdater;
        // A check for updates the learner asked for (`update`).
        std::function<void()> checkForUpdates;
        // The first-launch assistant's content; `onComplete` is called once
        // when the learner finishes it. Without it that gate is passed at
        // once and nothing is recorded.
        std::function<QWidget*(std::function<void()> onComplete)> makeOnboardingView;
        // The floating window's content; an empty widget without it.
        std::function<QWidget*()> makePlayerContent;
        // At termination: stop the capture and save the recording, then
        // call `done` (on the main thread).
        std::function<void(std::function<void()> done)> finishSession;
        // At an immediate end: save the recording at once, synchronously.
        std::function<void()> saveSessionNow;
        // Ends the event loop (the process exits afterwards).
        std::function<void()> quitApplication;
        // Armed when the restore starts, the learner's data saved: ends the
        // process unless the event loop has ended within `limit` (the
        // restore's round trips to a sound server that is gone may hold the
        // main thread).
        std::function<void(Duration limit)> armExitDeadline;
    };

    AppDelegate(Dependencies dependencies, Hooks hooks);
    ~AppDelegate();
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- Launch -------------------------------------------------------------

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

    // ---- Commands -----------------------------------------------------------

    // URLs handed over by the desktop or by a later start, in order.
    void openURLs(const std::vector<std::string>& urls);
    void handleRemoteCommand(const AIRemoteCommand& command);

    // ---- Termination --------------------------------------------------------

    // Every way of quitting asks here; once, later requests do nothing.
    void requestTermination();
    // Saves everything synchronously and ends the event loop.
    void terminateImmediately();
    // The final stage; once, later calls do nothing.
    void applicationWillTerminate();
    // The session manager asks to save before the session ends (the
    // program may be killed afterwards): the recording, the profile and the
    // encounters, synchronously; the program goes on running.
    void saveForSessionEnd();

    // Turns Ctrl+Q in any of the application's windows into a termination
    // request, for as long as the delegate lives.
    void installQuitShortcut(QObject& application);

    // ---- State --------------------------------------------------------------

    bool hasCompletedOnboarding() const { return hasCompletedOnboarding_; }
    bool hasCompletedAudioDriverSetup() const { return hasCompletedAudioDriverSetup_; }
    bool isReadyForCommands() const { return isReadyForCommands_; }
    bool isTerminating() const { return terminating_; }
    const std::deque<AIRemoteCommand>& pendingCommands() const { return pendingCommands_; }
    TrayItemHost* menuBarItem() const { return menuBarItem_.get(); }
    QWidget* setupWindow() const { return setupWindow_.data(); }
    QWidget* playerRequiredWindow() const { return playerRequiredWindow_.data(); }
    QWidget* onboardingWindow() const { return onboardingWindow_.data(); }
    bool isStatusTimerRunning() const { return statusCheckTimer_.isScheduled(); }

private:
    Async<void> mainStartTask();
    Async<void> terminationTask();
    Async<bool> presentAlert(const AudioAlert& alert);
    void proceedAfterGate();
    void showOnboardingWindow();
    void revealPlayerWindow();
    void postCapture(std::optional<bool> start);
    QWidget* makeAudioSetupWindow(std::function<void()> onContinue, bool withDelegate);
    void closeSetupWindow();
    void windowWillClose(QWidget* window);
    void runTask(std::unique_ptr<Async<void>>& slot, Async<void> task);
    // Ends the event loop, once.
    void quitApplication();

    Dependencies deps_;
    Hooks hooks_;

    std::unique_ptr<TrayItemHost> menuBarItem_;
    QPointer<QWidget> setupWindow_;
    QPointer<QWidget> playerRequiredWindow_;
    QPointer<QWidget> onboardingWindow_;
    bool hasCompletedOnboarding_ = false;
    bool hasCompletedAudioDriverSetup_ = false;
    Timer statusCheckTimer_;
    std::deque<AIRemoteCommand> pendingCommands_;
    bool isReadyForCommands_ = false;

    bool terminating_ = false;
    bool terminated_ = false;
    bool quitAsked_ = false;
    std::vector<NotificationCenter::Token> observers_;
    std::unique_ptr<Async<void>> mainStart_;
    std::unique_ptr<Async<void>> termination_;
    bool mainStartBegun_ = false;
    std::unique_ptr<QObject> quitShortcut_;
    AliveToken alive_;
};

}  // namespace tessarine

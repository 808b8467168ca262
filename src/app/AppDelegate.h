#pragma once
// The application shell's delegate: the launch sequence, the URL commands,
// the audio alerts and the termination, each done by a class of its own
// that the delegate owns and hands the calls to:
//
// - AppLaunch: the one-time "wordsPerLine" change, the companion, first-
//   launch and audio gates, and the main start (the floating window, the
//   audio check and its alerts, the engine preload, the greeting);
// - AppCommands: the `tessarine-ai:` URL commands, queued until the main
//   start has finished;
// - AppTermination: every way of quitting, the final stage and the restore
//   of the learner's devices.
//
// Parts built elsewhere reach the delegate through Hooks: each is optional,
// and a missing one leaves its step out (see each hook).
//
// Main (GUI) thread only. Tasks and timers run on the main queue and find
// nothing to do once the delegate is gone.

#include "app/AppCommands.h"
#include "app/AppLaunch.h"
#include "app/AppTermination.h"
#include "app/TrayItemHost.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <string>
#include <vector>

class QObject;

namespace tessarine {

class AppDelegate {
public:
    static constexpr const char* kWordsPerLineKey = AppLaunch::kWordsPerLineKey;
    static constexpr const char* kWordsPerLineMigratedKey = AppLaunch::kWordsPerLineMigratedKey;
    static constexpr const char* kHasCompletedOnboardingKey = AppLaunch::kHasCompletedOnboardingKey;
    static constexpr const char* kHasCompletedAudioDriverSetupKey = AppLaunch::kHasCompletedAudioDriverSetupKey;
    static constexpr const char* kSkipAudioSetupOnLaunchKey = AppLaunch::kSkipAudioSetupOnLaunchKey;
    static constexpr const char* kReopenAudioDriverSetup = AppLaunch::kReopenAudioDriverSetup;

    static constexpr const char* kGateWindowTitle = AppLaunch::kGateWindowTitle;
    static constexpr const char* kOnboardingWindowTitle = AppLaunch::kOnboardingWindowTitle;
    static constexpr const char* kAudioSetupWindowTitle = AppLaunch::kAudioSetupWindowTitle;

    static constexpr const char* kOpenTroubleshooting = AppLaunch::kOpenTroubleshooting;
    static constexpr const char* kLater = AppLaunch::kLater;

    static constexpr Duration kAudioSetupOpenDelay = AppLaunch::kAudioSetupOpenDelay;
    static constexpr Duration kStatusCheckInterval = AppLaunch::kStatusCheckInterval;
    static constexpr Duration kReadyGreetingTime = AppLaunch::kReadyGreetingTime;
    static constexpr Duration kTerminationDelay = AppTermination::kTerminationDelay;
    static constexpr Duration kRestoreTurnLimit = AppTermination::kRestoreTurnLimit;
    static constexpr Duration kRestoreTimeLimit = AppTermination::kRestoreTimeLimit;
    static constexpr Duration kSessionFinishTimeLimit = AppTermination::kSessionFinishTimeLimit;
    static constexpr Duration kExitGrace = AppTermination::kExitGrace;
    static constexpr Duration kLongestEnding = AppTermination::kLongestEnding;
    static constexpr const char* kRestoreTimeoutLine = AppTermination::kRestoreTimeoutLine;
    static constexpr const char* kRestoreStartLine = AppTermination::kRestoreStartLine;
    static constexpr const char* kRestoreTurnTimeoutLine = AppTermination::kRestoreTurnTimeoutLine;
    static constexpr std::size_t kMaxPendingCommands = AppCommands::kMaxPendingCommands;

    static const AudioAlert& driverMissingAlert() { return AppLaunch::driverMissingAlert(); }
    static const AudioAlert& routingFailedAlert() { return AppLaunch::routingFailedAlert(); }
    static std::string preloadStatus(ASRModel model) { return AppLaunch::preloadStatus(model); }

    using AlertPresenter = AppLaunch::AlertPresenter;
    static AlertPresenter messageBoxPresenter() { return AppLaunch::messageBoxPresenter(); }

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
        // None: messageBoxPresenter().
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
        // At the final stage and at an immediate end: save the open
        // recording at once, synchronously, whether the capture has stopped
        // or not.
        std::function<void()> saveSessionNow;
        // Ends the event loop (the process exits afterwards).
        std::function<void()> quitApplication;
        // Armed once the learner's data are saved (the final stage, the
        // restore's start, an immediate end): ends the process unless the
        // event loop has ended within `limit`; the earliest end wins.
        std::function<void(Duration limit)> armExitDeadline;
    };

    AppDelegate(Dependencies dependencies, Hooks hooks);
    AppDelegate(const AppDelegate&) = delete;
    AppDelegate& operator=(const AppDelegate&) = delete;

    // ---- Launch -------------------------------------------------------------

    void applicationDidFinishLaunching() { launch_.applicationDidFinishLaunching(); }
    // The audio gate.
    void proceedAfterOnboarding() { launch_.proceedAfterOnboarding(); }
    // The audio setup window that leads to the main start, with its timer.
    void showAudioSetupWindowWithTimer() { launch_.showAudioSetupWindowWithTimer(); }
    // The audio setup window again, for repairs: no timer, its continue
    // only closes it.
    void showAudioSetupWindow() { launch_.showAudioSetupWindow(); }
    void startStatusCheckTimer() { launch_.startStatusCheckTimer(); }
    void reopenAudioDriverSetup() { launch_.reopenAudioDriverSetup(); }
    void startMainExperience() { launch_.startMainExperience(); }
    void showPlayerWindow() { launch_.showPlayerWindow(); }

    // ---- Commands -----------------------------------------------------------

    // URLs handed over by the desktop or by a later start, in order.
    void openURLs(const std::vector<std::string>& urls) { commands_.openURLs(urls); }
    void handleRemoteCommand(const AIRemoteCommand& command) { commands_.handleRemoteCommand(command); }

    // ---- Termination --------------------------------------------------------

    // Every way of quitting asks here; once, later requests do nothing.
    void requestTermination() { termination_.requestTermination(); }
    // Saves everything synchronously and ends the event loop, also while a
    // termination runs; the process ends within kExitGrace.
    void terminateImmediately() { termination_.terminateImmediately(); }
    // The final stage; once, later calls do nothing.
    void applicationWillTerminate() { termination_.applicationWillTerminate(); }
    // The session manager asks to save before the session ends (the
    // program may be killed afterwards): the recording, the profile and the
    // encounters, synchronously; the program goes on running.
    void saveForSessionEnd() { termination_.saveForSessionEnd(); }
    // Turns Ctrl+Q in any of the application's windows into a termination
    // request, for as long as the delegate lives.
    void installQuitShortcut(QObject& application) { termination_.installQuitShortcut(application); }

    // ---- State --------------------------------------------------------------

    bool hasCompletedOnboarding() const { return launch_.hasCompletedOnboarding(); }
    bool hasCompletedAudioDriverSetup() const { return launch_.hasCompletedAudioDriverSetup(); }
    bool isReadyForCommands() const { return commands_.isReadyForCommands(); }
    bool isTerminating() const { return termination_.isTerminating(); }
    const std::deque<AIRemoteCommand>& pendingCommands() const { return commands_.pendingCommands(); }
    TrayItemHost* menuBarItem() const { return launch_.menuBarItem(); }
    QWidget* setupWindow() const { return launch_.setupWindow(); }
    QWidget* playerRequiredWindow() const { return launch_.playerRequiredWindow(); }
    QWidget* onboardingWindow() const { return launch_.onboardingWindow(); }
    bool isStatusTimerRunning() const { return launch_.isStatusTimerRunning(); }

private:
    // Destroyed the other way round: the termination's task first, the
    // launch's windows and tray item last.
    AppLaunch launch_;
    AppCommands commands_;
    AppTermination termination_;
};

}  // namespace tessarine

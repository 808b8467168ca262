#pragma once
// The termination of the application shell, whichever way it is asked for
// (the tray menu, Ctrl+Q, the `quit` command, a signal, the session's end):
// the launch stopped where it is (nothing more of it runs, its audio
// operations dropped), the goodbye status, 0.5 s, the floating window's
// session finished (capture stopped, recording saved, at most 5 s), the
// final stage ("running" false announced to the companion, the open
// recording, the profile and the word encounters saved), the learner's
// output and input devices given back and our routing devices removed (at
// most 2 s for the restore's turn among the audio operations, then at most
// 5 s from its start), and the event loop ended. Requests while one runs
// change nothing; terminateImmediately (a second signal) saves at once and
// ends, at any point of it.
//
// Main (GUI) thread only. Its task runs on the main queue and is destroyed
// where it waits with the termination.

#include "app/AppLaunch.h"
#include "app/PlayerLink.h"
#include "learner/LearnerDataSaver.h"
#include "learner/VocabularyRepository.h"
#include "model/AppStateService.h"
#include "platform/AliveToken.h"
#include "platform/Async.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/ThreadChecker.h"

#include <functional>
#include <memory>

class QObject;

namespace tessarine {

class AppTermination {
public:
    static constexpr Duration kTerminationDelay = seconds(0.5);
    // The longest the termination waits for the floating window's session
    // to finish, for the restore's turn among the audio operations, and for
    // the restore from its start.
    static constexpr Duration kSessionFinishTimeLimit = seconds(5.0);
    static constexpr Duration kRestoreTurnLimit = seconds(2.0);
    static constexpr Duration kRestoreTimeLimit = seconds(5.0);
    // Past the restore's limit (or after an immediate end), the process ends
    // even when the main thread is held (see armExitDeadline).
    static constexpr Duration kExitGrace = seconds(1.0);
    // The longest a termination takes, from the request to the process's end.
    static constexpr Duration kLongestEnding =
        kTerminationDelay + kSessionFinishTimeLimit + kRestoreTurnLimit + kRestoreTimeLimit + kExitGrace;
    static constexpr const char* kRestoreTimeoutLine =
        "⚠️ AppDelegate: The output device was not restored within 5 s; quitting anyway";
    static constexpr const char* kRestoreStartLine =
        "🔈 AppDelegate: Giving the learner's sound devices back (at most 5 s)";
    static constexpr const char* kRestoreTurnTimeoutLine =
        "⚠️ AppDelegate: The output device's restore did not get its turn within 2 s; quitting anyway";

    struct Dependencies {
        MainQueue& mainQueue;
        Log& log;
        AppStateService& appState;
        // The restore of the learner's devices.
        LaunchAudio& audio;
        PlayerLink& playerLink;
        // The goodbye's language.
        VocabularyRepository& vocabulary;
        LearnerDataSaver& learnerData;
        // As the termination begins (at the latest at the final stage): the
        // launch stops where it is (AppLaunch::stop).
        std::function<void()> stopLaunch;
        // Stops the capture and saves the recording, then calls `done` (on
        // the main thread); none: nothing to wait for.
        std::function<void(std::function<void()> done)> finishSession;
        // At the final stage and at an immediate end: saves the open
        // recording at once, synchronously, whether the capture has stopped
        // or not.
        std::function<void()> saveSessionNow;
        // Ends the event loop (the process exits afterwards).
        std::function<void()> quitApplication;
        // Armed once the learner's data are saved (at the final stage, again
        // when the restore starts, and at an immediate end): ends the
        // process unless the event loop has ended within `limit` (the
        // restore's round trips to a sound server that is gone may hold the
        // main thread, and so may the teardown). Each arming holds: the
        // earliest end wins.
        std::function<void(Duration limit)> armExitDeadline;
    };

    explicit AppTermination(Dependencies dependencies);
    ~AppTermination();
    AppTermination(const AppTermination&) = delete;
    AppTermination& operator=(const AppTermination&) = delete;

    // Every way of quitting asks here; once, later requests do nothing.
    void requestTermination();
    // Saves everything synchronously and ends the event loop, also while a
    // termination runs (its restore included); the process ends within
    // kExitGrace. Once; later calls do nothing.
    void terminateImmediately();
    // The final stage; once, later calls do nothing.
    void applicationWillTerminate();
    // The session manager asks to save before the session ends: the
    // recording, the profile and the encounters, synchronously.
    void saveForSessionEnd();
    // Turns Ctrl+Q in any of the application's windows into a termination
    // request, for as long as this lives.
    void installQuitShortcut(QObject& application);

    bool isTerminating() const { return terminating_; }

private:
    Async<void> terminationTask();
    // The restore within its two limits (its turn, then its run).
    Async<void> restoreDevices();
    // Ends the event loop, once.
    void quitApplication();

    Dependencies deps_;
    bool terminating_ = false;
    bool terminated_ = false;
    bool quitAsked_ = false;
    bool endedImmediately_ = false;
    std::unique_ptr<Async<void>> termination_;
    std::unique_ptr<QObject> quitShortcut_;
    AliveToken alive_;
    ThreadChecker mainThread_;
};

}  // namespace tessarine

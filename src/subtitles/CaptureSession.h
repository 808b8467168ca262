#pragma once
// The capture session of the live-session coordinator: from the learner's
// start to the stop. It asks for the capture permission, has the engine
// manager select and load the chosen engine, installs the engine's
// listeners and the capture callbacks, starts the capture, publishes the
// capture status, and stops everything again in a fixed order, also around
// changes of the audio devices (the "TessarineAudioDeviceChanged" handshake
// with the audio manager); and the pause and resume of the audio. An engine
// selected while capturing (the settings, the menu, a link) takes over:
// recognition starts on it once its selection has ended.
//
// Starts and stops run one at a time, in the order they were asked for,
// whatever asked for them (the window's button, "MenuBarToggleCapture", a
// device change, a failed recognition session): each goes through
// performCaptureLifecycle, which waits for the previous one to finish.
//
// Part of the live-session coordinator (subtitles/PlayerViewModel), which
// owns it. Threads: main thread only (checked). The two routing functions
// run on the capture tap thread and touch nothing of the session. The
// capture start, pause and resume (the sound server's round trips) run on
// the session's serial queue "capture-calls", which touches only the
// capture service; the capture stop, which waits for an in-flight tap
// callback, on a worker of the capture service. Both finish through the main
// queue.

#include "audio/AudioCaptureEngine.h"
#include "language/Translator.h"
#include "model/CaptureNotifications.h"
#include "model/Segment.h"
#include "model/UserProfileHolder.h"
#include "platform/Async.h"
#include "platform/AudioCapturePermission.h"
#include "platform/Date.h"
#include "platform/NotificationCenter.h"
#include "platform/SerialQueue.h"
#include "platform/ThreadChecker.h"
#include "speech/ASREngineError.h"
#include "speech/ASREngineManager.h"
#include "subtitles/LiveSessionCore.h"
#include "subtitles/TaskHandle.h"
#include "subtitles/WordLookup.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class CuePipeline;
class LiveTranslation;
class RollingLine;
class SessionRecorder;
class UserDefaults;

class CaptureSession {
public:
    struct Dependencies {
        LiveSessionCore& core;
        UserProfileHolder& vocabularyRepository;  // the learner's languages
        AudioCaptureEngine& audioCapture;
        AudioCapturePermission& audioPermission;
        ASREngineManager& asrManager;
        Translator& translationEngine;
        NotificationCenter& notifications;
        // The learner's dictionary is read ahead at every start.
        WordLookup& wordLookup;
        // "translationOnPause".
        UserDefaults& defaults;
        CuePipeline& cues;
        RollingLine& rollingLine;
        LiveTranslation& liveTranslation;
        SessionRecorder& recorder;
    };

    // One start or stop of capture, run by performCaptureLifecycle.
    using Operation = std::function<Async<void>()>;

    static constexpr const char* kDeviceChangedNotification = "TessarineAudioDeviceChanged";
    static constexpr const char* kCaptureStoppedNotification = "TessarineAudioCaptureStopped";
    // Posted when the recording ended by itself and the session stopped;
    // object: the server's reason. Whoever can make the routing again does
    // so and then asks for the restart with "TessarineAudioDeviceChanged"
    // "start".
    static constexpr const char* kCaptureLostNotification = capture_notifications::kCaptureLost;
    // Posted when a start of the capture failed; object: its text.
    static constexpr const char* kCaptureStartFailedNotification = capture_notifications::kCaptureStartFailed;
    // Posted while capturing when the default output became another device
    // (changed outside the program); object: the new output's name.
    static constexpr const char* kDefaultOutputChangedNotification = capture_notifications::kDefaultOutputChanged;
    // Posted by the routing side when it could not route the sound again to
    // the capture after a loss or a change of the output.
    static constexpr const char* kRoutingLostNotification = capture_notifications::kRoutingLost;
    static constexpr const char* kTranslationOnPauseKey = "translationOnPause";
    // Delay before the capture comes back after a device change.
    static constexpr Duration deviceChangeRestartDelay = seconds(0.5);
    // Pause between the stop and the start of an unannounced device change.
    static constexpr Duration deviceChangeRestartGap = seconds(2.0);
    // How long an error is shown while listening goes on (a choice of
    // engine that could not run).
    static constexpr Duration kPassingErrorDuration = seconds(5.0);

    explicit CaptureSession(Dependencies dependencies);
    // Waits for a capture call still running on the queue.
    ~CaptureSession();
    CaptureSession(const CaptureSession&) = delete;
    CaptureSession& operator=(const CaptureSession&) = delete;

    // Starts or stops as asked (none: the opposite of the current state),
    // decided when the operation runs; through performCaptureLifecycle.
    void toggleCapture(std::optional<bool> desired = std::nullopt);
    // Runs `operation` once every start and stop asked for before it has
    // finished; completes when it has.
    Async<void> performCaptureLifecycle(Operation operation);
    // Permission, engine selection, listeners, recognition, capture; a
    // failure undoes what was done and shows the error. Nothing while
    // capturing or while the permission is being asked.
    Async<void> startCapture();
    // The learner's stop: capture, recognition, the engine's last results,
    // the cue flush, the open line translated, the recording saved.
    Async<void> stopCapture();
    // Translates the open line and puts it in place of its entry.
    Async<void> finalizeSegmentBeforeStop(Segment segment);

    // The device-change handshake. "stop": remembers whether capture ran,
    // stops it fully and confirms.
    void handleDeviceChangeNotification(const Notification& notification);
    Async<void> handleDeviceChangeStop();
    // The stop before a device change: no save, the recording stays open;
    // ends with "TessarineAudioCaptureStopped".
    Async<void> stopCaptureAsync();
    // "start", 0.5 s later: starts capture again when a "stop" stopped it.
    void restartCaptureAfterDeviceChange();
    // Any other device change, 0.5 s later: a running capture is stopped,
    // and started again 2 s later.
    void handleDeviceChanged();
    bool shouldRestartCaptureAfterDeviceChange() const {
        return shouldRestartCaptureAfterDeviceChange_ || restartAfterLoss_;
    }

    // The recording ended by itself (capture tap side reported it): the
    // session stops as at the learner's stop, shows that the sound is no
    // longer captured, posts "TessarineAudioCaptureLost" and starts again
    // at every "TessarineAudioDeviceChanged" "start" until a start works or
    // the learner asks for the stop. Until then the window goes on saying
    // that the sound is lost and will come back: a restart shows none of
    // its steps, and one that fails posts "TessarineAudioCaptureStartFailed"
    // and leaves the window as it was. Nothing when not capturing.
    void handleCaptureLost(std::string reason);
    // The routing side could not route the sound to the capture again: a
    // running capture is lost (as above), one waiting for its restart shows
    // that the sound is not captured.
    void handleRoutingLost();

    // The pause button: the engine's words so far come out, the capture
    // shows paused, and (unless "translationOnPause" is false) the shown
    // words are translated; the audio pauses on the queue. Resume brings
    // the audio back on the queue and shows the capture running once it is;
    // a failed restart stays paused so that the learner can try again. Both
    // audio steps run in turn with the starts and stops.
    void pauseCapture();
    void resumeCapture();

    // The routing of one capture buffer to the current engine: the plain
    // buffer to an engine without timed words, the record to a timed one.
    // Capture tap thread.
    static void routeAudioBuffer(ASREngineManager& manager, const AudioCaptureEngine::Buffer& buffer);
    static void routeCapturedAudio(ASREngineManager& manager, const CapturedAudio& audio);

    // The end of the coordinator: no step is waited for any more.
    void forgetSteps() { captureLifecycle_ = {}; }

private:
    using State = LiveSessionState;
    using CaptureStatus = LiveCaptureStatus;
    const LiveSessionState& state() const { return core_.state(); }
    template <typename F>
    void modify(F&& change) {
        core_.modify(std::forward<F>(change));
    }
    void setCaptureStatus(CaptureStatus status);
    // A step of a start: shown, except while a lost capture waits for its
    // restart (the window keeps saying that it was lost).
    void showStartStep(CaptureStatus status);
    void startFailed(const std::string& text, CaptureStatus status);
    Async<void> runAfter(TaskHandle previous, Operation operation);
    // Takes its place after the steps asked so far at once and runs in its
    // turn, nobody waiting for it (the pause's and the resume's audio steps).
    void queueCaptureStep(Operation operation);
    Async<void> toggle(std::optional<bool> desired);
    Async<bool> audioPermissionGranted();
    Async<void> selectEngine(ASRModel model);
    void installEngineListeners();
    void undoFailedStart(const std::shared_ptr<ASREngine>& recognizing);
    Async<void> stopAudioCaptureInBackground();
    // Runs AudioCaptureEngine::start on the queue; the failure's text, if any.
    Async<std::optional<std::string>> startAudioCaptureInBackground();
    // Runs one call of the capture service on the queue; the failure's text.
    Async<std::optional<std::string>> runCaptureCallInBackground(void (AudioCaptureEngine::*call)());
    // The audio's pause and restart, in turn with the starts and stops.
    Async<void> pauseAudioCapture();
    Async<void> resumeAudioCapture();
    // Ends recognition and lets the results it delivers run before the text
    // listener is cleared.
    Async<void> stopRecognitionAndTakeLastResults();
    void handleSessionError(const ASREngineError& error);
    Async<void> stopAfterSessionError(std::string text);
    Async<void> restartAfterUnannouncedChange();
    // The start after the handshake's "start"; one that fails is a loss.
    Async<void> restartAfterDeviceChange();
    Async<void> stopAfterCaptureLost(std::string reason);
    void installEngineEventListener();
    void postCaptureStatusChanged(bool isCapturing);
    // A selection of the engine manager has ended (ready, or failed): while
    // capturing, recognition goes on with the engine now current, or the
    // capture stops with the error when no engine is left.
    void followEngineSelection();
    // The error status while capturing, for kPassingErrorDuration.
    void showPassingError(const std::string& text);
    Async<void> recognizeWithSelectedEngine();

    LiveSessionCore& core_;
    UserProfileHolder& vocabularyRepository_;
    AudioCaptureEngine& audioCapture_;
    AudioCapturePermission& audioPermission_;
    ASREngineManager& asrManager_;
    Translator& translationEngine_;
    NotificationCenter& notifications_;
    WordLookup& wordLookup_;
    UserDefaults& defaults_;
    CuePipeline& cues_;
    RollingLine& rollingLine_;
    LiveTranslation& liveTranslation_;
    SessionRecorder& recorder_;
    Log& log_;
    MainQueue& mainQueue_;
    ThreadChecker mainThread_;

    // The latest start or stop, awaited by the next one.
    TaskHandle captureLifecycle_;
    bool shouldRestartCaptureAfterDeviceChange_ = false;
    // The capture was lost and has not run since (nor did the learner ask
    // for the stop): every "start" of the device-change handshake restarts it.
    bool restartAfterLoss_ = false;
    // The manager's count of stopped engines when recognition last started.
    std::uint64_t stoppedEnginesSeen_ = 0;
    Subscription engineReadySubscription_;
    Subscription engineErrorSubscription_;
    // The capture start's, pause's and restart's calls; they touch only the
    // capture service. Last, so that it is the first to go.
    SerialQueue captureCalls_{"capture-calls", SerialQueue::Pending::drop};
};

}  // namespace tessarine

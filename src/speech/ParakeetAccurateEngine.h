#pragma once
// The default speech engine: the Parakeet TDT v3 transducer (0.6 billion
// parameters) on the device, through the speech toolkit. A timed engine:
// audio arrives on the capture thread into a 20 s ring buffer and a voice
// detector; one inference task per recognition session transcribes a
// sliding 8 s window every hop (0.32 s, 0.48 s or 0.64 s by performance
// mode), turns the result into timed words and feeds them to a streaming
// word merger, whose committed and provisional words go to the listeners on
// the main queue. When inference falls more than 3 s behind, the window
// shrinks to 6 s and the hop grows to 0.96 s until the lag is under 1.5 s.
// Once loaded, the models stay loaded for the life of the engine.
//
// Threads:
//  - append() runs on the capture thread; it only copies the samples into the
//    session's ring buffer and detector.
//  - loadModel() blocks until the preparation is done (call it off the main
//    thread); concurrent callers share one preparation. A caller whose stop
//    token is stopped gives up at once; the preparation itself is cancelled
//    (the download stops within a second and leaves the files as they were)
//    once every caller has given up.
//  - startRecognition() reads the performance mode: main thread.
//  - the other calls may come from any thread.
//  - the inference task runs on the InferenceRunner; the toolkit's progress
//    reports on the toolkit's thread.
//  - the published properties change on the main queue only; read and
//    subscribe to them there.
// Locks: the engine's state lock, the ring buffer's, the detector's and the
// merger's, each held for one short step; no toolkit call and no listener
// runs under any of them. The state lock may be held while the delivery
// switches sessions and while a task is handed to the runner.
//
// Session identity decides where results go: a task of an older session ends
// at its next check; its results are dropped once another session is
// current, and still delivered when none is (the last words of a stop).

#include "model/PerformanceMode.h"
#include "model/PerformanceService.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"
#include "platform/SpeechToolkit.h"
#include "speech/ASREngineError.h"
#include "speech/InferenceRunner.h"
#include "speech/SessionErrorReporter.h"
#include "speech/TimedASREngine.h"

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stop_token>
#include <string>

namespace tessarine {

class ParakeetAccurateEngine final : public TimedASREngine, public SessionErrorReporter {
public:
    static constexpr int kSampleRate = 16000;
    static constexpr double kRingSeconds = 20.0;
    static constexpr std::int64_t kNominalWindow = 128000;  // 8 s
    static constexpr std::int64_t kDegradedWindow = 96000;  // 6 s
    static constexpr std::int64_t kDegradedHop = 15360;     // 0.96 s
    // A window is recognised only when it holds more samples than this (0.3 s).
    static constexpr std::int64_t kMinimumWindow = 4800;
    // Speech gate: a window is recognised when speech was heard this close to its end.
    static constexpr double kSpeechGateSeconds = 1.0;
    static constexpr double kDegradeAboveLag = 3.0;
    static constexpr double kRecoverBelowLag = 1.5;

    // The hop of a session started in `mode`: 0.32 s (low latency and
    // automatic), 0.48 s (balanced), 0.64 s (low CPU).
    static double hopSeconds(PerformanceMode mode);

    // "<user data folder>/<toolkit folder>/Models": where the toolkit is told
    // to put the model set.
    static std::filesystem::path defaultModelsFolder(const SpeechToolkit& toolkit);

    ParakeetAccurateEngine(SpeechToolkit& toolkit, const PerformanceService& performance, MainQueue& mainQueue,
                           Log& log, InferenceRunner& runner, std::filesystem::path modelsFolder);
    ~ParakeetAccurateEngine() override;
    ParakeetAccurateEngine(const ParakeetAccurateEngine&) = delete;
    ParakeetAccurateEngine& operator=(const ParakeetAccurateEngine&) = delete;

    // ASREngine
    void setOnTranscription(TranscriptionCallback callback) override;
    // Downloads and loads the model set; "Already loaded" when it is. Throws
    // ASREngineError::modelDownloadFailed("Failed to load Parakeet 600M: …"),
    // with "préparation annulée" when `stop` ended the wait.
    void loadModel(std::stop_token stop = {}) override;
    // The language is not used: the recogniser gets no language hint.
    void startRecognition(Language language) override;
    void stopRecognition() override;
    void processAudioBuffer(const std::shared_ptr<const AudioPCMBuffer>& buffer) override;  // does nothing
    void finalizeCurrentUtterance() override;

    // TimedASREngine
    void setOnWords(WordsCallback callback) override;
    void append(const CapturedAudio& audio) override;
    double audioTime() const override;
    bool hasRecentSpeech(double withinSeconds) const override;
    std::optional<double> lastSpeechTime() const override;

    // SessionErrorReporter: the recogniser of a session could not be made.
    void setOnSessionError(SessionErrorCallback callback) override;

    // Published state (main thread).
    bool isLoaded() const;
    bool isDownloadingModel() const;
    double downloadProgress() const;         // 0 to 1
    std::string downloadStatusText() const;  // French, empty when idle
    [[nodiscard]] Subscription subscribeIsLoaded(Observable<bool>::Handler handler);
    [[nodiscard]] Subscription subscribeIsDownloadingModel(Observable<bool>::Handler handler);
    [[nodiscard]] Subscription subscribeDownloadProgress(Observable<double>::Handler handler);
    [[nodiscard]] Subscription subscribeDownloadStatusText(Observable<std::string>::Handler handler);

private:
    struct Core;
    struct Preparation;
    struct Session;
    class InferenceLoop;

    static ASREngineError cancelledError();
    static void prepare(const std::shared_ptr<Core>& core, Preparation& preparation);
    static void failPreparation(const std::shared_ptr<Core>& core, Preparation& preparation,
                                const std::string& description);
    static void flushAndEmit(Core& core, Session& session, bool stopping);

    std::shared_ptr<Core> core_;
};

}  // namespace tessarine

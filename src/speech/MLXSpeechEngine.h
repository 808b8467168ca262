#pragma once
// The speech engine of the four models that run on the GPU through the
// speech-model library: Qwen3-ASR 0.6B in 8 bits, NB-Whisper Medium,
// KB-Whisper Medium and Kotoba-Whisper v2.2. One engine object per model,
// kept for the life of the program (MLXSpeechEngineTable), so that its
// published state survives engine switches.
//
// Model files: the engine downloads its model from the model hub with
// progress into "<models folder>/speech-models/<owner>_<name>", reports
// whether the files are there and how much room they take, deletes them and
// the hub's folder "<models folder>/models--<owner>--<name>", and loads them
// into an MLXTranscriber. The models folder is "Tessarine/Models" under the
// user's data folder; it is also the root of the hub cache.
//
// Recognition: a timed engine. append() copies each captured buffer into
// the session's 30 s ring buffer and voice detector on the capture thread;
// one inference task per session, on the InferenceRunner, looks at the
// audio every 100 ms, lets the utterance segmenter decide whether a partial
// (every 1.0 s of sound for Qwen3-ASR, 1.5 s for the Whisper models) or a
// final window (0.6 s without speech, or 6 s of utterance) is due,
// transcribes it and delivers it on the main queue: a partial's words as the
// volatile tail, a final's as committed words, each followed by its text.
// A new session's task waits for the previous session's task to end, so two
// transcriptions never run on one engine at once.
//
// Threads:
//  - append() runs on the capture thread.
//  - loadModel() blocks until the model is loaded (call it off the main
//    thread); concurrent callers share one load. It reads files already on
//    disk and does not look at its stop token; the download is download(). deleteModel() removes files:
//    call it off the main thread too.
//  - download() is called on the main thread and returns at once; its
//    completion runs on the main queue. The download runs on a thread made
//    for it and joined by the next download or the engine's end, not on a
//    SerialQueue: it is one task that its stop token ends, and a download
//    asked while one runs joins that one rather than queueing.
//  - the other calls may come from any thread.
//  - the published properties change on the main queue only; read and
//    subscribe to them there.
// Locks: the engine's state lock, the ring buffer's, the detector's and the
// provisional words', each held for one short step; no library call, no file
// operation and no listener runs under any of them. The state lock may be
// held while the delivery switches sessions.

#include "model/ASRModel.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/ModelHubClient.h"
#include "platform/ModelLibrary.h"
#include "platform/Observable.h"
#include "speech/ASREngineManager.h"
#include "speech/ASREngineError.h"
#include "speech/InferenceRunner.h"
#include "speech/MLXTranscriber.h"
#include "speech/TimedASREngine.h"
#include "speech/UtteranceSegmenter.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class MLXSpeechEngine final : public TimedASREngine {
public:
    // What an engine works with; every reference outlives the engine (the
    // runner and the main queue outlive its tasks and posted work too).
    struct Dependencies {
        MainQueue& mainQueue;
        Log& log;
        ModelLibrary& library;
        ModelHubClient& hub;
        InferenceRunner& runner;
        // "Tessarine/Models" under the user's data folder (defaultModelsFolder()).
        std::filesystem::path modelsFolder;
        // The words a Japanese transcription's pieces are joined into; none: as cut.
        const WordJoiner* japaneseWords = nullptr;
    };

    struct ModelDirectories {
        std::filesystem::path modelFolder;
        std::filesystem::path hubFolder;
        bool operator==(const ModelDirectories&) const = default;
    };

    using DownloadCompletion = std::function<void(const std::optional<ASREngineError>& error)>;

    static constexpr int kSampleRate = 16000;
    static constexpr double kRingSeconds = 30.0;
    static constexpr Duration kIdlePoll = seconds(0.1);
    // The library's buffer cache while a model is loaded.
    static constexpr std::size_t kCacheLimitBytes = 256ull * 1024 * 1024;
    // Sub-folder of the models folder that holds the model folders.
    static constexpr const char* kModelFoldersName = "speech-models";

    // applicationSupportDirectory() / "Models".
    static std::filesystem::path defaultModelsFolder();
    // The segmenter settings of a model: partial windows every 1.0 s for
    // Qwen3-ASR and 1.5 s for the Whisper models; 0.6 s end silence, 6 s
    // longest utterance, 0.5 s pre-roll.
    static UtteranceSegmenter::Configuration segmenterConfiguration(ASRModel model);
    // The hub revision each model is fetched at.
    static std::string pinnedRevision(ASRModel model);
    // The file-name patterns fetched for a model.
    static std::vector<std::string> downloadPatterns(const MLXModelSpec& modelSpec);

    // The engine of a GPU model; none for the others. Refreshes the download
    // state at once (on the main thread: published directly).
    static std::shared_ptr<MLXSpeechEngine> make(ASRModel model, const Dependencies& dependencies);
    MLXSpeechEngine(ASRModel model, MLXModelSpec modelSpec, const Dependencies& dependencies);
    ~MLXSpeechEngine() override;
    MLXSpeechEngine(const MLXSpeechEngine&) = delete;
    MLXSpeechEngine& operator=(const MLXSpeechEngine&) = delete;

    ASRModel model() const;
    const MLXModelSpec& modelSpec() const;
    ModelDirectories modelDirectories() const;

    // The language code passed to every transcription of a session in
    // `language`: its code when the engine catalog lists it for this model,
    // none otherwise (the model detects the language).
    std::optional<std::string> forcedLanguage(Language language) const;

    // Published state (main thread).
    bool isLoaded() const;
    bool isDownloadingModel() const;
    double downloadProgress() const;         // 0 to 1, of the running or last download
    std::string downloadStatusText() const;  // "Téléchargement 42 %", empty when idle
    bool isDownloaded() const;               // the model folder holds a complete download
    std::int64_t diskUsage() const;          // bytes the model folder's top-level entries take
    [[nodiscard]] Subscription subscribeIsLoaded(Observable<bool>::Handler handler);
    [[nodiscard]] Subscription subscribeIsDownloadingModel(Observable<bool>::Handler handler);
    [[nodiscard]] Subscription subscribeDownloadProgress(Observable<double>::Handler handler);
    [[nodiscard]] Subscription subscribeDownloadStatusText(Observable<std::string>::Handler handler);
    [[nodiscard]] Subscription subscribeIsDownloaded(Observable<bool>::Handler handler);
    [[nodiscard]] Subscription subscribeDiskUsage(Observable<std::int64_t>::Handler handler);

    // Recomputes isDownloaded and diskUsage from the disk and publishes them
    // (directly on the main thread, otherwise by a hop to the main queue).
    void refreshDownloadState();
    // Downloads the model; main thread. The completion gets none on success,
    // ASREngineError::modelDownloadFailed otherwise. A call while a download
    // of this engine runs joins it and gets its outcome.
    void download(DownloadCompletion completion = {});
    // Unloads the model and removes the model folder and the hub folder.
    // Throws std::filesystem::filesystem_error when a folder cannot be removed.
    void deleteModel();
    // Stops recognition and releases the model (and a load under way).
    void unload();

    // ASREngine
    void setOnTranscription(TranscriptionCallback callback) override;
    // Throws ASREngineError::modelNotDownloaded without the files, or
    // recognitionNotAvailable("<model> : <reason>") when loading fails.
    void loadModel(std::stop_token stop = {}) override;
    // Not loaded and not on disk: modelNotDownloaded.
    void checkCanLoad() override;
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

private:
    struct Core;
    struct Session;
    struct LoadTask;
    class InferenceLoop;

    std::shared_ptr<Core> core_;
};

// The engine table: one engine per GPU model, in the models' declaration
// order, made when the table is. The composition root holds one table for
// the life of the program and hands it to the engine manager as its GPU
// engine provider. Make it on the main thread; engine() and unload() may be
// called from any thread.
class MLXSpeechEngineTable final : public GPUEngineProvider {
public:
    explicit MLXSpeechEngineTable(const MLXSpeechEngine::Dependencies& dependencies);

    // The engine of a model; none for the transducer and the remote engine.
    std::shared_ptr<ASREngine> engine(ASRModel model) override;
    // Stops recognition on the model's engine and releases its model.
    void unload(ASRModel model) override;
    // The model has an engine and the model library generates text.
    bool canRun(ASRModel model) const override;

    // The same engines with their model files, for the settings and the
    // model suggestion.
    std::shared_ptr<MLXSpeechEngine> mlxEngine(ASRModel model) const;
    const std::vector<std::shared_ptr<MLXSpeechEngine>>& engines() const { return engines_; }

private:
    std::vector<std::shared_ptr<MLXSpeechEngine>> engines_;
    bool generatesText_;
};

}  // namespace tessarine

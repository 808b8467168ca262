#pragma once
// A speech toolkit that recognises from a script. Preparation succeeds at
// once (or fails when told to) and reports the progress the test sets; each
// transcription is answered either from a stream whose words are known (the
// window is found in the stream and given the words that lie wholly inside
// it, with their times relative to the window) or by a responder function.
// A transcription can be made to take time: the toolkit hands the delay to a
// waiter, which sleeps by default and which tests replace with a move of
// their manual clock, so lag handling runs without real waiting.
//
// Every call is recorded for the test to read back. Thread-safe; no callback
// of the test (waiter, responder, hook) runs under the toolkit's lock.

#include "platform/Clock.h"
#include "platform/SpeechToolkit.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace tessarine::testing {

// A word of a script, on the stream's time line (seconds).
struct ScriptedSpeechWord {
    std::string text;
    double start = 0;
    double end = 0;
    float confidence = 0.9f;
};

// How far the answers from a stream stray from the script, the way a real
// transducer's do from one window to the next. Seeded: the same seed gives
// the same answer for the same window, whatever the order of the windows.
struct ScriptedSpeechRealism {
    static constexpr double kEncoderFrame = 0.08;  // seconds
    static constexpr float kDiscardThreshold = 0.35f;

    std::uint32_t seed = 1;
    // Each word's times move by one encoder frame (earlier, not at all or
    // later, at random) in each window, its length unchanged.
    bool jitterTimes = true;
    // Share of windows whose last word, when it ends less than
    // kRevisionContext before the window's end (little sound after it to go
    // by), comes out revised: cut to its first half.
    static constexpr double kRevisionContext = 0.5;  // seconds
    double lastWordRevisionRate = 0;
    // Share of the script's words whose confidence, in each window, is drawn
    // between 0.25 and 0.45, around the merger's 0.35 discard threshold.
    double flickeringWordShare = 0;
};

class ScriptedSpeechToolkit final : public SpeechToolkit {
public:
    static constexpr int kSampleRate = 16000;
    // Windows are found in the stream by this many samples at their start.
    static constexpr std::size_t kLocatorLength = 32;

    using Responder = std::function<SpeechTranscription(std::span<const float> samples)>;

    // One transcription as the toolkit saw it.
    struct Call {
        std::size_t sampleCount = 0;
        std::optional<std::int64_t> streamStart;  // where the window lies in the stream, when found
        int decoderLayers = 0;                    // of the state it was given
        Duration delay{0};
        bool failed = false;
        std::string text;  // what it answered
    };

    ScriptedSpeechToolkit();
    ~ScriptedSpeechToolkit() override;

    // ---- SpeechToolkit
    std::string folderName() const override { return "ScriptedSpeechToolkit"; }
    std::filesystem::path downloadModels(const std::filesystem::path& folder, TransducerModelVersion version,
                                         const SpeechToolkitProgressHandler& progress,
                                         std::stop_token stop = {}) override;
    std::shared_ptr<SpeechModelSet> loadModels(const std::filesystem::path& folder,
                                               const SpeechToolkitProgressHandler& progress,
                                               std::stop_token stop = {}) override;
    std::unique_ptr<SpeechRecognizer> makeRecognizer(std::shared_ptr<SpeechModelSet> models) override;
    std::unique_ptr<SpeechDecoderState> makeDecoderState(int layerCount) override;

    // ---- Answers
    // Answers windows cut from `samples` (16 kHz mono, exactly as the engine
    // will hold them) with the words that lie wholly inside the window. The
    // first kLocatorLength samples of a window must occur once only in the
    // stream; addLocatorNoise() makes sure of that for a stream with silent
    // or repeated stretches. A window not found gets an empty transcription.
    void answerFromStream(std::vector<float> samples, std::vector<ScriptedSpeechWord> words);
    // Answers every window with the responder instead (replaces the stream).
    void setResponder(Responder responder);
    // Answers from the stream stray as described; none (the default): the
    // script's words exactly.
    void setRealism(std::optional<ScriptedSpeechRealism> realism);
    // The answer for the window [windowStart, windowEnd) seconds of a stream
    // with these words, strayed as `realism` says.
    static SpeechTranscription realisticTranscriptionOf(const std::vector<ScriptedSpeechWord>& words,
                                                        double windowStart, double windowEnd,
                                                        const ScriptedSpeechRealism& realism);
    // Adds a faint, seeded noise (under 0.0002 in level, far below any
    // speech threshold) so that every stretch of the stream is unique.
    static void addLocatorNoise(std::span<float> samples, std::uint32_t seed = 1);
    // The transcription of the window [windowStart, windowEnd) seconds of a
    // stream with these words: one token per word, " " + text, times from
    // the window's start, the lowest word confidence as the overall one.
    static SpeechTranscription transcriptionOf(const std::vector<ScriptedSpeechWord>& words, double windowStart,
                                               double windowEnd);

    // ---- Time
    // Every transcription takes `delay` (0 by default).
    void setTranscriptionDelay(Duration delay);
    // Transcription number `call` (from 0) takes delays(call).
    void setTranscriptionDelays(std::function<Duration(int call)> delays);
    // How a delay is spent; by default the calling thread sleeps.
    void setWaiter(std::function<void(Duration)> waiter);

    // ---- Preparation
    // Reported, in order, by every later downloadModels / loadModels.
    void setDownloadProgress(std::vector<SpeechToolkitProgress> reports);
    void setLoadProgress(std::vector<SpeechToolkitProgress> reports);
    // The next call of that step throws SpeechToolkitError(description).
    void failNextDownload(std::string description);
    void failNextLoad(std::string description);
    void failNextRecognizer(std::string description);
    // The next `count` transcriptions throw SpeechToolkitError(description).
    void failTranscriptions(int count, std::string description);
    // Runs at the start of every downloadModels, on its thread (a test can
    // hold a preparation there).
    void setBeforeDownload(std::function<void()> hook);
    // While held, a download waits (after that hook) until released or until
    // its stop token is stopped; a stopped download throws
    // SpeechToolkitCancelled, as the real one does.
    void holdDownloads();
    void releaseDownloads();
    bool waitUntilDownloadHeld(std::chrono::milliseconds timeout = std::chrono::seconds(10));
    int cancelledDownloads() const;
    // Runs at the start of every transcription, before its delay.
    void setBeforeTranscription(std::function<void()> hook);
    void setDecoderLayerCount(int layers);

    // ---- Records
    int downloadCount() const;
    int loadCount() const;
    std::vector<std::filesystem::path> downloadFolders() const;
    int recognizersMade() const;
    int recognizersReleased() const;  // released, or destroyed unreleased
    int decoderStatesMade() const;
    std::vector<Call> calls() const;

private:
    struct State;
    class Recognizer;
    std::shared_ptr<State> state_;
};

}  // namespace tessarine::testing

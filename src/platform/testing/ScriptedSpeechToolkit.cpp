/*
 * Recognises speech by looking windows up in a known stream: every run of kLocatorLength samples
 * is indexed by hash, and a transcription hashes the start of its window, compares the whole
 * window with the stream and turns the position into seconds to pick the words. Settings, counters
 * and records live in one State, shared with the recognizers, which can therefore outlive the
 * toolkit. Test callbacks are copied out under the State's mutex and run after it is released, so
 * they may call back into the toolkit. Optional realism disturbs the answers with draws that
 * depend on seed, window and word, not on call order.
 */
#include "platform/testing/ScriptedSpeechToolkit.h"

#include <algorithm>
#include <condition_variable>
#include <cstring>
#include <thread>
#include <utility>

namespace tessarine::testing {

namespace {

// Carries no data; it gives makeRecognizer a non-null set to accept.
class ScriptedModelSet final : public SpeechModelSet {};

class ScriptedDecoderState final : public SpeechDecoderState {
public:
    // Two values per layer, so 2 layers give 4 zeros. A negative count gives no values, but layers
    // keeps the number as passed.
    explicit ScriptedDecoderState(int layers)
        : layers(layers), values(static_cast<std::size_t>(std::max(layers, 0)) * 2, 0.0f) {}
    int layers;
    std::vector<float> values;  // zeroed, as a real state starts
};

// The caller must provide at least kLocatorLength samples. Hashing bits rather than values keeps
// 0.0 and -0.0 apart, which agrees with the memcmp in locate().
std::uint64_t locatorKey(const float* samples) {
    // FNV-1a over the bit patterns of the samples.
    std::uint64_t hash = 1469598103934665603ull;
    for (std::size_t i = 0; i < ScriptedSpeechToolkit::kLocatorLength; ++i) {
        std::uint32_t bits;
        std::memcpy(&bits, samples + i, sizeof bits);
        for (int b = 0; b < 4; ++b) {
            hash ^= (bits >> (8 * b)) & 0xffu;
            hash *= 1099511628211ull;
        }
    }
    return hash;
}

// A uniform number in [0, 1) from the values, the same for the same values.
double uniform(std::initializer_list<std::uint64_t> values) {
    std::uint64_t x = 0x9E3779B97F4A7C15ull;
    for (std::uint64_t v : values) {
        // The running x enters each step, so the order of the values matters. Callers put a
        // different small number after the seed for each kind of draw, which keeps the draws for
        // one word independent of each other.
        x ^= v + 0x9E3779B97F4A7C15ull + (x << 6) + (x >> 2);
        // SplitMix64's finaliser.
        x ^= x >> 30;
        x *= 0xBF58476D1CE4E5B9ull;
        x ^= x >> 27;
        x *= 0x94D049BB133111EBull;
        x ^= x >> 31;
    }
    // The top 53 bits fit a double exactly, so the largest result is (2^53 - 1) / 2^53, still
    // below 1.
    return static_cast<double>(x >> 11) / static_cast<double>(1ull << 53);
}

std::uint64_t bitsOf(double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    return bits;
}

}  // namespace

// Everything the toolkit and its recognizers share, guarded by mutex. The members have no locking
// of their own.
struct ScriptedSpeechToolkit::State {
    mutable std::mutex mutex;

    std::vector<float> stream;
    std::vector<ScriptedSpeechWord> words;
    std::unordered_map<std::uint64_t, std::int64_t> positions;  // -1: occurs more than once
    Responder responder;
    std::optional<ScriptedSpeechRealism> realism;

    std::function<Duration(int)> delays;
    std::function<void(Duration)> waiter;

    std::vector<SpeechToolkitProgress> downloadProgress;
    std::vector<SpeechToolkitProgress> loadProgress;
    // Each of these is used up by the next call of its step, while transcription failures are
    // counted down.
    std::optional<std::string> downloadFailure, loadFailure, recognizerFailure;
    int transcriptionFailures = 0;
    std::string transcriptionFailure;
    std::function<void()> beforeDownload;
    // The _any variant is needed because downloads wait with a stop token.
    std::condition_variable_any changed;
    bool holdDownloads = false;
    // heldDownloads is the number waiting now and falls again; cancelledDownloads is a running
    // total.
    int heldDownloads = 0, cancelledDownloads = 0;
    std::function<void()> beforeTranscription;
    int layers = 2;

    int downloads = 0, loads = 0, made = 0, released = 0, states = 0;
    std::vector<std::filesystem::path> folders;
    std::vector<Call> calls;

    // Gives the sample index at which the window starts in the stream, or nothing. The caller must
    // hold the mutex.
    std::optional<std::int64_t> locate(std::span<const float> window) const {
        // The length check also keeps locatorKey from reading past the end of a short window.
        if (window.size() < kLocatorLength || stream.empty()) return std::nullopt;
        const auto found = positions.find(locatorKey(window.data()));
        // A start that occurs more than once is ambiguous, so it counts as not found.
        if (found == positions.end() || found->second < 0) return std::nullopt;
        const auto start = static_cast<std::size_t>(found->second);
        // A window that runs past the stream's end is not matched even if its start is: start
        // 40000 plus 16000 samples exceeds a stream of 48000.
        if (start + window.size() > stream.size()) return std::nullopt;
        // The key covers the first samples only, so the full comparison rejects hash collisions
        // and windows that differ further on.
        if (std::memcmp(stream.data() + start, window.data(), window.size() * sizeof(float)) != 0) return std::nullopt;
        return found->second;
    }
};

class ScriptedSpeechToolkit::Recognizer final : public SpeechRecognizer {
public:
    explicit Recognizer(std::shared_ptr<State> state) : state_(std::move(state)) {}
    // release() counts once per recognizer, so one already released adds nothing here.
    ~Recognizer() override { release(); }

    int decoderLayerCount() const override {
        std::lock_guard lock(state_->mutex);
        return state_->layers;
    }

    // Decides the outcome under one lock, then runs the delay function and responder unlocked,
    // records the call, spends the delay, and only then throws or returns.
    SpeechTranscription transcribe(std::span<const float> samples, SpeechDecoderState& decoderState) override {
        std::function<void()> before;
        {
            std::lock_guard lock(state_->mutex);
            before = state_->beforeTranscription;
        }
        if (before) before();

        Call call;
        call.sampleCount = samples.size();
        // A decoder state of another type is accepted and leaves decoderLayers at 0.
        if (auto* scripted = dynamic_cast<ScriptedDecoderState*>(&decoderState)) call.decoderLayers = scripted->layers;
        Responder responder;
        std::function<void(Duration)> waiter;
        bool fail = false;
        std::string failure;
        SpeechTranscription answer;
        std::function<Duration(int)> delays;
        int index = 0;
        {
            std::lock_guard lock(state_->mutex);
            // Taken from the calls recorded so far, so the first transcription asks for delays(0).
            index = static_cast<int>(state_->calls.size());
            delays = state_->delays;
            waiter = state_->waiter;
            if (state_->transcriptionFailures > 0) {
                --state_->transcriptionFailures;
                fail = true;
                failure = state_->transcriptionFailure;
            }
            responder = state_->responder;
            // With a responder or a failure the stream is not searched, and streamStart stays
            // empty in the record.
            if (!responder && !fail) {
                call.streamStart = state_->locate(samples);
                if (call.streamStart) {
                    // Position 24000 gives a start of 1.5 s, and a window of 16000 samples then
                    // ends at 2.5 s.
                    const double start = static_cast<double>(*call.streamStart) / kSampleRate;
                    const double end = start + static_cast<double>(samples.size()) / kSampleRate;
                    // Built while the lock is held, because the words are read in place from the
                    // State.
                    answer = state_->realism ? realisticTranscriptionOf(state_->words, start, end, *state_->realism)
                                             : transcriptionOf(state_->words, start, end);
                } else {
                    // An unknown window still reports its true length, with no text or tokens.
                    answer.duration = static_cast<double>(samples.size()) / kSampleRate;
                }
            }
        }
        if (delays) call.delay = delays(index);
        if (responder && !fail) answer = responder(samples);
        call.failed = fail;
        call.text = answer.text;
        {
            std::lock_guard lock(state_->mutex);
            // Recorded before the delay is spent, so a test can see the call while its waiter is
            // still running.
            state_->calls.push_back(call);
        }
        // Zero and negative delays never reach the waiter. With an empty waiter a delay is
        // recorded but not spent.
        if (call.delay > Duration(0) && waiter) waiter(call.delay);
        // Thrown last, so a failing transcription takes its delay like any other.
        if (fail) throw SpeechToolkitError(failure);
        return answer;
    }

    void release() override {
        if (released_) return;
        released_ = true;
        std::lock_guard lock(state_->mutex);
        ++state_->released;
    }

private:
    std::shared_ptr<State> state_;
    bool released_ = false;
};

ScriptedSpeechToolkit::ScriptedSpeechToolkit() : state_(std::make_shared<State>()) {
    state_->waiter = [](Duration d) { std::this_thread::sleep_for(d); };
}

ScriptedSpeechToolkit::~ScriptedSpeechToolkit() = default;

// Writes no files and returns the folder it was given. The order is hook, hold, cancellation,
// progress, failure.
std::filesystem::path ScriptedSpeechToolkit::downloadModels(const std::filesystem::path& folder, TransducerModelVersion,
                                                            const SpeechToolkitProgressHandler& progress,
                                                            std::stop_token stop) {
    std::function<void()> before;
    {
        std::lock_guard lock(state_->mutex);
        before = state_->beforeDownload;
    }
    if (before) before();
    {
        std::unique_lock lock(state_->mutex);
        // Counted before the hold, so downloads cancelled later are included, as are their
        // folders.
        ++state_->downloads;
        state_->folders.push_back(folder);
        if (state_->holdDownloads) {
            ++state_->heldDownloads;
            state_->changed.notify_all();
            // Returns when the hold is lifted or a stop is requested, with the lock held again in
            // both cases; the check below tells them apart.
            state_->changed.wait(lock, stop, [this] { return !state_->holdDownloads; });
            --state_->heldDownloads;
        }
        // Also reached without a hold, so a token stopped beforehand cancels the download. Leaving
        // here keeps a pending downloadFailure for the next download.
        if (stop.stop_requested()) {
            ++state_->cancelledDownloads;
            throw SpeechToolkitCancelled();
        }
    }
    std::vector<SpeechToolkitProgress> reports;
    std::optional<std::string> failure;
    {
        // Read after the hold, so progress and failures set while the download waits still apply
        // to it.
        std::lock_guard lock(state_->mutex);
        reports = state_->downloadProgress;
        // Taking the failure out makes it strike once.
        failure = std::exchange(state_->downloadFailure, std::nullopt);
    }
    for (const auto& report : reports)
        if (progress) progress(report);
    // The progress reports have all gone out by now, so a failing download looks like one that
    // broke off at its end.
    if (failure) throw SpeechToolkitError(*failure);
    return folder;
}

std::shared_ptr<SpeechModelSet> ScriptedSpeechToolkit::loadModels(const std::filesystem::path&,
                                                                  const SpeechToolkitProgressHandler& progress,
                                                                  std::stop_token stop) {
    // A load stopped beforehand is not counted and leaves a pending loadFailure in place.
    if (stop.stop_requested()) throw SpeechToolkitCancelled();
    std::vector<SpeechToolkitProgress> reports;
    std::optional<std::string> failure;
    {
        std::lock_guard lock(state_->mutex);
        ++state_->loads;
        reports = state_->loadProgress;
        failure = std::exchange(state_->loadFailure, std::nullopt);
    }
    for (const auto& report : reports)
        if (progress) progress(report);
    if (failure) throw SpeechToolkitError(*failure);
    return std::make_shared<ScriptedModelSet>();
}

std::unique_ptr<SpeechRecognizer> ScriptedSpeechToolkit::makeRecognizer(std::shared_ptr<SpeechModelSet> models) {
    std::lock_guard lock(state_->mutex);
    // Comes before the null check, so a call without models also uses up a pending failure.
    // Neither kind of failed call counts as made.
    if (auto failure = std::exchange(state_->recognizerFailure, std::nullopt)) throw SpeechToolkitError(*failure);
    if (!models) throw SpeechToolkitError("no model set");
    ++state_->made;
    // The recognizer gets the shared State only; the model set is not kept.
    return std::make_unique<Recognizer>(state_);
}

std::unique_ptr<SpeechDecoderState> ScriptedSpeechToolkit::makeDecoderState(int layerCount) {
    std::lock_guard lock(state_->mutex);
    ++state_->states;
    return std::make_unique<ScriptedDecoderState>(layerCount);
}

// The index is built before the lock is taken, so hashing a long stream does not block other
// calls. A stream shorter than kLocatorLength gets no index, and none of its windows are found.
void ScriptedSpeechToolkit::answerFromStream(std::vector<float> samples, std::vector<ScriptedSpeechWord> words) {
    std::unordered_map<std::uint64_t, std::int64_t> positions;
    if (samples.size() >= kLocatorLength) {
        positions.reserve(samples.size());
        // The last full run is included: 100 samples give positions 0 to 68.
        for (std::size_t p = 0; p + kLocatorLength <= samples.size(); ++p) {
            const auto [it, inserted] = positions.emplace(locatorKey(samples.data() + p), static_cast<std::int64_t>(p));
            // A repeated key, whether from equal samples or a collision, is marked for good, since
            // later repeats also land here.
            if (!inserted) it->second = -1;
        }
    }
    std::lock_guard lock(state_->mutex);
    state_->stream = std::move(samples);
    state_->words = std::move(words);
    state_->positions = std::move(positions);
    // A responder takes precedence in transcribe(), so it must go for the stream to be used.
    state_->responder = nullptr;
}

void ScriptedSpeechToolkit::setResponder(Responder responder) {
    std::lock_guard lock(state_->mutex);
    // The stream stays stored, so an empty responder brings its answers back.
    state_->responder = std::move(responder);
}

// Changes the samples in place. Windows must be cut from the stream after this step, because
// locate() compares bits exactly.
void ScriptedSpeechToolkit::addLocatorNoise(std::span<float> samples, std::uint32_t seed) {
    // Seed 0 gives the same noise as seed 1.
    std::uint32_t x = seed ? seed : 1;
    for (float& s : samples) {
        // Unsigned overflow wraps, as this generator needs. Its low bits repeat quickly, so only
        // the upper 24 are used, and those fit a float exactly.
        x = x * 1664525u + 1013904223u;
        // Uniform in [-0.0002, 0.0002].
        s += (static_cast<float>(x >> 8) / static_cast<float>(1u << 24) - 0.5f) * 0.0004f;
    }
}

SpeechTranscription ScriptedSpeechToolkit::transcriptionOf(const std::vector<ScriptedSpeechWord>& words,
                                                           double windowStart, double windowEnd) {
    // Window times come from divisions, so a word right at an edge could be lost to rounding
    // without this tolerance.
    constexpr double kEdge = 1e-9;
    SpeechTranscription result;
    result.duration = windowEnd - windowStart;
    float confidence = 1.0f;
    int id = 0;
    for (const ScriptedSpeechWord& word : words) {
        // For the window 1.0 to 2.0, a word at 0.9 to 1.2 is left out whole, while one at 1.2 to
        // 2.0 is kept and timed 0.2 to 1.0.
        if (word.start < windowStart - kEdge || word.end > windowEnd + kEdge) continue;
        if (!result.text.empty()) result.text += ' ';
        result.text += word.text;
        // Ids run from 100 to 5099 and then start over.
        result.tokenTimings.push_back(SpeechTokenTiming{
            .text = " " + word.text,
            .tokenId = 100 + id++ % 5000,
            .start = word.start - windowStart,
            .end = word.end - windowStart,
            .confidence = word.confidence,
        });
        confidence = std::min(confidence, word.confidence);
    }
    // Without words the starting value of 1 would read as full confidence, so 0 is given instead.
    result.confidence = result.tokenTimings.empty() ? 0.0f : confidence;
    return result;
}

// Starts from the exact answer and disturbs each token in turn: times, then confidence, then the
// last word's text. The overall text and confidence are rebuilt from the results.
SpeechTranscription ScriptedSpeechToolkit::realisticTranscriptionOf(const std::vector<ScriptedSpeechWord>& words,
                                                                    double windowStart, double windowEnd,
                                                                    const ScriptedSpeechRealism& realism) {
    SpeechTranscription result = transcriptionOf(words, windowStart, windowEnd);
    // An empty answer must leave here, or the rebuilt confidence would be 1 instead of 0.
    if (result.tokenTimings.empty()) return result;
    // The window by where it lies, so that its answer does not depend on when it is asked.
    const std::uint64_t window = bitsOf(windowStart) * 31 + bitsOf(windowEnd);
    const double duration = windowEnd - windowStart;

    // Which script word each token is, for the words' own draws.
    constexpr double kEdge = 1e-9;
    // The test below must select the same words as transcriptionOf(), or wordIndex[t] would no
    // longer belong to token t. If words 2 and 3 lie in the window, token 0 draws as word 2.
    std::vector<std::size_t> wordIndex;
    for (std::size_t i = 0; i < words.size(); ++i)
        if (words[i].start >= windowStart - kEdge && words[i].end <= windowEnd + kEdge) wordIndex.push_back(i);

    float lowest = 1.0f;
    std::string text;
    for (std::size_t t = 0; t < result.tokenTimings.size(); ++t) {
        SpeechTokenTiming& token = result.tokenTimings[t];
        const std::uint64_t word = wordIndex[t];
        if (realism.jitterTimes) {
            // The window is part of the draw, so one word can shift differently in overlapping
            // windows.
            const double draw = uniform({realism.seed, 1, window, word});
            // A draw of 0.2 moves the word 0.08 s earlier, 0.5 leaves it, and 0.9 moves it 0.08 s
            // later.
            const double shift = draw < 1.0 / 3   ? -ScriptedSpeechRealism::kEncoderFrame
                                 : draw < 2.0 / 3 ? 0.0
                                                  : ScriptedSpeechRealism::kEncoderFrame;
            // A shift that would leave the window is dropped: a token starting at 0.05 would begin
            // at -0.03, so it stays.
            if (token.start + shift >= 0 && token.end + shift <= duration) {
                token.start += shift;
                token.end += shift;
            }
        }
        // This draw leaves the window out, so the same words flicker everywhere, while the
        // confidence below does use the window and changes from one to the next.
        if (uniform({realism.seed, 2, word}) < realism.flickeringWordShare)
            token.confidence = static_cast<float>(0.25 + 0.2 * uniform({realism.seed, 3, window, word}));
        // Uses the end time after the shift above. In a 10 s window, a last word ending at 9.6 can
        // be revised and one ending at 9.4 cannot. A rate of 0 never revises.
        if (t + 1 == result.tokenTimings.size() && duration - token.end < ScriptedSpeechRealism::kRevisionContext &&
            uniform({realism.seed, 4, window}) < realism.lastWordRevisionRate && token.text.size() > 2) {
            const std::size_t letters = token.text.size() - 1;  // bytes after the leading space
            // The 1 stands for the leading space: " hello" has 5 letters, so cut is 3 and " he"
            // remains.
            std::size_t cut = 1 + std::max<std::size_t>(1, letters / 2);
            // Never inside a UTF-8 sequence.
            while (cut > 2 && (static_cast<unsigned char>(token.text[cut]) & 0xC0) == 0x80) --cut;
            token.text.resize(cut);
        }
        lowest = std::min(lowest, token.confidence);
        if (!text.empty()) text += ' ';
        // Drops the token's leading space, since the separator is added here, and picks up a word
        // that was cut.
        text += token.text.substr(1);
    }
    result.text = std::move(text);
    result.confidence = lowest;
    return result;
}

void ScriptedSpeechToolkit::setRealism(std::optional<ScriptedSpeechRealism> realism) {
    std::lock_guard lock(state_->mutex);
    // Affects stream answers only; responder answers are passed on as they are.
    state_->realism = realism;
}

void ScriptedSpeechToolkit::setTranscriptionDelay(Duration delay) {
    setTranscriptionDelays([delay](int) { return delay; });
}

void ScriptedSpeechToolkit::setTranscriptionDelays(std::function<Duration(int call)> delays) {
    std::lock_guard lock(state_->mutex);
    state_->delays = std::move(delays);
}

void ScriptedSpeechToolkit::setWaiter(std::function<void(Duration)> waiter) {
    std::lock_guard lock(state_->mutex);
    state_->waiter = std::move(waiter);
}

void ScriptedSpeechToolkit::setDownloadProgress(std::vector<SpeechToolkitProgress> reports) {
    std::lock_guard lock(state_->mutex);
    state_->downloadProgress = std::move(reports);
}

void ScriptedSpeechToolkit::setLoadProgress(std::vector<SpeechToolkitProgress> reports) {
    std::lock_guard lock(state_->mutex);
    state_->loadProgress = std::move(reports);
}

void ScriptedSpeechToolkit::failNextDownload(std::string description) {
    std::lock_guard lock(state_->mutex);
    // Even an empty description arms the failure, because the optional then holds a value. A
    // second call before the next download replaces the first.
    state_->downloadFailure = std::move(description);
}

void ScriptedSpeechToolkit::failNextLoad(std::string description) {
    std::lock_guard lock(state_->mutex);
    state_->loadFailure = std::move(description);
}

void ScriptedSpeechToolkit::failNextRecognizer(std::string description) {
    std::lock_guard lock(state_->mutex);
    state_->recognizerFailure = std::move(description);
}

void ScriptedSpeechToolkit::failTranscriptions(int count, std::string description) {
    std::lock_guard lock(state_->mutex);
    // Replaces any remaining count rather than adding to it, so 0 cancels failures still due.
    state_->transcriptionFailures = count;
    state_->transcriptionFailure = std::move(description);
}

void ScriptedSpeechToolkit::setBeforeDownload(std::function<void()> hook) {
    std::lock_guard lock(state_->mutex);
    state_->beforeDownload = std::move(hook);
}

void ScriptedSpeechToolkit::holdDownloads() {
    std::lock_guard lock(state_->mutex);
    state_->holdDownloads = true;
}

void ScriptedSpeechToolkit::releaseDownloads() {
    std::lock_guard lock(state_->mutex);
    state_->holdDownloads = false;
    // Wakes every held download; each rechecks the hold under the lock.
    state_->changed.notify_all();
}

bool ScriptedSpeechToolkit::waitUntilDownloadHeld(std::chrono::milliseconds timeout) {
    std::unique_lock lock(state_->mutex);
    // False means the time ran out with no download waiting.
    return state_->changed.wait_for(lock, timeout, [this] { return state_->heldDownloads > 0; });
}

int ScriptedSpeechToolkit::cancelledDownloads() const {
    std::lock_guard lock(state_->mutex);
    return state_->cancelledDownloads;
}

void ScriptedSpeechToolkit::setBeforeTranscription(std::function<void()> hook) {
    std::lock_guard lock(state_->mutex);
    state_->beforeTranscription = std::move(hook);
}

void ScriptedSpeechToolkit::setDecoderLayerCount(int layers) {
    std::lock_guard lock(state_->mutex);
    // Recognizers read this from the shared State, so existing ones report the new count too.
    state_->layers = layers;
}

int ScriptedSpeechToolkit::downloadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->downloads;
}

int ScriptedSpeechToolkit::loadCount() const {
    std::lock_guard lock(state_->mutex);
    return state_->loads;
}

std::vector<std::filesystem::path> ScriptedSpeechToolkit::downloadFolders() const {
    std::lock_guard lock(state_->mutex);
    return state_->folders;
}

int ScriptedSpeechToolkit::recognizersMade() const {
    std::lock_guard lock(state_->mutex);
    return state_->made;
}

int ScriptedSpeechToolkit::recognizersReleased() const {
    std::lock_guard lock(state_->mutex);
    return state_->released;
}

int ScriptedSpeechToolkit::decoderStatesMade() const {
    std::lock_guard lock(state_->mutex);
    return state_->states;
}

std::vector<ScriptedSpeechToolkit::Call> ScriptedSpeechToolkit::calls() const {
    // The copy is a snapshot and includes transcriptions still spending their delay.
    std::lock_guard lock(state_->mutex);
    return state_->calls;
}

}  // namespace tessarine::testing

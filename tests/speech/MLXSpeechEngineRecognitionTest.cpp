// The GPU engines' recognition loop: utterances, partial and final windows,
// delivery and session identity, on the scripted backend, the manual
// inference runner and the manual main queue.
#include "speech/MLXSpeechEngine.h"

#include "platform/safetensors/FolderModelLibrary.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeModelHubClient.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedGenerationBackend.h"
#include "speech/GPUModelFolder.h"
#include "speech/ThreadInferenceRunner.h"
#include "speech/testing/ManualInferenceRunner.h"
#include "support/TempDir.h"
#include "speech/WordJoiner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <thread>

namespace tessarine {

using tessarine::testing::ScriptedGenerationBackend;

namespace {

// Drives a real engine with scripted sound, mostly one 100 ms buffer at a time, and checks what
// reaches its two callbacks. After a buffer the recognition loop runs until it waits, then the
// main queue delivers, so results fall at audio times that can be worked out by hand. The backend
// answers with scripted text and records its calls, which shows the window and language behind a
// result. Engine, fakes and collected deliveries are shared through the fixture, and loading again
// replaces the engine. The last test uses real threads, steered by holding and releasing the
// backend.
constexpr std::int64_t kChunk = 1600;  // 100 ms: the loop's pace
constexpr double kPi = 3.14159265358979323846;

std::shared_ptr<AudioPCMBuffer> monoBuffer(const std::vector<float>& samples) {
    auto buffer = std::make_shared<AudioPCMBuffer>(AudioFormat{16000.0, 1}, static_cast<std::uint32_t>(samples.size()));
    buffer->setFrameLength(static_cast<std::uint32_t>(samples.size()));
    std::copy(samples.begin(), samples.end(), buffer->samples().begin());
    return buffer;
}

// Both lists keep the order of arrival, but their indices match only while each delta comes with a
// text. A partial without words adds a delta and no text.
struct Delivery {
    std::vector<TimedWordDelta> deltas;
    std::vector<std::pair<std::string, bool>> texts;
    std::vector<bool> finals;  // per delta, from the text when there is one
};

// The loop advances in runner.runUntilWaiting() and deliveries happen in queue.runPending(). A
// test can therefore stop or restart a session between the moment a result is posted and the
// moment it is delivered.
class MLXSpeechEngineRecognition : public ::testing::Test {
protected:
    void SetUp() override { load(ASRModel::qwen3ASR); }

    // The order matters: the folder must be on disk before refreshDownloadState() looks at it, and
    // loadModel() fails without a completed download. The engine is made from deps as they are
    // now, so a test that changes deps calls load() afterwards. The collected deliveries are kept;
    // a test that loads in a loop clears them itself if it compares them.
    void load(ASRModel model) {
        engine = MLXSpeechEngine::make(model, deps);
        speechClock_ = 0;
        testsupport::writeModelFolder(engine->modelDirectories().modelFolder);
        engine->refreshDownloadState();
        engine->loadModel();
        queue.runPending();
        // Loading runs a warm-up generation on the same backend, so tests count their own calls
        // from this mark.
        backendCallsAtLoad = backend.callCount();
        engine->setOnWords([this](const TimedWordDelta& d) { got.deltas.push_back(d); });
        engine->setOnTranscription([this](const std::string& t, bool f) { got.texts.emplace_back(t, f); });
    }

    // Appends `seconds` of sound in 100 ms buffers, letting the loop take
    // one look after each and the main queue deliver.
    void feed(double seconds, bool speech, bool lookAfterEach = true) {
        const auto total = static_cast<std::int64_t>(std::llround(seconds * 16000));
        for (std::int64_t done = 0; done < total; done += kChunk) {
            std::vector<float> chunk(static_cast<std::size_t>(std::min(kChunk, total - done)));
            for (std::size_t i = 0; i < chunk.size(); ++i) {
                // Syllables: 200 ms of tone, 100 ms of silence.
                const std::int64_t t = speechClock_ + static_cast<std::int64_t>(i);
                // A syllable spans 4800 samples, 3200 of them tone. Fed from 0.5 s, 3.0 s of
                // speech is ten syllables, and the last tone ends at 0.5 + 2.7 + 0.2 = 3.4 s, 0.1
                // s before the stretch does.
                chunk[i] = speech && (t % 4800) < 3200
                               ? 0.4f * static_cast<float>(std::sin(2 * kPi * 220.0 * t / 16000.0))
                               : 0.0f;
            }
            // A stretch of speech after silence starts with a syllable.
            speechClock_ = speech ? speechClock_ + static_cast<std::int64_t>(chunk.size()) : 0;
            engine->append(CapturedAudio{monoBuffer(chunk), 0, false});
            if (lookAfterEach) step();
        }
    }
    void speech(double seconds) { feed(seconds, true); }
    void silence(double seconds) { feed(seconds, false); }
    // The loop runs first because it posts its results to the main queue; in the reverse order
    // they would arrive one step late.
    void step() {
        runner.runUntilWaiting();
        queue.runPending();
    }

    // Numbers the generations after the warm-up: "w1 w1b", "w2 w2b", …
    void answerWithNumberedWords() {
        // The space in front and the newline at the end must be gone from the delivered text.
        // Partials advance the counter too, so a final after three partials reads "w4 w4b".
        backend.setResponder([this](const ScriptedGenerationBackend::Call&) {
            const int n = ++numbered_;
            return " w" + std::to_string(n) + " w" + std::to_string(n) + "b\n";
        });
    }

    // A delta with both lists empty, as an empty partial gives, appears in neither result.
    std::vector<double> audioTimes(bool committed) const {
        std::vector<double> out;
        for (const auto& d : got.deltas)
            if (committed ? !d.newlyCommitted.empty() : !d.volatileTail.empty()) out.push_back(d.audioTime);
        return out;
    }

    std::vector<std::string> committedWords() const {
        std::vector<std::string> out;
        for (const auto& d : got.deltas)
            for (const auto& w : d.newlyCommitted) out.push_back(w.text);
        return out;
    }

    testsupport::TempDir dir;
    tessarine::testing::ManualMainQueue queue;
    tessarine::testing::CapturingLog log;
    ScriptedGenerationBackend backend;
    FolderModelLibrary library{&backend};
    tessarine::testing::FakeModelHubClient hub;
    tessarine::testing::ManualInferenceRunner runner;
    // Initialised from the members above it, so it must stay below them. The engine is declared
    // later still and is therefore destroyed first, while the queue, the runner and the backend it
    // uses still exist.
    MLXSpeechEngine::Dependencies deps{queue, log, library, hub, runner, dir.path() / "Models", nullptr};
    std::shared_ptr<MLXSpeechEngine> engine;
    std::size_t backendCallsAtLoad = 0;
    Delivery got;

private:
    std::int64_t speechClock_ = 0;
    int numbered_ = 0;
};

// The first look that hears speech comes at 0.6 s, after the silence and one buffer of tone, and
// the partials count from there: 1.6, 2.6 and 3.6 s at one second, 2.1 and 3.6 s at one and a
// half. The next would fall at 4.6 or 5.1 s, when the utterance has closed.
TEST_F(MLXSpeechEngineRecognition, PartialWindowsComeEverySecondForQwenAndEveryOneAndAHalfForWhisper) {
    struct Row {
        ASRModel model;
        std::vector<double> partials;
    };
    const std::vector<Row> rows{{ASRModel::qwen3ASR, {1.6, 2.6, 3.6}}, {ASRModel::nbWhisperMedium, {2.1, 3.6}}};
    for (const Row& row : rows) {
        got = {};
        load(row.model);
        answerWithNumberedWords();
        engine->startRecognition(Language::norwegian);
        silence(0.5);
        speech(3.0);  // the last voiced frame ends at 3.4 s
        silence(1.0);

        EXPECT_EQ(audioTimes(false), row.partials) << rawValue(row.model);
        // The utterance closes 0.6 s after the last speech.
        EXPECT_EQ(audioTimes(true), (std::vector<double>{4.0})) << rawValue(row.model);
        engine->stopRecognition();
    }
}

// The final does not reuse the last partial's text: the partials answer w1 to w3, and the
// committed words come from a fourth call over the whole window.
TEST_F(MLXSpeechEngineRecognition, PartialsAreTheVolatileTailAndTheFinalCommitsTheWholeUtterance) {
    answerWithNumberedWords();
    engine->startRecognition(Language::english);
    silence(0.5);
    speech(3.0);
    silence(1.0);

    ASSERT_EQ(got.deltas.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(got.deltas[i].newlyCommitted.empty());
        ASSERT_EQ(got.deltas[i].volatileTail.size(), 2u);
        EXPECT_EQ(got.texts[i],
                  std::make_pair("w" + std::to_string(i + 1) + " w" + std::to_string(i + 1) + "b", false));
    }
    const TimedWordDelta& final = got.deltas[3];
    EXPECT_TRUE(final.volatileTail.empty());
    EXPECT_EQ(committedWords(), (std::vector<std::string>{"w4", "w4b"}));
    EXPECT_EQ(got.texts.back(), std::make_pair(std::string("w4 w4b"), true));
    // Timed over the speech: from the last speech seen when the utterance
    // opened (0.6 s) to 0.1 s after the last speech (3.5 s), by length.
    EXPECT_DOUBLE_EQ(final.newlyCommitted[0].start, 0.6);
    EXPECT_NEAR(final.newlyCommitted[1].end, 3.5, 1e-9);
    EXPECT_EQ(final.newlyCommitted[0].confidence, 1.0f);
    EXPECT_EQ(final.newlyCommitted[0].normalized, "w4");

    // Every window starts 0.5 s before that speech, at 0.1 s: the final one
    // where the partial ones did.
    const auto calls = backend.calls();
    ASSERT_EQ(calls.size(), backendCallsAtLoad + 4);
    // At the first partial 1.6 s are in, 25600 samples; without the 1600 before the window's
    // start, 24000 or 1.5 s remain. The final at 4.0 s gets 62400 samples, 3.9 s, trailing silence
    // included.
    EXPECT_EQ(calls[backendCallsAtLoad + 0].sampleCount, 25600u - 1600u);
    EXPECT_EQ(calls[backendCallsAtLoad + 3].sampleCount, 64000u - 1600u);
    EXPECT_EQ(calls[backendCallsAtLoad + 3].parameters.maxTokens, 102);  // 3.9 s
}

// The gaps between syllables last 0.1 s and closing needs 0.6 s of silence, so until the speech
// ends at 12.5 s only the length limit can cut it.
TEST_F(MLXSpeechEngineRecognition, LongSpeechIsCutEverySixSecondsAndCommittedInOrder) {
    answerWithNumberedWords();
    engine->startRecognition(Language::english);
    silence(0.5);
    speech(12.0);
    silence(1.0);

    const std::vector<double> finals = audioTimes(true);
    ASSERT_GE(finals.size(), 2u);
    EXPECT_DOUBLE_EQ(finals[0], 6.1);  // 6 s after the utterance's start at 0.1 s
    for (std::size_t i = 1; i < finals.size(); ++i) EXPECT_GT(finals[i], finals[i - 1]);

    // Every final's words are committed once, in the order of the windows.
    std::vector<std::string> expected;
    // Partials use up numbers too, so the finals' numbers are not consecutive. The expected list
    // is therefore built from the first word of each final: one that starts with w6 must give w6
    // and w6b, with nothing lost or repeated.
    for (std::size_t i = 0; i < got.deltas.size(); ++i) {
        if (got.deltas[i].newlyCommitted.empty()) continue;
        const std::string first = got.deltas[i].newlyCommitted[0].text;
        expected.push_back(first);
        expected.push_back(first + "b");
    }
    EXPECT_EQ(committedWords(), expected);
    double lastEnd = 0;
    for (const auto& d : got.deltas)
        for (const auto& w : d.newlyCommitted) {
            EXPECT_GE(w.start, lastEnd - 1e-9);
            lastEnd = w.end;
        }
}

// The partial at 1.6 s leaves w1 and w1b as the tail. One more buffer brings the clock to 1.7 s,
// the next partial is not due before 2.6 s, and the stop commits that tail stamped 1.7 rather than
// 1.6.
TEST_F(MLXSpeechEngineRecognition, StopCommitsTheProvisionalWordsOnceAtTheStopsAudioTime) {
    answerWithNumberedWords();
    engine->startRecognition(Language::english);
    silence(0.5);
    speech(1.2);  // one partial at 1.6 s
    ASSERT_EQ(audioTimes(false), (std::vector<double>{1.6}));
    const std::size_t calls = backend.callCount();

    engine->stopRecognition();
    queue.runPending();
    step();
    silence(1.0);  // ignored: no session

    EXPECT_EQ(committedWords(), (std::vector<std::string>{"w1", "w1b"}));
    EXPECT_DOUBLE_EQ(got.deltas.back().audioTime, 1.7);
    EXPECT_EQ(got.texts.back(), std::make_pair(std::string("w1 w1b"), true));
    EXPECT_EQ(backend.callCount(), calls);  // the open utterance is not transcribed again
    EXPECT_TRUE(log.contains("MLXSpeechEngine[Qwen3-ASR 0.6B]: arrêté"));
}

TEST_F(MLXSpeechEngineRecognition, AJapaneseTranscriptionIsCutIntoTheWordsOfTheJoiner) {
    // Static, because the engine gets a pointer to it through deps and, as a fixture member, is
    // destroyed only after the test body has returned.
    static const WordJoiner joiner(std::vector<std::string>{"食べ", "ました"});
    for (const bool withWords : {false, true}) {
        got = {};
        deps.japaneseWords = withWords ? &joiner : nullptr;
        load(ASRModel::qwen3ASR);
        backend.setResponder([](const ScriptedGenerationBackend::Call&) { return std::string("食べました。\n"); });
        engine->startRecognition(Language::japanese);
        silence(0.5);
        speech(1.2);
        engine->stopRecognition();
        queue.runPending();
        step();
        // With the word list the text splits into its two entries; without it, into four pieces.
        // Either way the full stop stays attached to the last word.
        EXPECT_EQ(committedWords(), withWords ? (std::vector<std::string>{"食べ", "ました。"})
                                              : (std::vector<std::string>{"食", "べ", "ま", "した。"}));
    }
}

// Silence opens no utterance and so leaves no tail to commit. The second stop finds no session and
// must not log again.
TEST_F(MLXSpeechEngineRecognition, StopWithoutProvisionalWordsDeliversNothing) {
    engine->startRecognition(Language::english);
    silence(1.0);
    engine->stopRecognition();
    engine->stopRecognition();  // twice: nothing more
    queue.runPending();
    EXPECT_TRUE(got.deltas.empty());
    EXPECT_EQ(log.linesStartingWith("MLXSpeechEngine[Qwen3-ASR 0.6B]: arrêté").size(), 1u);
}

// The sound ends at 1.3 s, before the first partial is due at 1.6 s and without a pause of 0.6 s,
// so the request is the only reason for a final here.
TEST_F(MLXSpeechEngineRecognition, FinalizeClosesTheOpenUtteranceAtTheNextLook) {
    answerWithNumberedWords();
    engine->startRecognition(Language::english);
    silence(0.5);
    speech(0.8);
    engine->finalizeCurrentUtterance();
    step();
    EXPECT_EQ(audioTimes(true), (std::vector<double>{1.3}));
    EXPECT_TRUE(got.texts.back().second);
}

// The look after the request finds no open utterance and must drop it. Were it kept, the utterance
// that opens at 0.6 s would be cut at once. The sound ends at 1.3 s, before a partial is due, so
// the backend is not called at all.
TEST_F(MLXSpeechEngineRecognition, FinalizeWithoutAnUtteranceIsNotKeptForTheNextOne) {
    answerWithNumberedWords();
    engine->startRecognition(Language::english);
    silence(0.5);
    engine->finalizeCurrentUtterance();
    step();
    speech(0.8);
    EXPECT_TRUE(audioTimes(true).empty());
    EXPECT_EQ(backend.callCount(), backendCallsAtLoad);
}

// Blanks and a newline count as no words. The delta still goes out, so that a listener can take
// down the tail it shows.
TEST_F(MLXSpeechEngineRecognition, AnEmptyPartialClearsTheTailWithoutText) {
    backend.setDefaultText("  \n");
    engine->startRecognition(Language::english);
    silence(0.5);
    speech(1.2);
    ASSERT_EQ(got.deltas.size(), 1u);
    EXPECT_TRUE(got.deltas[0].volatileTail.empty());
    EXPECT_TRUE(got.deltas[0].newlyCommitted.empty());
    EXPECT_DOUBLE_EQ(got.deltas[0].audioTime, 1.6);
    EXPECT_TRUE(got.texts.empty());
}

TEST_F(MLXSpeechEngineRecognition, AFailedGenerationGivesNoWordsAndIsLogged) {
    engine->startRecognition(Language::english);
    backend.failWith(ModelLibraryError(ModelLibraryError::Case::generationFailed, "mémoire"));
    silence(0.5);
    speech(1.2);
    ASSERT_EQ(got.deltas.size(), 1u);
    EXPECT_TRUE(got.deltas[0].volatileTail.empty());
    EXPECT_TRUE(
        log.contains("MLXSpeechEngine[Qwen3-ASR 0.6B]: échec de la transcription : Échec de la génération : mémoire"));
}

TEST_F(MLXSpeechEngineRecognition, StartNeedsALoadedModelAndASecondStartKeepsTheFirstLanguage) {
    const auto unloaded = MLXSpeechEngine::make(ASRModel::kbWhisperMedium, deps);
    try {
        unloaded->startRecognition(Language::swedish);
        FAIL();
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error.errorCase(), ASREngineError::Case::engineNotLoaded);
    }

    engine->startRecognition(Language::french);
    // Ignored apart from the log line: one session goes on, and the single call at 1.6 s below
    // carries the first language.
    engine->startRecognition(Language::german);
    EXPECT_TRUE(log.contains("MLXSpeechEngine: déjà en cours"));
    silence(0.5);
    speech(1.2);
    ASSERT_EQ(backend.callCount(), backendCallsAtLoad + 1);
    EXPECT_EQ(backend.calls().back().parameters.language, "fr");
}

TEST_F(MLXSpeechEngineRecognition, ALanguageTheCatalogDoesNotListForTheModelIsLeftToTheModel) {
    struct Row {
        ASRModel model;
        Language language;
        std::optional<std::string> forced;
        std::string line;
    };
    // An empty optional means that no language is forced. The same language is left open for one
    // model and forced for another, so the decision depends on the pair and not on the language
    // alone.
    const std::vector<Row> rows{
        {ASRModel::nbWhisperMedium, Language::french, std::nullopt,
         "MLXSpeechEngine[NB-Whisper Medium]: démarré (French, langue imposée : détection auto)"},
        {ASRModel::nbWhisperMedium, Language::norwegian, "no",
         "MLXSpeechEngine[NB-Whisper Medium]: démarré (Norwegian, langue imposée : no)"},
        {ASRModel::qwen3ASR, Language::french, "fr",
         "MLXSpeechEngine[Qwen3-ASR 0.6B]: démarré (French, langue imposée : fr)"},
    };
    for (const Row& row : rows) {
        load(row.model);
        const std::size_t before = backend.callCount();
        engine->startRecognition(row.language);
        EXPECT_TRUE(log.contains(row.line)) << row.line;
        silence(0.5);
        // Two seconds, because the slower model's first partial is due at 2.1 s; the 1.2 s used
        // elsewhere would end at 1.7 s without a call.
        speech(2.0);
        ASSERT_GT(backend.callCount(), before);
        EXPECT_EQ(backend.calls().back().parameters.language, row.forced) << row.line;
        engine->stopRecognition();
    }
}

TEST_F(MLXSpeechEngineRecognition, ResultsOfAReplacedSessionAreDroppedThoseOfAStoppedOneDelivered) {
    answerWithNumberedWords();
    engine->startRecognition(Language::english);
    silence(0.5);
    speech(1.0);
    feed(0.1, true, false);
    runner.runUntilWaiting();   // the partial at 1.6 s is posted, not yet delivered
    engine->stopRecognition();  // and its words are posted as committed
    // The posted partial and the stop's words both belong to the old session. Which session is
    // current is decided at delivery, so both are dropped when the queue runs.
    engine->startRecognition(Language::english);
    queue.runPending();
    EXPECT_TRUE(got.deltas.empty());

    // Without a new session, the stop's words arrive.
    silence(0.5);
    speech(1.0);
    feed(0.1, true, false);
    runner.runUntilWaiting();
    engine->stopRecognition();
    queue.runPending();
    // The partial, then the stop's commit, in the order they were posted. Stopping alone does not
    // invalidate posted results; a new session does.
    ASSERT_EQ(got.deltas.size(), 2u);
    EXPECT_FALSE(got.deltas[0].volatileTail.empty());
    EXPECT_FALSE(got.deltas[1].newlyCommitted.empty());
    EXPECT_EQ(got.deltas[1].newlyCommitted, got.deltas[0].volatileTail);
}

TEST_F(MLXSpeechEngineRecognition, APartialUnderWayWhenTheSessionIsReplacedIsDiscarded) {
    bool restarted = false;
    // Runs in the middle of the partial at 1.6 s, so the session changes between the start of a
    // generation and its return. Stop and start must therefore not wait for the running
    // transcription. The flag limits this to one restart.
    backend.setResponder([&](const ScriptedGenerationBackend::Call&) {
        if (!restarted) {
            restarted = true;
            engine->stopRecognition();
            engine->startRecognition(Language::english);
        }
        return std::string("mot");
    });
    engine->startRecognition(Language::english);
    silence(0.5);
    speech(1.2);  // the partial's transcription restarts the session
    EXPECT_TRUE(restarted);
    EXPECT_TRUE(got.deltas.empty());
    // Of the 1.7 s fed, only the last buffer came after the restart.
    EXPECT_EQ(engine->audioTime(), 0.1);  // the new session counts from 0
}

TEST_F(MLXSpeechEngineRecognition, AudioClockAndSpeechQueries) {
    engine->append(CapturedAudio{monoBuffer(std::vector<float>(1600, 0.5f)), 0, false});
    EXPECT_EQ(engine->audioTime(), 0.0);
    EXPECT_EQ(engine->lastSpeechTime(), std::nullopt);
    EXPECT_FALSE(engine->hasRecentSpeech(10));

    engine->startRecognition(Language::english);
    silence(0.5);
    EXPECT_FALSE(engine->hasRecentSpeech(10));
    speech(3.0);
    EXPECT_DOUBLE_EQ(engine->audioTime(), 3.5);
    // The stretch ends in the gap after a syllable, so speech was last heard at 3.4 s with the
    // clock at 3.5 s. After another second of silence it is 1.1 s old: outside a limit of 1.0,
    // inside 1.2.
    EXPECT_DOUBLE_EQ(*engine->lastSpeechTime(), 3.4);
    EXPECT_TRUE(engine->hasRecentSpeech(1.0));
    silence(1.0);
    EXPECT_FALSE(engine->hasRecentSpeech(1.0));
    EXPECT_TRUE(engine->hasRecentSpeech(1.2));

    // A stereo buffer: only the first channel counts.
    auto stereo = std::make_shared<AudioPCMBuffer>(AudioFormat{16000.0, 2}, 1600);
    stereo->setFrameLength(1600);
    engine->append(CapturedAudio{stereo, 0, false});
    // 1600 frames last 0.1 s however many channels they have, so the clock goes from 4.5 to 4.6 s;
    // counting the samples of both channels would give 4.7.
    EXPECT_DOUBLE_EQ(engine->audioTime(), 4.6);

    engine->stopRecognition();
    EXPECT_EQ(engine->audioTime(), 0.0);
    EXPECT_EQ(engine->lastSpeechTime(), std::nullopt);
}

TEST_F(MLXSpeechEngineRecognition, UnloadEndsTheSession) {
    engine->startRecognition(Language::english);
    engine->unload();
    queue.runPending();
    EXPECT_FALSE(engine->isLoaded());
    EXPECT_EQ(engine->audioTime(), 0.0);
    EXPECT_EQ(backend.cacheClears() > 0, true);
    EXPECT_THROW(engine->startRecognition(Language::english), ASREngineError);
}

// The same loop on real threads: a new session's loop never transcribes
// while the previous one is still transcribing.
TEST(MLXSpeechEngineOnThreads, ANewSessionsLoopWaitsForThePreviousTranscription) {
    testsupport::TempDir dir;
    tessarine::testing::ManualMainQueue queue;
    tessarine::testing::CapturingLog log;
    ScriptedGenerationBackend backend;
    FolderModelLibrary library(&backend);
    tessarine::testing::FakeModelHubClient hub;
    ThreadInferenceRunner runner;
    MLXSpeechEngine::Dependencies deps{queue, log, library, hub, runner, dir.path() / "Models", nullptr};
    const auto engine = MLXSpeechEngine::make(ASRModel::qwen3ASR, deps);
    testsupport::writeModelFolder(engine->modelDirectories().modelFolder);
    engine->refreshDownloadState();
    engine->loadModel();
    backend.setDefaultText("hei");

    // Half a second of silence, a second of syllables, a second of silence:
    // a final window is due at once.
    std::vector<float> utterance(40000, 0.0f);
    // Syllables are counted from the start of the buffer, so the first tone begins at 0.6 s and
    // the last ends at sample 22400, 1.4 s. With 0.6 s of silence after it the utterance closes at
    // 2.0 s, the audio time expected below, although 2.5 s are appended at once.
    for (std::size_t i = 8000; i < 24000; ++i)
        if ((i % 4800) < 3200) utterance[i] = 0.4f * static_cast<float>(std::sin(2 * kPi * 220.0 * i / 16000.0));

    // Needs no lock: the callback runs inside queue.runPending(), which this thread calls itself.
    std::vector<TimedWordDelta> deltas;
    engine->setOnWords([&](const TimedWordDelta& d) { deltas.push_back(d); });
    const std::size_t before = backend.callCount();
    // Held only after loading, as the warm-up would otherwise block loadModel(), and before the
    // session starts, so that its first generation is caught.
    backend.hold();
    engine->startRecognition(Language::norwegian);
    engine->append(CapturedAudio{monoBuffer(utterance), 0, false});
    ASSERT_TRUE(backend.waitUntilHeld());  // the first session's final is under way

    engine->stopRecognition();
    engine->startRecognition(Language::norwegian);
    engine->append(CapturedAudio{monoBuffer(utterance), 0, false});
    EXPECT_EQ(backend.callCount(), before + 1);
    backend.release();
    ASSERT_TRUE(backend.waitForCalls(before + 2));
    // The count above covers one moment; this covers the whole run, including the time just after
    // the release.
    EXPECT_EQ(backend.maxConcurrentCalls(), 1u);

    // The first session's final is dropped (another session is current);
    // the second one's arrives.
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (deltas.empty() && std::chrono::steady_clock::now() < limit) {
        queue.runPending();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    queue.runPending();
    ASSERT_EQ(deltas.size(), 1u);
    EXPECT_EQ(deltas[0].newlyCommitted.at(0).text, "hei");
    EXPECT_DOUBLE_EQ(deltas[0].audioTime, 2.0);
    engine->stopRecognition();
}

}  // namespace

}  // namespace tessarine

// The transducer engine over synthetic speech (tone bursts at known times)
// and the scripted toolkit, with inference stepped on the test's thread and
// the audio played on the manual clock, so hops, lag and the speech gate are
// exact and nothing sleeps.
#include "speech/ParakeetAccurateEngine.h"

#include "platform/UnavailableSpeechToolkit.h"
#include "platform/testing/ManualMainQueue.h"
#include "speech/ASREngineError.h"
#include "speech/testing/ManualInferenceRunner.h"
#include "speech/testing/SimulatedRealTime.h"
#include "speech/ThreadInferenceRunner.h"

#include "support/TempDir.h"
#include "TransducerTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <future>
#include <thread>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::ManualInferenceRunner;
using testing::ManualMainQueue;
using testing::ScriptedSpeechToolkit;
using testing::SimulatedRealTime;
using testsupport::capturedAudio;
using testsupport::FixedPerformance;
using testsupport::ToneScript;

// Not a divisor of the 5,120-sample hop, so hop boundaries fall inside a buffer: three buffers
// hold 4,095 samples, and the fourth, at 5,460, crosses the first boundary.
constexpr std::size_t kBuffer = 1365;  // one capture tap at 48 kHz, in 16 kHz samples
constexpr double kRate = 16000.0;

// Fixture that runs the engine on one thread. Audio goes in through append, the manual runner
// steps inference against the scripted toolkit, and what the engine posts waits on the manual
// queue until runPending or the simulated clock delivers it into deltas and texts. A test scripts
// its tones, lets finish give the toolkit the matching answers, loads, starts, then either plays
// in simulated time or appends at once and steps the runner itself. The order matters: audio
// appended before a start is ignored.
class ParakeetAccurateEngineTest : public ::testing::Test {
protected:
    // The mode is a parameter so that a derived fixture can fix it before the engine exists. The
    // waiter sends a slow transcription's delay into the simulated clock, so audio keeps arriving
    // while the toolkit is busy.
    explicit ParakeetAccurateEngineTest(PerformanceMode mode = PerformanceMode::lowLatency) : performance(queue, mode) {
        toolkit.setWaiter([this](Duration d) { sim.spend(d); });
        makeEngine();
    }

    // Also called in the middle of a test to get an engine with no models loaded. Toolkit, runner,
    // queue and log carry over, and so do deltas and texts, so a caller that reads committed()
    // afterwards has to clear deltas first. Both listeners belong to the engine object and are set
    // again on each new one.
    void makeEngine() {
        engine = std::make_shared<ParakeetAccurateEngine>(toolkit, performance.service(), queue, log, runner,
                                                          dir.path() / "Models");
        engine->setOnWords([this](const TimedWordDelta& delta) { deltas.push_back(delta); });
        engine->setOnTranscription([this](const std::string& text, bool isFinal) { texts.push_back({text, isFinal}); });
    }
    // loadModel returns or throws on the calling thread, but status and progress reach their
    // subscribers through the queue, hence the runPending before anything is checked.
    void load() {
        engine->loadModel();
        queue.runPending();
    }
    void loadAndStart() {
        load();
        engine->startRecognition(Language::english);
    }
    // Hands the samples over at once, in capture-sized buffers, without time passing.
    void appendAll(std::span<const float> samples) {
        // The last buffer is cut to what remains: 16,000 samples go in as eleven buffers of 1,365
        // and one of 985.
        for (std::size_t at = 0; at < samples.size(); at += kBuffer)
            engine->append(capturedAudio(samples.subspan(at, std::min(kBuffer, samples.size() - at))));
    }
    // Plays [from, to) of the samples as they would arrive, inference running alongside.
    void play(const std::vector<float>& samples, std::size_t from, std::size_t to, double extraSeconds = 0) {
        // Rounds up so that a partial last buffer still gets its turn. For 16,000 samples this is
        // 17,364 / 1,365 = 12 buffers.
        const std::size_t count = (to - from + kBuffer - 1) / kBuffer;
        sim.setAudio(count, seconds(static_cast<double>(kBuffer) / kRate), [this, &samples, from, to](std::size_t i) {
            const std::size_t at = from + i * kBuffer;
            // Cut at `to` and not at the end of the samples, so nothing beyond the requested range
            // is heard. Tests that stop just after a chosen hop boundary depend on this.
            engine->append(capturedAudio(std::span<const float>(samples).subspan(at, std::min(kBuffer, to - at))));
        });
        // Extra seconds let simulated time go on after the last buffer, with no further audio.
        sim.run(seconds(extraSeconds));
    }
    void play(const std::vector<float>& samples, double extraSeconds = 0) {
        play(samples, 0, samples.size(), extraSeconds);
    }

    // Builds the script with leading silence so that the end of word
    // `wordIndex` falls 100 samples before a hop boundary (of 5,120 samples),
    // and returns the sample just after the capture buffer holding that
    // boundary: playing up to there leaves that word heard but provisional.
    std::size_t alignWordEnd(ToneScript& script, const std::function<void(ToneScript&)>& build, std::size_t wordIndex) {
        // A trial build without padding finds where the word ends. The padding is then put in
        // front of the real build, so `script` must still be empty when it is passed in, or the
        // measured end would not apply.
        ToneScript probe;
        build(probe);
        const auto end = static_cast<std::int64_t>(std::llround(probe.words()[wordIndex].end * kRate));
        // Example: a word ending at 24,000 gives 24,100 % 5,120 = 3,620, so 1,500 samples of
        // padding move the boundary to 25,600, which is 5 × 5,120. The outer remainder turns a
        // padding of 5,120 into 0 when the word is already in place.
        const std::int64_t pad = (5120 - (end + 100) % 5120) % 5120;
        script.silence(static_cast<double>(pad) / kRate);
        build(script);
        const std::int64_t boundary = end + pad + 100;
        // One whole buffer past the boundary makes sure the boundary has been received, whatever
        // the buffer grid. As 1,365 is less than a hop, the next boundary is not reached and no
        // later window can settle the word.
        return static_cast<std::size_t>(boundary + static_cast<std::int64_t>(kBuffer));
    }

    std::vector<TimedWord> committed() const {
        std::vector<TimedWord> out;
        // Joins the deltas in order of arrival and leaves out the volatile tails, which show the
        // same word again and again until it settles. A word committed twice therefore appears
        // twice here and fails the comparison with the script.
        for (const auto& d : deltas) out.insert(out.end(), d.newlyCommitted.begin(), d.newlyCommitted.end());
        return out;
    }
    std::vector<std::string> committedTexts() const {
        std::vector<std::string> out;
        for (const auto& w : committed()) out.push_back(w.text);
        return out;
    }
    static std::vector<std::string> textsOf(const std::vector<testing::ScriptedSpeechWord>& words) {
        std::vector<std::string> out;
        for (const auto& w : words) out.push_back(w.text);
        return out;
    }
    // Where each transcribed window ends in the stream, in samples.
    std::vector<std::int64_t> windowEnds() const {
        std::vector<std::int64_t> out;
        // A window the toolkit could not place in the stream counts from -1, so its end misses the
        // hop grid: 15,360 samples would end at 15,359.
        for (const auto& c : toolkit.calls())
            out.push_back(c.streamStart.value_or(-1) + static_cast<std::int64_t>(c.sampleCount));
        return out;
    }

    // Declared before everything that takes a reference to it. The engine comes after the queue,
    // log, toolkit, runner and folder it is given, so the fixture lets go of it before any of them
    // is destroyed.
    ManualMainQueue queue;
    CapturingLog log;
    FixedPerformance performance;
    ScriptedSpeechToolkit toolkit;
    ManualInferenceRunner runner;
    // Joins queue and runner on one clock, which is why play needs no separate runPending to have
    // results delivered.
    SimulatedRealTime sim{queue, runner};
    testsupport::TempDir dir;
    std::shared_ptr<ParakeetAccurateEngine> engine;
    std::vector<TimedWordDelta> deltas;
    // The flag is true for a final text, sent by a stop or by finalizing an utterance, and false
    // for a running one.
    std::vector<std::pair<std::string, bool>> texts;
};

// ---- Hop by performance mode ----------------------------------------------------

struct HopCase {
    PerformanceMode mode;
    // Hop in seconds times 16,000: 0.32 s is 5,120 samples, 0.48 s is 7,680 and 0.64 s is 10,240.
    std::int64_t hopSamples;
    const char* startLine;
};

// Takes WithParamInterface and not TestWithParam, because the base fixture already derives from
// Test and a second Test base would be ambiguous. GoogleTest sets the parameter before
// construction, so GetParam can be used in the initializer.
class ParakeetAccurateEngineHop : public ParakeetAccurateEngineTest, public ::testing::WithParamInterface<HopCase> {
protected:
    ParakeetAccurateEngineHop() : ParakeetAccurateEngineTest(GetParam().mode) {}
};

// The script opens with speech at time zero, so the silence gate holds back no window. Even at the
// longest hop the third window ends at 30,720 samples, or 1.92 s, well inside the 8 s limit, so
// all three must start at sample 0 and grow by one hop each.
TEST_P(ParakeetAccurateEngineHop, TheFirstWindowsEndAtEachHopFromTheSessionStart) {
    ToneScript script;
    script.words("a b c d e f g", 0.3, 0.1);
    const auto& samples = script.finish(toolkit);
    loadAndStart();
    EXPECT_TRUE(log.contains(GetParam().startLine));

    play(samples);
    const auto calls = toolkit.calls();
    ASSERT_GE(calls.size(), 3u);
    const std::int64_t hop = GetParam().hopSamples;
    for (std::size_t i = 0; i < 3; ++i) {
        EXPECT_EQ(calls[i].streamStart, 0);  // the whole session so far, while it is under 8 s
        EXPECT_EQ(static_cast<std::int64_t>(calls[i].sampleCount), hop * static_cast<std::int64_t>(i + 1));
        EXPECT_EQ(calls[i].decoderLayers, 2);
    }
    EXPECT_EQ(toolkit.decoderStatesMade(), static_cast<int>(calls.size()));  // a fresh state per window
}

// The last argument names each case after its mode. GoogleTest needs these names to be unique and
// made of letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Modes, ParakeetAccurateEngineHop,
    ::testing::Values(
        HopCase{PerformanceMode::lowLatency, 5120,
                "ParakeetAccurateEngine: démarré — fenêtre 8.0 s, pas 0.32 s (mode lowLatency), horizon 0.32 s"},
        HopCase{PerformanceMode::balanced, 7680,
                "ParakeetAccurateEngine: démarré — fenêtre 8.0 s, pas 0.48 s (mode balanced), horizon 0.32 s"},
        HopCase{PerformanceMode::lowCPU, 10240,
                "ParakeetAccurateEngine: démarré — fenêtre 8.0 s, pas 0.64 s (mode lowCPU), horizon 0.32 s"}),
    [](const auto& info) { return std::string(rawValue(info.param.mode)); });

// The automatic mode is not among the parameterised cases, so the static table is asked directly,
// with no engine or session.
TEST(ParakeetAccurateEngineHopTable, AutomaticModeUsesTheLowLatencyHop) {
    EXPECT_EQ(ParakeetAccurateEngine::hopSeconds(PerformanceMode::automatic), 0.32);
    EXPECT_EQ(ParakeetAccurateEngine::hopSeconds(PerformanceMode::lowLatency), 0.32);
}

// ---- Preparation ------------------------------------------------------------------

TEST_F(ParakeetAccurateEngineTest, LoadingPublishesItsProgressAndLoadsOnce) {
    using Phase = SpeechToolkitProgress::Phase;
    // Each entry gives the fraction, the phase, the files done, the files in total and a name. The
    // phase decides which of them appear in the status: downloading with 1 and 3 becomes "1/3
    // fichiers", compiling shows the name.
    toolkit.setDownloadProgress({{0.2, Phase::downloading, 1, 3, ""}, {0.6, Phase::compiling, 0, 0, "Encoder"}});
    toolkit.setLoadProgress({{0.9, Phase::listing, 0, 0, ""}});
    std::vector<std::string> statuses;
    std::vector<double> fractions;
    auto s1 = engine->subscribeDownloadStatusText([&](const std::string& t) { statuses.push_back(t); });
    auto s2 = engine->subscribeDownloadProgress([&](double f) { fractions.push_back(f); });

    load();

    EXPECT_EQ(statuses, (std::vector<std::string>{"Préparation…", "Téléchargement 1/3 fichiers", "Compilation Encoder…",
                                                  "Listage des fichiers…", ""}));
    // The three reports of the toolkit are framed by the engine's own: 0.0 with "Préparation…" at
    // the start, 1.0 with an empty status at the end.
    EXPECT_EQ(fractions, (std::vector<double>{0.0, 0.2, 0.6, 0.9, 1.0}));
    EXPECT_TRUE(engine->isLoaded());
    EXPECT_FALSE(engine->isDownloadingModel());
    EXPECT_EQ(toolkit.downloadFolders(), std::vector<std::filesystem::path>{dir.path() / "Models"});
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "ParakeetAccurateEngine: Loading Parakeet TDT v3 600M…",
                               "   First run downloads about 670 MB of models from the Hugging Face model hub",
                               "ParakeetAccurateEngine: 600M v3 ready (fenêtre 8.0s, pas 0.32s)",
                           }));

    log.clear();
    // A loaded engine returns without touching the toolkit, which the two counts below confirm.
    engine->loadModel();
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ParakeetAccurateEngine: Already loaded"});
    EXPECT_EQ(toolkit.downloadCount(), 1);
    EXPECT_EQ(toolkit.loadCount(), 1);
}

TEST_F(ParakeetAccurateEngineTest, AFailedPreparationIsReportedAndTheNextOneStartsAgain) {
    for (const bool failDownload : {true, false}) {
        SCOPED_TRACE(failDownload ? "download fails" : "load fails");
        // Each round ends with a loaded engine, and loading that one again would do nothing, so
        // the second round needs a new one.
        makeEngine();
        log.clear();
        if (failDownload)
            toolkit.failNextDownload("disque plein");
        else
            toolkit.failNextLoad("disque plein");
        try {
            engine->loadModel();
            // Non-fatal, unlike FAIL, which would leave the test body and skip the remaining
            // round.
            ADD_FAILURE() << "loadModel did not fail";
        } catch (const ASREngineError& error) {
            EXPECT_EQ(error.errorCase(), ASREngineError::Case::modelDownloadFailed);
            // Both kinds of failure reach the caller with the same wording and the toolkit's
            // reason at the end, while the log line holds the reason without the wrapping.
            EXPECT_EQ(error.description(), "Failed to download model: Failed to load Parakeet 600M: disque plein");
        }
        queue.runPending();
        EXPECT_TRUE(log.contains("ParakeetAccurateEngine: Failed to load 600M model: disque plein"));
        EXPECT_FALSE(engine->isLoaded());
        EXPECT_FALSE(engine->isDownloadingModel());
        EXPECT_EQ(engine->downloadStatusText(), "");
        EXPECT_THROW(engine->startRecognition(Language::english), ASREngineError);

        // The scripted failure applies to one attempt only. The same engine object must now
        // succeed, which shows that a failed preparation leaves nothing behind that blocks the
        // next.
        EXPECT_NO_THROW(engine->loadModel());
        queue.runPending();
        EXPECT_TRUE(engine->isLoaded());
    }
}

TEST_F(ParakeetAccurateEngineTest, WithoutTheSpeechToolkitLoadingFailsWithATextThatSaysSo) {
    UnavailableSpeechToolkit unavailable;
    // A local engine hides the fixture's, since the toolkit is a constructor argument and cannot
    // be exchanged later.
    ParakeetAccurateEngine engine(unavailable, performance.service(), queue, log, runner, dir.path() / "Models");
    try {
        engine.loadModel();
        FAIL() << "loadModel did not fail";
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error.description(), std::string("Failed to download model: Failed to load Parakeet 600M: ") +
                                           UnavailableSpeechToolkit::kUnavailableText);
    }
    // The failure must come before anything is written, so not even the model folder exists.
    EXPECT_FALSE(std::filesystem::exists(dir.path() / "Models"));
}

TEST_F(ParakeetAccurateEngineTest, ConcurrentLoadsShareOnePreparation) {
    std::promise<void> started, release;
    std::shared_future<void> released = release.get_future().share();
    std::atomic<bool> first{true};
    toolkit.setBeforeDownload([&] {
        // Only the first download blocks. If a second one were started by mistake it would pass
        // straight through and show up in downloadCount, instead of setting the same promise
        // twice, which throws.
        if (first.exchange(false)) {
            started.set_value();
            released.wait();
        }
    });
    auto a = std::async(std::launch::async, [&] { engine->loadModel(); });
    // The first load is known to be inside its download before the second begins. The limit turns
    // a load that never gets there into a failed assertion.
    ASSERT_EQ(started.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
    auto b = std::async(std::launch::async, [&] { engine->loadModel(); });
    // Give the second caller time to find the preparation under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The outcome does not hang on the sleep above: a second caller arriving late finds the model
    // loaded, and both counts are still 1.
    release.set_value();
    EXPECT_NO_THROW(a.get());
    EXPECT_NO_THROW(b.get());
    EXPECT_EQ(toolkit.downloadCount(), 1);
    EXPECT_EQ(toolkit.loadCount(), 1);
}

TEST_F(ParakeetAccurateEngineTest, TheBarNeverGoesBackAndTheCheckAfterADownloadIsItsOwnPhase) {
    using Phase = SpeechToolkitProgress::Phase;
    toolkit.setDownloadProgress({{0.0, Phase::listing, 0, 4, ""},
                                 {0.4, Phase::downloading, 0, 4, ""},
                                 {0.9, Phase::downloading, 3, 4, ""},
                                 {1.0, Phase::downloading, 4, 4, ""}});
    // The load counts from 0.0 again after a download that reached 1.0. Passed on unchanged, this
    // would throw the bar back to the start, which the sorted check below rules out.
    toolkit.setLoadProgress({{0.0, Phase::checking, 0, 0, "Parakeet"},
                             {0.25, Phase::checking, 0, 0, "Parakeet"},
                             {0.5, Phase::compiling, 0, 0, "Parakeet"},
                             {1.0, Phase::compiling, 0, 0, "Parakeet"}});
    std::vector<std::string> statuses;
    std::vector<double> fractions;
    auto s1 = engine->subscribeDownloadStatusText([&](const std::string& t) {
        // Drops repeats in a row, such as the two checking reports, which differ only in their
        // fraction and give the same text.
        if (statuses.empty() || statuses.back() != t) statuses.push_back(t);
    });
    auto s2 = engine->subscribeDownloadProgress([&](double f) { fractions.push_back(f); });

    load();

    EXPECT_EQ(statuses,
              (std::vector<std::string>{"Préparation…", "Listage des fichiers…", "Téléchargement 0/4 fichiers",
                                        "Téléchargement 3/4 fichiers", "Téléchargement 4/4 fichiers",
                                        "Vérification des fichiers…", "Compilation Parakeet…", ""}));
    ASSERT_FALSE(fractions.empty());
    // is_sorted accepts equal neighbours, so the bar may stand still but not fall.
    EXPECT_TRUE(std::is_sorted(fractions.begin(), fractions.end())) << ::testing::PrintToString(fractions);
    EXPECT_EQ(fractions.back(), 1.0);
}

// ---- Cancellation -------------------------------------------------------------------

TEST_F(ParakeetAccurateEngineTest, AStoppedLoadEndsItsDownloadAtOnceAndTheNextLoadStartsAgain) {
    // Downloads now block inside the toolkit, which gives the test a fixed point at which to stop
    // the load.
    toolkit.holdDownloads();
    std::stop_source stop;
    auto loading = std::async(std::launch::async, [&] { engine->loadModel(stop.get_token()); });
    // Without this wait the stop could come before the download began, and the cancelled count
    // would prove nothing.
    ASSERT_TRUE(toolkit.waitUntilDownloadHeld());
    stop.request_stop();
    // The download is held until released: only the stop can end the load.
    ASSERT_EQ(loading.wait_for(std::chrono::seconds(60)), std::future_status::ready)
        << "the load waited for the download";
    try {
        // get() rethrows on this thread what loadModel threw on the other.
        loading.get();
        FAIL() << "a cancelled load succeeded";
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error.description(), "Failed to download model: Failed to load Parakeet 600M: préparation annulée");
    }
    EXPECT_EQ(toolkit.cancelledDownloads(), 1);
    // Loading the models is the step after the download, and a cancelled preparation must not go
    // on to it.
    EXPECT_EQ(toolkit.loadCount(), 0);
    queue.runPending();
    EXPECT_FALSE(engine->isDownloadingModel());
    EXPECT_FALSE(engine->isLoaded());

    toolkit.releaseDownloads();
    EXPECT_NO_THROW(engine->loadModel());
    queue.runPending();
    EXPECT_TRUE(engine->isLoaded());
    // The cancelled attempt counts as a download too, so the successful retry makes two.
    EXPECT_EQ(toolkit.downloadCount(), 2);
}

TEST_F(ParakeetAccurateEngineTest, APreparationGoesOnWhileAnyCallerStillWaitsForIt) {
    toolkit.holdDownloads();
    // One stop source for each caller, so that one can give up without the other. The first is
    // never stopped.
    std::stop_source first, second;
    auto a = std::async(std::launch::async, [&] { engine->loadModel(first.get_token()); });
    ASSERT_TRUE(toolkit.waitUntilDownloadHeld());
    auto b = std::async(std::launch::async, [&] { engine->loadModel(second.get_token()); });
    // Give the second caller time to find the preparation under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));

    second.request_stop();  // the second caller gives up at once; the first still wants the model
    ASSERT_EQ(b.wait_for(std::chrono::seconds(60)), std::future_status::ready);  // the download is still held
    EXPECT_THROW(b.get(), ASREngineError);
    // Leaving ends only that caller's wait. The shared download is cancelled when nobody is left
    // waiting, as in the test before this one with its single caller.
    EXPECT_EQ(toolkit.cancelledDownloads(), 0);

    toolkit.releaseDownloads();
    EXPECT_NO_THROW(a.get());
    EXPECT_EQ(toolkit.downloadCount(), 1);
    EXPECT_EQ(toolkit.loadCount(), 1);
}

// ---- Sessions ---------------------------------------------------------------------

TEST_F(ParakeetAccurateEngineTest, StartNeedsTheModelsAndASecondStartKeepsTheSession) {
    try {
        engine->startRecognition(Language::french);
        FAIL() << "started without models";
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error, ASREngineError::engineNotLoaded());
    }
    // The refusal comes before any inference task is handed to the runner.
    EXPECT_EQ(runner.startedCount(), 0u);

    loadAndStart();
    log.clear();
    // A start during a session only logs. The count of started tasks stays at 1, even though
    // another language was asked for.
    engine->startRecognition(Language::french);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"ParakeetAccurateEngine: Already recognizing"});
    EXPECT_EQ(runner.startedCount(), 1u);
}

TEST_F(ParakeetAccurateEngineTest, WordsCommitWithTheirTimesAndSilenceCostsNothing) {
    ToneScript script;
    // Three seconds of silence on both sides give the gate something to skip: nine hop boundaries
    // pass before the first word starts at 48,000 samples.
    script.silence(3.0).words("one two three four five six", 0.35, 0.15).silence(3.0);
    const auto& samples = script.finish(toolkit);
    loadAndStart();

    play(samples);

    // Every word committed once, in order, at its place in the stream, without a stop.
    const auto words = committed();
    ASSERT_EQ(committedTexts(), textsOf(script.words()));
    for (std::size_t i = 0; i < words.size(); ++i) {
        EXPECT_NEAR(words[i].start, script.words()[i].start, 1e-6) << words[i].text;
        EXPECT_NEAR(words[i].end, script.words()[i].end, 1e-6) << words[i].text;
    }
    // Deltas carry the end of their window as audio time; texts follow them.
    for (const auto& d : deltas) {
        const double samplesAt = d.audioTime * kRate;
        // Compares with the nearest multiple of the hop. An audio time of 3.52 s, for example, is
        // 56,320 samples, exactly 11 hops.
        EXPECT_NEAR(samplesAt, std::round(samplesAt / 5120) * 5120, 1e-6);
    }
    ASSERT_FALSE(texts.empty());
    // Neither a stop nor a finalize has happened, so the last text must still be a running one.
    EXPECT_FALSE(texts.back().second);

    // Nothing was transcribed in the leading silence, and once the last words
    // had settled the trailing silence was not transcribed either.
    const auto ends = windowEnds();
    ASSERT_FALSE(ends.empty());
    EXPECT_GT(ends.front(), static_cast<std::int64_t>(script.words().front().start * kRate));
    const double lastWordEnd = script.words().back().end;
    // The bound is 2.13 s after the last word, less than the 3 s of silence that follow it, so
    // passing means that windows ended before the audio did.
    EXPECT_LT(static_cast<double>(ends.back()) / kRate, lastWordEnd + 1.0 + 0.8 + 0.33);
    const std::size_t deltasBefore = deltas.size();
    const std::size_t callsBefore = toolkit.calls().size();
    ToneScript quiet;
    quiet.silence(2.0);
    // Played into the same session without finish, so the toolkit keeps its script. Two seconds
    // cross several hop boundaries, and none of them may lead to a window or a delta.
    play(quiet.samples());
    EXPECT_EQ(toolkit.calls().size(), callsBefore);
    EXPECT_EQ(deltas.size(), deltasBefore);
}

TEST_F(ParakeetAccurateEngineTest, MoreThanOneHopBehindTheWindowJumpsToTheNewestHopBoundary) {
    ToneScript script;
    script.word("burst", 1.0);
    const auto& samples = script.finish(toolkit);
    loadAndStart();
    // play would give inference a turn between buffers, so the samples are appended directly to
    // build up a backlog of three hops.
    appendAll(samples);  // one second arrives before inference gets a turn
    runner.runUntilWaiting();
    const auto calls = toolkit.calls();
    ASSERT_EQ(calls.size(), 1u);  // the windows in between are not recognised
    EXPECT_EQ(calls[0].streamStart, 0);
    EXPECT_EQ(calls[0].sampleCount, 15360u);  // ⌊16,000 / 5,120⌋ × 5,120
}

TEST_F(ParakeetAccurateEngineTest, StopDuringATranscriptionDropsItAndDeliversTheConfidentTailAsFinal) {
    ToneScript script;
    // Index 4 is "peut-être", the last word. It lasts 0.1 s and ends 100 samples before the
    // boundary, so "delta" ends about 0.106 s before the window does. Both lie within the 0.32 s
    // horizon and stay provisional, while "gamma" is already more than 0.4 s back.
    const std::size_t cut = alignWordEnd(
        script,
        [](ToneScript& s) { s.words("alpha beta gamma", 0.35, 0.15).word("delta", 0.3).word("peut-être", 0.1, 0.2f); },
        4);
    script.silence(2.0);
    const auto& samples = script.finish(toolkit);
    loadAndStart();
    // Up to just after the last word: "delta" and "peut-être" are still provisional.
    play(samples, 0, cut);
    ASSERT_FALSE(deltas.empty());
    const std::vector<TimedWord> tail = deltas.back().volatileTail;
    ASSERT_EQ(tail.size(), 2u);
    EXPECT_EQ(tail[0].text, "delta");

    // The stop arrives from inside the next transcription, so that window's answer comes back to a
    // session that has already ended.
    toolkit.setBeforeTranscription([this] { engine->stopRecognition(); });
    const std::size_t before = deltas.size();
    play(samples, cut, samples.size());

    ASSERT_EQ(deltas.size(), before + 1);  // the final flush only: the running result was dropped
    const TimedWordDelta& last = deltas.back();
    ASSERT_EQ(last.newlyCommitted.size(), 1u);  // "peut-être" was under 0.35 and is discarded
    // Compares the whole word, so the flush must hand over the provisional word just as it was
    // last shown, times included.
    EXPECT_EQ(last.newlyCommitted[0], tail[0]);
    EXPECT_TRUE(last.volatileTail.empty());
    EXPECT_EQ(texts.back(), (std::pair<std::string, bool>{"delta", true}));
    EXPECT_TRUE(log.contains("ParakeetAccurateEngine: Stopped recognition"));
    // After a stop nothing of the session remains: its task has ended, its recogniser is released
    // and the audio clock reads zero again.
    EXPECT_EQ(runner.activeCount(), 0u);
    EXPECT_EQ(toolkit.recognizersReleased(), 1);
    EXPECT_EQ(engine->audioTime(), 0.0);

    // A second stop does nothing and delivers nothing.
    log.clear();
    engine->stopRecognition();
    queue.runPending();
    EXPECT_EQ(deltas.size(), before + 1);
    EXPECT_TRUE(log.lines().empty());
}

TEST_F(ParakeetAccurateEngineTest, StopWithoutTheTextListenerDeliversTheLastWordsAsWordsOnly) {
    ToneScript script;
    // Index 1 is "deux", which is still provisional at the cut and so gives the stop something to
    // flush.
    const std::size_t cut = alignWordEnd(
        script, [](ToneScript& s) { s.word("un", 0.35).silence(0.15).word("deux", 0.35); }, 1);
    script.silence(1.0);
    const auto& samples = script.finish(toolkit);
    loadAndStart();
    play(samples, 0, cut);
    ASSERT_FALSE(deltas.back().volatileTail.empty());
    engine->setOnTranscription(nullptr);
    // Clears the running texts received so far, so that the final check sees only what comes after
    // the listener was removed.
    texts.clear();
    engine->stopRecognition();
    queue.runPending();
    EXPECT_TRUE(deltas.back().volatileTail.empty());
    EXPECT_FALSE(deltas.back().newlyCommitted.empty());
    EXPECT_TRUE(texts.empty());
}

TEST_F(ParakeetAccurateEngineTest, FinalizeCommitsTheTailAndTheSessionGoesOnWithoutRepeatingIt) {
    ToneScript script;
    const std::size_t cut = alignWordEnd(
        script,
        [](ToneScript& s) { s.word("le", 0.35).silence(0.15).word("chat", 0.35).silence(0.15).word("dort", 0.35); }, 2);
    // Goes on after the aligned part, so the session has more speech to hear once the tail has
    // been finalized.
    script.silence(0.5).words("sur le canapé", 0.35, 0.15).silence(2.0);
    const auto& samples = script.finish(toolkit);
    loadAndStart();
    play(samples, 0, cut);
    ASSERT_FALSE(deltas.back().volatileTail.empty());

    // Commits "dort" ahead of its time. The following windows reach back up to 8 s and hear it
    // again, so the engine has to recognise it as already committed. The comparison of the full
    // list below fails if it is repeated.
    engine->finalizeCurrentUtterance();
    queue.runPending();
    EXPECT_TRUE(deltas.back().volatileTail.empty());
    ASSERT_FALSE(texts.empty());
    EXPECT_TRUE(texts.back().second);

    play(samples, cut, samples.size());
    EXPECT_EQ(committedTexts(), textsOf(script.words()));
    EXPECT_GT(engine->audioTime(), 0.0);  // still recognising
}

TEST_F(ParakeetAccurateEngineTest, ResultsOfASessionAreDroppedOnceAnotherIsCurrent) {
    ToneScript script;
    script.words("hier soir", 0.35, 0.15);
    const auto& samples = script.finish(toolkit);
    loadAndStart();
    appendAll(samples);
    runner.runUntilWaiting();  // results posted, not yet delivered
    const auto calls = toolkit.calls();
    ASSERT_FALSE(calls.empty());
    EXPECT_EQ(calls.back().text, "hier soir");
    // Without waiting results, the empty lists below would prove nothing.
    ASSERT_GT(queue.pendingCount(), 0u);
    // Stop and start run before the queue does, so the old session's results are delivered while
    // the new one is current and must be recognised as belonging to the other.
    engine->stopRecognition();
    engine->startRecognition(Language::english);
    queue.runPending();
    EXPECT_TRUE(deltas.empty());
    EXPECT_TRUE(texts.empty());

    // The new session's own results do arrive.
    appendAll(samples);
    runner.runUntilWaiting();
    queue.runPending();
    ASSERT_FALSE(deltas.empty());
    // Either kind of word will do, because how much has settled by now is not the point here.
    EXPECT_FALSE(deltas.back().volatileTail.empty() && deltas.back().newlyCommitted.empty());
}

// ---- Answers that stray as a real recogniser's do ------------------------------------

TEST_F(ParakeetAccurateEngineTest, WordTimesThatJitterByAnEncoderFrameLoseAndRepeatNoWord) {
    ToneScript script;
    for (int i = 0; i < 80; ++i) {
        // Lengths run through 0.22, 0.26, 0.30 and 0.34 s and gaps through 0.12, 0.15 and 0.18 s,
        // with a 0.9 s pause after every ninth word, so word edges meet the hop grid at many
        // different offsets.
        script.word("w" + std::to_string(i), 0.22 + 0.04 * (i % 4));
        script.silence(i % 9 == 8 ? 0.9 : 0.12 + 0.03 * (i % 3));
    }
    script.silence(2.0);
    const auto& samples = script.finish(toolkit);
    for (const std::uint32_t seed : {1u, 2u, 3u}) {
        SCOPED_TRACE(seed);
        makeEngine();
        // The new engine reports into the same vector, and words of the previous seed would
        // otherwise count as repeats.
        deltas.clear();
        toolkit.setRealism(testing::ScriptedSpeechRealism{.seed = seed, .jitterTimes = true});
        load();
        engine->startRecognition(Language::english);
        play(samples);
        // Flushes any words still provisional, so the list is complete before it is compared.
        engine->stopRecognition();
        queue.runPending();
        ASSERT_EQ(committedTexts(), textsOf(script.words()));
        // Committed at a time some window gave, one frame off or on time.
        int moved = 0;
        const auto words = committed();
        for (std::size_t i = 0; i < words.size(); ++i) {
            const double off = std::abs(words[i].start - script.words()[i].start);
            EXPECT_TRUE(off < 1e-6 || std::abs(off - 0.08) < 1e-6) << words[i].text << " " << off;
            moved += off > 1e-6 ? 1 : 0;
        }
        // Guards against a jitter that does nothing: more than 10 of the 80 words must really have
        // been committed one frame off.
        EXPECT_GT(moved, 10);
    }
}

TEST(ScriptedSpeechRealism, TheSameSeedGivesTheSameAnswerAndTheStrayingIsAsAsked) {
    std::vector<testing::ScriptedSpeechWord> words;
    for (int i = 0; i < 200; ++i) words.push_back({"mot" + std::to_string(i), 0.4 * i + 0.1, 0.4 * i + 0.4, 0.9f});
    testing::ScriptedSpeechRealism realism{
        .seed = 7, .jitterTimes = true, .lastWordRevisionRate = 0.5, .flickeringWordShare = 0.3};
    int shifted = 0, same = 0, revised = 0, windows = 0, flickering = 0, tokens = 0;
    // Slides an 8 s window along in steps of 0.32 s, as the engine does at its nominal settings,
    // for about 225 windows over the 80 s of words.
    for (double end = 8.0; end <= 80.0; end += 0.32, ++windows) {
        const auto exact = ScriptedSpeechToolkit::transcriptionOf(words, end - 8.0, end);
        const auto strayed = ScriptedSpeechToolkit::realisticTranscriptionOf(words, end - 8.0, end, realism);
        EXPECT_EQ(strayed.text, ScriptedSpeechToolkit::realisticTranscriptionOf(words, end - 8.0, end, realism).text);
        // Straying may move, shorten or doubt a token but never adds or drops one, so the two
        // answers can be compared index by index.
        ASSERT_EQ(strayed.tokenTimings.size(), exact.tokenTimings.size());
        for (std::size_t i = 0; i < exact.tokenTimings.size(); ++i, ++tokens) {
            const double shift = strayed.tokenTimings[i].start - exact.tokenTimings[i].start;
            // Start and end move together, so the length of a word is unchanged.
            EXPECT_NEAR(strayed.tokenTimings[i].end - strayed.tokenTimings[i].start,
                        exact.tokenTimings[i].end - exact.tokenTimings[i].start, 1e-9);
            EXPECT_TRUE(std::abs(shift) < 1e-9 || std::abs(std::abs(shift) - 0.08) < 1e-9) << shift;
            (std::abs(shift) < 1e-9 ? same : shifted) += 1;
            const float confidence = strayed.tokenTimings[i].confidence;
            // The script gives each word 0.9, so anything lower is a flicker. The range from 0.25
            // to 0.45 lies on both sides of the 0.35 below which a stop discards a provisional
            // word.
            if (confidence < 0.9f) {
                ++flickering;
                EXPECT_GE(confidence, 0.25f);
                EXPECT_LE(confidence, 0.45f);
            }
        }
        if (strayed.tokenTimings.back().text != exact.tokenTimings.back().text) {
            ++revised;
            // A revised last word is a shortened form of the true one, as if the end had not been
            // heard yet.
            EXPECT_TRUE(exact.tokenTimings.back().text.starts_with(strayed.tokenTimings.back().text));
            // Token times count from the start of the window, so 8.0 minus the end is the audio
            // that follows the word. Only a word with little audio after it may be revised.
            EXPECT_LT(8.0 - exact.tokenTimings.back().end, testing::ScriptedSpeechRealism::kRevisionContext);
        }
    }
    EXPECT_GT(shifted, same);  // two thirds move
    // A loose lower bound, about 28 windows: the rate of 0.5 applies only where the last word is
    // close enough to the window's end.
    EXPECT_GT(revised, windows / 8);
    EXPECT_NEAR(static_cast<double>(flickering) / tokens, 0.3, 0.1);
    EXPECT_NE(ScriptedSpeechToolkit::realisticTranscriptionOf(words, 2.0, 10.0, {.seed = 8}).tokenTimings[3].start,
              ScriptedSpeechToolkit::realisticTranscriptionOf(words, 2.0, 10.0, {.seed = 7}).tokenTimings[3].start);
}

// ---- Lag ----------------------------------------------------------------------------

TEST_F(ParakeetAccurateEngineTest, FallingBehindShrinksTheWindowUntilTheLagIsUnderASecondAndAHalf) {
    ToneScript script;
    // Sixty words of 0.4 s each, gap included, make 24 s of audio, enough to fall behind, catch up
    // and run at the nominal settings again.
    for (int i = 0; i < 60; ++i) script.word("w" + std::to_string(i), 0.3).silence(0.1);
    const auto& samples = script.finish(toolkit);
    // Windows 0 to 29 are instant; window 30 takes 3.5 s, 31 to 34 take 1.2 s
    // each, the rest are instant again.
    toolkit.setTranscriptionDelays([](int call) {
        // Window 30 ends at 31 × 5,120 samples, or 9.92 s. While it takes 3.5 s, about as much new
        // audio arrives, which carries the lag over the 3 s limit.
        if (call == 30) return seconds(3.5);
        if (call >= 31 && call <= 34) return seconds(1.2);
        return seconds(0);
    });
    loadAndStart();
    play(samples);

    const auto degraded = log.linesStartingWith("⚠️ ParakeetAccurateEngine: retard de ");
    ASSERT_EQ(degraded.size(), 1u);
    // stod reads the number after the prefix and stops at the following " s".
    const double lag = std::stod(degraded[0].substr(std::string("⚠️ ParakeetAccurateEngine: retard de ").size()));
    EXPECT_GT(lag, 3.0);
    EXPECT_TRUE(degraded[0].ends_with(" s — passage en mode dégradé (fenêtre 6.0s, pas 0.96s)")) << degraded[0];
    EXPECT_EQ(log.linesStartingWith("✅ ParakeetAccurateEngine: retard résorbé — retour au réglage nominal").size(), 1u);

    const auto calls = toolkit.calls();
    const auto ends = windowEnds();
    // Guards the fixed indices below, which go up to 37.
    ASSERT_GT(calls.size(), 40u);
    for (int i = 0; i < 30; ++i) EXPECT_EQ(ends[i + 1] - ends[i], 5120) << "window " << i;
    // Lag over 3 s: 6 s windows on 0.96 s boundaries while the lag stays over 1.5 s.
    for (int i = 31; i <= 35; ++i) {
        // 96,000 samples are 6 s, and 15,360 are 0.96 s. Window 35 is still included because its
        // size was chosen before its own quick answer brought the lag down.
        EXPECT_EQ(calls[i].sampleCount, 96000u) << "window " << i;
        EXPECT_EQ(ends[i] % 15360, 0) << "window " << i;
    }
    // Window 35 was instant: its lag is under 1.5 s, so the nominal settings
    // return from the window after the next one.
    EXPECT_EQ(calls[36].sampleCount, 128000u);
    // The window's length returns one step before its hop: window 36 is 8 s long again but still
    // 0.96 s after window 35, and only window 37 follows at 0.32 s.
    EXPECT_EQ(ends[36] - ends[35], 15360);
    EXPECT_EQ(ends[37] - ends[36], 5120);
    EXPECT_EQ(calls[37].sampleCount, 128000u);

    // No word was lost on the way.
    engine->stopRecognition();
    queue.runPending();
    EXPECT_EQ(committedTexts(), textsOf(script.words()));
}

// ---- Failures of the toolkit during a session ---------------------------------------

TEST_F(ParakeetAccurateEngineTest, AFailedTranscriptionIsLoggedAndTheNextWindowGoesOn) {
    ToneScript script;
    script.words("encore une fois", 0.35, 0.15).silence(2.0);
    const auto& samples = script.finish(toolkit);
    // The first two windows fail. All the audio is shorter than 8 s, so the third window still
    // starts at the beginning and hears the words again.
    toolkit.failTranscriptions(2, "délai dépassé");
    loadAndStart();
    play(samples);
    EXPECT_EQ(log.linesStartingWith("ParakeetAccurateEngine: transcribe failed: délai dépassé").size(), 2u);
    EXPECT_EQ(committedTexts(), textsOf(script.words()));
}

TEST_F(ParakeetAccurateEngineTest, ARecogniserThatCannotBeMadeIsReportedAndTheNextSessionTriesAgain) {
    std::vector<ASREngineError> errors;
    engine->setOnSessionError([&](const ASREngineError& error) { errors.push_back(error); });
    ToneScript script;
    script.words("bonjour tout le monde", 0.35, 0.15).silence(2.0);
    const auto& samples = script.finish(toolkit);
    toolkit.failNextRecognizer("fichier du modèle illisible");
    loadAndStart();
    // Half the audio is enough to have the task try to make its recogniser, and leaves the session
    // receiving samples after the failure.
    play(samples, 0, samples.size() / 2);

    EXPECT_TRUE(log.contains("ParakeetAccurateEngine: loadModels failed: fichier du modèle illisible"));
    ASSERT_EQ(errors.size(), 1u);
    EXPECT_EQ(errors[0], ASREngineError::recognitionNotAvailable("fichier du modèle illisible"));
    EXPECT_TRUE(toolkit.calls().empty());
    EXPECT_EQ(runner.activeCount(), 0u);
    EXPECT_GT(engine->audioTime(), 0.0);  // the session stays current until stopped

    // No new load is needed: only the recogniser of that session failed, and the models stay
    // loaded. The new session counts from zero, so the whole script is played from its start.
    engine->stopRecognition();
    engine->startRecognition(Language::french);
    play(samples);
    EXPECT_EQ(committedTexts(), textsOf(script.words()));
    EXPECT_EQ(errors.size(), 1u);
}

// ---- Audio clock and speech queries ---------------------------------------------------

TEST_F(ParakeetAccurateEngineTest, TheAudioClockCountsEverySampleOfTheSessionGapSilenceIncluded) {
    const std::vector<float> silence(16000, 0.0f);
    engine->append(capturedAudio(silence));  // no session: ignored
    EXPECT_EQ(engine->audioTime(), 0.0);
    EXPECT_FALSE(engine->hasRecentSpeech(10.0));
    EXPECT_EQ(engine->lastSpeechTime(), std::nullopt);

    loadAndStart();
    for (int i = 0; i < 4; ++i) engine->append(capturedAudio(silence, i * 16000));
    // The sample time jumps far ahead, but the clock adds up received samples and ignores it: 5 ×
    // 16,000 samples are exactly 5.0 s.
    engine->append(capturedAudio(silence, 999999, /*followedGap*/ true));  // inserted for a device-clock jump
    EXPECT_EQ(engine->audioTime(), 5.0);
    EXPECT_FALSE(engine->hasRecentSpeech(10.0));
    EXPECT_EQ(engine->lastSpeechTime(), std::nullopt);

    ToneScript tone;
    tone.word("a", 0.5);
    // The half second of tone takes the count to 88,000 samples, all of it heard by the engine
    // alone, since the inference task is never stepped in this test.
    appendAll(tone.samples());
    // The last voiced sample is the last one received: recent, but not yet
    // below the count.
    EXPECT_TRUE(engine->hasRecentSpeech(1.0));
    EXPECT_EQ(engine->lastSpeechTime(), std::nullopt);
    appendAll(std::vector<float>(1600, 0.0f));
    // 88,000 / 16,000: the time of the end of the tone, which stays fixed while silence is added.
    EXPECT_EQ(engine->lastSpeechTime(), 5.5);
    appendAll(std::vector<float>(14400, 0.0f));  // one second after the last voiced sample
    EXPECT_FALSE(engine->hasRecentSpeech(1.0));
    EXPECT_TRUE(engine->hasRecentSpeech(1.2));

    engine->stopRecognition();
    EXPECT_EQ(engine->audioTime(), 0.0);
    EXPECT_EQ(engine->lastSpeechTime(), std::nullopt);
}

TEST_F(ParakeetAccurateEngineTest, AMultiChannelBufferGivesItsFirstChannel) {
    loadAndStart();
    auto buffer = std::make_shared<AudioPCMBuffer>(AudioFormat{16000.0, 2}, 3200);
    buffer->setFrameLength(3200);
    // Channels are interleaved, so channel 0 holds the even positions.
    for (std::size_t i = 0; i < 3200; ++i) buffer->storage()[2 * i] = 0.3f;  // channel 0 loud, channel 1 silent
    engine->append(CapturedAudio{buffer, 0, false});
    // Frames are counted, not values: 3,200 frames are 0.2 s, whereas both channels together would
    // give 0.4 s.
    EXPECT_EQ(engine->audioTime(), 0.2);
    EXPECT_TRUE(engine->hasRecentSpeech(0.1));
}

// ---- Lifetime -------------------------------------------------------------------------

TEST_F(ParakeetAccurateEngineTest, AnEngineThatIsGoneEndsItsTaskAndDeliversNothing) {
    ToneScript script;
    script.words("adieu", 0.2, 0.15);
    const auto& samples = script.finish(toolkit);
    loadAndStart();
    // The 0.35 s of audio crosses a single hop boundary, which gives the one window expected
    // below.
    appendAll(samples);
    runner.runUntilWaiting();
    ASSERT_EQ(toolkit.calls().size(), 1u);
    ASSERT_EQ(toolkit.calls()[0].text, "adieu");  // its result is waiting on the main queue
    // Drops the fixture's reference while the task still exists and its result is undelivered. The
    // task has to notice at its next step, and the queued result must not reach the listener once
    // it runs.
    engine.reset();
    runner.runUntilWaiting();
    EXPECT_EQ(runner.activeCount(), 0u);
    EXPECT_EQ(toolkit.recognizersReleased(), 1);
    queue.runPending();
    EXPECT_TRUE(deltas.empty());
}

// The production runner: the task on its own thread, sleeping between steps.
TEST(ParakeetAccurateEngineOnThreads, RecognisesOnABackgroundThreadAndStopsCleanly) {
    ManualMainQueue queue;
    CapturingLog log;
    FixedPerformance performance(queue, PerformanceMode::lowLatency);
    ScriptedSpeechToolkit toolkit;
    testsupport::TempDir dir;
    ToneScript script;
    script.words("vite fait bien fait", 0.35, 0.15).silence(0.3);
    const auto& samples = script.finish(toolkit);
    // The listener runs inside runPending on this thread, so neither this vector nor the count
    // needs a lock, although recognition happens on another thread.
    std::vector<std::string> words;
    std::size_t heard = 0;  // committed words and the latest tail
    {
        // Declared before the engine and so destroyed after it. The enclosing block ends both
        // before the recogniser counts are compared.
        ThreadInferenceRunner runner;
        ParakeetAccurateEngine engine(toolkit, performance.service(), queue, log, runner, dir.path());
        engine.setOnWords([&](const TimedWordDelta& d) {
            for (const auto& w : d.newlyCommitted) words.push_back(w.text);
            // Reaches 4 as soon as all the words have been heard, even if the last ones are still
            // provisional. The stop then commits those.
            heard = words.size() + d.volatileTail.size();
        });
        engine.loadModel();
        engine.startRecognition(Language::french);
        for (std::size_t at = 0; at < samples.size(); at += kBuffer)
            engine.append(
                capturedAudio(std::span<const float>(samples).subspan(at, std::min(kBuffer, samples.size() - at))));
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Real time passes here, so the loop keeps emptying the queue until the words are heard,
        // and the 10 s deadline turns a stalled engine into a failed comparison.
        while (heard < 4 && std::chrono::steady_clock::now() < deadline) {
            queue.runPending();
            std::this_thread::yield();
        }
        engine.stopRecognition();
        // The final words are posted by the stop and need one more turn of the queue, inside the
        // block, before the engine is gone.
        queue.runPending();
    }
    // "fait" is spoken twice at different times, so protection against repeats must not merge two
    // words merely because their texts are equal.
    EXPECT_EQ(words, (std::vector<std::string>{"vite", "fait", "bien", "fait"}));
    EXPECT_EQ(toolkit.recognizersReleased(), toolkit.recognizersMade());
}

}  // namespace
}  // namespace tessarine

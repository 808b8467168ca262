// The engine contract as the shared scripted doubles honour it; the layers
// above speech rely on these doubles behaving like the real engines.
#include "speech/testing/ScriptedASREngine.h"
#include "speech/testing/ScriptedTimedASREngine.h"

#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace tessarine {
namespace {

// Mono at 16 kHz, so 16000 frames last one second and 3200 last 0.2 s. Each sample has the same
// amplitude: 0.0f stands for silence, and 0.5f is loud enough for the engine to take as speech.
std::shared_ptr<const AudioPCMBuffer> pcm(std::uint32_t frames, float amplitude) {
    auto buffer = std::make_shared<AudioPCMBuffer>(AudioFormat{16000.0, 1}, frames);
    buffer->setFrameLength(frames);
    for (float& s : buffer->samples()) s = amplitude;
    return buffer;
}

CapturedAudio captured(std::uint32_t frames, float amplitude, std::int64_t start = 0, bool gap = false) {
    return CapturedAudio{pcm(frames, amplitude), start, gap};
}

TimedWordDelta scriptedWords(std::vector<std::string> committed, std::vector<std::string> tail, double time) {
    TimedWordDelta d;
    for (auto& t : committed) d.newlyCommitted.push_back(TimedWord::make(t, 0, 0.1, 1.0f));
    for (auto& t : tail) d.volatileTail.push_back(TimedWord::make(t, 0, 0.1, 1.0f));
    d.audioTime = time;
    return d;
}

class ScriptedTimedASREngineTest : public ::testing::Test {
protected:
    testing::ManualMainQueue queue;
    std::shared_ptr<testing::ScriptedTimedASREngine> engine = std::make_shared<testing::ScriptedTimedASREngine>(queue);
    std::vector<std::string> events;

    void SetUp() override {
        // Committed words go before the bar and the volatile tail after it, so an empty step reads
        // "words |".
        engine->setOnWords([this](const TimedWordDelta& d) {
            std::string e = "words";
            for (const auto& w : d.newlyCommitted) e += " " + w.text;
            e += " |";
            for (const auto& w : d.volatileTail) e += " " + w.text;
            events.push_back(e);
        });
        engine->setOnTranscription([this](const std::string& text, bool isFinal) {
            events.push_back("text " + text + (isFinal ? " (final)" : ""));
        });
    }
};

TEST_F(ScriptedTimedASREngineTest, IsATimedEngineToTheCoordinator) {
    // The cast starts from the base pointer because a holder of a plain ASREngine has to find out
    // at run time whether it takes timed audio.
    std::shared_ptr<ASREngine> asEngine = engine;
    EXPECT_NE(std::dynamic_pointer_cast<TimedASREngine>(asEngine), nullptr);
    std::shared_ptr<ASREngine> plain = std::make_shared<testing::ScriptedASREngine>(queue);
    EXPECT_EQ(std::dynamic_pointer_cast<TimedASREngine>(plain), nullptr);
}

TEST_F(ScriptedTimedASREngineTest, StartNeedsALoadedEngineAndKeepsARunningSession) {
    try {
        // A try block is used so the error's case can be checked. FAIL returns from the test
        // rather than throwing, so the catch below can't swallow it.
        engine->startRecognition(Language::french);
        FAIL() << "started without a model";
    } catch (const ASREngineError& e) {
        EXPECT_EQ(e.errorCase(), ASREngineError::Case::engineNotLoaded);
    }
    // The prepared failure is used up by one load. The second load succeeds, and both attempts
    // count, hence a loadCount of 2.
    engine->failNextLoad(ASREngineError::modelDownloadFailed("Failed to load Parakeet 600M: hors ligne"));
    EXPECT_THROW(engine->loadModel(), ASREngineError);
    engine->loadModel();
    engine->startRecognition(Language::french);
    // Starting again while a session runs changes nothing: German is not recorded, and French
    // stays the only started language.
    engine->startRecognition(Language::german);
    EXPECT_EQ(engine->startedLanguages(), std::vector<Language>{Language::french});
    EXPECT_EQ(engine->loadCount(), 2);
}

TEST_F(ScriptedTimedASREngineTest, AudioWithoutASessionIsIgnored) {
    engine->loadModel();
    // A full second of loud audio, so a clock or speech time that moved without a session would
    // show.
    engine->append(captured(16000, 0.5f));
    EXPECT_EQ(engine->audioTime(), 0.0);
    EXPECT_FALSE(engine->lastSpeechTime());
    EXPECT_FALSE(engine->hasRecentSpeech(10));
}

TEST_F(ScriptedTimedASREngineTest, AudioClockCountsEverySampleGapSilenceIncluded) {
    engine->loadModel();
    engine->startRecognition(Language::english);
    for (int i = 0; i < 4; ++i) engine->append(captured(16000, 0.0f));
    // The start of 64000 is where four buffers of 16000 samples end. The earlier buffers all pass
    // a start of 0 and still add up, so the clock sums sample counts: 4 s plus this one gives 5 s.
    engine->append(captured(16000, 0.0f, 64000, true));  // silence for a gap
    EXPECT_DOUBLE_EQ(engine->audioTime(), 5.0);
    engine->processAudioBuffer(pcm(1600, 0.5f));  // not timed audio: ignored
    EXPECT_DOUBLE_EQ(engine->audioTime(), 5.0);
    EXPECT_EQ(engine->plainBuffersReceived(), 1);
}

TEST_F(ScriptedTimedASREngineTest, RecentSpeechLastsForTheAskedTime) {
    engine->loadModel();
    engine->startRecognition(Language::english);
    engine->append(captured(3200, 0.0f));
    EXPECT_FALSE(engine->hasRecentSpeech(1.0));
    // Speech, then 100 samples more so the last voiced frame lies behind the clock.
    engine->append(captured(3200, 0.5f));
    engine->append(captured(100, 0.0f));
    ASSERT_TRUE(engine->lastSpeechTime());
    // 3200 silent samples and then 3200 voiced ones put the end of speech at sample 6400, or 0.4
    // s; the 100 silent samples after it don't move that.
    EXPECT_DOUBLE_EQ(*engine->lastSpeechTime(), 6400 / 16000.0);
    EXPECT_TRUE(engine->hasRecentSpeech(1.0));
    // The clock now stands at 22400 samples, exactly 16000 past the last speech at 6400. The
    // window excludes its own edge: 1.0 s no longer covers the speech, while 1.01 s does.
    engine->append(captured(16000 - 100, 0.0f));  // one second after the last voiced sample
    EXPECT_FALSE(engine->hasRecentSpeech(1.0));
    EXPECT_TRUE(engine->hasRecentSpeech(1.01));
}

TEST_F(ScriptedTimedASREngineTest, WordsThenTextOnTheMainQueueAsTheAudioReachesTheScript) {
    engine->loadModel();
    engine->startRecognition(Language::english);
    // The first argument is the audio time that releases the delta. After 4000 samples the clock
    // is at 0.25 s and nothing is due; the next 4000 bring it to 0.5 s, and reaching the mark is
    // enough.
    engine->scriptDelta(0.5, scriptedWords({"hello"}, {"wor"}, 0.5));
    engine->scriptDelta(1.0, scriptedWords({}, {}, 1.0));
    engine->append(captured(4000, 0.0f));
    queue.runPending();
    EXPECT_TRUE(events.empty());
    engine->append(captured(4000, 0.0f));
    queue.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"words hello | wor", "text hello wor"}));
    engine->append(captured(8000, 0.0f));
    queue.runPending();
    EXPECT_EQ(events.back(), "words |");  // an empty step: no text
}

TEST_F(ScriptedTimedASREngineTest, StopDeliversThePendingWordsAsFinalOnce) {
    engine->loadModel();
    engine->startRecognition(Language::english);
    engine->append(captured(8000, 0.0f));
    // Pending words are held back until the stop, which posts them; they don't wait for more
    // audio.
    engine->setPendingWords({TimedWord::make("bye.", 0.1, 0.4, 0.9f)});
    engine->setOnTranscription({});  // the coordinator clears it before stopping
    engine->stopRecognition();
    // The second stop finds no running session, so it neither repeats the words nor raises
    // stopCount.
    engine->stopRecognition();
    queue.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"words bye. |"}));
    EXPECT_EQ(engine->stopCount(), 1);
    EXPECT_FALSE(engine->isRecognizing());
}

TEST_F(ScriptedTimedASREngineTest, AResultOfAReplacedSessionIsDropped) {
    engine->loadModel();
    engine->startRecognition(Language::english);
    engine->emit(scriptedWords({"old"}, {}, 1.0), false);
    engine->stopRecognition();
    // The new start is what drops "old", not the stop before it: the queue has not run yet, and by
    // the time it does another session is current. The second half of the test stops without
    // restarting and gets its result.
    engine->startRecognition(Language::english);
    queue.runPending();
    EXPECT_TRUE(events.empty());

    engine->emit(scriptedWords({"after"}, {}, 1.0), true);
    engine->stopRecognition();  // stopped, not replaced: still delivered
    queue.runPending();
    EXPECT_EQ(events, (std::vector<std::string>{"words after |", "text after (final)"}));
}

TEST(ScriptedASREngine, TextsFollowTheAudioAndTheLifecycle) {
    testing::ManualMainQueue queue;
    testing::ScriptedASREngine engine(queue);
    std::vector<std::string> texts;
    engine.setOnTranscription(
        [&](const std::string& text, bool isFinal) { texts.push_back(text + (isFinal ? "." : "")); });
    EXPECT_THROW(engine.startRecognition(Language::spanish), ASREngineError);
    engine.loadModel();
    engine.startRecognition(Language::spanish);
    // The 3200 samples fed next last 0.2 s, just enough to release this text. It isn't final, so
    // it is recorded without the full stop that the callback adds to final texts.
    engine.scriptText(0.2, "hola", false);
    engine.processAudioBuffer(pcm(3200, 0.1f));
    engine.setPendingText("hola amigos");
    // Finalising sends the pending text as a final result while the session goes on; the audio
    // alone would not release it.
    engine.finalizeCurrentUtterance();
    queue.runPending();
    EXPECT_EQ(texts, (std::vector<std::string>{"hola", "hola amigos."}));
    engine.stopRecognition();
    // Audio after the stop isn't even counted, so buffersReceived stays at the one buffer fed
    // during the session. The stop doesn't add to finalizeCount either.
    engine.processAudioBuffer(pcm(3200, 0.1f));
    EXPECT_EQ(engine.buffersReceived(), 1);
    EXPECT_EQ(engine.finalizeCount(), 1);
}

}  // namespace
}  // namespace tessarine

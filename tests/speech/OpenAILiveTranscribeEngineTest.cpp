/*
 * Runs the live transcription engine against fakes for the socket, credential store, sample rate
 * converter and main queue, so a test decides when time passes and what the service answers. Audio
 * goes in through feed, waits in the engine and leaves on a tick as messages that the fake
 * connection records. Events delivered on that connection come back through the main queue into
 * the delivered and failures lists, so a test must run the queue before it reads them. The tests
 * cover key storage, the session configuration, transcript grouping, commits, and reconnecting
 * after a loss.
 */
#include "speech/OpenAILiveTranscribeEngine.h"
#include "model/testing/InMemoryUserProfileHolder.h"

#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/FakeWebSocketClient.h"
#include "platform/testing/InMemoryCredentialStore.h"
#include "platform/testing/ManualMainQueue.h"

#include <nlohmann/json.hpp>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include <cmath>
#include <memory>
#include <string>
#include <utility>
#include <vector>

namespace tessarine {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Engine = OpenAILiveTranscribeEngine;

// Obviously fake keys; the tests check that none ever reaches a log line.
constexpr const char* kKey = "sk-test-FAKE-KEY-0000";
// Differs from kKey, so a test with a key in both places can tell which one won.
constexpr const char* kOtherKey = "sk-test-FAKE-KEY-1111";
const std::string kEntry(Engine::kCredentialEntry);
const std::string kSetting(Engine::kLegacyKeySetting);

using ProfileHolder = tessarine::testing::InMemoryUserProfileHolder;

// One call of the transcription listener. The default equality lets whole sequences be compared
// with ElementsAre.
struct Delivered {
    std::string text;
    bool isFinal;
    bool operator==(const Delivered&) const = default;
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Delivered; without it a failure would show raw bytes instead of the text.
void PrintTo(const Delivered& d, std::ostream* os) { *os << (d.isFinal ? "final \"" : "partial \"") << d.text << '"'; }

// A sine of the given peak, so amplitude 0 is pure silence. The frame count follows the format:
// 100 ms at 16 kHz is 16000 * 100 / 1000 = 1600 frames.
std::shared_ptr<const AudioPCMBuffer> buffer(double ms, float amplitude, AudioFormat format = {16000, 1}) {
    const auto frames = static_cast<std::uint32_t>(format.sampleRate * ms / 1000.0);
    auto b = std::make_shared<AudioPCMBuffer>(format, frames);
    b->setFrameLength(frames);
    auto s = b->samples();
    for (std::size_t i = 0; i < s.size(); ++i)
        s[i] = amplitude * static_cast<float>(std::sin(static_cast<double>(i) * 0.3));
    return b;
}
// A peak of 0.1 is loud enough for the engine to count the buffer as speech.
auto speech(double ms = 100) { return buffer(ms, 0.1f); }
auto silence(double ms = 100) { return buffer(ms, 0.0f); }

// Numbered words, so that a lost, repeated or reordered one shows in a comparison: words(41, 3) is
// "w41 w42 w43".
std::string words(int from, int count) {
    std::string text;
    for (int i = from; i < from + count; ++i) text += (text.empty() ? "w" : " w") + std::to_string(i);
    return text;
}

// Holds the services and one engine built on them. The services outlive an engine, so what a test
// stores in the credential store or the settings is still there when makeEngine builds the next
// one.
class OpenAILiveTranscribeEngineTest : public ::testing::Test {
protected:
    OpenAILiveTranscribeEngineTest() { makeEngine(); }

    ~OpenAILiveTranscribeEngineTest() override {
        // The engine goes while its services still exist, and the queue then runs what it left
        // behind, so that log lines written this late are checked too.
        engine.reset();
        main.runPending();
        for (const std::string& l : log.lines()) {
            EXPECT_THAT(l, Not(HasSubstr(kKey)));
            EXPECT_THAT(l, Not(HasSubstr(kOtherKey)));
        }
        // The key belongs in the Authorization header of the request and in no message body.
        // Connections from earlier runs and reconnects are searched as well.
        for (std::size_t i = 0; i < sockets.connectionCount(); ++i)
            for (const std::string& sent : sockets.connection(i)->sentTexts()) EXPECT_THAT(sent, Not(HasSubstr(kKey)));
    }

    // Called again within a test, this plays a new launch: the old engine is destroyed first, and
    // the new one knows only what the store, the settings and the profile kept.
    void makeEngine() {
        engine.reset();
        engine = std::make_unique<Engine>(Engine::Services{log, main, defaults, store, sockets, converters, profile});
        engine->setOnTranscription([this](const std::string& text, bool isFinal) {
            delivered.push_back({text, isFinal});
        });
        engine->setOnStreamingFailure([this](const ASREngineError& error) { failures.push_back(error.description()); });
    }

    // Call it before the start, because the delay goes out with the session configuration. The
    // profile is copied, changed and set back as a whole, which keeps its other preferences.
    void setDelay(OpenAILiveDelay delay) {
        UserProfile p = profile.userProfile();
        p.enginePreferences.openAITranscribeDelay = delay;
        profile.setUserProfile(p);
    }

    // Brings the engine to a run with an open session. The order matters: loadModel throws without
    // a key, startRecognition throws without a load, and there is no connection to answer on
    // before the start. It may be called again once a run has ended.
    void startRunning(Language language = Language::french) {
        engine->setAPIKey(kKey);
        engine->loadModel();
        engine->startRecognition(language);
        main.runPending();  // the sender starts
        connection()->deliverOpen();
        connection()->deliverText(R"({"type":"session.created"})");
    }

    // The newest connection. After a reconnect or a second start this is another object, so a test
    // that still needs the old one has to keep its own pointer.
    std::shared_ptr<testing::FakeWebSocketConnection> connection() { return sockets.lastConnection(); }

    // One sender period: pending audio leaves, and what the audio queue
    // posted reaches the listener.
    void tick() {
        main.advance(seconds(Engine::kProcessingInterval));
        main.runPending();
    }

    void feed(const std::shared_ptr<const AudioPCMBuffer>& b) { engine->processAudioBuffer(b); }

    // Parses each sent text in order. A message that isn't valid JSON makes parse throw and so
    // fails the test.
    static std::vector<json> messages(const testing::FakeWebSocketConnection& c) {
        std::vector<json> out;
        for (const std::string& t : c.sentTexts()) out.push_back(json::parse(t));
        return out;
    }
    std::vector<std::string> sentTypes() {
        std::vector<std::string> types;
        for (const json& m : messages(*connection())) types.push_back(m.at("type").get<std::string>());
        return types;
    }
    // Looks at the newest connection alone, so the count starts again from zero with each run and
    // each reconnect.
    int count(const std::string& type) {
        int n = 0;
        for (const std::string& t : sentTypes()) n += t == type;
        return n;
    }

    // Deltas with the same item id are pieces of one transcript, and the engine joins them as they
    // come.
    void deliverDelta(const std::string& item, const std::string& delta) {
        connection()->deliverText(json{
            {"type", "conversation.item.input_audio_transcription.delta"},
            {"item_id", item},
            {"delta", delta}}.dump());
    }
    // The full transcript of an item, which replaces the text its deltas had built up.
    void deliverCompleted(const std::string& item, const std::string& transcript) {
        connection()->deliverText(json{
            {"type", "conversation.item.input_audio_transcription.completed"},
            {"item_id", item},
            {"transcript",
             transcript}}.dump());
    }
    void deliverError(const json& error) {
        connection()->deliverText(json{{"type", "error"}, {"error", error}}.dump());
    }

    // The tests' clock: sender ticks, reconnect delays and listener calls wait here until a test
    // advances or runs the queue.
    testing::ManualMainQueue main;
    testing::CapturingLog log;
    MemoryUserDefaults defaults;
    testing::InMemoryCredentialStore store;
    testing::FakeWebSocketClient sockets;
    testing::FakeSampleRateConverterFactory converters;
    ProfileHolder profile;
    // Built on the services above. The fixture's destructor resets it by hand, since the lists
    // below are destroyed before this pointer and the listeners write to them.
    std::unique_ptr<Engine> engine;
    std::vector<Delivered> delivered;
    std::vector<std::string> failures;
};

// MARK: - The key

TEST_F(OpenAILiveTranscribeEngineTest, TypedKeyIsStoredTrimmedAndBlankKeyClearsTheEntry) {
    // Surrounding spaces, tabs and line ends are cut off, as a pasted key may carry them. A key of
    // blanks alone comes out empty, and that removes the stored entry instead of writing an empty
    // one.
    engine->setAPIKey(std::string(" \t") + kKey + "\r\n");
    EXPECT_EQ(engine->apiKey(), kKey);
    EXPECT_EQ(store.entry(kEntry), kKey);
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: API key configured"));

    engine->setAPIKey(" \n ");
    EXPECT_EQ(engine->apiKey(), "");
    EXPECT_FALSE(store.entry(kEntry));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: API key cleared"));
    // A typed key goes to the credential store and doesn't pass through the plain setting.
    EXPECT_FALSE(defaults.contains(kSetting));
}

TEST_F(OpenAILiveTranscribeEngineTest, KeyUnderThePlainSettingMovesIntoTheStoreOnce) {
    defaults.setString(kSetting, kKey);
    engine->loadAPIKey();
    EXPECT_EQ(engine->apiKey(), kKey);
    EXPECT_EQ(store.entry(kEntry), kKey);
    EXPECT_FALSE(defaults.contains(kSetting));

    makeEngine();  // a later launch
    engine->loadAPIKey();
    EXPECT_EQ(engine->apiKey(), kKey);
    // The one write is the move itself. The second launch finds the key in the store and doesn't
    // write it again.
    EXPECT_EQ(store.writeCount(), 1);
}

TEST_F(OpenAILiveTranscribeEngineTest, KeyInTheStoreWinsAndTheOldSettingGoes) {
    store.write(kEntry, kKey);
    defaults.setString(kSetting, kOtherKey);
    engine->loadAPIKey();
    EXPECT_EQ(engine->apiKey(), kKey);
    EXPECT_FALSE(defaults.contains(kSetting));
}

TEST_F(OpenAILiveTranscribeEngineTest, FailedStoreWriteKeepsThePlainSettingAndTellsTheLearner) {
    // The move writes to the store first and removes the plain setting only once that worked. With
    // the write failing, the setting has to stay.
    defaults.setString(kSetting, kKey);
    store.setFailWrites(true);
    engine->loadAPIKey();

    EXPECT_EQ(defaults.stringValue(kSetting), kKey) << "the only copy of the key must survive";
    EXPECT_EQ(engine->apiKey(), kKey) << "the key still serves this run";
    ASSERT_TRUE(engine->credentialStoreProblem().get());
    EXPECT_EQ(*engine->credentialStoreProblem().get(),
              "La clé API n'a pas pu être enregistrée dans le trousseau de clés : The keyring is locked");
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Credential store error: The keyring is locked"));

    store.setFailWrites(false);  // the keyring is unlocked at the next launch
    makeEngine();
    engine->loadAPIKey();
    // The setting that survived the first launch is what makes this second try possible.
    EXPECT_EQ(store.entry(kEntry), kKey);
    EXPECT_FALSE(defaults.contains(kSetting));
    EXPECT_FALSE(engine->credentialStoreProblem().get());
}

TEST_F(OpenAILiveTranscribeEngineTest, UnreadableStoreLeavesThePlainSettingAlone) {
    defaults.setString(kSetting, kKey);
    store.setFailReads(true);
    engine->loadAPIKey();
    EXPECT_EQ(defaults.stringValue(kSetting), kKey);
    // A failed read doesn't tell whether the store holds a key, so it isn't taken for an empty
    // store: moving the plain key now could replace a newer one.
    EXPECT_EQ(store.writeCount(), 0);
    ASSERT_TRUE(engine->credentialStoreProblem().get());
    EXPECT_THAT(*engine->credentialStoreProblem().get(), HasSubstr("Le trousseau de clés n'a pas pu être lu"));
}

TEST_F(OpenAILiveTranscribeEngineTest, FailedStoreWriteOfATypedKeyIsReported) {
    // Three steps on one engine: a key that can't be saved, a key that can't be removed, then a
    // key that is saved. The problem shown follows the latest change, and the last step clears it.
    store.setFailWrites(true);
    engine->setAPIKey(kKey);
    EXPECT_EQ(engine->apiKey(), kKey);
    ASSERT_TRUE(engine->credentialStoreProblem().get());
    EXPECT_TRUE(engine->keyServesThisRunOnly()) << "the store has no copy of it";
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: API key kept for this run only"));
    EXPECT_FALSE(log.contains("OpenAILiveTranscribeEngine: API key configured")) << "not told as saved";
    store.setFailWrites(false);
    // The removal fails, yet no key is in use any more, so there is nothing that would serve this
    // run only.
    store.setFailRemoves(true);
    engine->setAPIKey("");
    ASSERT_TRUE(engine->credentialStoreProblem().get());
    EXPECT_THAT(*engine->credentialStoreProblem().get(), HasSubstr("n'a pas pu être supprimée"));
    EXPECT_FALSE(engine->keyServesThisRunOnly());
    store.setFailRemoves(false);
    engine->setAPIKey(kKey);
    EXPECT_FALSE(engine->credentialStoreProblem().get());
    EXPECT_FALSE(engine->keyServesThisRunOnly());
}

// With a callback the store is written on another thread. The outcome returns through the main
// queue, so the callback can't run before the test runs that queue.
TEST_F(OpenAILiveTranscribeEngineTest, AKeyWrittenOnTheKeyQueueEndsOnTheMainQueueWithItsProblemSet) {
    store.setFailWrites(true);
    bool done = false;
    engine->setAPIKey(kKey, [&] {
        done = true;
        EXPECT_TRUE(engine->credentialStoreProblem().get()) << "the problem is in place first";
    });
    EXPECT_FALSE(done);
    // Real time, because the manual clock doesn't drive the key thread. The limit turns a lost
    // callback into a failure instead of a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done && std::chrono::steady_clock::now() < deadline) {
        main.runPending();
        std::this_thread::yield();
    }
    ASSERT_TRUE(done);
    ASSERT_EQ(store.changeThreads().size(), 1u);
    // A keyring may block while it waits to be unlocked, so the write has to stay off the calling
    // thread.
    EXPECT_NE(store.changeThreads()[0], std::this_thread::get_id());

    // An engine that goes first still writes the key, and tells nobody.
    store.setFailWrites(false);
    bool late = false;
    engine->setAPIKey("sk-test-FAKE-KEY-3333", [&] { late = true; });
    // The store is read straight after this, so destroying the engine has to let the queued write
    // finish, while the callback is dropped.
    engine.reset();
    main.runPending();
    EXPECT_FALSE(late);
    // The entry name is spelled out here, so a changed constant fails the check: keys already
    // saved under the old name would no longer be found.
    EXPECT_EQ(store.entry("openai-api-key"), "sk-test-FAKE-KEY-3333");
}

TEST_F(OpenAILiveTranscribeEngineTest, KeyQuotedInAServiceErrorIsNotLogged) {
    startRunning();
    deliverError({{"message", std::string("Incorrect API key provided: ") + kKey + "."}, {"code", "invalid_api_key"}});
    // A masked key counts as a key too. Both messages must come out as the same line, with the
    // full stop after the key kept, which is why two matching lines are expected below.
    deliverError({{"message", "Incorrect API key provided: sk-test-****0000."}, {"code", "invalid_api_key"}});
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: API error: Incorrect API key provided: [redacted]."));
    EXPECT_EQ(
        log.linesStartingWith("OpenAILiveTranscribeEngine: API error: Incorrect API key provided: [redacted].").size(),
        2u);
}

// MARK: - Loading and starting

TEST_F(OpenAILiveTranscribeEngineTest, LoadingWithoutAKeyFailsAndStartThenNeedsALoad) {
    try {
        engine->loadModel();
        FAIL() << "loadModel succeeded without a key";
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error, ASREngineError::recognitionNotAvailable("Clé API OpenAI non configurée"));
        EXPECT_EQ(error.description(), "Speech recognition not available: Clé API OpenAI non configurée");
    }
    EXPECT_FALSE(engine->isLoaded());
    // The inner catch checks which error it is and throws it on, so that EXPECT_THROW still sees
    // it.
    EXPECT_THROW(
        {
            try {
                engine->startRecognition(Language::french);
            } catch (const ASREngineError& e) {
                EXPECT_EQ(e, ASREngineError::engineNotLoaded());
                throw;
            }
        },
        ASREngineError);
    EXPECT_EQ(sockets.connectionCount(), 0u);
}

TEST_F(OpenAILiveTranscribeEngineTest, ClearedKeyAfterLoadingFailsTheStartWithTheKeyError) {
    engine->setAPIKey(kKey);
    engine->loadModel();
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Ready (cloud-based, no model download needed)"));
    // The load stays valid, so the start gets past the check for a loaded engine and fails on its
    // own check of the key. The error is therefore the key error and not engineNotLoaded.
    engine->setAPIKey("");
    try {
        engine->startRecognition(Language::french);
        FAIL();
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error, ASREngineError::recognitionNotAvailable("Clé API OpenAI non configurée"));
    }
}

TEST_F(OpenAILiveTranscribeEngineTest, SecondStartLeavesTheRunAlone) {
    startRunning();
    // A start during a run returns without throwing. The new language is ignored and no second
    // connection is opened.
    engine->startRecognition(Language::german);
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Already recognizing"));
    EXPECT_EQ(sockets.connectionCount(), 1u);
    EXPECT_TRUE(engine->isRecognizing());
}

TEST_F(OpenAILiveTranscribeEngineTest, ServiceAddressMustBeSecureOrLoopback) {
    // An encrypted address may name any host, a plain one only this machine. The host is compared
    // as a whole, so 127.0.0.1.example.org doesn't pass for loopback. User data, an empty host, a
    // port that isn't a number and a space are refused even with wss.
    const std::pair<std::string, bool> cases[] = {
        {std::string(Engine::kDefaultBaseURL), true},
        {"wss://realtime.example.org/v1/realtime?intent=transcription", true},
        {"wss://realtime.example.org:8443/v1/realtime", true},
        {"ws://127.0.0.1:45123/v1/realtime?intent=transcription", true},
        {"ws://[::1]:9/v1/realtime", true},
        {"ws://localhost/v1/realtime", true},
        {"ws://realtime.example.org/v1/realtime", false},
        {"ws://127.0.0.1.example.org/v1/realtime", false},
        {"http://127.0.0.1/v1/realtime", false},
        {"https://api.example.org/v1/realtime", false},
        {"wss://user:pw@api.example.org/v1/realtime", false},
        {"wss:///v1/realtime", false},
        {"wss://api.example.org:port/", false},
        {"wss://api.example.org/v1 realtime", false},
        {"not an address", false},
        {"", false},
    };
    for (const auto& [url, accepted] : cases) EXPECT_EQ(Engine::isAcceptedServiceAddress(url), accepted) << url;

    engine->setAPIKey(kKey);
    engine->loadModel();
    // Setting a bad address is accepted without complaint; the check comes with the start, before
    // a socket is made.
    engine->setBaseURL("ws://realtime.example.org/v1/realtime");
    try {
        engine->startRecognition(Language::french);
        FAIL();
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error, ASREngineError::recognitionNotAvailable("Invalid URL"));
    }
    EXPECT_FALSE(engine->isRecognizing());
    EXPECT_EQ(sockets.connectionCount(), 0u);
}

// MARK: - Connection and configuration

TEST_F(OpenAILiveTranscribeEngineTest, OpensWithTheBearerKeyAndSendsTheCurrentSchemaFirst) {
    // Set before the start, since the first message already carries the delay.
    setDelay(OpenAILiveDelay::high);
    startRunning(Language::french);

    const WebSocketRequest& request = connection()->request();
    EXPECT_EQ(request.url, Engine::kDefaultBaseURL);
    ASSERT_EQ(request.headers.size(), 1u);
    EXPECT_EQ(request.headers[0].first, "Authorization");
    EXPECT_EQ(request.headers[0].second, std::string("Bearer ") + kKey);
    EXPECT_EQ(request.openTimeout, seconds(60));

    const auto sent = messages(*connection());
    ASSERT_FALSE(sent.empty());
    // PROMPT holds the place of the style prompt, which is filled in below from the engine's
    // constant.
    const json expected = json::parse(R"({
      "type": "session.update",
      "session": {
        "type": "transcription",
        "audio": {"input": {
          "format": {"type": "audio/pcm", "rate": 24000},
          "transcription": {"model": "gpt-live-transcribe", "prompt": "PROMPT", "languages": ["fr"], "delay": "high"},
          "noise_reduction": {"type": "far_field"},
          "turn_detection": null}}}})");
    json withPrompt = expected;
    withPrompt["session"]["audio"]["input"]["transcription"]["prompt"] = std::string(Engine::kStylePrompt);
    EXPECT_EQ(sent[0], withPrompt);
    // The JSON library treats 24000 and 24000.0 as equal, so the comparison above wouldn't notice
    // a rate sent as a floating-point number.
    EXPECT_TRUE(sent[0]["session"]["audio"]["input"]["format"]["rate"].is_number_integer());
    // Pins the length of the prompt, so that an accidental edit shows here; the comparison above
    // uses the same constant and would still pass.
    EXPECT_EQ(Engine::kStylePrompt.size(), 171u);
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Started streaming recognition for French (fr), delay=high"));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: WebSocket connected"));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Event: session.created"));
}

TEST_F(OpenAILiveTranscribeEngineTest, RejectedSchemaFallsBackToTheLegacyOneOncePerRun) {
    startRunning(Language::japanese);
    // Two rejections in one run, but one fallback: a second legacy message would only be refused
    // again. The second error is still read, it just has no further schema to try.
    deliverError({{"code", "unknown_parameter"}, {"message", "Unknown parameter: 'session.type'."}});
    deliverError({{"code", "unknown_parameter"}});

    auto sent = messages(*connection());
    ASSERT_EQ(sent.size(), 2u);
    // The older schema is flatter: it takes one language instead of a list and is sent without the
    // delay.
    const json legacy = {
        {"type", "transcription_session.update"},
        {"session",
         {{"input_audio_format", "pcm16"},
          {"input_audio_transcription",
           {{"model", "gpt-live-transcribe"}, {"language", "ja"}, {"prompt", std::string(Engine::kStylePrompt)}}},
          {"input_audio_noise_reduction", {{"type", "far_field"}}},
          {"turn_detection", nullptr}}}};
    EXPECT_EQ(sent[1], legacy);
    EXPECT_EQ(log.linesStartingWith("OpenAILiveTranscribeEngine: GA session schema rejected — retrying with legacy "
                                    "transcription_session.update")
                  .size(),
              1u);
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: API error: Unknown parameter: 'session.type'."));

    // The fallback isn't remembered across runs. The next one tries the current schema again and
    // may fall back once more; count sees the new connection alone, hence 1.
    engine->stopRecognition();
    engine->startRecognition(Language::japanese);
    EXPECT_EQ(messages(*connection())[0]["type"], "session.update");
    deliverError({{"code", "unknown_parameter"}});
    EXPECT_EQ(count("transcription_session.update"), 1);
}

TEST_F(OpenAILiveTranscribeEngineTest, OnlyErrorsAboutTheConfigurationTriggerTheFallback) {
    // The code is matched inside a longer string and by case, the parameter by its beginning, and
    // the message without regard to case. That is why audio.session fails while
    // session.audio.input.delay passes. Fields that aren't strings are passed over and don't
    // throw.
    const struct {
        json error;
        bool rejected;
    } cases[] = {
        {{{"code", "unknown_parameter"}}, true},
        {{{"code", "x_invalid_type_y"}}, true},
        {{{"code", "unknown_type"}}, true},
        {{{"param", "session.audio.input.delay"}}, true},
        {{{"message", "Invalid SESSION configuration"}}, true},
        {{{"code", "Unknown_Parameter"}}, false},  // the code tests are case-sensitive
        {{{"param", "audio.session"}}, false},
        {{{"code", "rate_limit_exceeded"}, {"param", "audio"}, {"message", "Too many requests"}}, false},
        {{{"code", 42}, {"message", 7}}, false},
    };
    for (const auto& c : cases) {
        // A new run for each row, because the fallback happens once per run and a used-up one
        // would hide the next.
        startRunning();
        deliverError(c.error);
        EXPECT_EQ(count("transcription_session.update"), c.rejected ? 1 : 0) << c.error.dump();
        engine->stopRecognition();
    }
}

TEST_F(OpenAILiveTranscribeEngineTest, ErrorWithoutDetailsIsLoggedAsUnknown) {
    startRunning();
    // The error object itself is absent. This must neither throw nor count as a rejected schema.
    connection()->deliverText(R"({"type":"error"})");
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: API error: unknown error"));
    EXPECT_EQ(count("transcription_session.update"), 0);
}

// MARK: - Events and transcripts

TEST_F(OpenAILiveTranscribeEngineTest, MalformedAndIncompleteEventsChangeNothing) {
    startRunning();
    // Taken after the start has written its own lines. The frames below must add none, so a broken
    // or unknown event is dropped without a trace.
    const std::size_t logged = log.lines().size();
    for (const char* frame : {
             "not json",
             "[1,2]",
             R"({"type": 3})",
             R"({"kind":"x"})",
             R"({"type":"conversation.item.input_audio_transcription.delta","delta":"orphan"})",
             R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a","delta":""})",
             R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"a"})",
             R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a","transcript":""})",
             R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"a"})",
             R"({"type":"response.done"})",
         })
        connection()->deliverText(frame);
    connection()->deliverBinary({0xC3, 0x28, 0x7B});  // not UTF-8
    tick();
    EXPECT_TRUE(delivered.empty());
    EXPECT_EQ(log.lines().size(), logged);
}

TEST_F(OpenAILiveTranscribeEngineTest, DeltasAndCompletedTranscriptsBuildOneGrowingText) {
    // The partial is the completed text plus the item that spoke last. "Bon" and "jour " join and
    // are trimmed to "Bonjour"; a delta for b then shows "autre" alone, as a isn't completed yet.
    // When a completes, its transcript takes over, the text of b is gone and the double space
    // shrinks to one.
    startRunning();
    deliverDelta("a", "Bon");
    deliverDelta("a", "jour ");
    const std::string binary =
        R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"b","delta":"autre"})";
    // A binary frame holding UTF-8 JSON is read like a text frame.
    connection()->deliverBinary(std::vector<std::uint8_t>(binary.begin(), binary.end()));
    deliverCompleted("a", "Bonjour à  tous");
    deliverDelta("c", " et");
    // A completed transcript counts even without an item id, whereas a delta without one is
    // dropped. It also replaces the open "et" of c, so the word doesn't appear twice.
    connection()->deliverText(
        R"({"type":"conversation.item.input_audio_transcription.completed","transcript":"et bienvenue"})");
    tick();
    EXPECT_THAT(delivered, ElementsAre(Delivered{"Bon", false}, Delivered{"Bonjour", false}, Delivered{"autre", false},
                                       Delivered{"Bonjour à tous", false}, Delivered{"Bonjour à tous et", false},
                                       Delivered{"Bonjour à tous et bienvenue", false}));
}

TEST_F(OpenAILiveTranscribeEngineTest, LongPauseHandsTheWordsOutAsFinalOnce) {
    startRunning();
    deliverCompleted("a", "une phrase");
    for (int i = 0; i < 29; ++i) feed(silence());  // 2.9 s
    tick();
    // 29 buffers are 46,400 samples, one buffer short of the limit, so the words are still a
    // partial.
    EXPECT_EQ(delivered.back(), (Delivered{"une phrase", false}));
    feed(silence());  // 3.0 s: 48,000 samples at 16 kHz
    tick();
    EXPECT_EQ(delivered.back(), (Delivered{"une phrase", true}));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: long pause — flushing final: une phrase"));
    // Silence that goes on must not hand out the same words again: the flush has emptied the
    // group.
    const std::size_t n = delivered.size();
    for (int i = 0; i < 40; ++i) feed(silence());
    tick();
    EXPECT_EQ(delivered.size(), n);

    // A transcript of spaces alone adds no word: the next pause has nothing.
    deliverCompleted("b", "   ");
    for (int i = 0; i < 31; ++i) feed(silence());
    tick();
    // The last delivery is the empty partial from the transcript itself. More than 3 s of silence
    // followed without a final, because there were no words to hand out.
    EXPECT_EQ(delivered.back(), (Delivered{"", false}));
}

TEST_F(OpenAILiveTranscribeEngineTest, FullGroupGoesOutAsAFinalLineBeforeNewWordsPushItOut) {
    startRunning();
    // A group holds at most 60 words. 40 + 30 would make 70, so the first 40 go out as final and
    // the 30 open the next group, instead of the first being cut in the middle.
    deliverCompleted("a", words(1, 40));
    deliverCompleted("b", words(41, 30));
    tick();
    EXPECT_THAT(delivered, ElementsAre(Delivered{words(1, 40), false}, Delivered{words(1, 40), true},
                                       Delivered{words(41, 30), false}));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: word limit — flushing final: " + words(1, 40)));

    delivered.clear();
    // Empties the group of 30 words, so the next transcript starts from nothing.
    engine->finalizeCurrentUtterance();
    main.runPending();
    // 130 words in one transcript are more than two groups: 60 and 60 go out as final at once, and
    // the last 10 stay as a partial.
    deliverCompleted("c", words(100, 130));
    tick();
    EXPECT_THAT(delivered, ElementsAre(Delivered{words(41, 30), true}, Delivered{words(100, 60), true},
                                       Delivered{words(160, 60), true}, Delivered{words(220, 10), false}));
}

TEST_F(OpenAILiveTranscribeEngineTest, StopHandsTheHeldWordsOutAsFinal) {
    startRunning();
    deliverCompleted("a", "derniers mots");
    // Left unfinished on purpose: a stop hands out completed words, and the open item isn't added
    // to them.
    deliverDelta("b", "inachev");
    engine->stopRecognition();
    main.runPending();
    EXPECT_EQ(delivered.back(), (Delivered{"derniers mots", true}));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Stopped streaming recognition"));
    EXPECT_EQ(connection()->cancelCode(), webSocketCloseCode::normalClosure);

    const std::size_t n = delivered.size();
    // A second stop finds no run and must not deliver the words again.
    engine->stopRecognition();  // nothing more
    main.advance(seconds(1));
    EXPECT_EQ(delivered.size(), n);

    engine->startRecognition(Language::french);  // a new run starts empty
    engine->stopRecognition();
    main.runPending();
    EXPECT_EQ(delivered.size(), n);
}

TEST_F(OpenAILiveTranscribeEngineTest, FinalizeCommitsOnlyAfterSpeechAndHandsOutTheWords) {
    engine->finalizeCurrentUtterance();
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Not recognizing, skipping finalize"));

    startRunning();
    deliverCompleted("a", "bonjour");
    // Silence alone gives the service nothing to transcribe, so finalize sends no commit. The
    // words already held go out as final all the same.
    feed(silence());
    engine->finalizeCurrentUtterance();
    main.runPending();
    EXPECT_EQ(count("input_audio_buffer.commit"), 0);
    EXPECT_EQ(delivered.back(), (Delivered{"bonjour", true}));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Finalized current utterance"));

    // No tick follows, so finalize has to send the waiting audio itself, and before the commit,
    // which covers only what the service has received. The two appends are the silent buffer from
    // above and this one.
    feed(speech());
    engine->finalizeCurrentUtterance();
    EXPECT_EQ(sentTypes().back(), "input_audio_buffer.commit");
    EXPECT_EQ(count("input_audio_buffer.append"), 2);
}

// MARK: - Audio and commits

// Runs of 100 ms buffers, speech or silence, and the number of audio
// messages sent before each commit.
struct CommitCase {
    // Becomes the last part of the GoogleTest name, so it must be unique and hold letters, digits
    // and underscores only.
    const char* name;
    std::vector<std::pair<int, bool>> runs;  // (buffers, speech)
    // Counted from the start of the run, not from the previous commit: {30, 60} means two commits,
    // 30 buffers apart.
    std::vector<int> commitsAfter;
};

class OpenAILiveCommitTest : public OpenAILiveTranscribeEngineTest, public ::testing::WithParamInterface<CommitCase> {
protected:
    // A tick after each buffer gives one audio message per 100 ms, so the number of messages
    // before a commit is also its time in tenths of a second.
    std::vector<int> run(const CommitCase& c) {
        startRunning();
        for (const auto& [n, isSpeech] : c.runs)
            for (int i = 0; i < n; ++i) {
                feed(isSpeech ? speech() : silence());
                tick();
            }
        std::vector<int> points;
        int appends = 0;
        // The messages are in sending order, so the running count of audio at each commit is its
        // position.
        for (const std::string& type : sentTypes()) {
            if (type == "input_audio_buffer.append") ++appends;
            if (type == "input_audio_buffer.commit") points.push_back(appends);
        }
        return points;
    }
};

TEST_P(OpenAILiveCommitTest, CommitsFollowTheClientSideRule) { EXPECT_EQ(run(GetParam()), GetParam().commitsAfter); }

// A commit needs speech since the last one, then either 300 ms of silence with at least 800 ms
// buffered, or 3 s buffered. 5 speech + 3 silent buffers reach both limits at 8; 2 speech buffers
// wait for 6 silent ones, also 8. After a commit at 8, 40 silent buffers exceed 3 s but hold no
// speech, so the commit comes with the next speech buffer: 8 + 40 + 1 = 49. In the last case
// speech breaks the silence at 200 ms, and the count starts over.
INSTANTIATE_TEST_SUITE_P(
    Commits, OpenAILiveCommitTest,
    ::testing::Values(CommitCase{"SilenceAloneNeverCommits", {{100, false}}, {}},
                      CommitCase{"ShortUtteranceAfterThreeHundredMsOfSilence", {{5, true}, {10, false}}, {8}},
                      CommitCase{"VeryShortUtteranceWaitsForEightHundredMsBuffered", {{2, true}, {10, false}}, {8}},
                      CommitCase{"ContinuousSpeechEveryThreeSeconds", {{70, true}}, {30, 60}},
                      CommitCase{"SilenceAfterACommitCountsTowardTheNextOne",
                                 {{5, true}, {3, false}, {40, false}, {1, true}},
                                 {8, 49}},
                      CommitCase{"SpeechResumingBeforeThreeHundredMsDoesNotCommit",
                                 {{5, true}, {2, false}, {1, true}, {2, false}},
                                 {}}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(OpenAILiveTranscribeEngineTest, AudioLeavesOnTheSenderTickAsBase64Pcm16) {
    startRunning();
    feed(buffer(100, 0.0f));
    feed(std::make_shared<AudioPCMBuffer>(AudioFormat{16000, 1}, 1600));  // no frames: dropped
    EXPECT_EQ(count("input_audio_buffer.append"), 0);
    tick();
    const auto sent = messages(*connection());
    // The session configuration and one audio message; the buffer without frames left nothing
    // behind.
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].size(), 2u);
    EXPECT_EQ(sent[1]["type"], "input_audio_buffer.append");
    // 100 ms at 24 kHz are 2400 samples of two bytes, so 4800 zero bytes, whatever the input rate
    // was.
    EXPECT_EQ(sent[1]["audio"], OpenAILiveAudioEncoder::base64(std::vector<std::uint8_t>(4800, 0)));

    engine->stopRecognition();
    // Audio that arrives after the stop is dropped and isn't kept for a later run.
    feed(speech());
    main.advance(seconds(1));
    EXPECT_EQ(count("input_audio_buffer.append"), 1);
}

TEST_F(OpenAILiveTranscribeEngineTest, SendAndConversionErrorsAreLoggedAndTheRunGoesOn) {
    startRunning();
    connection()->failSends("Socket is not connected");
    // The two faults hit different buffers: the first is lost in conversion and never sent, the
    // second is converted and fails in sending. The fake records that attempt, hence one append.
    converters.failNextConversions(1);
    feed(speech());
    feed(speech());
    tick();
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Resample error: unknown"));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Error sending audio: Socket is not connected"));
    EXPECT_EQ(count("input_audio_buffer.append"), 1);
    EXPECT_TRUE(engine->isRecognizing());
}

TEST_F(OpenAILiveTranscribeEngineTest, NewInputFormatMakesANewConverter) {
    startRunning();
    feed(speech());
    feed(speech());
    tick();
    EXPECT_EQ(converters.madeCount(), 1);
    feed(buffer(100, 0.1f, {48000, 2}));
    tick();
    EXPECT_EQ(converters.madeCount(), 2);
    // Stop and start drop the converter although the format stays the same, so no audio held
    // inside it can run over into the next run.
    engine->stopRecognition();
    engine->startRecognition(Language::french);
    main.runPending();
    feed(buffer(100, 0.1f, {48000, 2}));
    tick();
    EXPECT_EQ(converters.madeCount(), 3);
}

// MARK: - Lost connections

TEST_F(OpenAILiveTranscribeEngineTest, PeerCloseReconnectsAfterOneSecondWithANewConfiguration) {
    startRunning();
    deliverCompleted("a", "avant la coupure");
    tick();
    // Kept here because connection() returns the new one after the reconnect.
    const auto first = connection();
    // A single loss can be reported twice, as an error and as a close. Both are logged, but only
    // one reconnect may follow.
    first->deliverFailure("The remote host closed the connection");
    first->deliverClose(1011);
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: WebSocket closed with code: 1011"));
    EXPECT_TRUE(
        log.contains("OpenAILiveTranscribeEngine: WebSocket receive error: The remote host closed the connection"));

    main.advance(seconds(0.9));
    EXPECT_EQ(sockets.connectionCount(), 1u);
    main.advance(seconds(0.2));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Attempting to reconnect..."));
    ASSERT_EQ(sockets.connectionCount(), 2u) << "one loss, one reconnect";
    // The old socket is cancelled, so that nothing more comes in from it beside the new one.
    EXPECT_EQ(first->cancelCode(), webSocketCloseCode::abnormalClosure);
    // A new connection knows nothing of the old session, so the configuration has to be sent first
    // again.
    EXPECT_EQ(messages(*connection()).at(0)["type"], "session.update");
    EXPECT_TRUE(engine->isRecognizing());
    main.runPending();
    // The words held at the loss are handed out as final and don't wait for a transcript from the
    // new session.
    EXPECT_EQ(delivered.back(), (Delivered{"avant la coupure", true}));

    main.advance(seconds(60));
    EXPECT_EQ(sockets.connectionCount(), 2u);
}

TEST_F(OpenAILiveTranscribeEngineTest, StopWhileAReconnectIsScheduledCancelsIt) {
    startRunning();
    connection()->deliverClose(1006);
    engine->stopRecognition();
    main.advance(seconds(5));
    EXPECT_EQ(sockets.connectionCount(), 1u);
    EXPECT_FALSE(log.contains("OpenAILiveTranscribeEngine: Attempting to reconnect..."));

    // Nor does it touch a run started meanwhile.
    startRunning();
    connection()->deliverClose(1006);
    engine->stopRecognition();
    // Connections so far: one from the first run, one from the second and one from this start. A
    // fourth would mean that the reconnect planned by the second run had survived its stop.
    engine->startRecognition(Language::french);
    main.advance(seconds(5));
    EXPECT_EQ(sockets.connectionCount(), 3u);
}

TEST_F(OpenAILiveTranscribeEngineTest, ReconnectWithoutAKeyStopsAndTellsTheCoordinator) {
    startRunning();
    connection()->deliverClose(1001);
    // The key disappears while the reconnect is waiting. Another try couldn't succeed without it,
    // so the engine stops at once instead of backing off, and the failure listener hears of it.
    engine->setAPIKey("");
    main.advance(seconds(1));
    EXPECT_TRUE(
        log.contains("OpenAILiveTranscribeEngine: Reconnect failed: Speech recognition not available: Clé "
                     "API OpenAI non configurée"));
    EXPECT_FALSE(engine->isRecognizing());
    EXPECT_THAT(failures, ElementsAre("Speech recognition not available: Clé API OpenAI non configurée"));
}

TEST_F(OpenAILiveTranscribeEngineTest, RepeatedFailuresBackOffAndGiveUp) {
    startRunning();
    // The wait doubles with each loss in a row. Every step is checked just before and at its due
    // time, so a reconnect that comes early fails as well as a missing one.
    const double expectedDelays[] = {1, 2, 4, 8, 16};
    for (std::size_t attempt = 0; attempt < std::size(expectedDelays); ++attempt) {
        const std::size_t before = sockets.connectionCount();
        connection()->deliverFailure("Connection refused");
        main.advance(seconds(expectedDelays[attempt] - 0.1));
        EXPECT_EQ(sockets.connectionCount(), before) << "attempt " << attempt;
        main.advance(seconds(0.1));
        EXPECT_EQ(sockets.connectionCount(), before + 1) << "attempt " << attempt;
    }
    // The sixth loss: the first connection and five reconnects are used up. The 120 s that follow
    // are longer than a further doubling to 32 s, so a seventh connection would show.
    connection()->deliverFailure("Connection refused");
    main.advance(seconds(120));
    EXPECT_EQ(sockets.connectionCount(), 6u);
    EXPECT_FALSE(engine->isRecognizing());
    EXPECT_THAT(failures, ElementsAre("Speech recognition not available: Connexion au service de transcription "
                                      "OpenAI perdue"));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Connection lost 6 times in a row, giving up"));
    EXPECT_EQ(connection()->cancelCode(), webSocketCloseCode::normalClosure);
}

TEST_F(OpenAILiveTranscribeEngineTest, ASessionThatIsAcceptedAndDroppedAtOnceStillCountsTowardsGivingUp) {
    startRunning();
    const double expectedDelays[] = {1, 2, 4, 8, 16};
    for (std::size_t attempt = 0; attempt < std::size(expectedDelays); ++attempt) {
        const std::size_t before = sockets.connectionCount();
        // An accepted session alone doesn't reset the count. If it did, a service that accepts and
        // drops at once would be redialled every second without end.
        connection()->deliverText(R"({"type":"session.created"})");
        connection()->deliverText(R"({"type":"session.updated"})");
        connection()->deliverClose(1011);
        main.advance(seconds(expectedDelays[attempt] - 0.1));
        EXPECT_EQ(sockets.connectionCount(), before) << "attempt " << attempt;
        main.advance(seconds(0.1));
        EXPECT_EQ(sockets.connectionCount(), before + 1) << "attempt " << attempt;
    }
    connection()->deliverText(R"({"type":"session.updated"})");
    connection()->deliverClose(1011);
    main.advance(seconds(120));
    EXPECT_EQ(sockets.connectionCount(), 6u);
    EXPECT_FALSE(engine->isRecognizing());
    EXPECT_THAT(failures, ElementsAre("Speech recognition not available: Connexion au service de transcription "
                                      "OpenAI perdue"));
}

TEST_F(OpenAILiveTranscribeEngineTest, ASessionThatStayedOpenThirtySecondsStartsTheBackOffAgain) {
    startRunning();
    // Two quick losses first, with waits of 1 s and 2 s, so the count stands at two when the third
    // connection opens.
    connection()->deliverFailure("Connection refused");
    main.advance(seconds(1));
    connection()->deliverFailure("Connection refused");
    main.advance(seconds(2));
    ASSERT_EQ(sockets.connectionCount(), 3u);
    connection()->deliverText(R"({"type":"session.updated"})");
    main.advance(seconds(29.5));
    connection()->deliverClose(1011);  // not yet 30 s: the third loss in a row
    // The third loss in a row waits 4 s: nothing at 3.9 s, a connection at 4.0 s.
    main.advance(seconds(3.9));
    EXPECT_EQ(sockets.connectionCount(), 3u);
    main.advance(seconds(0.1));
    ASSERT_EQ(sockets.connectionCount(), 4u);

    connection()->deliverText(R"({"type":"session.updated"})");
    main.advance(seconds(30));
    connection()->deliverClose(1011);  // after 30 s open: counted from the start again
    // Without the reset this would be the fourth loss and wait 8 s; one second is enough because
    // the count began again.
    main.advance(seconds(1));
    EXPECT_EQ(sockets.connectionCount(), 5u);
    EXPECT_TRUE(failures.empty());
}

TEST_F(OpenAILiveTranscribeEngineTest, ACloseThatRefusesTheSessionEndsItAtOnceWithoutRedialling) {
    // A refusal would only be repeated, so the engine neither waits nor redials. The codes are
    // 1003, 1008 and the range 4000 to 4999, tested here at both ends and inside.
    for (const int code : {1008, 1003, 4000, 4001, 4999}) {
        SCOPED_TRACE(code);
        failures.clear();
        startRunning();
        const std::size_t before = sockets.connectionCount();
        connection()->deliverText(R"({"type":"session.created"})");
        connection()->deliverClose(code);
        // Just enough to run what was posted to the main queue, and far below the 1 s of the first
        // reconnect.
        main.advance(seconds(0.01));
        EXPECT_FALSE(engine->isRecognizing());
        EXPECT_THAT(failures, ElementsAre("Speech recognition not available: Le service de transcription OpenAI a "
                                          "refusé la session (code " +
                                          std::to_string(code) + ")"));
        main.advance(seconds(120));
        EXPECT_EQ(sockets.connectionCount(), before);
        EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: Session refused by the service (code " +
                                 std::to_string(code) + "), not reconnecting"));
    }
    // Codes that still lead to a reconnect, with 3999 and 5000 as the neighbours of the refusing
    // range.
    for (const int code : {1000, 1001, 1006, 1011, 3999, 5000}) {
        SCOPED_TRACE(code);
        EXPECT_FALSE(OpenAILiveTranscribeEngine::isRefusingCloseCode(code));
    }
}

TEST_F(OpenAILiveTranscribeEngineTest, DestroyedEngineLeavesNothingBehind) {
    startRunning();
    // Three things are pending when the engine goes: audio not yet sent, a word waiting on the
    // main queue and a planned reconnect. None of them may act afterwards. Unlike a stop,
    // destruction hands out no final text.
    feed(speech());
    deliverCompleted("a", "mot");
    connection()->deliverClose(1011);
    engine.reset();
    main.advance(seconds(10));
    EXPECT_EQ(sockets.connectionCount(), 1u);
    EXPECT_TRUE(delivered.empty());
}

}  // namespace
}  // namespace tessarine

// The remote engine end to end: the real Qt WebSocket client and the libsoxr
// converter against the fake realtime service on 127.0.0.1, and against a
// peer that floods it.

#include "speech/OpenAILiveTranscribeEngine.h"
#include "model/testing/InMemoryUserProfileHolder.h"

#include "platform/qtnet/QtWebSocketClient.h"
#include "platform/soxr/SoxrSampleRateConverter.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/InMemoryCredentialStore.h"
#include "platform/testing/ManualMainQueue.h"
#include "speech/remote/FakeRealtimeService.h"
#include "speech/remote/FloodingWebSocketServer.h"

#include <nlohmann/json.hpp>

#include <QCoreApplication>

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <soxr.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <thread>

namespace tessarine {
namespace {

using nlohmann::json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;
using Service = testsupport::FakeRealtimeService;
using Connections = std::vector<Service::Connection>;

constexpr const char* kKey = "sk-test-FAKE-KEY-2222";
constexpr std::uint32_t kFrames = 4096;  // one capture buffer

using ProfileHolder = tessarine::testing::InMemoryUserProfileHolder;

// A voiced-sounding signal (two partials) or silence, continuous in phase
// from one buffer to the next.
class SignalSource {
public:
    std::shared_ptr<AudioPCMBuffer> next(bool voiced) {
        auto b = std::make_shared<AudioPCMBuffer>(AudioFormat{16000, 1}, kFrames);
        b->setFrameLength(kFrames);
        for (float& s : b->samples()) {
            const double t = static_cast<double>(n_++) / 16000.0;
            s = voiced ? static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.2 * std::sin(2 * M_PI * 1870 * t))
                       : 0.0f;
            all_.push_back(s);
        }
        return b;
    }
    const std::vector<float>& all() const { return all_; }

private:
    std::int64_t n_ = 0;
    std::vector<float> all_;
};

// The whole input converted in one pass by libsoxr with its defaults (high
// quality, float samples, as the converter under test uses), as 16-bit
// samples.
std::vector<std::int16_t> soxrReference(const std::vector<float>& input) {
    soxr_error_t error = nullptr;
    soxr_t resampler = soxr_create(16000, 24000, 1, &error, nullptr, nullptr, nullptr);
    EXPECT_EQ(error, nullptr);
    std::vector<float> out(static_cast<std::size_t>(static_cast<double>(input.size()) * 1.5) + 4096);
    std::size_t used = 0, produced = 0, flushed = 0;
    error = soxr_process(resampler, input.data(), input.size(), &used, out.data(), out.size(), &produced);
    EXPECT_EQ(error, nullptr);
    EXPECT_EQ(used, input.size());
    error = soxr_process(resampler, nullptr, 0, nullptr, out.data() + produced, out.size() - produced, &flushed);
    EXPECT_EQ(error, nullptr);
    soxr_delete(resampler);
    std::vector<std::int16_t> pcm;
    for (std::size_t i = 0; i < produced + flushed; ++i)
        pcm.push_back(static_cast<std::int16_t>(std::clamp(out[i], -1.0f, 1.0f) * 32767.0f));
    return pcm;
}

class OpenAILiveTranscribeEngineOnService : public ::testing::Test {
protected:
    OpenAILiveTranscribeEngineOnService() {
        engine.setBaseURL(service.url());
        engine.setOnTranscription([this](const std::string& text, bool isFinal) {
            delivered.push_back((isFinal ? "final: " : "partial: ") + text);
        });
        engine.setAPIKey(kKey);
        engine.loadModel();
    }

    ~OpenAILiveTranscribeEngineOnService() override {
        engine.stopRecognition();
        EXPECT_THAT(service.problems(), ::testing::IsEmpty());
        for (const std::string& l : log.lines()) EXPECT_THAT(l, Not(HasSubstr(kKey)));
    }

    // Runs the main queue until `done` holds, for at most 60 s of real time:
    // what it waits for comes from the network thread.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            main.runPending();
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    // Moves the manual clock on in 50 ms steps until `done` holds (at most
    // 60 s of real time); the manual time it took, or none. The reconnect a
    // socket thread schedules may reach the main queue a little after its
    // log line, so a test moves time on until it has happened.
    std::optional<double> advanceUntil(const std::function<bool()>& done) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        double advanced = 0;
        while (std::chrono::steady_clock::now() < deadline) {
            main.runPending();
            if (done()) return advanced;
            main.advance(seconds(0.05));
            advanced += 0.05;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return std::nullopt;
    }

    std::size_t connections() const { return service.connectionCount(); }

    void start(Language language = Language::spanish) {
        engine.startRecognition(language);
        main.runPending();  // the sender starts
    }

    bool waitForTypes(std::size_t connection, const std::vector<std::string>& types) {
        return service.waitUntil([&](const Connections& cs) {
            if (cs.size() <= connection) return false;
            std::vector<std::string> seen = cs[connection].types;
            if (seen.size() > types.size()) seen.resize(types.size());
            return seen == types;
        });
    }

    int argc = 0;
    QCoreApplication app{argc, nullptr};
    Service service{kKey};
    QtWebSocketClient sockets;
    SoxrSampleRateConverterFactory converters;
    testing::ManualMainQueue main;
    testing::CapturingLog log;
    MemoryUserDefaults defaults;
    testing::InMemoryCredentialStore store;
    ProfileHolder profile;
    OpenAILiveTranscribeEngine engine{{log, main, defaults, store, sockets, converters, profile}};
    std::vector<std::string> delivered;
};

TEST_F(OpenAILiveTranscribeEngineOnService, StreamsConfigurationAudioAndCommitsTheServiceAccepts) {
    start(Language::spanish);
    ASSERT_TRUE(waitForTypes(0, {"session.update"}));
    const Service::Connection opened = service.connection(0);
    EXPECT_EQ(opened.headers.at("authorization"), std::string("Bearer ") + kKey);
    EXPECT_EQ(json::parse(opened.frames[0])["session"]["audio"]["input"]["transcription"]["languages"],
              json::array({"es"}));
    ASSERT_TRUE(pumpUntil([&] { return log.contains("OpenAILiveTranscribeEngine: Event: session.updated"); }));

    // 4 voiced buffers (1.02 s), 2 silent ones: the second silent one brings
    // 512 ms of silence and commits; then 12 voiced buffers commit at 3.07 s
    // buffered; silence alone afterwards commits nothing.
    SignalSource source;
    std::vector<bool> pattern;
    pattern.insert(pattern.end(), 4, true);
    pattern.insert(pattern.end(), 2, false);
    pattern.insert(pattern.end(), 12, true);
    pattern.insert(pattern.end(), 6, false);
    for (const bool voiced : pattern) {
        engine.processAudioBuffer(source.next(voiced));
        main.advance(seconds(OpenAILiveTranscribeEngine::kProcessingInterval));
    }
    ASSERT_TRUE(service.waitUntil([&](const Connections& cs) {
        return cs[0].appendCount == static_cast<int>(pattern.size());
    })) << "appends: "
        << service.connection(0).appendCount;
    const Service::Connection streamed = service.connection(0);
    EXPECT_THAT(streamed.commitsAfterAppends, ElementsAre(6, 18));

    // The audio is the stream converted whole, less the converter's delay
    // still inside it.
    const std::vector<std::int16_t> reference = soxrReference(source.all());
    ASSERT_LE(streamed.audio.size(), reference.size());
    EXPECT_GE(streamed.audio.size(), source.all().size() * 3 / 2 - 2400);
    std::size_t mismatches = 0;
    for (std::size_t i = 0; i < streamed.audio.size(); ++i)
        if (std::abs(streamed.audio[i] - reference[i]) > 1) ++mismatches;
    EXPECT_EQ(mismatches, 0u);
}

TEST_F(OpenAILiveTranscribeEngineOnService, ServiceTranscriptsBecomeTheGrowingText) {
    start();
    ASSERT_TRUE(waitForTypes(0, {"session.update"}));
    service.send(0,
                 {{"type", "conversation.item.input_audio_transcription.delta"}, {"item_id", "i1"}, {"delta", "Hola"}});
    service.send(0,
                 {{"type", "conversation.item.input_audio_transcription.delta"}, {"item_id", "i1"}, {"delta", " a"}});
    service.send(0, {{"type", "conversation.item.input_audio_transcription.completed"},
                     {"item_id", "i1"},
                     {"transcript", "Hola a todos"}});
    ASSERT_TRUE(pumpUntil([&] { return delivered.size() == 3; }));
    EXPECT_THAT(delivered, ElementsAre("partial: Hola", "partial: Hola a", "partial: Hola a todos"));

    engine.stopRecognition();
    main.runPending();
    EXPECT_EQ(delivered.back(), "final: Hola a todos");
    ASSERT_TRUE(service.waitUntil([](const Connections& cs) { return !cs[0].open; }));
    EXPECT_EQ(service.connection(0).clientCloseCode, 1000);
}

TEST_F(OpenAILiveTranscribeEngineOnService, RejectedSchemaIsFollowedByTheLegacyConfiguration) {
    service.setRejectCurrentSchema(true);
    start(Language::italian);
    ASSERT_TRUE(waitForTypes(0, {"session.update", "transcription_session.update"}));
    EXPECT_EQ(json::parse(service.connection(0).frames[1])["session"]["input_audio_transcription"]["language"], "it");
    ASSERT_TRUE(
        pumpUntil([&] { return log.contains("OpenAILiveTranscribeEngine: Event: transcription_session.updated"); }));
    EXPECT_TRUE(log.contains("OpenAILiveTranscribeEngine: API error: Unknown parameter: 'session.type'."));
}

TEST_F(OpenAILiveTranscribeEngineOnService, ClosedConnectionIsOpenedAgainWithANewConfiguration) {
    start();
    ASSERT_TRUE(waitForTypes(0, {"session.update"}));
    ASSERT_TRUE(pumpUntil([&] { return log.contains("OpenAILiveTranscribeEngine: Event: session.updated"); }));
    service.close(0, 1011);
    ASSERT_TRUE(
        pumpUntil([&] { return log.contains("OpenAILiveTranscribeEngine: WebSocket closed with code: 1011"); }));
    EXPECT_EQ(service.connectionCount(), 1u);

    const auto waited = advanceUntil([&] { return connections() == 2; });
    ASSERT_TRUE(waited);
    EXPECT_GE(*waited, 1.0 - 1e-9) << "the first reconnect waits one second";
    ASSERT_TRUE(waitForTypes(1, {"session.update"}));
    EXPECT_EQ(service.connection(1).headers.at("authorization"), std::string("Bearer ") + kKey);
    EXPECT_TRUE(engine.isRecognizing());

    // A dropped connection (no close frame) counts once, not twice.
    ASSERT_TRUE(pumpUntil(
        [&] { return log.linesStartingWith("OpenAILiveTranscribeEngine: Event: session.updated").size() == 2; }));
    service.close(1, 1006);
    ASSERT_TRUE(advanceUntil([&] { return connections() == 3; }));
    ASSERT_TRUE(waitForTypes(2, {"session.update"}));
    EXPECT_EQ(log.linesStartingWith("OpenAILiveTranscribeEngine: Attempting to reconnect...").size(), 2u);
    main.advance(seconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    main.advance(seconds(10));
    EXPECT_EQ(connections(), 3u);
}

TEST_F(OpenAILiveTranscribeEngineOnService, UnreachableServiceEndsTheRunAfterBoundedAttempts) {
    engine.setBaseURL("ws://127.0.0.1:1/v1/realtime?intent=transcription");  // nothing listens there
    std::vector<std::string> failures;
    engine.setOnStreamingFailure([&](const ASREngineError& e) { failures.push_back(e.description()); });
    start();
    // Each connection is refused; the engine tries again after growing
    // delays, a bounded number of times.
    const auto waited = advanceUntil([&] { return !failures.empty(); });
    ASSERT_TRUE(waited);
    EXPECT_GE(*waited, 1.0 + 2.0 + 4.0 + 8.0 + 16.0 - 1e-9);
    EXPECT_FALSE(engine.isRecognizing());
    EXPECT_EQ(log.linesStartingWith("OpenAILiveTranscribeEngine: Attempting to reconnect...").size(),
              static_cast<std::size_t>(OpenAILiveTranscribeEngine::kMaxReconnectAttempts));
    EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("WebSocket receive error: Connection refused")));
}

// The longest console line so far.
std::size_t longestLine(const testing::CapturingLog& log) {
    std::size_t longest = 0;
    for (const std::string& l : log.lines()) longest = std::max(longest, l.size());
    return longest;
}

// One completed event of 5 MB of words: its text is cut at the bound with
// one console line, a bounded number of lines go out, and the run goes on:
// the next transcript arrives, the stop answers at once and hands out the
// words held, as any stop does.
TEST_F(OpenAILiveTranscribeEngineOnService, AHugeCompletedEventIsCutAndTheRunGoesOn) {
    start();
    ASSERT_TRUE(waitForTypes(0, {"session.update"}));
    std::string huge;
    while (huge.size() < (5u << 20)) huge += "word ";
    service.send(
        0,
        {{"type", "conversation.item.input_audio_transcription.completed"}, {"item_id", "i1"}, {"transcript", huge}});
    service.send(0, {{"type", "conversation.item.input_audio_transcription.completed"},
                     {"item_id", "i2"},
                     {"transcript", "Hola a todos"}});
    ASSERT_TRUE(pumpUntil([&] { return !delivered.empty() && delivered.back().ends_with("Hola a todos"); }));
    EXPECT_EQ(log.linesStartingWith("OpenAILiveTranscribeEngine: Completed transcript of " +
                                    std::to_string(huge.size()) + " bytes cut to 4096")
                  .size(),
              1u);
    // 820 words of the cut text: 13 full lines of 60 out at once.
    EXPECT_EQ(std::count_if(delivered.begin(), delivered.end(),
                            [](const std::string& d) { return d.starts_with("final: "); }),
              13);
    EXPECT_LT(delivered.size(), 20u);
    EXPECT_TRUE(engine.isRecognizing());

    engine.stopRecognition();
    main.runPending();
    EXPECT_THAT(delivered.back(), ::testing::StartsWith("final: word"));
    // The cut fell inside a word: its first letter is the last word kept.
    EXPECT_THAT(delivered.back(), ::testing::EndsWith("word word w Hola a todos"));
    EXPECT_LT(longestLine(log), 8u * 1024);
}

constexpr const char* kFloodDeltaPrefix =
    R"({"type":"conversation.item.input_audio_transcription.delta","item_id":"i1","delta":")";
constexpr const char* kFloodCompleted =
    R"({"type":"conversation.item.input_audio_transcription.completed","item_id":"i2","transcript":"Hola a todos"})";

// One 100 MB delta, in one frame or as Qt's sender sends a long message, in
// frames of 512 KiB: the client refuses it long before its end (from the
// frame's header, or once its frames pass the bound) and its close frame
// says 1009, though with many frames it resets the connection right behind
// it with the flood still coming (its console line may then give 1002: Qt's
// client counts the frames still arriving after its own close as a protocol
// error). The engine connects again, and what the service says on the new
// connection reaches the listener; a stop answers at once and hands out the
// words of the run.
struct FloodFraming {
    const char* name;
    std::uint64_t frameBytes;  // 0: the whole message in one frame
    const char* consoleClose;  // the console's close line
};

class OpenAILiveTranscribeEngineFlooded : public OpenAILiveTranscribeEngineOnService,
                                          public ::testing::WithParamInterface<FloodFraming> {};

TEST_P(OpenAILiveTranscribeEngineFlooded, AHundredMegabyteDeltaIsRefusedAsTooBigAndTheRunGoesOn) {
    using Frame = testsupport::FloodingWebSocketServer::Frame;
    testsupport::FloodingWebSocketServer flood({
        {Frame{kFloodDeltaPrefix, 'a', 100'000'000, R"("})", GetParam().frameBytes}},
        {Frame{kFloodCompleted, ' ', 0, ""}},
    });
    engine.setBaseURL(flood.url());
    start();
    const std::string closed = GetParam().consoleClose;
    ASSERT_TRUE(pumpUntil([&] {
        const auto lines = log.lines();
        return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(closed); });
    })) << ::testing::PrintToString(log.lines());
    ASSERT_TRUE(pumpUntil([&] { return flood.clientCloseCode(0).has_value(); }));
    EXPECT_EQ(flood.clientCloseCode(0), 1009);
    ASSERT_TRUE(advanceUntil([&] { return flood.acceptedConnections() == 2; }));
    ASSERT_TRUE(pumpUntil([&] { return !delivered.empty(); }));
    EXPECT_THAT(delivered, ElementsAre("partial: Hola a todos"));
    EXPECT_TRUE(engine.isRecognizing());
    EXPECT_LT(flood.bytesWritten(), 50'000'000u) << "the client read the flood to its end";

    engine.stopRecognition();
    main.runPending();
    EXPECT_EQ(delivered.back(), "final: Hola a todos");
    EXPECT_LT(longestLine(log), 8u * 1024);
}

INSTANTIATE_TEST_SUITE_P(
    Framings, OpenAILiveTranscribeEngineFlooded,
    ::testing::Values(FloodFraming{"OneFrame", 0, "OpenAILiveTranscribeEngine: WebSocket closed with code: 1009"},
                      FloodFraming{"FramesOf512KiB", 512 * 1024,
                                   "OpenAILiveTranscribeEngine: WebSocket closed with code: "}),
    [](const ::testing::TestParamInfo<FloodFraming>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine

/*
 * Runs the capture engine against a PulseAudio daemon and checks what its tap delivers: the native
 * format, the size and sample times of the buffers, and how start, pause and stop shape the
 * stream. The fixture starts a daemon for each test and keeps its address in the options, which a
 * test may still change before it calls connect(). The tap callback writes into a TapLog while the
 * test thread waits on that log, stops the engine and then checks a copy of the entries. The last
 * test needs no daemon, since it wants the connection to fail.
 */
#include "platform/pulse/PulseAudioEngine.h"
#include "support/PulseAudioDaemon.h"
#include "support/PulseProtocolServer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace tessarine {
namespace {

using testsupport::PulseAudioDaemon;

struct Tap {
    std::int64_t sampleTime;
    std::uint32_t frames;
    AudioFormat format;
};

// Collects taps; waits are bounded.
class TapLog {
public:
    void add(const AudioPCMBuffer& buffer, AudioTimeStamp when) {
        std::lock_guard guard(mutex_);
        taps_.push_back({when.sampleTime, buffer.frameLength(), buffer.format()});
        changed_.notify_all();
    }
    // The predicate looks at the total, so taps logged before the call count too. Returns false if
    // the limit passes with fewer than count entries.
    bool waitFor(std::size_t count, std::chrono::milliseconds limit = std::chrono::seconds(60)) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, limit, [&] { return taps_.size() >= count; });
    }
    // Returns a copy made under the lock, so the caller can walk the entries without holding up
    // the callback.
    std::vector<Tap> taps() {
        std::lock_guard guard(mutex_);
        return taps_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<Tap> taps_;
};

class PulseAudioEngineTest : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip in SetUp leaves daemon null, and gtest then does not run the test body.
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        daemon = std::make_unique<PulseAudioDaemon>();
        daemon->loadTessarineDevices(48000, 2);
        options.connection.server = daemon->serverAddress();
        options.connection.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
    }

    std::unique_ptr<PulseAudioEngine> connect() {
        auto engine = PulseAudioEngine::connect(options);
        EXPECT_TRUE(engine);
        return engine;
    }

    std::unique_ptr<PulseAudioDaemon> daemon;
    PulseAudioEngineOptions options;
};

TEST_F(PulseAudioEngineTest, NativeFormatIsTheDefaultSourcesOwn) {
    auto engine = connect();
    EXPECT_EQ(engine->inputFormat(), (AudioFormat{48000.0, 2}));

    // A mono sink's monitor, remapped to a source of its own, becomes the default. The new
    // connect() must therefore report 44100 Hz and one channel, not the 48000 Hz stereo of the
    // first engine.
    daemon->loadModule("module-null-sink", "sink_name=mono rate=44100 channels=1");
    daemon->loadModule("module-remap-source", "source_name=mono_input master=mono.monitor rate=44100 channels=1");
    daemon->setDefaultSource("mono_input");
    EXPECT_EQ(connect()->inputFormat(), (AudioFormat{44100.0, 1}));
}

TEST_F(PulseAudioEngineTest, DeliversWholeTapsWithContiguousSampleTimes) {
    auto engine = connect();
    const auto format = *engine->inputFormat();
    TapLog log;
    engine->installTap(4096, format, [&](const AudioPCMBuffer& b, AudioTimeStamp t) { log.add(b, t); });
    engine->start();
    ASSERT_TRUE(log.waitFor(4));
    engine->stop();

    const auto taps = log.taps();
    // Sample times count frames from 0, so 4096-frame taps must start at 0, 4096, 8192, 12288 and
    // so on.
    std::int64_t expected = 0;
    for (const auto& tap : taps) {
        EXPECT_EQ(tap.sampleTime, expected);
        EXPECT_EQ(tap.frames, 4096u);
        EXPECT_EQ(tap.format, format);
        expected = tap.sampleTime + tap.frames;
    }
    // Nothing more once stop has returned, though the server goes on.
    EXPECT_FALSE(log.waitFor(taps.size() + 1, std::chrono::milliseconds(300)));
}

TEST_F(PulseAudioEngineTest, TapThreadThatFallsBehindSeesAJumpInSampleTime) {
    options.maxQueuedBuffers = 2;
    auto engine = connect();
    const auto format = *engine->inputFormat();
    TapLog log;
    bool first = true;
    engine->installTap(4096, format, [&](const AudioPCMBuffer& b, AudioTimeStamp t) {
        log.add(b, t);
        if (first) {
            // A consumer busy for a second: about eleven taps arrive meanwhile
            // and only the newest two are kept.
            first = false;
            // At 48000 Hz a tap of 4096 frames lasts about 85 ms, so the queue limit of 2 is
            // passed early in this sleep.
            std::this_thread::sleep_for(std::chrono::seconds(1));
        }
    });
    engine->start();
    ASSERT_TRUE(log.waitFor(4));
    engine->stop();

    const auto taps = log.taps();
    ASSERT_GE(taps.size(), 2u);
    EXPECT_EQ(taps[0].sampleTime, 0);
    EXPECT_GT(taps[1].sampleTime, taps[0].sampleTime + 4096) << "the dropped buffers show as a gap";
    // Further gaps are allowed but not required; what must hold is that no later tap overlaps or
    // repeats an earlier one.
    for (std::size_t i = 2; i < taps.size(); ++i) EXPECT_GE(taps[i].sampleTime, taps[i - 1].sampleTime + 4096);
}

TEST_F(PulseAudioEngineTest, PauseHoldsTheReadPosition) {
    auto engine = connect();
    const auto format = *engine->inputFormat();
    TapLog log;
    engine->installTap(4096, format, [&](const AudioPCMBuffer& b, AudioTimeStamp t) { log.add(b, t); });
    engine->start();
    ASSERT_TRUE(log.waitFor(2));
    engine->pause();
    const auto atPause = log.taps().size();
    engine->start();  // resumes
    // Three more than were logged at the pause, so the check below spans the pause as well as the
    // resumed stream.
    ASSERT_TRUE(log.waitFor(atPause + 3));
    engine->stop();

    const auto taps = log.taps();
    for (std::size_t i = 1; i < taps.size(); ++i)
        EXPECT_EQ(taps[i].sampleTime, taps[i - 1].sampleTime + taps[i - 1].frames) << "tap " << i;
}

TEST_F(PulseAudioEngineTest, StartWithoutATapFails) {
    auto engine = connect();
    EXPECT_THROW(engine->start(), AudioEngineError);
}

TEST(PulseAudioEngine, NoEngineWithoutAServer) {
    PulseAudioEngineOptions options;
    // The socket path does not exist, so connecting fails; both ways of making an engine report
    // that as null.
    options.connection.server = "unix:/nonexistent/tessarine/native";
    EXPECT_EQ(PulseAudioEngine::connect(options), nullptr);
    PulseAudioEngineFactory factory(options);
    EXPECT_EQ(factory.makeEngine(), nullptr);
}

}  // namespace
}  // namespace tessarine

// The server's devices coming and going, told from a connection of its own,
// on a private PulseAudio daemon and PipeWire: a module's devices, and the
// server back after a restart (the connection tried again until it answers).

#include "platform/pulse/PulseDeviceEvents.h"
#include "support/PulseProtocolServer.h"
#include "support/Waiting.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::PulseProtocolServer;

class PulseDeviceEventsTest : public ::testing::TestWithParam<PulseProtocolServer::Kind> {
protected:
    void SetUp() override {
        if (const auto missing = PulseProtocolServer::missingProgram(GetParam())) GTEST_SKIP() << *missing;
        server = PulseProtocolServer::start(GetParam());
        events = std::make_unique<PulseDeviceEvents>(server->serverAddress());
        events->watch([this](AudioDeviceEvents::Change change) {
            ++told;
            if (change == AudioDeviceEvents::Change::serverAnswered) ++answered;
        });
        // The first connection is told as well.
        ASSERT_TRUE(testsupport::waitUntil([&] { return answered > 0; }, 30s)) << server->log();
    }
    // Waits until one more change than `before` is told.
    bool toldAfter(int before) {
        return testsupport::waitUntil([&] { return told > before; }, 30s);
    }

    std::unique_ptr<PulseProtocolServer> server;
    std::atomic<int> told{0};
    // The changes told as the server answering anew.
    std::atomic<int> answered{0};
    std::unique_ptr<PulseDeviceEvents> events;
};

TEST_P(PulseDeviceEventsTest, TellsDevicesThatComeAndGoAndTheServerBackAfterARestart) {
    int before = told;
    const auto module = server->loadModule("module-null-sink", "sink_name=tessarine_audio");
    EXPECT_TRUE(toldAfter(before)) << "a sink added";

    before = told;
    server->unloadModule(module);
    EXPECT_TRUE(toldAfter(before)) << "a sink removed";
    EXPECT_EQ(answered, 1) << "devices that come and go are no new server";

    // Gone, then back: the connection is made again, and told as such.
    server->stop();
    server->restart();
    EXPECT_TRUE(testsupport::waitUntil([&] { return answered > 1; }, 30s)) << "the server back";
    before = told;
    server->loadModule("module-null-sink", "sink_name=speakers");
    EXPECT_TRUE(toldAfter(before)) << "a sink added after the restart";
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseDeviceEventsTest,
                         ::testing::Values(PulseProtocolServer::Kind::pulseAudio, PulseProtocolServer::Kind::pipeWire),
                         [](const auto& info) { return std::string(PulseProtocolServer::name(info.param)); });

}  // namespace
}  // namespace tessarine

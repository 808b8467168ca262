// The companion-player gate's checks on a manual main queue: the first at
// once, then every 2 s, onReady exactly once, and the status after the
// first press of the download button.

#include "model/PlayerRequiredViewModel.h"

#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <chrono>

namespace tessarine {
namespace {

using namespace std::chrono_literals;

struct Gate {
    testing::ManualMainQueue queue;
    int checks = 0;
    int readyCalls = 0;
    int pagesOpened = 0;
    bool installed = false;
    PlayerRequiredViewModel viewModel{{queue,
                                       [this] {
                                           ++checks;
                                           return installed;
                                       },
                                       [this] { ++pagesOpened; }, [this] { ++readyCalls; }}};
};

TEST(PlayerRequiredViewModel, ChecksAtOnceThenEveryTwoSecondsAndIsReadyOnce) {
    Gate gate;
    gate.viewModel.appear();
    EXPECT_EQ(gate.checks, 1);
    gate.queue.advance(1999ms);
    EXPECT_EQ(gate.checks, 1);
    gate.queue.advance(1ms);
    EXPECT_EQ(gate.checks, 2);
    gate.queue.advance(4s);
    EXPECT_EQ(gate.checks, 4);
    EXPECT_EQ(gate.readyCalls, 0);

    gate.installed = true;
    gate.queue.advance(2s);
    EXPECT_EQ(gate.readyCalls, 1);
    EXPECT_TRUE(gate.viewModel.state().isReady);
    gate.queue.advance(10s);
    gate.viewModel.appear();
    EXPECT_EQ(gate.checks, 5);
    EXPECT_EQ(gate.readyCalls, 1);
    EXPECT_EQ(gate.queue.pendingCount(), 0u);
}

TEST(PlayerRequiredViewModel, AlreadyInstalledIsReadyAtTheFirstCheck) {
    Gate gate;
    gate.installed = true;
    gate.viewModel.appear();
    EXPECT_EQ(gate.readyCalls, 1);
    EXPECT_EQ(gate.queue.pendingCount(), 0u);
}

TEST(PlayerRequiredViewModel, DisappearingEndsTheChecks) {
    Gate gate;
    gate.viewModel.appear();
    gate.viewModel.disappear();
    gate.installed = true;
    gate.queue.advance(10s);
    EXPECT_EQ(gate.checks, 1);
    EXPECT_EQ(gate.readyCalls, 0);
}

TEST(PlayerRequiredViewModel, FirstPressChangesTheStatusWhetherOrNotThePageOpens) {
    Gate gate;
    EXPECT_EQ(gate.viewModel.state().statusText, "En attente de Tessarine Player…");
    PlayerRequiredViewModel failing{
        {gate.queue, [] { return false; }, [] { throw std::runtime_error("no browser"); }, [] {}}};
    EXPECT_THROW(failing.openDownload(), std::runtime_error);
    EXPECT_TRUE(failing.state().didOpenDownload);
    EXPECT_EQ(failing.state().statusText, "Installe le Player : cette fenêtre se fermera toute seule.");

    gate.viewModel.openDownload();
    gate.viewModel.openDownload();
    EXPECT_EQ(gate.pagesOpened, 2);
    EXPECT_EQ(gate.viewModel.state().statusText, "Installe le Player : cette fenêtre se fermera toute seule.");
}

}  // namespace
}  // namespace tessarine

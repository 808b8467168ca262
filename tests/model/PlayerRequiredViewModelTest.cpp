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
    // How the last opening reports that the page did not open.
    std::function<void(const std::string&)> failed;
    PlayerRequiredViewModel viewModel{{queue,
                                       [this] {
                                           ++checks;
                                           return installed;
                                       },
                                       [this](std::function<void(const std::string&)> f) {
                                           ++pagesOpened;
                                           failed = std::move(f);
                                       },
                                       [this] { ++readyCalls; }}};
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
        {gate.queue, [] { return false; }, [](auto) { throw std::runtime_error("no browser"); }, [] {}}};
    EXPECT_THROW(failing.openDownload(), std::runtime_error);
    EXPECT_TRUE(failing.state().didOpenDownload);
    EXPECT_EQ(failing.state().statusText, "Installe le Player : cette fenêtre se fermera toute seule.");

    gate.viewModel.openDownload();
    gate.viewModel.openDownload();
    EXPECT_EQ(gate.pagesOpened, 2);
    EXPECT_EQ(gate.viewModel.state().statusText, "Installe le Player : cette fenêtre se fermera toute seule.");
}

// The status used to say the page had opened ("Installe le Player …") also
// when the desktop had no browser to open it with.
TEST(PlayerRequiredViewModel, APageThatDidNotOpenIsToldWithItsAddressUntilTheNextPress) {
    const std::string address = "https://example.org/player";
    const std::string installing = PlayerRequiredViewModel::kInstallStatus;
    const std::string notOpened = PlayerRequiredViewModel::kPageNotOpenedStatus;
    struct Case {
        const char* name;
        // Calls on the gate after the first press, then the state looked at.
        std::function<void(Gate&)> then;
        std::string statusText;
        std::string address;
    };
    const std::vector<Case> cases = {
        {"the page opened", [](Gate&) {}, installing, ""},
        {"the desktop could not open it", [&](Gate& g) { g.failed(address); }, notOpened, address},
        {"pressed again after a failure",
         [&](Gate& g) {
             g.failed(address);
             g.viewModel.openDownload();
         },
         installing, ""},
        {"the failure of an earlier press comes after it",
         [&](Gate& g) {
             auto first = g.failed;
             g.viewModel.openDownload();
             first(address);
         },
         notOpened, address},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        Gate gate;
        gate.viewModel.openDownload();
        c.then(gate);
        EXPECT_EQ(gate.viewModel.state().statusText, c.statusText);
        EXPECT_EQ(gate.viewModel.state().unopenedPageAddress, c.address);
    }
    // A report that comes once the gate is gone changes nothing.
    std::function<void(const std::string&)> late;
    {
        Gate gate;
        gate.viewModel.openDownload();
        late = gate.failed;
    }
    late(address);
}

}  // namespace
}  // namespace tessarine

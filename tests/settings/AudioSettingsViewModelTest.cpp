// The troubleshooting tab over the audio manager on an in-memory device
// graph: the status line and sections follow the manager, the routing switch
// with its busy flag, its errors and the output it picks, and a fresh
// diagnostic for every opening.

#include "settings/AudioSettingsViewModel.h"

#include "support/DiagnosticRig.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testsupport::DiagnosticRig;

// Member order matters: the rig and the counter come before the model, which is built from the
// manager and whose factory uses both. The factory captures this, so a tab must stay where it was
// created and not be copied or moved.
struct TroubleshootingTab {
    DiagnosticRig rig;
    int diagnosticsMade = 0;
    AudioSettingsViewModel model{rig.manager, [this] {
                                     ++diagnosticsMade;
                                     return rig.makeModel();
                                 }};
    // The body runs after the model member is built, so the model starts out without a driver in
    // every test. Passing false leaves it missing, which is one of the two ways to make switching
    // on fail.
    explicit TroubleshootingTab(bool withDriver = true) {
        if (withDriver) rig.installDriver();
        // The capture side answers the stop request at once.
        observer = rig.notifications.addObserver(
            TessarineAudioManager::kDeviceChangedNotification, [this](const Notification& n) {
                // The same notification also carries "start" once the switch is done. Only "stop"
                // is answered, so the capture is not reported as stopped again after a restart.
                if (n.objectString() == "stop")
                    rig.notifications.post(TessarineAudioManager::kCaptureStoppedNotification);
            });
    }
    // Stands last so that it is destroyed first, before the model and the rig whose notifications
    // it came from.
    NotificationCenter::Token observer;
};

TEST(AudioSettingsViewModel, StatusAndSectionsFollowTheManager) {
    TroubleshootingTab tab;
    const auto& off = tab.model.state();
    EXPECT_FALSE(off.isRoutingEnabled);
    EXPECT_EQ(off.statusSymbol, "exclamationmark.triangle.fill");
    EXPECT_EQ(off.statusTint, StatusTint::orange);
    EXPECT_EQ(off.statusTitle, "Tessarine n'entend pas le son de vos vidéos");
    EXPECT_EQ(off.statusSubtitle, "Activez l'écoute pour obtenir des sous-titres.");
    // The enable button and the advanced section are never shown together: off gives the button,
    // on gives the section, and going back off swaps them again.
    EXPECT_TRUE(off.showsEnableButton());
    EXPECT_FALSE(off.showsAdvancedSection());

    // Routing made elsewhere (the player's popover) shows once the manager republishes.
    tab.rig.manager.enableRouting(tab.rig.speakers, false);
    // The manager was called directly, so the tab learns of the change only when the queued work
    // has run. Reading its state before settle() could still show the old status.
    tab.rig.settle();
    const auto& on = tab.model.state();
    EXPECT_TRUE(on.isRoutingEnabled);
    EXPECT_EQ(on.statusSymbol, "checkmark.circle.fill");
    EXPECT_EQ(on.statusTint, StatusTint::green);
    EXPECT_EQ(on.statusTitle, "Tessarine entend le son de vos vidéos");
    EXPECT_EQ(on.statusSubtitle, "Netflix, YouTube, VLC… : tout ce que joue votre ordinateur.");
    EXPECT_FALSE(on.showsEnableButton());
    EXPECT_TRUE(on.showsAdvancedSection());

    tab.rig.manager.disableRouting();
    tab.rig.settle();
    EXPECT_FALSE(tab.model.state().showsAdvancedSection());
    EXPECT_TRUE(tab.model.state().showsEnableButton());
}

TEST(AudioSettingsViewModel, SwitchingOnStopsTheCaptureFirstAndIsBusyUntilDone) {
    TroubleshootingTab tab;
    std::vector<std::string> changes;
    // Keeps the order of the requests as well as their number. A notification without a string
    // would appear as an empty entry and fail the comparison below.
    auto watch = tab.rig.notifications.addObserver(
        TessarineAudioManager::kDeviceChangedNotification,
        [&](const Notification& n) { changes.push_back(n.objectString().value_or("")); });
    tab.model.toggleRouting();
    // Checked before settle(), while the switch is still under way. The flag has to go up inside
    // the call, or the second press below would be accepted.
    EXPECT_TRUE(tab.model.state().isToggling);
    tab.model.toggleRouting();  // ignored while busy
    tab.rig.settle();
    EXPECT_FALSE(tab.model.state().isToggling);
    EXPECT_TRUE(tab.model.state().isRoutingEnabled);
    EXPECT_FALSE(tab.model.state().errorMessage);
    // One stop and one start, in that order, so the press made while busy neither began a second
    // switch nor turned the routing back off.
    EXPECT_EQ(changes, (std::vector<std::string>{"stop", "start"}));
    // Through the manager's fallback: the speakers.
    ASSERT_TRUE(tab.rig.manager.multiOutputRealDevice());
    EXPECT_EQ(*tab.rig.manager.multiOutputRealDevice(), tab.rig.speakers);

    // The same call now switches off, as its direction comes from the current routing state. It is
    // accepted because settle() has let the busy flag drop.
    tab.model.toggleRouting();
    tab.rig.settle();
    EXPECT_FALSE(tab.model.state().isRoutingEnabled);
}

TEST(AudioSettingsViewModel, WithoutAnyOutputTheErrorShowsAndTheButtonIsBack) {
    TroubleshootingTab tab;
    // Both steps are needed to leave the manager's fallback with nothing: the speakers are taken
    // out of the device graph and the default output is cleared.
    tab.rig.system.removeDevice(tab.rig.speakers);
    tab.rig.system.setDefault(AudioScope::output, std::nullopt);
    tab.model.toggleRouting();
    // There is no settle() before this: with no output to use, the call fails before it returns,
    // with the flag down and the message already set.
    EXPECT_FALSE(tab.model.state().isToggling);
    EXPECT_EQ(tab.model.state().errorMessage, "Aucun périphérique de sortie audio trouvé");
    EXPECT_FALSE(tab.model.state().isRoutingEnabled);
    EXPECT_TRUE(tab.model.state().showsEnableButton());
}

TEST(AudioSettingsViewModel, AFailureThenASuccessClearsTheMessageAtTheSecondPress) {
    TroubleshootingTab tab;
    // A status other than kAudioStatusOK makes creating the multi-output device fail. The driver
    // and the speakers are present, so nothing else stands in the way.
    tab.rig.system.setCreateStatus(-3);
    tab.model.toggleRouting();
    tab.rig.settle();
    ASSERT_TRUE(tab.model.state().errorMessage);
    const std::string failure = *tab.model.state().errorMessage;
    EXPECT_FALSE(failure.empty());

    tab.rig.system.setCreateStatus(kAudioStatusOK);
    tab.model.toggleRouting();
    // Checked before the queued work runs: the press itself clears the old message, without
    // waiting to learn whether this attempt succeeds. The check after settle() then shows that no
    // new one came.
    EXPECT_FALSE(tab.model.state().errorMessage);
    tab.rig.settle();
    EXPECT_FALSE(tab.model.state().errorMessage);
    EXPECT_TRUE(tab.model.state().isRoutingEnabled);
}

// The error of a failed switch on stays while the routing stays off (the
// manager republishing meanwhile), and goes once the routing is on,
// switched elsewhere: the message never contradicts the status above it.
TEST(AudioSettingsViewModel, AnErrorGoesOnceWhatItComplainedOfNoLongerHolds) {
    struct Case {
        const char* failure;
        bool withDriver;
        int createStatus;
    };
    // Two separate causes: the driver is missing although creation would work, or the driver is
    // there and creation fails. The message has to behave alike for both.
    for (const Case& c : {Case{"no driver", false, kAudioStatusOK}, Case{"no multi-output", true, -3}}) {
        TroubleshootingTab tab(c.withDriver);
        tab.rig.system.setCreateStatus(c.createStatus);
        tab.model.toggleRouting();
        tab.rig.settle();
        ASSERT_TRUE(tab.model.state().errorMessage) << c.failure;
        ASSERT_FALSE(tab.model.state().isRoutingEnabled) << c.failure;
        // Called for its side effect, the manager publishing again, so the result is ignored. A
        // tab that dropped its message at any update would fail the check below.
        tab.rig.manager.currentRealOutput();
        tab.rig.settle();
        EXPECT_TRUE(tab.model.state().errorMessage) << c.failure << ": the cause still holds";

        // Each cause is removed before routing is enabled. The driver is installed only in the
        // case that lacks it, as the constructor has already done so in the other.
        if (!c.withDriver) tab.rig.installDriver();
        tab.rig.system.setCreateStatus(kAudioStatusOK);
        // Goes round the tab, so no press can clear the message. It must disappear because the tab
        // sees the routing come on.
        tab.rig.manager.enableRouting(tab.rig.speakers, false);
        tab.rig.settle();
        EXPECT_TRUE(tab.model.state().isRoutingEnabled) << c.failure;
        EXPECT_FALSE(tab.model.state().errorMessage)
            << c.failure << ": \"" << tab.model.state().statusTitle << "\" over \""
            << tab.model.state().errorMessage.value_or("") << "\"";
    }
}

TEST(AudioSettingsViewModel, AppearingRefreshesTheManagerAndDropsAnEarlierMessage) {
    TroubleshootingTab tab;
    // The speakers are already in the graph, but the manager lists no outputs until it is
    // refreshed, which appeared() asks for.
    EXPECT_TRUE(tab.rig.manager.availableOutputDevices().empty());
    tab.model.appeared();
    tab.rig.settle();
    EXPECT_FALSE(tab.rig.manager.availableOutputDevices().empty());

    tab.rig.system.setCreateStatus(-3);
    tab.model.toggleRouting();
    tab.rig.settle();
    ASSERT_TRUE(tab.model.state().errorMessage);
    tab.model.appeared();
    // No settle() here either: appeared() drops the message at once, even though the routing is
    // still off and creation would still fail.
    EXPECT_FALSE(tab.model.state().errorMessage);
}

TEST(AudioSettingsViewModel, EveryOpeningOfTheDiagnosticIsAFreshModel) {
    TroubleshootingTab tab;
    tab.model.openDiagnostic();
    // Asserted and not just expected, because the pointer is dereferenced below.
    ASSERT_TRUE(tab.model.diagnostic());
    EXPECT_TRUE(tab.model.state().showDiagnostic);
    tab.model.diagnostic()->runAll();
    tab.rig.settle();
    EXPECT_TRUE(tab.model.diagnostic()->state().hasRunOnce);
    tab.model.diagnosticDismissed();
    // Dismissing has to release the model as well as lower the flag, so that a finished run cannot
    // come back at the next opening.
    EXPECT_FALSE(tab.model.diagnostic());
    EXPECT_FALSE(tab.model.state().showDiagnostic);
    tab.model.openDiagnostic();
    ASSERT_TRUE(tab.model.diagnostic());
    // The first model had run, so false here shows that this is another one and not the old one
    // shown again.
    EXPECT_FALSE(tab.model.diagnostic()->state().hasRunOnce);
    // One factory call for each of the two openings, and none for building the tab or dismissing
    // the diagnostic.
    EXPECT_EQ(tab.diagnosticsMade, 2);
}

}  // namespace
}  // namespace tessarine

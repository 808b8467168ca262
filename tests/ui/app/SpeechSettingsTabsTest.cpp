// The speech settings tabs made on the composition root's services, and the
// floating player window grown for a third subtitle line.

#include "app/AppServices.h"
#include "app/PlayerWindowHeight.h"
#include "app/SpeechSettingsTabs.h"
#include "platform/testing/FakeWindowSystem.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/player/FloatingPlayerWindow.h"
#include "ui/settings/ASREngineSelectionView.h"
#include "ui/settings/DisplaySettingsView.h"

#include <QGuiApplication>
#include <QLabel>
#include <QScreen>

#include <gtest/gtest.h>

#include <memory>

namespace tessarine {
namespace {

// Checks the settings tabs and the player window's height rule against real widgets. The first
// test builds both tabs from one AppServices and takes them down before it. The second lets
// ensurePlayerWindowHeight find the open floating window itself, since the call passes only a
// height.
TEST(SpeechSettingsTabs, AreBuiltOnTheSharedServices) {
    uitest::application();
    testsupport::TempXdgHome home;
    // The bus address names a socket path inside the fresh temporary home, so the services can't
    // reach the desktop's own session bus.
    testsupport::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS",
                               std::string("unix:path=") + (home.root() / "no-bus").string()};
    {
        // The inner scope ends the services while the temporary home and the bus setting still
        // stand.
        AppServices services;
        EXPECT_NE(services.downloadableModel(ASRModel::kbWhisperMedium), nullptr);
        EXPECT_EQ(services.downloadableModel(ASRModel::parakeetV3), nullptr);
        EXPECT_EQ(services.downloadableModel(ASRModel::openAILiveTranscribe), nullptr);

        std::unique_ptr<QWidget> engines(makeEnginesTab(services));
        auto* enginesTab = dynamic_cast<ui::ASREngineSelectionView*>(engines.get());
        ASSERT_NE(enginesTab, nullptr);
        // Nothing here generates text with the GPU models: they are listed
        // with the reason, and offer nothing to install or use.
        EXPECT_FALSE(services.engineManager().canRun(ASRModel::qwen3ASR));
        EXPECT_EQ(enginesTab->actionView(ASRModel::qwen3ASR), nullptr);
        int reasons = 0;
        for (const auto* label : enginesTab->findChildren<QLabel*>())
            if (label->text() == QString::fromUtf8(ASREngineSelectionViewModel::kCannotRunText)) ++reasons;
        EXPECT_GT(reasons, 0);
        std::unique_ptr<QWidget> display(makeDisplayTab(services));
        EXPECT_NE(dynamic_cast<ui::DisplaySettingsView*>(display.get()), nullptr);
        // Both tabs go before the services they were made on; enginesTab dangles from here.
        engines.reset();
        display.reset();
        uitest::processEvents();
    }
    uitest::processEvents();
}

TEST(EnsurePlayerWindowHeight, GrowsTheFloatingWindowUpwardOnItsScreen) {
    uitest::application();
    EXPECT_NO_FATAL_FAILURE(ensurePlayerWindowHeight(320)) << "no floating window: nothing";

    testing::FakeWindowSystem windowSystem;
    auto window = std::make_unique<ui::FloatingPlayerWindow>(windowSystem);
    const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
    // The bottom edge starts 141 pixels above the screen's (-400 + 260 - 1), so growing to 320
    // with that edge fixed moves the top up 60, still on screen.
    const QRect start(visible.x() + 40, visible.bottom() - 400, 700, 260);
    window->setGeometry(start);
    window->show();
    uitest::processEvents();

    ensurePlayerWindowHeight(320);
    // Jumps to the animation's end, so the checks don't read a height partway.
    window->finishAnimation();
    uitest::processEvents();
    EXPECT_EQ(window->geometry().height(), 320);
    EXPECT_EQ(window->geometry().width(), start.width());
    EXPECT_EQ(window->geometry().bottom(), start.bottom());
    EXPECT_EQ(window->geometry().x(), start.x());

    // The height is a minimum: 300 is below the present 320, so nothing shrinks.
    ensurePlayerWindowHeight(300);
    EXPECT_FALSE(window->isAnimating()) << "high enough already";
    EXPECT_EQ(window->geometry().height(), 320);
}

}  // namespace
}  // namespace tessarine

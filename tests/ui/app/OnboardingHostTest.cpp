// The first-launch window over the composition root, on a private data
// folder with no session bus: its size and place, and a learner who goes
// through to the end (the profile records the completed onboarding, the
// window closes, the start-up goes on once).

#include "app/OnboardingHost.h"

#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/onboarding/DictionaryDownloadStepView.h"
#include "ui/foundation/Widgets.h"
#include "ui/onboarding/OnboardingView.h"

#include <QGuiApplication>
#include <QScreen>

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(OnboardingHost, FirstLaunchWindowLeadsToTheRestOfTheStartUp) {
    testsupport::TempXdgHome home;
    testsupport::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS",
                               std::string("unix:path=") + (home.root() / "no-bus").string()};
    testsupport::ScopedEnv pulse{"PULSE_SERVER", std::string("unix:") + (home.root() / "no-pulse").string()};
    uitest::application();
    AppServices services;
    OnboardingHost host(services);
    EXPECT_TRUE(host.needsOnboarding());

    int continued = 0;
    host.showFirstLaunchWindow([&] { ++continued; });
    QWidget* window = host.window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->size(), QSize(600, 650));
    EXPECT_EQ(window->windowTitle(), QStringLiteral("Tessarine"));
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        EXPECT_LE((window->frameGeometry().center() - screen->availableGeometry().center()).manhattanLength(), 4);
    }

    auto* view = uitest::findWidget<ui::OnboardingView>(window);
    ASSERT_NE(view, nullptr);
    for (int step = 0; step < 5; ++step) {
        uitest::processEvents();
        auto* dictionaries = dynamic_cast<ui::DictionaryDownloadStepView*>(view->stepView());
        if (dictionaries && !view->forwardButton()->isVisible()) dictionaries->skipButton()->click();
        ASSERT_TRUE(view->forwardButton()->isVisible()) << step;
        view->forwardButton()->click();
    }
    uitest::processEvents();
    EXPECT_EQ(continued, 1);
    EXPECT_EQ(host.window(), nullptr);
    EXPECT_FALSE(host.needsOnboarding());
    EXPECT_TRUE(services.vocabularyRepository().userProfile().hasCompletedOnboarding);
}

}  // namespace
}  // namespace tessarine

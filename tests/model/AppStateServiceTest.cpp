/*
 * Drives the status service through startup and shutdown and compares the whole published status
 * after the main steps. Setters change one part of the status, while the begin and end calls
 * replace several parts together, so the order of calls decides which icon, message and progress
 * survive. An observer records the statuses in between.
 */
#include "model/AppStateService.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessarine {
namespace {

TEST(AppStateServiceTest, StartsIdleWithTheGear) {
    AppStateService service;
    EXPECT_EQ(service.state(), AppStatus{});
    EXPECT_FALSE(service.state().isTransitioning);
    EXPECT_FALSE(service.state().statusMessage);
    EXPECT_FALSE(service.state().progress);
    EXPECT_EQ(service.state().statusIcon, "gear");
}

TEST(AppStateServiceTest, StartupStepsThenEndKeepTheIcon) {
    AppStateService service;
    std::vector<AppStatus> published;
    // The callback writes to published by reference, so the vector is declared first and outlives
    // the subscription.
    auto subscription = service.observe([&](const AppStatus& s) { published.push_back(s); });

    service.setStatusIcon("waveform");
    service.setProgress(0.5);
    service.beginStartup();
    // Starting up discards the earlier "waveform" icon and the 0.5 progress: the icon returns to
    // "gear" and progress is empty.
    EXPECT_EQ(service.state(), (AppStatus{"Démarrage en cours...", true, std::nullopt, "gear"}));

    service.setStatusMessage("Chargement du vocabulaire...");
    service.setStatusIcon("book");
    service.endTransition();
    EXPECT_EQ(service.state(), (AppStatus{std::nullopt, false, std::nullopt, "book"}));

    // Six calls gave six notifications, so subscribing did not itself deliver the current status.
    // Index 3 is the fourth call, setStatusMessage.
    ASSERT_EQ(published.size(), 6u);
    EXPECT_EQ(published[3].statusMessage, "Chargement du vocabulaire...");
    EXPECT_TRUE(published[3].isTransitioning);
}

TEST(AppStateServiceTest, IconStaysPowerAfterShutdown) {
    AppStateService service;
    service.beginStartup();
    service.endTransition();
    service.beginShutdown();
    EXPECT_EQ(service.state(), (AppStatus{"Fermeture en cours...", true, std::nullopt, "power"}));
    service.setStatusMessage("Au revoir sur Tessarine !");
    service.endTransition();
    EXPECT_EQ(service.state().statusIcon, "power");
    EXPECT_FALSE(service.state().isTransitioning);
    EXPECT_FALSE(service.state().statusMessage);
}

}  // namespace
}  // namespace tessarine

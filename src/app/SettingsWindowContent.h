#pragma once
// The settings window's content as the shell shows it: the six-tab view,
// always on the engines tab, with the languages and account tabs made from
// the shared services. The engines, display, statistics and troubleshooting
// tabs and the first-launch assistant are other views of the program; they
// come in `SettingsWindowParts` (a tab without one shows a placeholder; the
// statistics tab is the landed statistics view unless another is given).
//
// Main (GUI) thread only. The returned widget owns everything it made.

#include "app/AppServices.h"
#include "settings/AccountSettingsViewModel.h"
#include "ui/settings/AccountSettingsView.h"
#include "ui/settings/MainSettingsView.h"

#include <memory>

namespace tessarine {

// The companion link as the account tab reads it.
class PlayerLinkAccount final : public CompanionAccount {
public:
    explicit PlayerLinkAccount(PlayerLink& link) : link_(link) {}
    bool isInstalled() const override { return link_.isInstalled(); }
    bool isSignedIn() const override { return link_.isSignedIn(); }
    std::optional<std::string> accountEmail() const override { return link_.accountEmail(); }
    void openPlayer() override { link_.openPlayer(); }
    Subscription subscribe(std::function<void()> handler) override;

private:
    PlayerLink& link_;
};

// An update checker that is never ready (until the shell's updater is given).
class UnavailableUpdateChecker final : public UpdateChecker {
public:
    bool canCheckForUpdates() const override { return false; }
    void checkForUpdates() override {}
    Subscription subscribe(std::function<void()>) override { return Subscription(); }
};

struct SettingsWindowParts {
    ui::SettingsTabFactory engines;
    ui::SettingsTabFactory display;
    ui::SettingsTabFactory statistics;
    ui::SettingsTabFactory troubleshooting;
    // The first-launch assistant shown from the account tab.
    ui::AssistantFactory assistant;
    // The shell's update checker; none: the update button stays disabled.
    UpdateChecker* updater = nullptr;
    // The program's version and build.
    BuildVersion version;
};

QWidget* makeSettingsWindowContent(AppServices& services, SettingsWindowParts parts, QWidget* parent = nullptr);

}  // namespace tessarine

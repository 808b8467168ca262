/*
 * Gives each settings tab its raw text, symbol and title, and publishes the tab bar as one State.
 * Construction, a change of language and a selection of another tab each end in rebuild(), which
 * makes a whole new State from selected_ and generation_. After construction only select() changes
 * those two, so a change of language alters titles without counting as a new showing of the
 * content.
 */
#include "settings/MainSettingsViewModel.h"

namespace tessarine {

std::string_view rawValue(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::account: return "account";
        case SettingsTab::engines: return "engines";
        case SettingsTab::display: return "display";
        case SettingsTab::languages: return "languages";
        case SettingsTab::statistics: return "statistics";
        case SettingsTab::troubleshooting: break;
    }
    return "troubleshooting";
}

std::optional<SettingsTab> settingsTabFromRawValue(std::string_view text) {
    // Searching through rawValue() keeps both directions in step; the match is exact, so "Engines"
    // finds no tab.
    for (SettingsTab tab : kAllSettingsTabs)
        if (rawValue(tab) == text) return tab;
    return std::nullopt;
}

std::string_view systemImage(SettingsTab tab) {
    switch (tab) {
        case SettingsTab::account: return "person.circle.fill";
        case SettingsTab::engines: return "cpu.fill";
        case SettingsTab::display: return "textformat.size";
        case SettingsTab::languages: return "globe";
        case SettingsTab::statistics: return "chart.bar.fill";
        case SettingsTab::troubleshooting: break;
    }
    return "wrench.and.screwdriver.fill";
}

std::string title(SettingsTab tab, const LocalizationManager& localization) {
    switch (tab) {
        case SettingsTab::account: return "Compte";
        case SettingsTab::troubleshooting: return "Dépannage";
        case SettingsTab::engines: return localization.localizedString("settings.tab.engines");
        case SettingsTab::display: return localization.localizedString("settings.tab.display");
        case SettingsTab::languages: return localization.localizedString("settings.tab.languages");
        case SettingsTab::statistics: break;
    }
    return localization.localizedString("settings.tab.statistics");
}

MainSettingsViewModel::MainSettingsViewModel(LocalizationManager& localization, SettingsTab initialTab)
    : localization_(localization), selected_(initialTab) {
    rebuild();
    localizationSubscription_ = localization_.subscribe([this] { rebuild(); });
}

void MainSettingsViewModel::rebuild() {
    State s;
    s.selectedTab = selected_;
    s.contentGeneration = generation_;
    for (SettingsTab tab : kAllSettingsTabs)
        s.tabs.push_back(TabButton{tab, title(tab, localization_), std::string(systemImage(tab)), tab == selected_});
    state_.setIfChanged(s);
}

void MainSettingsViewModel::select(SettingsTab tab) {
    mainThread_.check();
    // Without this return, a click on the shown tab would raise the generation and reset that
    // content's view state.
    if (tab == selected_) return;
    selected_ = tab;
    // Raised before rebuild() so that the new tab and its generation go out in one State: from
    // engines at 0, display gives 1 and engines again 2.
    ++generation_;
    rebuild();
}

}  // namespace tessarine

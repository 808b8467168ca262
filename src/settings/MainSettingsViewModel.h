#pragma once
// The settings window's tab bar: six tabs in a fixed order, the selected one
// highlighted. Every opening starts on the engines tab; the last tab shown
// is not remembered. Four titles are looked up by key in the interface
// language's strings (the key itself when missing) and follow a change of
// language; "Compte" and "Dépannage" are fixed.
//
// Each selection of another tab counts as a new showing of its content
// (`contentGeneration`): the view builds that tab's content anew, so a tab's
// own view state starts again from its initial values.
//
// Main thread only.

#include "model/LocalizationManager.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

enum class SettingsTab { account, engines, display, languages, statistics, troubleshooting };

inline constexpr std::array kAllSettingsTabs{SettingsTab::account,    SettingsTab::engines,
                                             SettingsTab::display,    SettingsTab::languages,
                                             SettingsTab::statistics, SettingsTab::troubleshooting};

std::string_view rawValue(SettingsTab tab);
// None for a text that names no tab.
std::optional<SettingsTab> settingsTabFromRawValue(std::string_view rawValue);
// The symbol's name ("cpu.fill", …).
std::string_view systemImage(SettingsTab tab);
// The fixed title, or the interface language's text for the tab's key.
std::string title(SettingsTab tab, const LocalizationManager& localization);

class MainSettingsViewModel {
public:
    static constexpr int kWidth = 700;
    static constexpr int kHeight = 640;

    struct TabButton {
        SettingsTab tab = SettingsTab::engines;
        std::string title;
        std::string symbol;
        bool isSelected = false;
        bool operator==(const TabButton&) const = default;
    };

    struct State {
        SettingsTab selectedTab = SettingsTab::engines;
        std::vector<TabButton> tabs;
        int contentGeneration = 0;
        bool operator==(const State&) const = default;
    };

    explicit MainSettingsViewModel(LocalizationManager& localization, SettingsTab initialTab = SettingsTab::engines);

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    // A tab button: selects it; selecting the shown tab changes nothing.
    void select(SettingsTab tab);

private:
    void rebuild();

    LocalizationManager& localization_;
    SettingsTab selected_;
    int generation_ = 0;
    Observable<State> state_;
    Subscription localizationSubscription_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

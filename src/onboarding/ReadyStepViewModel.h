#pragma once
// The assistant's last step: congratulations, four tips (looked up by key)
// and the switch that says whether the audio setup window opens at the next
// launches. The switch shows the opposite of the stored
// "skipAudioSetupOnLaunch" (false when absent) and writes it at once.
//
// Main thread only.

#include "model/LocalizationManager.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "platform/UserDefaults.h"

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class ReadyStepViewModel {
public:
    static constexpr const char* skipAudioSetupOnLaunchKey = "skipAudioSetupOnLaunch";
    static constexpr std::string_view symbol = "checkmark.circle.fill";

    struct TipRow {
        std::string icon;
        std::string text;
        bool operator==(const TipRow&) const = default;
    };

    struct State {
        std::string title;
        std::string subtitle;
        std::vector<TipRow> tips;
        bool showsAudioSetup = true;  // the switch "Afficher la configuration audio"
        bool operator==(const State&) const = default;
    };

    ReadyStepViewModel(LocalizationManager& strings, UserDefaults& defaults);
    ReadyStepViewModel(const ReadyStepViewModel&) = delete;
    ReadyStepViewModel& operator=(const ReadyStepViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    // The switch moved: stores "skipAudioSetupOnLaunch" = !on.
    void setShowsAudioSetup(bool on);

private:
    void rebuild();

    LocalizationManager& strings_;
    UserDefaults& defaults_;
    Observable<State> state_;
    Subscription stringsSubscription_;
    Subscription settingSubscription_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

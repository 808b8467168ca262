/*
 * Builds the whole step state afresh from the string table and one stored flag, then hands it to
 * the observable, which compares it with the state it holds. Construction, a notice from either
 * source and a move of the switch all end in this same rebuild.
 */
#include "onboarding/ReadyStepViewModel.h"

#include <array>

namespace tessarine {

ReadyStepViewModel::ReadyStepViewModel(LocalizationManager& strings, UserDefaults& defaults)
    : strings_(strings), defaults_(defaults) {
    // Runs first so that the state is filled before either subscription can report.
    rebuild();
    stringsSubscription_ = strings_.subscribe([this] { rebuild(); });
    settingSubscription_ = defaults_.observe(skipAudioSetupOnLaunchKey, [this] { rebuild(); });
}

void ReadyStepViewModel::rebuild() {
    static constexpr std::array<std::string_view, 4> icons{"play.circle.fill", "hand.tap.fill", "star.fill",
                                                           "tortoise.fill"};
    State s;
    s.title = strings_.localizedString("onboarding.ready.title");
    s.subtitle = strings_.localizedString("onboarding.ready.subtitle");
    for (std::size_t i = 0; i < icons.size(); ++i)
        s.tips.push_back(
            {std::string(icons[i]), strings_.localizedString("onboarding.ready.tip" + std::to_string(i + 1))});
    s.showsAudioSetup = !defaults_.boolForKey(skipAudioSetupOnLaunchKey);
    state_.setIfChanged(s);
}

void ReadyStepViewModel::setShowsAudioSetup(bool on) {
    mainThread_.check();
    defaults_.setBool(skipAudioSetupOnLaunchKey, !on);
    // Brings the state up to date before returning, without relying on when the observer runs.
    rebuild();
}

}  // namespace tessarine

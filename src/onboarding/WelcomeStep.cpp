/*
 * Gathers the welcome texts in one pass into a plain value that keeps no link to the localization
 * manager. After a change of language, make must be called again to get the new texts.
 */
#include "onboarding/WelcomeStep.h"

#include <array>

namespace tessarine {

WelcomeStep WelcomeStep::make(const LocalizationManager& strings) {
    static constexpr std::array<std::string_view, 4> icons{"waveform", "brain", "character.book.closed",
                                                           "chart.line.uptrend.xyaxis"};
    WelcomeStep step;
    step.title = strings.localizedString("onboarding.welcome.title");
    step.subtitle = strings.localizedString("onboarding.welcome.subtitle");
    for (std::size_t i = 0; i < icons.size(); ++i) {
        // Keys count from 1, so icons[0] goes with feature1.title and feature1.description.
        const std::string prefix = "onboarding.welcome.feature" + std::to_string(i + 1);
        step.features.push_back({std::string(icons[i]), strings.localizedString(prefix + ".title"),
                                 strings.localizedString(prefix + ".description")});
    }
    return step;
}

}  // namespace tessarine

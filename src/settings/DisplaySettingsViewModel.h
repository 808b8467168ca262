#pragma once
// The settings window's display tab: the subtitle overlay's line length,
// number of lines, translation line and backdrop transparency (stored
// settings the overlay reads), the profile's display preferences (saved at
// once), and how fast subtitles come (the performance service's mode), with
// the technical figures of the mode in force.
//
// Main thread only.

#include "learner/VocabularyRepository.h"
#include "model/Language.h"
#include "model/PerformanceMode.h"
#include "model/PerformanceService.h"
#include "platform/Observable.h"
#include "platform/ThreadChecker.h"
#include "platform/UserDefaults.h"

#include <array>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

class DisplaySettingsViewModel {
public:
    static constexpr const char* kOpacityKey = "windowOpacity";
    static constexpr const char* kLineWidthKey = "cueLineWidth";
    static constexpr const char* kMaxLinesKey = "cueMaxLines";
    static constexpr const char* kShowTranslationKey = "showTranslation";
    static constexpr double kDefaultOpacity = 0.45;
    static constexpr const char* kDefaultLineWidth = "wide";
    static constexpr std::int64_t kDefaultMaxLines = 2;
    static constexpr double kOpacityStep = 0.05;

    struct Choice {
        std::string_view title;
        std::string_view value;
    };
    // "Longueur des lignes", in the line widths' declaration order.
    static constexpr std::array<Choice, 2> kLineWidths{{{"Courtes", "standard"}, {"Toute la largeur", "wide"}}};
    // "Vitesse des sous-titres", in the modes' declaration order.
    static std::string_view modeTitle(PerformanceMode mode);
    static std::string_view modeFooter(PerformanceMode mode);
    // The four lines of the technical details for the mode in force.
    static std::vector<std::string> technicalLines(PerformanceMode effectiveMode, bool isOnACPower);

    struct State {
        std::string lineWidth = kDefaultLineWidth;
        std::int64_t maxLines = kDefaultMaxLines;
        std::string translationLabel;  // "Afficher la traduction en anglais"
        bool showTranslation = true;   // the stored setting and the profile field
        bool translationOnlyOnPause = false;
        bool onPauseEnabled = true;
        std::string subtitlesFooter;
        bool showDifficultyColors = true;
        bool idiomHighlighting = true;
        double windowOpacity = kDefaultOpacity;
        PerformanceMode selectedMode = PerformanceMode::automatic;
        std::string modeFooter;
        bool showTechnicalDetails = false;
        std::vector<std::string> technicalLines;
    };

    using DisplayName = std::function<std::string(Language)>;

    DisplaySettingsViewModel(VocabularyRepository& repository, PerformanceService& performance, UserDefaults& defaults,
                             DisplayName displayName = {});
    DisplaySettingsViewModel(const DisplaySettingsViewModel&) = delete;
    DisplaySettingsViewModel& operator=(const DisplaySettingsViewModel&) = delete;

    const State& state() const {
        mainThread_.check();
        return state_.get();
    }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        mainThread_.check();
        return state_.subscribe(std::move(handler));
    }

    // The tab is shown again: the picker reads the service's choice.
    void appear();
    void setLineWidth(std::string_view value);
    void setMaxLines(std::int64_t lines);
    // Writes both the stored setting and the profile field.
    void setShowTranslation(bool on);
    void setTranslationOnlyOnPause(bool on);
    void setShowDifficultyColors(bool on);
    void setIdiomHighlighting(bool on);
    // Kept within 0 to 1, on the slider's steps of 0.05.
    void setWindowOpacity(double opacity);
    void choosePerformanceMode(PerformanceMode mode);
    void setShowTechnicalDetails(bool shown);

private:
    void rebuild();
    void changeProfile(const std::function<void(DisplayPreferences&)>& change);

    VocabularyRepository& repository_;
    PerformanceService& performance_;
    UserDefaults& defaults_;
    DisplayName displayName_;
    PerformanceMode selectedMode_;
    bool showTechnicalDetails_ = false;
    Observable<State> state_;
    std::vector<Subscription> subscriptions_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

#pragma once
// The learning-language popover: the chill mode (automatic detection of the
// spoken language), the current learner language with its level and the
// selected engine's verdict, the mastery slider, and one flag per language
// ("Mes langues" first, in the learner's order, then every other language
// in declaration order). Every choice goes through the vocabulary store and
// takes effect at once; a language change posts "ClearTranslations", which
// the live-subtitle coordinator observes. The popover never closes itself.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "learner/VocabularyRepository.h"
#include "model/ClearTranslationsNotification.h"
#include "model/ASRLanguageInfo.h"
#include "model/Language.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"
#include "platform/UserDefaults.h"
#include "speech/ASREngineManager.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

// A mastery value as shown: the integer part of value × 100 and "%"
// (0.849 gives "84%").
std::string masteryPercentText(double mastery);
// "A1" to "C2" by the CEFR bands.
std::string masteryCEFRLabel(double mastery);

class LanguagePopoverViewModel {
public:
    static constexpr const char* kChillModeKey = "chillModeEnabled";
    static constexpr const char* kClearTranslationsNotification = tessarine::kClearTranslationsNotification;
    // The level of a learner language the store has none for.
    static constexpr double kMissingLevel = 0.5;
    // The starting level of a language chosen among the others.
    static constexpr double kStartingLevel = 0.1;
    // The slider: 0.1 to 1.0 in steps of 0.05.
    static constexpr int kSliderFirstStep = 2;
    static constexpr int kSliderLastStep = 20;
    static double sliderValue(int step) { return step * 5 / 100.0; }
    // The nearest step of a level, kept on the slider.
    static int sliderStep(double mastery);

    struct Flag {
        Language language = Language::english;
        bool isSelected = false;
        bool showProficiency = false;
        std::optional<double> proficiency;
        std::optional<ASRLanguageInfo> werInfo;

        std::string flag;                        // the emoji
        std::string code;                        // "FR"
        std::optional<std::string> percentText;  // "50%", with showProficiency
        std::string tooltip;                     // display name [" · " summary]
    };

    struct State {
        bool chillModeEnabled = false;

        Language targetLanguage = Language::english;
        std::string targetFlag;
        std::string targetName;  // English name
        std::string levelText;   // "Niveau: 43% (B1)"
        double proficiencyLevel = 0.1;
        std::string percentText;  // "43%"
        std::string cefrBadge;    // "≈ B1"
        // The selected engine's verdict for the learner language; none in
        // chill mode and for the remote engine.
        std::optional<ASRLanguageInfo> targetVerdict;

        std::vector<Flag> learnerFlags;  // "Mes langues", empty hides the section
        std::vector<Flag> otherFlags;    // "Autres langues"
    };

    using DisplayName = std::function<std::string(Language)>;

    // `displayName` names a language in the interface's locale (tooltips);
    // the system locale's names by default.
    LanguagePopoverViewModel(VocabularyRepository& repository, ASREngineManager& engines, UserDefaults& defaults,
                             NotificationCenter& notifications, DisplayName displayName = {});
    LanguagePopoverViewModel(const LanguagePopoverViewModel&) = delete;
    LanguagePopoverViewModel& operator=(const LanguagePopoverViewModel&) = delete;

    const State& state() const { return state_.get(); }
    [[nodiscard]] Subscription observe(std::function<void(const State&)> handler) {
        return state_.subscribe(std::move(handler));
    }

    // The chill card: flips the setting; turning it on posts "ClearTranslations".
    void toggleChillMode();
    // A flag of "Mes langues" (also the current one): chill mode off, switch, post.
    void chooseLearnerLanguage(Language language);
    // A flag of "Autres langues": chill mode off, add at 10 %, switch, post.
    void chooseOtherLanguage(Language language);
    // The slider moved: the learner language's level.
    void setMastery(double mastery);

private:
    void rebuild();
    Flag makeFlag(Language language, bool learner, const UserProfile& profile, bool chill, ASRModel engine) const;

    VocabularyRepository& repository_;
    ASREngineManager& engines_;
    UserDefaults& defaults_;
    NotificationCenter& notifications_;
    DisplayName displayName_;
    Observable<State> state_;
    Subscription profileSubscription_;
    Subscription engineSubscription_;
    Subscription chillSubscription_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

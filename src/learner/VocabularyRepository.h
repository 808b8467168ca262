#pragma once
// The one store of the learner's data: the profile and the collected words.
// It reads the stored profile once, when it is made, and writes it only when
// asked (saveProfile), which every caller that changes the profile does; the
// proficiency re-estimate changes the profile in memory only.
//
// The profile is kept in the settings store under "tessarine_user_profile"
// as data holding its compact JSON text. A stored record that cannot be read
// is not lost: the first save that replaces it first copies it under
// "tessarine_user_profile.unreadable" (or the first free numbered variant,
// ".unreadable-2", ...).
//
// Main thread only.

#include "learner/ParetoProficiencyCalculator.h"
#include "learner/VocabularyItem.h"
#include "learner/WordTracker.h"
#include "model/Language.h"
#include "model/UserProfile.h"
#include "model/UserProfileHolder.h"
#include "platform/Log.h"
#include "platform/Observable.h"
#include "platform/UserDefaults.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class VocabularyRepository final : public UserProfileHolder {
public:
    static constexpr const char* kUserProfileKey = "tessarine_user_profile";
    static constexpr const char* kUnreadableProfileKey = "tessarine_user_profile.unreadable";
    static constexpr const char* kSelectedEngineKey = "selectedASREngine";

    // Starts from `defaultProfile`, reads the stored profile over it, takes
    // the engine setting "selectedASREngine" when it names a speech model,
    // and loads the frequency list of the profile's learner language.
    VocabularyRepository(UserDefaults& defaults, Log& log, ParetoProficiencyCalculator& proficiencyCalculator,
                         WordTracker& wordTracker, UserProfile defaultProfile = UserProfile::defaultProfile());
    ~VocabularyRepository() override;
    VocabularyRepository(const VocabularyRepository&) = delete;
    VocabularyRepository& operator=(const VocabularyRepository&) = delete;

    // UserProfileHolder
    const UserProfile& userProfile() const override { return userProfile_.get(); }
    void setUserProfile(UserProfile profile) override;
    bool saveProfile() override;

    const std::vector<VocabularyItem>& vocabularyItems() const { return vocabularyItems_.get(); }
    [[nodiscard]] Subscription subscribeToProfile(std::function<void(const UserProfile&)> handler);
    [[nodiscard]] Subscription subscribeToVocabulary(std::function<void(const std::vector<VocabularyItem>&)> handler);

    // Replaces the profile with the stored record when it can be read.
    // Called by the construction.
    void loadProfile();
    // Sets the learner language's proficiency (clamped to 0.1..1.0) and saves.
    void updateProficiency(double level);
    // Makes `language` the learner language, loads its frequency list,
    // re-estimates and saves.
    void switchTargetLanguage(Language language);
    // Moves the learner language's proficiency toward the frequency-list
    // estimate from the learner's words and encounters (when automatic
    // proficiency is on). Does not save.
    void recomputeParetoProficiency();
    // Adds a learner language (nothing when already listed) and saves.
    void addTargetLanguage(Language language, double proficiency);
    // Removes `language` from the learner languages, nothing else, and saves.
    void removeTargetLanguage(Language language);

private:
    void keepUnreadableRecord();

    UserDefaults& defaults_;
    Log& log_;
    ParetoProficiencyCalculator& proficiencyCalculator_;
    WordTracker& wordTracker_;

    Observable<std::vector<VocabularyItem>> vocabularyItems_;
    Observable<UserProfile> userProfile_;
    // The stored record that could not be read, until a save has copied it
    // aside.
    std::unique_ptr<nlohmann::json> unreadableRecord_;  // the stored record that could not be decoded
};

}  // namespace tessarine

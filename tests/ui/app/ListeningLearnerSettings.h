#pragma once
// The settings of a learner whom the program lets listen at once: the
// first-launch assistant done, the audio setup not shown again, the
// on-device transducer chosen, English learnt by a Spanish speaker (a pair
// the translation packages cover). For the program tests that listen to
// speech.

#include "app/AppDelegate.h"
#include "learner/VocabularyRepository.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"

#include <nlohmann/json.hpp>

#include <optional>
#include <string>

namespace tessarine::uitest {

// `proficiencyLevel` replaces the profile's default level when given.
inline std::string listeningLearnerSettings(std::optional<double> proficiencyLevel = std::nullopt) {
    UserProfile profile;
    profile.nativeLanguage = Language::spanish;
    profile.targetLanguage = Language::english;
    if (proficiencyLevel) profile.proficiencyLevel = *proficiencyLevel;
    const std::string text = profile.toJson().dump();
    return nlohmann::json{
        {AppDelegate::kHasCompletedOnboardingKey, true},
        {AppDelegate::kSkipAudioSetupOnLaunchKey, true},
        {"selectedASREngine", "parakeet-v3"},
        {VocabularyRepository::kUserProfileKey, UserDefaults::encodeData(Bytes(text.begin(), text.end()))}}
        .dump();
}

}  // namespace tessarine::uitest

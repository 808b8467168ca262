#pragma once
// A real vocabulary store on settings in memory, for a French learner
// (also learning German) whose native language is English; for the tests
// of the views over the learner's profile. Header only: the test
// executable links the learner library.

#include "learner/VocabularyRepository.h"
#include "platform/NotificationCenter.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <memory>

namespace tessarine {

class LearnerStoreFixture : public ::testing::Test {
protected:
    void SetUp() override {
        UserProfile profile = UserProfile::defaultProfile();
        profile.nativeLanguage = Language::english;
        profile.targetLanguage = Language::french;
        profile.proficiencyLevel = 0.43;
        profile.targetLanguages = {Language::french, Language::german};
        profile.languageProficiencies = {{"fr", 0.43}, {"de", 0.6}};
        profile.autoProficiencyEnabled = false;
        repository =
            std::make_unique<VocabularyRepository>(defaults, log, calculator, tracker, shared, bus, queue, profile);
        log.clear();
    }
    // The profile as the store would read it back at the next start.
    UserProfile storedProfile() {
        VocabularyRepository reread(defaults, log, calculator, tracker, shared, bus, queue,
                                    UserProfile::defaultProfile());
        reread.loadProfile();
        return reread.userProfile();
    }

    testsupport::TempDir dir;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    MemoryUserDefaults defaults;
    NotificationCenter notifications;
    ParetoProficiencyCalculator calculator{queue, log, dir / "resources"};
    WordTracker tracker{queue, log, dir / "word_encounters.json"};
    testing::FakeCrossAppBus bus;
    SharedVocabularyFile shared{bus, queue, defaults, log, {dir / "shared", dir / "Tessarine AI" / "vocabulary.json"}};
    std::unique_ptr<VocabularyRepository> repository;
};

}  // namespace tessarine

#pragma once
// A vocabulary store over a temporary XDG home, the shared files and a fake
// bus, on the manual main queue (TZ=UTC, clock at 2025-03-01 14:05:09 UTC),
// for the tests of the windows' view models.

#include "learner/VocabularyRepository.h"

#include "VocabularyFixtures.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>

namespace tessarine::testfixtures {

inline UserProfile frenchLearnerProfile() {
    UserProfile profile = UserProfile::makeDefault(*Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                                   Date::fromReferenceSeconds(789'000'000));
    profile.switchTargetLanguage(Language::french);
    return profile;
}

class StoreFixture : public ::testing::Test {
protected:
    static constexpr double kNowUnix = 1740837909.0;  // 2025-03-01 14:05:09 UTC

    StoreFixture() {
        tzset();
        queue.setWallNow(Date::fromUnixSeconds(kNowUnix));
    }

    VocabularyRepository& repository() {
        if (!repository_)
            repository_ =
                std::make_unique<VocabularyRepository>(defaults, log, calculator, tracker, shared, bus, queue, profile);
        return *repository_;
    }
    // Appends the items to the store, in this order.
    void add(const std::vector<VocabularyItem>& items) {
        for (const auto& item : items) repository().addItem(item);
    }

    UserProfile profile = frenchLearnerProfile();
    testsupport::ScopedEnv tz{"TZ", "UTC"};
    testsupport::TempXdgHome home;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    MemoryUserDefaults defaults;
    ParetoProficiencyCalculator calculator{queue, log, home.root() / "resources"};
    WordTracker tracker{queue, log, home.root() / "word_encounters.json"};
    testing::FakeCrossAppBus bus;
    AtomicWriteFaults writeFaults;  // none until a test sets one
    SharedVocabularyFile shared{bus,
                                queue,
                                defaults,
                                log,
                                SharedVocabularyFile::Locations::standard(),
                                SharedVocabularyFile::kDefaultLimits,
                                &writeFaults};
    std::unique_ptr<VocabularyRepository> repository_;
};

}  // namespace tessarine::testfixtures

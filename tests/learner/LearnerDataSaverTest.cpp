/*
 * Checks that one saveAll() stores both the user profile and the word encounters, by opening fresh
 * objects over the same storage and reading them back. The first test keeps settings in memory;
 * the second uses a settings file whose writes can be made to fail. In both, the changes are made
 * before the saver is called, and the log shows what was announced.
 */
#include "learner/LearnerDataSaver.h"

#include "model/JsonCoding.h"
#include "platform/Files.h"
#include "platform/JsonFileUserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::ManualMainQueue;
using testsupport::TempDir;

TEST(LearnerDataSaver, OneCallWritesTheProfileAndTheEncounters) {
    TempDir dir;
    ManualMainQueue queue;
    CapturingLog log;
    MemoryUserDefaults defaults;
    // The order matters: the repository is built from the calculator, tracker and shared file
    // above it, and is destroyed before them.
    ParetoProficiencyCalculator calculator(queue, log, dir / "resources");
    WordTracker tracker(queue, log, dir / "word_encounters.json");
    testing::FakeCrossAppBus bus;
    SharedVocabularyFile shared(bus, queue, defaults, log, {dir / "shared", dir / "Tessarine AI" / "vocabulary.json"});
    VocabularyRepository repository(defaults, log, calculator, tracker, shared, bus, queue);

    UserProfile changed = repository.userProfile();
    changed.hasCompletedOnboarding = true;
    repository.setUserProfile(changed);
    tracker.recordEncounter("maison", Language::french);
    // Runs whatever the steps above have queued, so that the save starts from a settled state.
    queue.runPending();

    LearnerDataSaver saver(repository, tracker, log);
    saver.saveAll();
    saver.saveAll();  // a second stop request does no harm

    auto data = defaults.dataValue("tessarine_user_profile");
    ASSERT_TRUE(data);
    EXPECT_TRUE(coding::parse<UserProfile>(std::string(data->begin(), data->end())).hasCompletedOnboarding);
    // Two lines for two saveAll() calls: the earlier setUserProfile() does not announce a save in
    // these words.
    EXPECT_EQ(log.linesStartingWith("📋 VocabularyRepository: Saved user profile").size(), 2u);
    EXPECT_TRUE(log.contains("💾 Saved 1 word encounters to disk"));

    // A new tracker on the same path knows the word from the file alone. Its key joins language
    // code and word.
    WordTracker reloaded(queue, log, dir / "word_encounters.json");
    EXPECT_TRUE(reloaded.encounteredWords().contains("fr:maison"));
    VocabularyRepository relaunched(defaults, log, calculator, reloaded, shared, bus, queue);
    EXPECT_TRUE(relaunched.userProfile().hasCompletedOnboarding);
}

// The profile goes through the real settings file; when that write fails,
// the failure is named and no success is announced.
TEST(LearnerDataSaver, AProfileThatCouldNotBeWrittenIsNotAnnouncedAsSaved) {
    TempDir dir;
    ManualMainQueue queue;
    CapturingLog log;
    AtomicWriteFaults faults;
    const auto settingsFile = dir / "config" / "settings.json";
    // The faults are passed by address, so the fault set further down reaches this store although
    // it is already built.
    JsonFileUserDefaults defaults(settingsFile, log, &faults);
    ParetoProficiencyCalculator calculator(queue, log, dir / "resources");
    WordTracker tracker(queue, log, dir / "word_encounters.json");
    testing::FakeCrossAppBus bus;
    SharedVocabularyFile shared(bus, queue, defaults, log, {dir / "shared", dir / "Tessarine AI" / "vocabulary.json"});
    VocabularyRepository repository(defaults, log, calculator, tracker, shared, bus, queue);
    LearnerDataSaver saver(repository, tracker, log);

    UserProfile changed = repository.userProfile();
    changed.hasCompletedOnboarding = true;
    repository.setUserProfile(changed);
    const auto before = readFile(settingsFile);
    faults.failAt = AtomicWriteStep::flush;
    log.clear();
    // This direct save and the saveAll() below are two failed attempts, so each message is
    // expected twice: once per attempt from the settings store and once from the repository.
    EXPECT_FALSE(repository.saveProfile());
    saver.saveAll();
    const std::string failure = "Could not write " + settingsFile.string() + ": flush failed: Input/output error";
    EXPECT_EQ(log.linesStartingWith("⚠️ UserDefaults: " + failure).size(), 2u);
    EXPECT_EQ(log.linesStartingWith("⚠️ VocabularyRepository: Failed to save user profile: " + failure).size(), 2u);
    EXPECT_TRUE(log.linesStartingWith("📋 VocabularyRepository: Saved user profile").empty());
    // A failed flush must leave the settings file as it was before the attempts.
    EXPECT_EQ(readFile(settingsFile), before);

    faults.failAt.reset();
    log.clear();
    // The profile is not set again: the change survived the failures in memory, and the retry
    // writes it. Its line comes first in the log, ahead of anything about the encounters.
    saver.saveAll();
    EXPECT_EQ(log.lines().front(), "📋 VocabularyRepository: Saved user profile");
    // A new store reads the file from disk, so this does not pass on values the first one still
    // holds.
    JsonFileUserDefaults reread(settingsFile, log);
    VocabularyRepository relaunched(reread, log, calculator, tracker, shared, bus, queue);
    EXPECT_TRUE(relaunched.userProfile().hasCompletedOnboarding);
}

}  // namespace
}  // namespace tessarine

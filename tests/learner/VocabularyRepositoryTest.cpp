/*
 * Tests how the vocabulary store loads, changes, saves and publishes the learner's profile. Each
 * test prepares settings and files first and then calls repository(), which builds the store on
 * first use, because the profile is read during construction. Effects are then checked in four
 * places: the profile in memory, the record in the settings, the log, and the number of writes per
 * key. The fake bus, the manual queue and the temporary folder keep all this away from the real
 * desktop.
 */
#include "learner/VocabularyRepository.h"

#include "model/JsonCoding.h"
#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <memory>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testing::CapturingLog;
using testing::ManualMainQueue;
using testsupport::TempDir;

constexpr const char* kKey = "tessarine_user_profile";

// Settings that count the writes of each key.
class CountingUserDefaults final : public UserDefaults {
public:
    std::optional<nlohmann::json> value(const std::string& key) const override { return inner.value(key); }
    WriteResult setValue(const std::string& key, nlohmann::json value) override {
        // Counted before the inner store is asked, so this is the number of attempts, whatever
        // result comes back. Removals are not counted.
        ++writes[key];
        return inner.setValue(key, std::move(value));
    }
    void remove(const std::string& key) override { inner.remove(key); }

    MemoryUserDefaults inner;
    // Indexing a key that was never written yields 0 but also inserts it, so a check for an empty
    // map has to come before such a lookup.
    std::map<std::string, int> writes;
};

UserProfile baseProfile() {
    // The default learner has English as the only target language with proficiency 1.0. Several
    // expected texts below rest on that.
    return UserProfile::makeDefault(*Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                    Date::fromReferenceSeconds(789'000'000));
}

Bytes bytesOf(const std::string& text) { return Bytes(text.begin(), text.end()); }

std::string storedText(const UserDefaults& defaults, const std::string& key = kKey) {
    auto data = defaults.dataValue(key);
    // An absent record reads as an empty string, so callers that must tell absent from empty have
    // to ask contains() instead.
    return data ? std::string(data->begin(), data->end()) : std::string();
}

class VocabularyRepositoryTest : public ::testing::Test {
protected:
    VocabularyRepository& repository() {
        // Built on the first call and reused afterwards. Settings or files that should affect
        // loading have to be in place before that call; later calls only return the same store.
        if (!repository_)
            repository_ = std::make_unique<VocabularyRepository>(defaults, log, calculator, tracker, shared, bus, queue,
                                                                 baseProfile());
        return *repository_;
    }
    // Stores the profile as a byte record of JSON text, the form in which the store itself saves
    // it. It has no effect on a store that is already built.
    void storeProfile(const UserProfile& profile) { defaults.setData(kKey, bytesOf(profile.toJson().dump())); }

    TempDir dir;
    ManualMainQueue queue;
    CapturingLog log;
    CountingUserDefaults defaults;
    ParetoProficiencyCalculator calculator{queue, log, dir / "resources"};
    WordTracker tracker{queue, log, dir / "word_encounters.json"};
    testing::FakeCrossAppBus bus;
    SharedVocabularyFile shared{bus, queue, defaults, log, {dir / "shared", dir / "Tessarine AI" / "vocabulary.json"}};
    // Declared last so that it is destroyed first, while the queue, log, settings and bus it was
    // handed still exist.
    std::unique_ptr<VocabularyRepository> repository_;
};

TEST_F(VocabularyRepositoryTest, FirstLaunchUsesTheDefaultProfileAndWritesNothing) {
    // The call alone matters here: it builds the store and so runs the load.
    repository();
    EXPECT_EQ(repository().userProfile(), baseProfile());
    EXPECT_TRUE(repository().vocabularyItems().empty());
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: No saved profile found, using default"));
    // The default is used but not saved, so a mere launch leaves the settings untouched. The
    // record appears only after the explicit save below.
    EXPECT_FALSE(defaults.contains(kKey));
    EXPECT_EQ(calculator.currentLoadedLanguage(), Language::english);

    repository().saveProfile();
    EXPECT_EQ(coding::parse<UserProfile>(storedText(defaults)), baseProfile());
}

TEST_F(VocabularyRepositoryTest, ReadsTheStoredProfileAndLogsIt) {
    UserProfile stored = baseProfile();
    stored.switchTargetLanguage(Language::french);
    stored.setProficiency(Language::french, 0.579);
    storeProfile(stored);
    repository();
    EXPECT_EQ(repository().userProfile(), stored);
    EXPECT_EQ(calculator.currentLoadedLanguage(), Language::french);
    // The percentage is cut, not rounded: 0.579 is logged as 57%. The full value appears in the
    // proficiencies line.
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Loaded user profile - Target: French, Proficiency: 57%"));
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Target languages: [\"English\", \"French\"]"));
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Proficiencies: [\"en\": 1.0, \"fr\": 0.579]"));
}

TEST_F(VocabularyRepositoryTest, SavedRecordIsCompactJsonWithDatesAsNumbers) {
    repository().saveProfile();
    const std::string text = storedText(defaults);
    // Compact JSON escapes a line break inside a string, so a raw one in the text could only come
    // from indented output.
    EXPECT_EQ(text.find('\n'), std::string::npos);
    const auto json = nlohmann::json::parse(text);
    EXPECT_EQ(json.at("createdDate"), 789'000'000.0);
    EXPECT_EQ(json.at("targetLanguages"), nlohmann::json::array({"en"}));
    EXPECT_EQ(json.at("languageProficiencies"), nlohmann::json({{"en", 1.0}}));
    EXPECT_EQ(json.at("id"), "00000000-0000-4000-8000-000000000001");
}

// A record that cannot be read leaves the default profile in use, stays
// as it is until the first save, and is then kept under a backup key.
TEST_F(VocabularyRepositoryTest, UnreadableRecordIsKeptAsideBeforeTheFirstSave) {
    auto good = baseProfile().toJson();
    const std::string full = good.dump();
    // Each lambda is called on the spot and damages its own copy of the good record. The cases
    // range from broken JSON to valid JSON with one missing or wrong field. The last one holds a
    // complete profile but stores it as a text setting instead of encoded data, which must also
    // count as unreadable.
    const std::vector<std::pair<std::string, nlohmann::json>> cases{
        {"no targetLanguages",
         [&] {
             auto j = good;
             j.erase("targetLanguages");
             return UserDefaults::encodeData(bytesOf(j.dump()));
         }()},
        {"truncated", UserDefaults::encodeData(bytesOf(full.substr(0, 40)))},
        {"wrong type",
         [&] {
             auto j = good;
             j["proficiencyLevel"] = "high";
             return UserDefaults::encodeData(bytesOf(j.dump()));
         }()},
        {"unknown raw value",
         [&] {
             auto j = good;
             j["targetLanguage"] = "tlh";
             return UserDefaults::encodeData(bytesOf(j.dump()));
         }()},
        {"nested field missing",
         [&] {
             auto j = good;
             j["statistics"]["vocabularyStatistics"].erase("newWords");
             return UserDefaults::encodeData(bytesOf(j.dump()));
         }()},
        {"text, not data", nlohmann::json(full)},
    };
    for (const auto& [name, record] : cases) {
        SCOPED_TRACE(name);
        // Fresh settings for each case, since a backup left by the previous one would occupy the
        // backup key and push this one to another name.
        CountingUserDefaults settings;
        settings.setValue(kKey, record);
        CapturingLog caseLog;
        VocabularyRepository store(settings, caseLog, calculator, tracker, shared, bus, queue, baseProfile());
        EXPECT_EQ(store.userProfile(), baseProfile());
        const auto failures = caseLog.linesStartingWith("⚠️ VocabularyRepository: Failed to decode user profile: ");
        ASSERT_EQ(failures.size(), 1u);
        EXPECT_EQ(failures[0].substr(failures[0].size() - 16), ". Using default.");
        // Loading only reports the problem. The damaged record must still be there unchanged,
        // because the backup is not made until the first save.
        EXPECT_EQ(settings.value(kKey), record);

        store.saveProfile();
        EXPECT_EQ(settings.value("tessarine_user_profile.unreadable"), record);
        EXPECT_TRUE(caseLog.contains(
            "📦 VocabularyRepository: Kept the unreadable user profile under tessarine_user_profile.unreadable"));
        EXPECT_EQ(coding::parse<UserProfile>(storedText(settings)), baseProfile());
        // After the first save the main key holds a readable record, so a second save must not
        // write the backup again.
        store.saveProfile();
        EXPECT_EQ(settings.writes["tessarine_user_profile.unreadable"], 1);
    }
}

TEST_F(VocabularyRepositoryTest, ALaterUnreadableRecordDoesNotReplaceAnEarlierBackup) {
    defaults.setValue("tessarine_user_profile.unreadable", "first");
    // A plain string is not a readable profile record, so the save has to set it aside although
    // the backup key is already taken. It goes to the same name with -2 added and the first backup
    // stays.
    defaults.setValue(kKey, "second");
    repository().saveProfile();
    EXPECT_EQ(defaults.value("tessarine_user_profile.unreadable"), nlohmann::json("first"));
    EXPECT_EQ(defaults.value("tessarine_user_profile.unreadable-2"), nlohmann::json("second"));
}

TEST_F(VocabularyRepositoryTest, EngineSettingOverridesTheStoredPreferenceWithoutSaving) {
    UserProfile stored = baseProfile();
    stored.enginePreferences.asrModel = ASRModel::qwen3ASR;
    storeProfile(stored);
    defaults.setString("selectedASREngine", "kb-whisper-medium");
    // Forgets the writes made by the setup, so that whatever is counted afterwards was written by
    // the store.
    defaults.writes.clear();
    repository();
    EXPECT_EQ(repository().userProfile().enginePreferences.asrModel, ASRModel::kbWhisperMedium);
    EXPECT_EQ(log.linesStartingWith("📋 VocabularyRepository: Loaded saved ASR engine: ").size(), 1u);
    EXPECT_TRUE(defaults.writes.empty());

    // None of these is accepted as an engine: the match is exact and case matters. The preference
    // from the stored profile then stays in force and nothing is logged. A new store is built for
    // each value because the setting is read at construction.
    for (const std::string setting : {"parakeetV3", "", "KB-WHISPER-MEDIUM"}) {
        defaults.setString("selectedASREngine", setting);
        CapturingLog caseLog;
        VocabularyRepository store(defaults, caseLog, calculator, tracker, shared, bus, queue, baseProfile());
        EXPECT_EQ(store.userProfile().enginePreferences.asrModel, ASRModel::qwen3ASR) << setting;
        EXPECT_TRUE(caseLog.linesStartingWith("📋 VocabularyRepository: Loaded saved ASR engine").empty());
    }
}

TEST_F(VocabularyRepositoryTest, UpdateProficiencyClampsStoresAndLogsTheValueAsGiven) {
    repository().updateProficiency(1.7);
    EXPECT_EQ(repository().userProfile().proficiencyLevel, 1.0);
    // The log shows the argument before it is limited to the range 0.1 to 1.0. So 1.7 is logged as
    // 170% and kept as 1.0, and 0.05 is logged as 5% and stored as 0.1.
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Updated proficiency for English to 170%"));
    repository().updateProficiency(0.05);
    EXPECT_EQ(coding::parse<UserProfile>(storedText(defaults)).proficiencyLevel, 0.1);
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Updated proficiency for English to 5%"));
}

TEST_F(VocabularyRepositoryTest, SwitchingLanguageLoadsItsListReestimatesAndSavesOnce) {
    repository();
    defaults.writes.clear();
    repository().switchTargetLanguage(Language::german);
    // The estimate alone would give 0.1 - 0.015 = 0.085. That is under the lowest level a profile
    // keeps, so the result is 0.1 again.
    const UserProfile& p = repository().userProfile();
    EXPECT_EQ(p.targetLanguage, Language::german);
    EXPECT_EQ(p.targetLanguages, (std::vector<Language>{Language::english, Language::german}));
    // 0.1 before the estimate; no words, so it moves 15 % of the way to 0.
    EXPECT_DOUBLE_EQ(p.proficiencyLevel, 0.1);
    EXPECT_EQ(calculator.currentLoadedLanguage(), Language::german);
    // The switch and the estimate that follows it share a single save.
    EXPECT_EQ(defaults.writes[kKey], 1);
    EXPECT_TRUE(log.contains("📊 VocabularyRepository: Pareto proficiency updated for German"));
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Switched to German with proficiency 10%"));
}

TEST_F(VocabularyRepositoryTest, ReestimateUsesTheTrackerAndChangesTheProfileInMemoryOnly) {
    std::vector<std::pair<std::string, std::int64_t>> words;
    auto listJson = nlohmann::json::object({{"language", "fr"}, {"words", nlohmann::json::array()}});
    for (int i = 1; i <= 3; ++i)
        listJson["words"].push_back(
            {{"word", "m" + std::to_string(i)}, {"rank", i}, {"frequency", 1.0}, {"cumulativeCoverage", 0.1 * i}});
    // The list must exist before the switch to French, because switching is what loads the list of
    // the new language.
    atomicWriteFile(dir / "resources" / "frequency-fr.json", listJson.dump());
    repository().switchTargetLanguage(Language::french);
    // Set after the switch, since switching runs an estimate of its own and would have moved this
    // value.
    repository().updateProficiency(0.5);
    const std::string before = storedText(defaults);

    // Nothing known: 15 % of the way from 0.5 down to 0.
    repository().recomputeParetoProficiency();
    EXPECT_DOUBLE_EQ(repository().userProfile().proficiencyLevel, 0.425);
    // 0.5 less 15 percent is 0.425 in memory, while the record still holds 0.5. An estimate
    // reaches the settings only with a save made elsewhere, such as the one in a language switch.
    EXPECT_EQ(storedText(defaults), before);
    EXPECT_TRUE(log.contains("📊 Pareto proficiency update:"));

    UserProfile manual = repository().userProfile();
    manual.autoProficiencyEnabled = false;
    repository().setUserProfile(manual);
    repository().recomputeParetoProficiency();
    EXPECT_DOUBLE_EQ(repository().userProfile().proficiencyLevel, 0.425);
    EXPECT_TRUE(log.contains("📊 Auto proficiency disabled, skipping Pareto update"));
    // One line each from the switch and the two later calls. The store writes it even when the
    // automatic estimate is turned off and the level stays put.
    EXPECT_EQ(log.linesStartingWith("📊 VocabularyRepository: Pareto proficiency updated for French").size(), 3u);
}

TEST_F(VocabularyRepositoryTest, AddingAListedLanguageChangesNothingButStillSavesAndLogs) {
    repository().addTargetLanguage(Language::spanish, 0.42);
    EXPECT_EQ(repository().userProfile().languageProficiencies.at("es"), 0.42);
    defaults.writes.clear();
    const UserProfile before = repository().userProfile();
    // Spanish is already listed, so the 0.9 is ignored and 0.42 stays. The log still reports the
    // 90% that was asked for, and the profile is still saved.
    repository().addTargetLanguage(Language::spanish, 0.9);
    EXPECT_EQ(repository().userProfile(), before);
    EXPECT_EQ(defaults.writes[kKey], 1);
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Added target language Spanish with proficiency 90%"));
}

TEST_F(VocabularyRepositoryTest, RemovingTheCurrentLanguageLeavesItCurrent) {
    repository().addTargetLanguage(Language::spanish, 0.5);
    repository().removeTargetLanguage(Language::english);
    const UserProfile& p = repository().userProfile();
    EXPECT_EQ(p.targetLanguages, std::vector<Language>{Language::spanish});
    // Removal takes the language off the list only. The current language and its proficiency entry
    // stay, so the current language need not be in targetLanguages.
    EXPECT_EQ(p.targetLanguage, Language::english);
    EXPECT_EQ(p.languageProficiencies.count("en"), 1u);
    EXPECT_EQ(coding::parse<UserProfile>(storedText(defaults)), p);
    EXPECT_TRUE(log.contains("📋 VocabularyRepository: Removed target language English"));
}

TEST_F(VocabularyRepositoryTest, EveryProfileChangeIsPublished) {
    std::vector<double> seen;
    auto subscription =
        repository().subscribeToProfile([&](const UserProfile& p) { seen.push_back(p.proficiencyLevel); });
    repository().updateProficiency(0.3);
    UserProfile p = repository().userProfile();
    p.hasCompletedOnboarding = true;
    repository().setUserProfile(p);
    // Two changes give two calls. The second repeats 0.3 because it changed another field, and
    // subscribing by itself delivers nothing, or the list would begin with the starting level.
    EXPECT_EQ(seen, (std::vector<double>{0.3, 0.3}));
}

}  // namespace
}  // namespace tessarine

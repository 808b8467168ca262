/*
 * Checks a user profile as a stored record and as a set of proficiency rules. The decoding tests
 * take a hand-written JSON fixture, change it and expect either a full profile or a DecodingError.
 * The other tests start from a default profile with a fixed id and date, then change its languages
 * and levels. The level of the current target lives in proficiencyLevel and the values per
 * language in a map, and much of the second half is about when the two are brought together. A
 * fake estimator and a capturing log stand in for the outside world.
 */
#include "model/UserProfile.h"

#include "model/JsonCoding.h"
#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <functional>

namespace tessarine {
namespace {

using testing::CapturingLog;

// Reads the file anew on each call, so a test may change what it gets. If the file cannot be read,
// the expectation fails and "{}" is parsed, which keeps the parser from throwing on top of it.
nlohmann::json fixture() {
    auto text = readFile(std::filesystem::path(TESSARINE_SOURCE_DIR) / "tests/model/fixtures/user_profile.json");
    EXPECT_TRUE(text.has_value());
    return nlohmann::json::parse(text.value_or("{}"));
}

// The fixed id and date let tests compare written JSON with literal values.
UserProfile sampleProfile() {
    return UserProfile::makeDefault(*Uuid::parse("00000000-0000-4000-8000-000000000001"),
                                    Date::fromReferenceSeconds(789000000));
}

TEST(UserProfile, DecodesAHandWrittenRecordAndWritesItBackUnchanged) {
    const auto json = fixture();
    const UserProfile p = UserProfile::fromJson(json);
    EXPECT_EQ(p.id.string(), "6F9619FF-8B86-D011-B42D-00C04FC964FF");
    EXPECT_EQ(p.nativeLanguage, Language::german);
    EXPECT_EQ(p.targetLanguage, Language::swedish);
    EXPECT_DOUBLE_EQ(p.proficiencyLevel, 0.42);
    EXPECT_FALSE(p.autoProficiencyEnabled);
    EXPECT_EQ(p.displayPreferences.fontSize, 28);
    EXPECT_EQ(p.displayPreferences.originalTextDisplayMode, WordDisplayMode::singleWord);
    EXPECT_DOUBLE_EQ(p.displayPreferences.autoHideDelay, 4.5);
    EXPECT_EQ(p.enginePreferences,
              (EnginePreferences{ASRModel::kbWhisperMedium, ParakeetVariant::accurate600m, OpenAILiveDelay::xhigh}));
    EXPECT_EQ(p.learningGoals.targetProficiencyLevel, CEFRLevel::c1);
    EXPECT_EQ(p.learningGoals.focusAreas, (std::vector<FocusArea>{FocusArea::pronunciation, FocusArea::vocabulary}));
    EXPECT_EQ(p.statistics.vocabularyStatistics.wordsReviewedToday, 11);
    EXPECT_EQ(p.statistics.lastSessionDate, Date::fromReferenceSeconds(789001234.5));
    EXPECT_EQ(p.lastActiveDate, Date::fromReferenceSeconds(789001300));
    // The sum is 1735689600.25; the quarter shows that fractions of a second survive.
    EXPECT_EQ(p.createdDate.unixSeconds(), 978307200.0 + 757382400.25);
    EXPECT_TRUE(p.hasCompletedOnboarding);
    EXPECT_EQ(p.appLanguage, Language::english);
    // The target is Swedish, and its entry equals proficiencyLevel above.
    EXPECT_EQ(p.languageProficiencies, (std::map<std::string, double>{{"en", 0.9}, {"sv", 0.42}}));
    EXPECT_EQ(p.targetLanguages, (std::vector<Language>{Language::english, Language::swedish}));

    // Comparing the whole value also catches a fixture key that decoding ignored or that writing
    // dropped.
    EXPECT_EQ(p.toJson(), json);
    EXPECT_EQ(coding::parse<UserProfile>(p.toJson().dump()), p);
}

TEST(UserProfile, DefaultProfileHoldsTheDocumentedValues) {
    const UserProfile& d = UserProfile::defaultProfile();
    // Equal addresses mean that one shared instance is handed out, not a new profile per call.
    EXPECT_EQ(&d, &UserProfile::defaultProfile());
    EXPECT_FALSE(d.id.isNil());
    EXPECT_EQ(d.lastActiveDate, d.createdDate);

    const UserProfile p = sampleProfile();
    EXPECT_EQ(p.nativeLanguage, Language::french);
    EXPECT_EQ(p.targetLanguage, Language::english);
    EXPECT_EQ(p.proficiencyLevel, 1.0);
    EXPECT_TRUE(p.autoProficiencyEnabled);
    EXPECT_EQ(p.appLanguage, Language::french);
    EXPECT_FALSE(p.hasCompletedOnboarding);
    EXPECT_EQ(p.languageProficiencies, (std::map<std::string, double>{{"en", 1.0}}));
    EXPECT_EQ(p.targetLanguages, std::vector<Language>{Language::english});
    EXPECT_EQ(p.enginePreferences.parakeetVariant, ParakeetVariant::accurate600m);
    EXPECT_EQ(p.learningGoals.focusAreas,
              (std::vector<FocusArea>{FocusArea::vocabulary, FocusArea::listening, FocusArea::idioms}));
    EXPECT_EQ(p.cefrLevel(), "C2");

    const auto json = p.toJson();
    // The whole object is compared, so an added, renamed or missing preference fails here too.
    EXPECT_EQ(json.at("displayPreferences"),
              nlohmann::json::parse(R"({"subtitleRatio":0.7,"revealOnHover":true,"slowModeDefault":0.75,
                  "idiomHighlighting":true,"showDifficultyColors":true,"fontSize":24,"windowOpacity":0.9,
                  "autoHideDelay":3.0,"showTranslation":true,"showTranslationOnlyOnPause":false,
                  "originalTextDisplayMode":"scrolling","translationDisplayMode":"scrolling"})"));
    // A date is stored as a plain number, the same reference seconds it was made from.
    EXPECT_EQ(json.at("createdDate"), 789000000.0);
    EXPECT_EQ(json.at("id"), "00000000-0000-4000-8000-000000000001");
    EXPECT_EQ(UserProfile::fromJson(json), p);
}

TEST(UserProfile, NoLastSessionDateLeavesTheKeyOutAndKeepsEverythingElse) {
    UserProfile p = sampleProfile();
    p.languageProficiencies.clear();
    p.targetLanguages.clear();
    p.learningGoals.focusAreas.clear();
    const auto json = p.toJson();
    EXPECT_FALSE(json.at("statistics").contains("lastSessionDate"));
    // With a last session date there would be nine keys.
    EXPECT_EQ(json.at("statistics").size(), 8u);
    EXPECT_EQ(json.size(), 15u);
    // Empty collections are written as {} and [] instead of being left out. Their keys are
    // required, so a record without them could not be read back.
    EXPECT_EQ(json.at("languageProficiencies"), nlohmann::json::object());
    EXPECT_EQ(json.at("targetLanguages"), nlohmann::json::array());
    EXPECT_EQ(json.at("learningGoals").at("focusAreas"), nlohmann::json::array());
    EXPECT_EQ(UserProfile::fromJson(json), p);
}

TEST(UserProfile, EnginePreferencesMayBeEmptyOrNull) {
    auto json = fixture();
    json["enginePreferences"] = nlohmann::json::object();
    // The object itself must be there, but its keys may be missing. The fallback for the variant,
    // realtime120m, differs from the accurate600m that a new default profile gets.
    EXPECT_EQ(UserProfile::fromJson(json).enginePreferences,
              (EnginePreferences{ASRModel::parakeetV3, ParakeetVariant::realtime120m, OpenAILiveDelay::low}));
    // Null counts as absent, key by key: the delay beside the two nulls is still read.
    json["enginePreferences"] = {
        {"asrModel", nullptr}, {"parakeetVariant", nullptr}, {"openAITranscribeDelay", "high"}};
    EXPECT_EQ(UserProfile::fromJson(json).enginePreferences,
              (EnginePreferences{ASRModel::parakeetV3, ParakeetVariant::realtime120m, OpenAILiveDelay::high}));
    json["statistics"]["lastSessionDate"] = nullptr;
    EXPECT_EQ(UserProfile::fromJson(json).statistics.lastSessionDate, std::nullopt);
}

// Every key of the record but the four that may be absent.
std::vector<std::vector<std::string>> requiredKeyPaths(const nlohmann::json& json,
                                                       std::vector<std::string> prefix = {}) {
    std::vector<std::vector<std::string>> paths;
    for (const auto& [key, value] : json.items()) {
        // The key is required but its contents are not, so the walk does not go inside. Its three
        // inner keys and lastSessionDate make up the four.
        if (key == "enginePreferences") {
            paths.push_back({key});
            continue;
        }
        if (key == "lastSessionDate") continue;
        auto path = prefix;
        path.push_back(key);
        paths.push_back(path);
        // The keys inside languageProficiencies are language codes, which are data, so none of
        // them is required.
        if (value.is_object() && key != "languageProficiencies") {
            for (auto& inner : requiredKeyPaths(value, path)) paths.push_back(inner);
        }
    }
    return paths;
}

// Follows the first `depth` keys and returns a reference into the record. A depth one short of the
// path gives the parent, from which a key can be erased; the full depth gives the value itself.
// The path must exist, as operator[] would otherwise insert a null.
nlohmann::json& at(nlohmann::json& json, const std::vector<std::string>& path, std::size_t depth) {
    nlohmann::json* v = &json;
    for (std::size_t i = 0; i < depth; ++i) v = &(*v)[path[i]];
    return *v;
}

TEST(UserProfile, EveryRequiredKeyMissingOrNullFailsTheWholeRecord) {
    const auto paths = requiredKeyPaths(fixture());
    // The top level has 15 keys, the display preferences 12 and the statistics 8 without
    // lastSessionDate; 4 and 9 come from the other nested objects. The total keeps the walk from
    // silently skipping a part.
    EXPECT_EQ(paths.size(), 15u + 12u + 4u + 8u + 9u);
    for (const auto& path : paths) {
        auto missing = fixture();
        at(missing, path, path.size() - 1).erase(path.back());
        EXPECT_THROW(UserProfile::fromJson(missing), DecodingError) << "without " << path.back();
        auto null = fixture();
        // For these keys null is no substitute for a value, unlike for the optional ones above.
        at(null, path, path.size()) = nullptr;
        EXPECT_THROW(UserProfile::fromJson(null), DecodingError) << "null " << path.back();
    }
}

TEST(UserProfile, WrongTypesAndUnknownEnumerationStringsFail) {
    // Each change hits one value of a valid record. Several use the C++ case name or another
    // letter case, since enumerations match by their stored string only.
    const std::vector<std::pair<const char*, std::function<void(nlohmann::json&)>>> cases{
        {"case name instead of raw value", [](auto& j) { j["enginePreferences"]["asrModel"] = "parakeetV3"; }},
        {"unknown variant", [](auto& j) { j["enginePreferences"]["parakeetVariant"] = "realtime"; }},
        {"Bokmal code", [](auto& j) { j["nativeLanguage"] = "nb"; }},
        {"upper-case code",
         [](auto& j) {
             // The braces form a list here. One bad entry after a good one fails the record and is
             // not skipped.
             j["targetLanguages"] = {"en", "SV"};
         }},
        {"lower-case focus area", [](auto& j) { j["learningGoals"]["focusAreas"] = {"vocabulary"}; }},
        {"lower-case level", [](auto& j) { j["learningGoals"]["targetProficiencyLevel"] = "b2"; }},
        {"display mode case name",
         [](auto& j) { j["displayPreferences"]["translationDisplayMode"] = "scrollingLine"; }},
        {"null inside a list",
         [](auto& j) {
             // A null entry fails as well, though an optional key may be null.
             j["targetLanguages"] = {"en", nullptr};
         }},
        {"text proficiency", [](auto& j) { j["languageProficiencies"]["en"] = "0.9"; }},
        {"number as text", [](auto& j) { j["proficiencyLevel"] = "0.42"; }},
        {"fraction for an integer", [](auto& j) { j["displayPreferences"]["fontSize"] = 24.5; }},
        {"integer for a boolean", [](auto& j) { j["hasCompletedOnboarding"] = 1; }},
        {"date as text", [](auto& j) { j["createdDate"] = "2025-01-01T00:00:00Z"; }},
        {"bad id", [](auto& j) { j["id"] = "not-a-uuid"; }},
        {"engine preferences not an object", [](auto& j) { j["enginePreferences"] = nlohmann::json::array(); }},
        {"optional date of the wrong type", [](auto& j) { j["statistics"]["lastSessionDate"] = "yesterday"; }},
    };
    for (const auto& [name, mutate] : cases) {
        auto json = fixture();
        mutate(json);
        EXPECT_THROW(UserProfile::fromJson(json), DecodingError) << name;
    }
    EXPECT_THROW(UserProfile::fromJson(nlohmann::json::array()), DecodingError);
    // Text that breaks off is reported as a DecodingError too, so callers of parse need not handle
    // the JSON library's own exception for it.
    EXPECT_THROW(coding::parse<UserProfile>("{\"id\": "), DecodingError);
}

TEST(UserProfile, ToleratesIntegralNumbersAndUnknownKeys) {
    auto json = fixture();
    json["proficiencyLevel"] = 1;
    // 30.0 has no fraction and fits an integer field, while 24.5 fails in the test above.
    json["displayPreferences"]["fontSize"] = 30.0;
    json["somethingNewer"] = true;
    const auto p = UserProfile::fromJson(json);
    EXPECT_EQ(p.proficiencyLevel, 1.0);
    EXPECT_EQ(p.displayPreferences.fontSize, 30);
}

TEST(UserProfile, CefrLevelIsTheBandOfTheProficiency) {
    UserProfile p = sampleProfile();
    // The values run through all six bands; 0.2 already belongs to A2.
    for (auto [value, band] : std::vector<std::pair<double, const char*>>{
             {1.0, "C2"}, {0.35, "B1"}, {0.1, "A1"}, {0.2, "A2"}, {0.5, "B2"}, {0.84, "C1"}}) {
        p.proficiencyLevel = value;
        EXPECT_EQ(p.cefrLevel(), band) << value;
    }
}

TEST(UserProfile, SetProficiencyClampsAndTouchesTheLevelOnlyForTheTarget) {
    struct Case {
        Language language;
        double value;
        double stored;
        double level;
    };
    // Values are held to 0.1..1.0, so 1.7 becomes 1.0 and -3 becomes 0.1, and NaN ends up as 1.0.
    // German is not the target of the sample profile, so its cases fill the map and leave the
    // level at 1.0.
    for (const Case& c : {Case{Language::english, 1.7, 1.0, 1.0}, Case{Language::english, 0.0, 0.1, 0.1},
                          Case{Language::english, 0.55, 0.55, 0.55}, Case{Language::english, NAN, 1.0, 1.0},
                          Case{Language::german, 0.4, 0.4, 1.0}, Case{Language::german, -3, 0.1, 1.0}}) {
        UserProfile p = sampleProfile();
        p.setProficiency(c.language, c.value);
        EXPECT_DOUBLE_EQ(p.languageProficiencies.at(std::string(rawValue(c.language))), c.stored) << c.value;
        EXPECT_DOUBLE_EQ(p.proficiencyLevel, c.level) << c.value;
    }
}

TEST(UserProfile, AddTargetLanguageAppendsOnlyNewLanguages) {
    UserProfile p = sampleProfile();
    // English is already listed, so the call does nothing and 0.4 is dropped.
    p.addTargetLanguage(Language::english, 0.4);
    EXPECT_EQ(p.languageProficiencies, (std::map<std::string, double>{{"en", 1.0}}));
    EXPECT_EQ(p.targetLanguages.size(), 1u);

    p.addTargetLanguage(Language::japanese, 0.05);
    p.addTargetLanguage(Language::italian, 0.6);
    EXPECT_EQ(p.targetLanguages, (std::vector<Language>{Language::english, Language::japanese, Language::italian}));
    // The start value is clamped like any other: 0.05 is raised to 0.1.
    EXPECT_DOUBLE_EQ(p.languageProficiencies.at("ja"), 0.1);
    EXPECT_DOUBLE_EQ(p.languageProficiencies.at("it"), 0.6);
    EXPECT_EQ(p.proficiencyLevel, 1.0);

    // Adding the target itself (listed nowhere) does not touch the level.
    UserProfile q = sampleProfile();
    // Only the list is cleared; the map still holds 1.0 for English. The list decides what is new,
    // so the entry is overwritten with 0.3.
    q.targetLanguages.clear();
    q.addTargetLanguage(Language::english, 0.3);
    EXPECT_DOUBLE_EQ(q.languageProficiencies.at("en"), 0.3);
    EXPECT_EQ(q.proficiencyLevel, 1.0);
}

TEST(UserProfile, SwitchTargetLanguageKeepsEachLanguagesProficiency) {
    UserProfile p = sampleProfile();
    // The map still says 1.0 for English. Switching must save this level first, or the 0.8 would
    // be lost.
    p.proficiencyLevel = 0.8;  // not yet in the map
    p.switchTargetLanguage(Language::spanish);
    EXPECT_EQ(p.targetLanguage, Language::spanish);
    // A language without an entry starts at the floor. As the check on "es" below shows, its entry
    // is not written until the profile switches away from it.
    EXPECT_DOUBLE_EQ(p.proficiencyLevel, 0.1);
    EXPECT_EQ(p.targetLanguages, (std::vector<Language>{Language::english, Language::spanish}));
    EXPECT_DOUBLE_EQ(p.languageProficiencies.at("en"), 0.8);
    EXPECT_FALSE(p.languageProficiencies.contains("es"));

    p.switchTargetLanguage(Language::english);
    // Coming back reads the value saved on leaving, and English is not listed a second time.
    EXPECT_DOUBLE_EQ(p.proficiencyLevel, 0.8);
    EXPECT_DOUBLE_EQ(p.languageProficiencies.at("es"), 0.1);
    EXPECT_EQ(p.targetLanguages.size(), 2u);

    // The outgoing value is stored as it stands, even outside 0.1..1.0.
    p.proficiencyLevel = 0.02;
    // Switching to the current target saves and then reads the same entry. In the other order the
    // level would jump back to the old 0.8.
    p.switchTargetLanguage(Language::english);
    EXPECT_DOUBLE_EQ(p.languageProficiencies.at("en"), 0.02);
    EXPECT_DOUBLE_EQ(p.proficiencyLevel, 0.02);
}

// Returns a result set by the test and records what it was called with, except the vocabulary
// items.
class FakeEstimator final : public ProficiencyEstimator {
public:
    ProficiencyResult result;
    int calls = 0;
    std::optional<Language> language;
    // Starts at -1 so that a call passing no value can be told from no call at all.
    std::optional<double> current = -1;
    TrackedLemmas lemmas;

    ProficiencyResult calculateProficiency(Language l, std::span<const VocabularyItem>, const TrackedLemmas& tracked,
                                           std::optional<double> currentProficiency) override {
        ++calls;
        language = l;
        lemmas = tracked;
        current = currentProficiency;
        return result;
    }
};

TEST(UserProfile, ParetoEstimateMovesFifteenPercentOfTheWay) {
    UserProfile p = sampleProfile();
    p.switchTargetLanguage(Language::german);
    // German is the target by now, so this sets the level as well as the map entry.
    p.setProficiency(Language::german, 0.5);
    FakeEstimator estimator;
    estimator.result = ProficiencyResult{.proficiency = 0.9,
                                         .textCoverage = 0.837,
                                         .knownWordsCount = 412,
                                         .totalTrackedWords = 950,
                                         .coverageByTier = {{FrequencyTier::core, 0.97},
                                                            {FrequencyTier::essential, 0.655},
                                                            {FrequencyTier::advanced, 0.011}},
                                         .cefrLevel = CEFRLevel::c2};
    CapturingLog log;
    const TrackedLemmas lemmas{{"haus", 3}, {"gehen", 1}};
    p.applyParetoEstimate({}, lemmas, estimator, log);

    EXPECT_EQ(estimator.language, Language::german);
    // The estimator is not told the current level. The profile does the smoothing itself: 0.5 +
    // 0.15 * (0.9 - 0.5) = 0.56.
    EXPECT_EQ(estimator.current, std::nullopt);
    EXPECT_EQ(estimator.lemmas, lemmas);
    EXPECT_DOUBLE_EQ(p.proficiencyLevel, 0.56);
    EXPECT_DOUBLE_EQ(p.languageProficiencies.at("de"), 0.56);
    // Percentages of coverage are cut, not rounded: 0.837 gives 83 and 0.655 gives 65. The C2 is
    // the estimator's level, not the band of the new 0.56, and tiers missing from the result are
    // left out.
    EXPECT_EQ(log.lines(), (std::vector<std::string>{
                               "📊 Pareto proficiency update:",
                               "   - Proficiency: 56% (C2)",
                               "   - Text coverage: ~83%",
                               "   - Known words: 412/950",
                               "   - Tier breakdown: Core: 97%, Essential: 65%, Advanced: 1%",
                           }));

    // The floor holds: 0.1 towards 0 gives 0.085, raised to 0.1.
    p.setProficiency(Language::german, 0.1);
    estimator.result = ProficiencyResult{};
    // Cleared so that the line positions below count from the second run.
    log.clear();
    p.applyParetoEstimate({}, {}, estimator, log);
    EXPECT_DOUBLE_EQ(p.proficiencyLevel, 0.1);
    EXPECT_EQ(log.lines().at(1), "   - Proficiency: 10% (A1)");
    // Without tiers the label is still written, with its trailing space.
    EXPECT_EQ(log.lines().at(4), "   - Tier breakdown: ");
}

TEST(UserProfile, ParetoEstimateDoesNothingWhenAutomaticProficiencyIsOff) {
    UserProfile p = sampleProfile();
    p.autoProficiencyEnabled = false;
    const UserProfile before = p;
    FakeEstimator estimator;
    // If this estimate were used, the level would move from 1.0 to 0.88, so an unchanged profile
    // is real evidence.
    estimator.result.proficiency = 0.2;
    CapturingLog log;
    p.applyParetoEstimate({}, {}, estimator, log);
    EXPECT_EQ(p, before);
    // The switch is looked at before the estimator is asked, and the log gets one line saying why
    // nothing happened.
    EXPECT_EQ(estimator.calls, 0);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"📊 Auto proficiency disabled, skipping Pareto update"});
}

}  // namespace
}  // namespace tessarine

/*
 * Converts the learner's profile and its nested parts to and from JSON, and keeps the proficiency
 * figures in step. The target language's proficiency is held twice: in proficiencyLevel, and in
 * languageProficiencies under the language's raw value. Setting a proficiency writes both when the
 * language is the target, and switching languages files the old figure before loading the new one.
 * Automatic estimates pass through the same setter, so they obey the same 0.1 to 1.0 range.
 */
#include "model/UserProfile.h"

#include "model/JsonCoding.h"
#include "platform/Clock.h"

#include <nlohmann/json.hpp>

#include <cmath>
#include <string>

namespace tessarine {

using coding::put;
using coding::required;

namespace {

// Lowers to 1.0, then raises to 0.1; NaN comes out as 1.0.
double clampProficiency(double value) {
    // The negated test is what catches NaN, which fails every comparison; written as value > 1.0
    // it would let NaN through.
    if (!(value <= 1.0)) value = 1.0;
    if (value < 0.1) value = 0.1;
    return value;
}

// Whole percent, the fraction dropped (truncated toward zero).
std::string wholePercent(double share) {
    // A share of 0.29 gives 28.999999999999996 in floating point and so prints as "28".
    const double percent = share * 100;
    // Converting a non-finite or too large double to an integer is undefined behaviour, so such
    // values print as "0" instead of reaching the cast.
    if (!std::isfinite(percent) || std::fabs(percent) > 1e15) return "0";
    return std::to_string(static_cast<long long>(percent));
}

// Dates are stored as a plain number of seconds from the reference date; the toJson() methods
// write them with secondsSinceReferenceDate().
Date requiredDate(const nlohmann::json& object, std::string_view key) {
    return Date::fromReferenceSeconds(required<double>(object, key));
}

// An absent date stays absent instead of turning into the reference date itself.
std::optional<Date> optionalDate(const nlohmann::json& object, std::string_view key) {
    auto seconds = coding::optional<double>(object, key);
    if (!seconds) return std::nullopt;
    return Date::fromReferenceSeconds(*seconds);
}

}  // namespace

// MARK: DisplayPreferences

DisplayPreferences DisplayPreferences::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    DisplayPreferences p;
    // No display setting has a fallback here: one missing key fails this object, and with it the
    // profile that requires it.
    p.subtitleRatio = required<double>(v, "subtitleRatio");
    p.revealOnHover = required<bool>(v, "revealOnHover");
    p.slowModeDefault = required<double>(v, "slowModeDefault");
    p.idiomHighlighting = required<bool>(v, "idiomHighlighting");
    p.showDifficultyColors = required<bool>(v, "showDifficultyColors");
    p.fontSize = required<std::int64_t>(v, "fontSize");
    p.windowOpacity = required<double>(v, "windowOpacity");
    p.autoHideDelay = required<double>(v, "autoHideDelay");
    p.showTranslation = required<bool>(v, "showTranslation");
    p.showTranslationOnlyOnPause = required<bool>(v, "showTranslationOnlyOnPause");
    p.originalTextDisplayMode = required<WordDisplayMode>(v, "originalTextDisplayMode");
    p.translationDisplayMode = required<WordDisplayMode>(v, "translationDisplayMode");
    return p;
}

nlohmann::json DisplayPreferences::toJson() const {
    auto v = nlohmann::json::object();
    put(v, "subtitleRatio", subtitleRatio);
    put(v, "revealOnHover", revealOnHover);
    put(v, "slowModeDefault", slowModeDefault);
    put(v, "idiomHighlighting", idiomHighlighting);
    put(v, "showDifficultyColors", showDifficultyColors);
    put(v, "fontSize", fontSize);
    put(v, "windowOpacity", windowOpacity);
    put(v, "autoHideDelay", autoHideDelay);
    put(v, "showTranslation", showTranslation);
    put(v, "showTranslationOnlyOnPause", showTranslationOnlyOnPause);
    put(v, "originalTextDisplayMode", originalTextDisplayMode);
    put(v, "translationDisplayMode", translationDisplayMode);
    return v;
}

// MARK: EnginePreferences

EnginePreferences EnginePreferences::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    EnginePreferences p;
    // Engine settings, unlike the display ones, fall back one by one, so an empty object decodes
    // to parakeetV3, realtime120m and low. The enginePreferences object itself is still required
    // by UserProfile::fromJson().
    p.asrModel = coding::optional<ASRModel>(v, "asrModel").value_or(ASRModel::parakeetV3);
    p.parakeetVariant = coding::optional<ParakeetVariant>(v, "parakeetVariant").value_or(ParakeetVariant::realtime120m);
    p.openAITranscribeDelay =
        coding::optional<OpenAILiveDelay>(v, "openAITranscribeDelay").value_or(OpenAILiveDelay::low);
    return p;
}

nlohmann::json EnginePreferences::toJson() const {
    auto v = nlohmann::json::object();
    // Writes all three values, so fallbacks chosen while decoding become explicit once the profile
    // is saved.
    put(v, "asrModel", asrModel);
    put(v, "parakeetVariant", parakeetVariant);
    put(v, "openAITranscribeDelay", openAITranscribeDelay);
    return v;
}

// MARK: LearningGoals

LearningGoals LearningGoals::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    LearningGoals g;
    g.dailyVocabularyTarget = required<std::int64_t>(v, "dailyVocabularyTarget");
    g.weeklyMinutes = required<std::int64_t>(v, "weeklyMinutes");
    g.targetProficiencyLevel = required<CEFRLevel>(v, "targetProficiencyLevel");
    g.focusAreas = required<std::vector<FocusArea>>(v, "focusAreas");
    return g;
}

nlohmann::json LearningGoals::toJson() const {
    auto v = nlohmann::json::object();
    put(v, "dailyVocabularyTarget", dailyVocabularyTarget);
    put(v, "weeklyMinutes", weeklyMinutes);
    put(v, "targetProficiencyLevel", targetProficiencyLevel);
    put(v, "focusAreas", focusAreas);
    return v;
}

// MARK: VocabularyStatistics

VocabularyStatistics VocabularyStatistics::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    VocabularyStatistics s;
    // The counts are taken as stored; nothing here checks that the per-stage figures add up to
    // totalWords.
    s.totalWords = required<std::int64_t>(v, "totalWords");
    s.newWords = required<std::int64_t>(v, "newWords");
    s.learningWords = required<std::int64_t>(v, "learningWords");
    s.familiarWords = required<std::int64_t>(v, "familiarWords");
    s.masteredWords = required<std::int64_t>(v, "masteredWords");
    s.wordsAddedToday = required<std::int64_t>(v, "wordsAddedToday");
    s.wordsReviewedToday = required<std::int64_t>(v, "wordsReviewedToday");
    s.currentStreak = required<std::int64_t>(v, "currentStreak");
    s.longestStreak = required<std::int64_t>(v, "longestStreak");
    return s;
}

nlohmann::json VocabularyStatistics::toJson() const {
    auto v = nlohmann::json::object();
    put(v, "totalWords", totalWords);
    put(v, "newWords", newWords);
    put(v, "learningWords", learningWords);
    put(v, "familiarWords", familiarWords);
    put(v, "masteredWords", masteredWords);
    put(v, "wordsAddedToday", wordsAddedToday);
    put(v, "wordsReviewedToday", wordsReviewedToday);
    put(v, "currentStreak", currentStreak);
    put(v, "longestStreak", longestStreak);
    return v;
}

// MARK: LearningStatistics

LearningStatistics LearningStatistics::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    LearningStatistics s;
    s.totalSessionMinutes = required<std::int64_t>(v, "totalSessionMinutes");
    s.totalWordsLearned = required<std::int64_t>(v, "totalWordsLearned");
    s.totalSegmentsViewed = required<std::int64_t>(v, "totalSegmentsViewed");
    s.currentStreak = required<std::int64_t>(v, "currentStreak");
    s.longestStreak = required<std::int64_t>(v, "longestStreak");
    // The nested object has its own currentStreak and longestStreak, separate from the two read
    // above.
    s.vocabularyStatistics = required<VocabularyStatistics>(v, "vocabularyStatistics");
    s.sessionsToday = required<std::int64_t>(v, "sessionsToday");
    s.minutesToday = required<std::int64_t>(v, "minutesToday");
    // The one key of these statistics that may be missing: there is no date before a first
    // session.
    s.lastSessionDate = optionalDate(v, "lastSessionDate");
    return s;
}

nlohmann::json LearningStatistics::toJson() const {
    auto v = nlohmann::json::object();
    put(v, "totalSessionMinutes", totalSessionMinutes);
    put(v, "totalWordsLearned", totalWordsLearned);
    put(v, "totalSegmentsViewed", totalSegmentsViewed);
    put(v, "currentStreak", currentStreak);
    put(v, "longestStreak", longestStreak);
    put(v, "vocabularyStatistics", vocabularyStatistics);
    put(v, "sessionsToday", sessionsToday);
    put(v, "minutesToday", minutesToday);
    // Left out when unset, which optionalDate() reads back as no date.
    if (lastSessionDate) put(v, "lastSessionDate", lastSessionDate->secondsSinceReferenceDate());
    return v;
}

// MARK: UserProfile

UserProfile UserProfile::makeDefault(Uuid id, Date now) {
    // Only the id and the two dates are set; the other fields keep their member initialisers.
    // Taking id and time as arguments makes the result repeatable.
    UserProfile p;
    p.id = id;
    p.lastActiveDate = now;
    p.createdDate = now;
    return p;
}

const UserProfile& UserProfile::defaultProfile() {
    // Built on the first call and shared afterwards, so all callers in one run see the same random
    // id and dates, while another run gets a new id.
    static const UserProfile profile = makeDefault(Uuid::random(), SystemClock().wallNow());
    return profile;
}

UserProfile UserProfile::fromJson(const nlohmann::json& v) {
    coding::requireObject(v);
    UserProfile p;
    p.id = required<Uuid>(v, "id");
    p.nativeLanguage = required<Language>(v, "nativeLanguage");
    p.targetLanguage = required<Language>(v, "targetLanguage");
    // Read without clamping and without comparing it to the entry in languageProficiencies; the
    // range is applied when a proficiency is set.
    p.proficiencyLevel = required<double>(v, "proficiencyLevel");
    p.autoProficiencyEnabled = required<bool>(v, "autoProficiencyEnabled");
    p.displayPreferences = required<DisplayPreferences>(v, "displayPreferences");
    p.enginePreferences = required<EnginePreferences>(v, "enginePreferences");
    p.learningGoals = required<LearningGoals>(v, "learningGoals");
    p.statistics = required<LearningStatistics>(v, "statistics");
    p.lastActiveDate = requiredDate(v, "lastActiveDate");
    p.createdDate = requiredDate(v, "createdDate");
    p.hasCompletedOnboarding = required<bool>(v, "hasCompletedOnboarding");
    p.appLanguage = required<Language>(v, "appLanguage");
    // Keyed by raw value strings, the same spelling the methods below use for lookups.
    p.languageProficiencies = required<std::map<std::string, double>>(v, "languageProficiencies");
    p.targetLanguages = required<std::vector<Language>>(v, "targetLanguages");
    return p;
}

nlohmann::json UserProfile::toJson() const {
    auto v = nlohmann::json::object();
    put(v, "id", id);
    put(v, "nativeLanguage", nativeLanguage);
    put(v, "targetLanguage", targetLanguage);
    put(v, "proficiencyLevel", proficiencyLevel);
    put(v, "autoProficiencyEnabled", autoProficiencyEnabled);
    put(v, "displayPreferences", displayPreferences);
    put(v, "enginePreferences", enginePreferences);
    put(v, "learningGoals", learningGoals);
    put(v, "statistics", statistics);
    put(v, "lastActiveDate", lastActiveDate.secondsSinceReferenceDate());
    put(v, "createdDate", createdDate.secondsSinceReferenceDate());
    put(v, "hasCompletedOnboarding", hasCompletedOnboarding);
    put(v, "appLanguage", appLanguage);
    put(v, "languageProficiencies", languageProficiencies);
    put(v, "targetLanguages", targetLanguages);
    return v;
}

// Derived from proficiencyLevel at each call, so there is no stored level to update when the
// proficiency changes.
std::string_view UserProfile::cefrLevel() const { return rawValue(cefrLevelFromProficiency(proficiencyLevel)); }

void UserProfile::setProficiency(Language language, double value) {
    const double v = clampProficiency(value);
    // Adds the entry or overwrites it, whether or not the language is among targetLanguages.
    languageProficiencies[std::string(rawValue(language))] = v;
    // proficiencyLevel mirrors the target language's entry; without this line the next switch
    // would write the old level back over the new one.
    if (language == targetLanguage) proficiencyLevel = v;
}

void UserProfile::addTargetLanguage(Language language, double proficiency) {
    for (Language l : targetLanguages) {
        // A language already listed keeps its proficiency; the argument is then ignored.
        if (l == language) return;
    }
    targetLanguages.push_back(language);
    // Replaces any figure left in the map for a language that was not listed. The current target
    // language does not change.
    languageProficiencies[std::string(rawValue(language))] = clampProficiency(proficiency);
}

void UserProfile::switchTargetLanguage(Language language) {
    // Has to run before targetLanguage changes, or the old language's level would be filed under
    // the new one. Leaving a language at 0.6 for one with no entry stores 0.6 for the first and
    // starts the second at 0.1.
    languageProficiencies[std::string(rawValue(targetLanguage))] = proficiencyLevel;
    targetLanguage = language;
    auto it = languageProficiencies.find(std::string(rawValue(language)));
    // 0.1 is the lowest value clampProficiency() gives. The fallback is not put in the map here;
    // it gets there with the next setProficiency() for this language or the next switch.
    proficiencyLevel = it != languageProficiencies.end() ? it->second : 0.1;
    for (Language l : targetLanguages) {
        if (l == language) return;
    }
    // Reached only when the language was not listed, so a switch adds it once and creates no
    // duplicate.
    targetLanguages.push_back(language);
}

void UserProfile::applyParetoEstimate(std::span<const VocabularyItem> items, const TrackedLemmas& trackedLemmas,
                                      ProficiencyEstimator& estimator, Log& log) {
    // With automatic updates off, the estimator is not called and the level stays as it was.
    if (!autoProficiencyEnabled) {
        log.line("📊 Auto proficiency disabled, skipping Pareto update");
        return;
    }
    // Passing no current proficiency asks for an estimate from the known words alone; the current
    // level is weighed in below instead.
    const ProficiencyResult result = estimator.calculateProficiency(targetLanguage, items, trackedLemmas, std::nullopt);
    const double a = proficiencyLevel;
    // Moves the level 15 % of the way to the estimate, so that one estimate cannot make it jump:
    // from 0.4 with an estimate of 0.8 it becomes 0.46. From 0.1 with an estimate of 0 the blend
    // is 0.085, which the clamp raises back to 0.1.
    setProficiency(targetLanguage, clampProficiency(a + (result.proficiency - a) * 0.15));

    std::string tiers;
    // The map is ordered by tier, so the text runs from core to advanced; a tier without an entry
    // is not mentioned.
    for (const auto& [tier, share] : result.coverageByTier) {
        if (!tiers.empty()) tiers += ", ";
        tiers += std::string(label(tier)) + ": " + wholePercent(share) + "%";
    }
    log.line("📊 Pareto proficiency update:");
    // The percentage is the blended level just stored, while the level in brackets comes from the
    // estimate itself, so the two can describe different bands.
    log.line("   - Proficiency: " + wholePercent(proficiencyLevel) + "% (" + std::string(rawValue(result.cefrLevel)) +
             ")");
    log.line("   - Text coverage: ~" + wholePercent(result.textCoverage) + "%");
    log.line("   - Known words: " + std::to_string(result.knownWordsCount) + "/" +
             std::to_string(result.totalTrackedWords));
    log.line("   - Tier breakdown: " + tiers);
}

}  // namespace tessarine

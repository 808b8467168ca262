#pragma once
// The learner's whole record as one value: native, learned and interface
// languages, the proficiency per learned language, display, engine and goal
// preferences, learning statistics and the onboarding flag.
//
// A plain value with no locking: its holder (the vocabulary store, through
// UserProfileHolder) keeps it on the main thread, applies the operations below
// there and saves after each change.
//
// JSON: one key per field, named as the field. Decoding is strict (see
// model/JsonCoding.h): every key is required except the three of
// EnginePreferences and `lastSessionDate`. Dates are numbers of seconds since
// 1 January 2001 00:00:00 UTC.

#include "model/ASRModel.h"
#include "model/CEFRLevel.h"
#include "model/FocusArea.h"
#include "model/Language.h"
#include "model/OpenAILiveDelay.h"
#include "model/ParakeetVariant.h"
#include "model/ProficiencyEstimator.h"
#include "model/WordDisplayMode.h"
#include "platform/Date.h"
#include "platform/Log.h"
#include "platform/Uuid.h"

#include <nlohmann/json_fwd.hpp>

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// The profile's own display choices; not the user-defaults keys that the
// subtitle overlay reads.
struct DisplayPreferences {
    double subtitleRatio = 0.7;
    bool revealOnHover = true;
    double slowModeDefault = 0.75;
    bool idiomHighlighting = true;
    bool showDifficultyColors = true;
    std::int64_t fontSize = 24;
    double windowOpacity = 0.9;
    double autoHideDelay = 3.0;  // seconds
    bool showTranslation = true;
    bool showTranslationOnlyOnPause = false;
    WordDisplayMode originalTextDisplayMode = WordDisplayMode::scrollingLine;
    WordDisplayMode translationDisplayMode = WordDisplayMode::scrollingLine;

    static DisplayPreferences fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
    bool operator==(const DisplayPreferences&) const = default;
};

// The member defaults are the default profile's. A stored record may leave
// any key out (or null): asrModel then reads parakeetV3, parakeetVariant
// realtime120m (unlike the default profile) and openAITranscribeDelay low.
struct EnginePreferences {
    ASRModel asrModel = ASRModel::parakeetV3;
    ParakeetVariant parakeetVariant = ParakeetVariant::accurate600m;
    OpenAILiveDelay openAITranscribeDelay = OpenAILiveDelay::low;

    static EnginePreferences fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
    bool operator==(const EnginePreferences&) const = default;
};

struct LearningGoals {
    std::int64_t dailyVocabularyTarget = 10;  // words per day
    std::int64_t weeklyMinutes = 300;
    CEFRLevel targetProficiencyLevel = CEFRLevel::b2;
    std::vector<FocusArea> focusAreas{FocusArea::vocabulary, FocusArea::listening, FocusArea::idioms};

    static LearningGoals fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
    bool operator==(const LearningGoals&) const = default;
};

struct VocabularyStatistics {
    std::int64_t totalWords = 0;
    std::int64_t newWords = 0;
    std::int64_t learningWords = 0;
    std::int64_t familiarWords = 0;
    std::int64_t masteredWords = 0;
    std::int64_t wordsAddedToday = 0;
    std::int64_t wordsReviewedToday = 0;
    std::int64_t currentStreak = 0;
    std::int64_t longestStreak = 0;

    static VocabularyStatistics fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
    bool operator==(const VocabularyStatistics&) const = default;
};

struct LearningStatistics {
    std::int64_t totalSessionMinutes = 0;
    std::int64_t totalWordsLearned = 0;
    std::int64_t totalSegmentsViewed = 0;
    std::int64_t currentStreak = 0;
    std::int64_t longestStreak = 0;
    VocabularyStatistics vocabularyStatistics;
    std::int64_t sessionsToday = 0;
    std::int64_t minutesToday = 0;
    std::optional<Date> lastSessionDate;  // left out of the JSON when none

    static LearningStatistics fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;
    bool operator==(const LearningStatistics&) const = default;
};

struct UserProfile {
    Uuid id;
    Language nativeLanguage = Language::french;
    Language targetLanguage = Language::english;
    double proficiencyLevel = 1.0;  // in targetLanguage, 0.1..1.0
    bool autoProficiencyEnabled = true;
    DisplayPreferences displayPreferences;
    EnginePreferences enginePreferences;
    LearningGoals learningGoals;
    LearningStatistics statistics;
    Date lastActiveDate;
    Date createdDate;
    bool hasCompletedOnboarding = false;
    Language appLanguage = Language::french;  // interface language
    // Language code -> stored proficiency of every learned language.
    std::map<std::string, double> languageProficiencies{{"en", 1.0}};
    std::vector<Language> targetLanguages{Language::english};  // in the order they were added

    // The default profile, built on first use with a new random id and both
    // dates set to that moment, then shared. Thread-safe.
    static const UserProfile& defaultProfile();
    // A default profile with the given id and dates.
    static UserProfile makeDefault(Uuid id, Date now);

    // Throws DecodingError (model/JsonCoding.h) where the record is not a
    // complete profile.
    static UserProfile fromJson(const nlohmann::json& value);
    nlohmann::json toJson() const;

    // "A1" to "C2": the band of proficiencyLevel.
    std::string_view cefrLevel() const;

    // Stores a learned language's proficiency, clamped to 0.1..1.0; also
    // proficiencyLevel when it is the target language.
    void setProficiency(Language language, double value);
    // Appends a language not yet learned with its clamped proficiency; a
    // language already listed changes nothing.
    void addTargetLanguage(Language language, double proficiency);
    // Makes `language` the one being learned: the outgoing language keeps its
    // proficiency (as it stands) in the map, the incoming one takes its stored
    // proficiency or 0.1, and is appended to targetLanguages if missing.
    void switchTargetLanguage(Language language);
    // Moves proficiencyLevel 15 % of the way towards the calculator's
    // estimate for the target language and logs the result; does nothing but
    // log when autoProficiencyEnabled is off.
    void applyParetoEstimate(std::span<const VocabularyItem> items, const TrackedLemmas& trackedLemmas,
                             ProficiencyEstimator& estimator, Log& log);

    bool operator==(const UserProfile&) const = default;
};

}  // namespace tessarine

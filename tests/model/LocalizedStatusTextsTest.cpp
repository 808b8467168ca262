/*
 * Pins the short status texts to their exact wording in each language. The tests switch the app
 * language of an in-memory profile through speak and then call the text functions, which accept
 * either a profile or a language directly. Languages without texts of their own must fall back to
 * English, and a preposition may be deliberately absent.
 */
#include "model/LocalizedStatusTexts.h"

#include "model/testing/InMemoryUserProfileHolder.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace tessarine {
namespace {

class LocalizedStatusTextsTest : public ::testing::Test {
protected:
    testing::InMemoryUserProfileHolder profile;

    // Changes a copy of the current profile and writes it back, so the other fields keep their
    // values.
    void speak(Language language) {
        UserProfile p = profile.userProfile();
        p.appLanguage = language;
        profile.setUserProfile(p);
    }
};

TEST_F(LocalizedStatusTextsTest, FrenchAndEnglishRows) {
    speak(Language::french);
    EXPECT_EQ(localizedGoodbye(profile), "Au revoir sur Tessarine !");
    EXPECT_EQ(localizedOnPreposition(profile), "sur");
    EXPECT_EQ(localizedStartHint(profile), "Cliquez sur Démarrer pour commencer");
    EXPECT_EQ(localizedPausedText(profile), "⏸️ En pause");

    speak(Language::english);
    EXPECT_EQ(localizedGoodbye(profile), "Goodbye from Tessarine!");
    EXPECT_EQ(localizedOnPreposition(profile), "on");
    EXPECT_EQ(localizedStartHint(profile), "Click Start to begin");
    EXPECT_EQ(localizedPausedText(profile), "⏸️ Paused");
}

// Where the expected value is itself asked for in English, the check follows a change of wording;
// the literal ones have to be edited along with the texts.
TEST_F(LocalizedStatusTextsTest, LanguagesWithoutARowGetTheEnglishOne) {
    for (Language language : {Language::swedish, Language::dutch, Language::russian, Language::slovak}) {
        speak(language);
        // Adds the language code to any failure in this round of the loop, as the checks below do
        // not print it themselves.
        SCOPED_TRACE(std::string(rawValue(language)));
        EXPECT_EQ(localizedGoodbye(profile), localizedGoodbye(Language::english));
        EXPECT_EQ(localizedOnPreposition(profile), "on");
        EXPECT_EQ(localizedReadyGreeting(profile), localizedReadyGreeting(Language::english));
        EXPECT_EQ(localizedReadyText(profile), localizedReadyText(Language::english));
        EXPECT_EQ(localizedStartHint(profile), "Click Start to begin");
        EXPECT_EQ(localizedPausedText(profile), "⏸️ Paused");
    }
}

TEST_F(LocalizedStatusTextsTest, PrepositionAbsentForFourLanguages) {
    const struct {
        Language language;
        // An empty value means the language has a row but no preposition. That differs from a
        // language without a row, which gets the English "on".
        std::optional<std::string> preposition;
        const char* paused;
    } rows[] = {
        {Language::spanish, "en", "⏸️ En pausa"},
        {Language::italian, "su", "⏸️ In pausa"},
        {Language::portuguese, "em", "⏸️ Em pausa"},
        {Language::german, "auf", "⏸️ Pausiert"},
        {Language::japanese, std::nullopt, "⏸️ 一時停止中"},
        {Language::korean, std::nullopt, "⏸️ 일시 정지됨"},
        {Language::chinese, std::nullopt, "⏸️ 已暂停"},
        {Language::hindi, std::nullopt, "⏸️ रुका हुआ"},
    };
    for (const auto& row : rows) {
        speak(row.language);
        // Comparing optionals makes an empty expectation match only an empty result, so an empty
        // string would not pass for Japanese.
        EXPECT_EQ(localizedOnPreposition(profile), row.preposition) << rawValue(row.language);
        EXPECT_EQ(localizedPausedText(profile), row.paused) << rawValue(row.language);
    }
}

// The greeting is the ready text and its exclamation mark, written as each
// language writes it; every language's sentence is its own.
TEST_F(LocalizedStatusTextsTest, GreetingIsTheReadyTextWithItsExclamationMark) {
    // Prefix and mark are kept separate because Spanish also opens the sentence with "¡", French
    // puts a space before the mark, and Japanese and Chinese use the full-width form.
    const struct {
        Language language;
        const char* prefix;
        const char* mark;
    } rows[] = {
        {Language::english, "", "!"},    {Language::spanish, "¡", "!"}, {Language::italian, "", "!"},
        {Language::portuguese, "", "!"}, {Language::french, "", " !"},  {Language::german, "", "!"},
        {Language::japanese, "", "！"},  {Language::korean, "", "!"},   {Language::chinese, "", "！"},
        {Language::hindi, "", "!"},
    };
    std::set<std::string> sentences;
    for (const auto& row : rows) {
        const std::string ready = localizedReadyText(row.language);
        // For Spanish this expects "¡", the ready text and "!" joined in that order, so the two
        // functions cannot drift apart in wording.
        EXPECT_EQ(localizedReadyGreeting(row.language), row.prefix + ready + row.mark) << rawValue(row.language);
        EXPECT_FALSE(ready.empty());
        EXPECT_EQ(ready.find('!'), std::string::npos) << ready;
        sentences.insert(ready);
    }
    // A set drops duplicates, so if one of the ten languages fell back to the English sentence the
    // size would be 9 instead of 10.
    EXPECT_EQ(sentences.size(), std::size(rows));
}

TEST_F(LocalizedStatusTextsTest, EachCallReadsTheCurrentLanguage) {
    speak(Language::french);
    // The returned text is kept across the language switch to show that it stays French while the
    // next call already answers in German.
    const std::string atStart = localizedGoodbye(profile);
    speak(Language::german);
    EXPECT_EQ(atStart, "Au revoir sur Tessarine !");
    EXPECT_EQ(localizedGoodbye(profile), "Auf Wiedersehen bei Tessarine!");
}

}  // namespace
}  // namespace tessarine

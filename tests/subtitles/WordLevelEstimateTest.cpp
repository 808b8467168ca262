/*
 * Checks the level a single word gets: a rank from a frequency table decides first, then the basic
 * word list, then the word's length, while numbers and likely names get none. The tests that need
 * a scorer build it over a temporary directory, so their results rest on the few entries they
 * write there. Where tables are used, the order matters: write the files, call ensureLoaded for
 * the language, run the queue, and only then ask for levels. The basic list and the sentence-end
 * check are tested without a scorer.
 */
#include "subtitles/WordLevelEstimate.h"

#include "language/DifficultyScorer.h"
#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <optional>
#include <set>

namespace tessarine {
namespace {

// The set drops duplicates, so a word entered twice would pass the first count and fail the
// second. Lookup does not fold case; callers must pass lower-case keys.
TEST(WordLevelEstimateTest, BasicWordsAreFortySixDistinctLookupKeys) {
    const auto words = basicA1Words();
    EXPECT_EQ(words.size(), 46u);
    EXPECT_EQ(std::set<std::string_view>(words.begin(), words.end()).size(), 46u);
    EXPECT_TRUE(isBasicA1Word("how"));
    EXPECT_FALSE(isBasicA1Word("How")) << "keys are lower case";
}

// No table is written or loaded here, so only the list and the length can decide. Punctuation and
// case are removed first: "«Where?»" is found as "where". By length, 5 letters give A2, 6 and 7
// B1, 9 and 11 B2, and 13 C1. Letters are counted, not UTF-8 bytes: "électricité" has 11 letters
// in 13 bytes, and a byte count would put it with "extraordinary" at C1.
TEST(WordLevelEstimateTest, WithoutRanksByBasicListAndLength) {
    testsupport::TempDir resources;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    ParetoProficiencyCalculator calculator{queue, log, resources.path()};
    DifficultyScorer scorer{calculator, log};
    const std::vector<std::pair<std::string, CEFRLevel>> cases{
        {"the", CEFRLevel::a1},           {"The", CEFRLevel::a1},       {"«Where?»", CEFRLevel::a1},
        {"house", CEFRLevel::a2},         {"house,", CEFRLevel::a2},    {"garden", CEFRLevel::b1},
        {"gardens!", CEFRLevel::b1},      {"beautiful", CEFRLevel::b2}, {"wonderfully", CEFRLevel::b2},
        {"extraordinary", CEFRLevel::c1}, {"déjà", CEFRLevel::a2},      {"électricité", CEFRLevel::b2},
    };
    for (const auto& [word, level] : cases)
        EXPECT_EQ(estimateWordLevel(word, scorer, Language::english), level) << word;
}

// Each rank contradicts the fallback, so a pass proves the table was used: "the" is A1 by the list
// but C2 at rank 20000, and "hello" is A2 by its 5 letters but B2 at rank 4000.
TEST(WordLevelEstimateTest, ARankWinsOverTheListAndTheLength) {
    testsupport::TempDir resources;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    nlohmann::json list = nlohmann::json::array();
    list.push_back({{"word", "the"}, {"rank", 20000}, {"frequency", 1.0}, {"cumulativeCoverage", 0.1}});
    list.push_back({{"word", "hello"}, {"rank", 4000}, {"frequency", 1.0}, {"cumulativeCoverage", 0.6}});
    atomicWriteFile(resources.path() / "frequency-en.json", nlohmann::json{{"language", "en"}, {"words", list}}.dump());
    ParetoProficiencyCalculator calculator{queue, log, resources.path()};
    DifficultyScorer scorer{calculator, log};
    scorer.ensureLoaded(Language::english);
    queue.runPending();
    EXPECT_EQ(estimateWordLevel("The", scorer, Language::english), CEFRLevel::c2) << "only a rank gives C2";
    EXPECT_EQ(estimateWordLevel("hello,", scorer, Language::english), CEFRLevel::b2);
    EXPECT_EQ(estimateWordLevel("hello,", scorer, Language::french), CEFRLevel::a2) << "no table for French";
}

// Closing quotes after the mark are looked through, so "end?»" ends a sentence. A comma or colon
// does not end one, nor does an empty word.
TEST(WordLevelEstimateTest, WhatEndsASentence) {
    const std::vector<std::pair<std::string, bool>> cases{
        {"end.", true}, {"end?»", true}, {"end!\"", true}, {"end…", true},  {"終わり。", true},
        {"end", false}, {"end,", false}, {"end:", false},  {"«end", false}, {"", false},
    };
    for (const auto& [word, ends] : cases) EXPECT_EQ(endsSentence(word), ends) << word;
}

TEST(WordLevelEstimateTest, NumbersAndProperNamesGetNoLevel) {
    testsupport::TempDir resources;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [word, rank] : std::vector<std::pair<std::string, int>>{{"house", 300}, {"will", 50}, {"i", 5}})
        list.push_back({{"word", word}, {"rank", rank}, {"frequency", 1.0}, {"cumulativeCoverage", 0.5}});
    // German gets the same entries as English, so the different results for names below come from
    // the language and not from a missing table.
    atomicWriteFile(resources.path() / "frequency-en.json", nlohmann::json{{"language", "en"}, {"words", list}}.dump());
    atomicWriteFile(resources.path() / "frequency-de.json", nlohmann::json{{"language", "de"}, {"words", list}}.dump());
    atomicWriteFile(resources.path() / "levels-en.tsv", "john\t40\nriver\t20\n");
    ParetoProficiencyCalculator calculator{queue, log, resources.path()};
    DifficultyScorer scorer{calculator, log, {resources.path()}};
    const auto start = WordPlace::startsSentence;
    const auto inside = WordPlace::insideSentence;
    // An empty level means the word must get none, which differs from the lowest level, A1.
    struct Case {
        const char* word;
        WordPlace place;
        Language language;
        std::optional<CEFRLevel> level;
        const char* why;
    };
    // A capital inside a sentence marks a name unless the lower-case word is known to be common.
    // "House" has rank 300 and stays a word at A1, where its 5 letters alone would give A2.
    // "River" and "John" have no rank, only a class: 20 is common enough to keep a level, 40 is
    // not.
    const Case cases[] = {
        {"2024", start, Language::english, std::nullopt, "digits"},
        {"3.5,", inside, Language::english, std::nullopt, "a decimal, punctuation after it"},
        {"1,000", inside, Language::english, std::nullopt, "thousands"},
        {"10:30.", inside, Language::english, std::nullopt, "a time"},
        {"50%", inside, Language::english, std::nullopt, "a share"},
        {"$20", inside, Language::english, std::nullopt, "a price"},
        {"twenty", inside, Language::english, CEFRLevel::b1, "a number in words is a word"},
        {"3rd", inside, Language::english, CEFRLevel::a2, "letters in it: not a number"},
        {"Paris", inside, Language::english, std::nullopt, "capitalised inside a sentence, no rank"},
        {"«Paris»,", inside, Language::english, std::nullopt, "quotes and commas around a name"},
        {"Jean-Luc", inside, Language::english, std::nullopt, "a hyphenated name"},
        {"John", inside, Language::english, std::nullopt, "only a rare lower-case word"},
        {"Paris", start, Language::english, CEFRLevel::a2, "a sentence's first word"},
        {"paris", inside, Language::english, CEFRLevel::a2, "lower case"},
        {"House", inside, Language::english, CEFRLevel::a1, "a common word with a capital"},
        {"River", inside, Language::english, CEFRLevel::c1, "a word of SCOWL's class 20"},
        {"Will", inside, Language::english, CEFRLevel::a1, "a name that is also a common word"},
        {"I", inside, Language::english, CEFRLevel::a1, "the pronoun"},
        {"I'm", inside, Language::english, CEFRLevel::a2, "an apostrophe: not taken for a name"},
        {"O'Brien", inside, Language::english, CEFRLevel::b1, "an apostrophe: not taken for a name"},
        {"NASA", inside, Language::english, CEFRLevel::a2, "capitals only: shouted or a name"},
        {"Paris", inside, Language::french, CEFRLevel::a2, "no table for the language: no name"},
        {"2024", inside, Language::french, std::nullopt, "a number in any language"},
    };
    // Only English is loaded before the loop, which leaves the French cases without a table.
    scorer.ensureLoaded(Language::english);
    queue.runPending();
    for (const auto& c : cases)
        EXPECT_EQ(estimateWordLevel(c.word, scorer, c.language, c.place), c.level) << c.word << ": " << c.why;

    // "Gerald" is not in the loaded German table, yet it keeps the B1 of its 6 letters: here a
    // capital is no sign of a name. Numbers still get no level.
    scorer.ensureLoaded(Language::german);
    queue.runPending();
    EXPECT_EQ(estimateWordLevel("Gerald", scorer, Language::german, inside), CEFRLevel::b1)
        << "German capitalises every noun";
    EXPECT_EQ(estimateWordLevel("2024", scorer, Language::german, inside), std::nullopt);
}

}  // namespace
}  // namespace tessarine

#include "subtitles/WordLevelEstimate.h"

#include "language/DifficultyScorer.h"
#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <set>

namespace tessarine {
namespace {

TEST(WordLevelEstimateTest, BasicWordsAreFortySixDistinctLookupKeys) {
    const auto words = basicA1Words();
    EXPECT_EQ(words.size(), 46u);
    EXPECT_EQ(std::set<std::string_view>(words.begin(), words.end()).size(), 46u);
    EXPECT_TRUE(isBasicA1Word("how"));
    EXPECT_FALSE(isBasicA1Word("How")) << "keys are lower case";
}

TEST(WordLevelEstimateTest, WithoutRanksByBasicListAndLength) {
    testsupport::TempDir resources;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    ParetoProficiencyCalculator calculator{queue, log, resources.path()};
    DifficultyScorer scorer{calculator, log};
    const std::vector<std::pair<std::string, CEFRLevel>> cases{
        {"the", CEFRLevel::a1},           {"The", CEFRLevel::a1},        {"«Where?»", CEFRLevel::a1},
        {"house", CEFRLevel::a2},         {"house,", CEFRLevel::a2},     {"garden", CEFRLevel::b1},
        {"gardens!", CEFRLevel::b1},      {"beautiful", CEFRLevel::b2},  {"wonderfully", CEFRLevel::b2},
        {"extraordinary", CEFRLevel::c1}, {"déjà", CEFRLevel::a2},       {"électricité", CEFRLevel::b2},
    };
    for (const auto& [word, level] : cases) EXPECT_EQ(estimateWordLevel(word, scorer, Language::english), level) << word;
}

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

}  // namespace
}  // namespace tessarine

/*
 * Checks how a word's rank and coverage decide its level and whether it counts as difficult. A
 * fixture writes small frequency lists into a temporary folder, a calculator reads them from
 * there, and the scorer answers from the cache it fills through that calculator. The cache holds
 * one language at a time, so the order of loads matters in these tests. A load made directly on
 * the calculator reports through the manual queue, which a test has to run before the scorer can
 * follow. Log messages show what was cached or dropped.
 */
#include "language/DifficultyScorer.h"

#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace tessarine {
namespace {

// Ranks on both sides of each band edge: the upper bound belongs to the band, so 500 is still a1
// and 501 is a2. Zero and negative ranks are no list position and fall into c2, the hardest band,
// instead of a1.
TEST(DifficultyScorerTest, FrequencyBands) {
    const std::vector<std::pair<std::int64_t, CEFRLevel>> cases{
        {1, CEFRLevel::a1},    {500, CEFRLevel::a1},   {501, CEFRLevel::a2},   {1000, CEFRLevel::a2},
        {1001, CEFRLevel::b1}, {3000, CEFRLevel::b1},  {3001, CEFRLevel::b2},  {5000, CEFRLevel::b2},
        {5001, CEFRLevel::c1}, {10000, CEFRLevel::c1}, {10001, CEFRLevel::c2}, {0, CEFRLevel::c2},
        {-3, CEFRLevel::c2},
    };
    for (const auto& [rank, level] : cases) EXPECT_EQ(frequencyBand(rank), level) << rank;
}

class DifficultyScorerFixture : public ::testing::Test {
protected:
    // The body runs after the members are built, so the lists appear once calculator and scorer
    // already exist; this works because a list is read when it is loaded, not at construction.
    DifficultyScorerFixture() {
        writeList(Language::english, {{"hello", 0.30}, {"the", 0.05}, {"world", 0.40}});
        writeList(Language::french, {{"bonjour", 0.2}, {"été", 0.3}});
    }
    // Ranks follow the order of the words, from 1, while coverage is taken as given. English
    // therefore has "the" at rank 2 with coverage 0.05, below the 0.30 of "hello" at rank 1:
    // coverage need not grow with rank here.
    void writeList(Language language, const std::vector<std::pair<std::string, double>>& words) {
        nlohmann::json list = nlohmann::json::array();
        std::int64_t rank = 0;
        for (const auto& [word, coverage] : words)
            list.push_back({{"word", word}, {"rank", ++rank}, {"frequency", 1.0}, {"cumulativeCoverage", coverage}});
        atomicWriteFile(resources_.path() / ("frequency-" + std::string(rawValue(language)) + ".json"),
                        nlohmann::json{{"language", rawValue(language)}, {"words", list}}.dump());
    }

    // Declaration order matters: the calculator takes the folder's path, the queue and the log,
    // and the scorer takes the calculator, so each must come after what it uses. Destruction runs
    // in reverse.
    testsupport::TempDir resources_;
    testing::ManualMainQueue queue_;
    testing::CapturingLog log_;
    ParetoProficiencyCalculator calculator_{queue_, log_, resources_.path()};
    DifficultyScorer scorer_{calculator_, log_};
};

// Nothing is loaded, so even "the", whose coverage of 0.05 lies far below 0.99, counts as
// difficult.
TEST_F(DifficultyScorerFixture, EveryWordIsDifficultBeforeAnyCache) {
    EXPECT_TRUE(scorer_.isDifficult("the", Language::english, 0.99));
    EXPECT_TRUE(log_.contains("📊 DifficultyScorer: Initialized (lazy loading enabled)"));
}

TEST_F(DifficultyScorerFixture, ThresholdAgainstCoverageWithTheLookupKey) {
    scorer_.ensureLoaded(Language::english);
    EXPECT_TRUE(log_.contains("📊 DifficultyScorer: Cached 3 words for English"));
    EXPECT_FALSE(scorer_.isDifficult("hello", Language::english, 0.30));  // equal: not difficult
    // A word is difficult when its coverage is above the threshold: 0.30 > 0.2999.
    EXPECT_TRUE(scorer_.isDifficult("hello", Language::english, 0.2999));
    EXPECT_FALSE(scorer_.isDifficult("Hello,", Language::english, 0.30));  // found as hello
    EXPECT_FALSE(scorer_.isDifficult("«HELLO»", Language::english, 0.30));
    EXPECT_TRUE(scorer_.isDifficult("absent", Language::english, 0.99));
    // The French list is on disk but not cached, and asking does not load it.
    EXPECT_TRUE(scorer_.isDifficult("hello", Language::french, 0.99));
    ASSERT_NE(scorer_.find("The.", Language::english), nullptr);
    EXPECT_EQ(frequencyBand(scorer_.find("The.", Language::english)->rank), CEFRLevel::a1);
}

TEST_F(DifficultyScorerFixture, CachingFrenchDropsEnglish) {
    scorer_.ensureLoaded(Language::english);
    scorer_.ensureLoaded(Language::french);
    EXPECT_TRUE(log_.contains("📊 DifficultyScorer: Unloaded cache for English"));
    EXPECT_EQ(scorer_.frequencyCache().size(), 1u);
    EXPECT_EQ(scorer_.currentLoadedLanguage(), Language::french);
    // "the" was known before French replaced the English cache; now it is treated like an unlisted
    // word.
    EXPECT_TRUE(scorer_.isDifficult("the", Language::english, 0.99));
    EXPECT_FALSE(scorer_.isDifficult("Été", Language::french, 0.3));  // accents are kept in the key
    EXPECT_TRUE(scorer_.isDifficult("ete", Language::french, 0.99));
}

// No list was written for Latvian. The failed load still empties the cache but leaves English as
// the current language, so ensureLoaded has to look at the cache itself; trusting the language
// alone would skip the reload checked last.
TEST_F(DifficultyScorerFixture, ALanguageWithoutAListLeavesNothingCached) {
    scorer_.ensureLoaded(Language::english);
    scorer_.loadCache(Language::latvian);
    EXPECT_TRUE(scorer_.frequencyCache().empty());
    EXPECT_EQ(scorer_.currentLoadedLanguage(), Language::english);
    scorer_.ensureLoaded(Language::english);
    EXPECT_EQ(scorer_.frequencyCache().count(Language::english), 1u);
}

TEST_F(DifficultyScorerFixture, EnsureLoadedForTheCachedLanguageLeavesTheCalculatorAlone) {
    scorer_.ensureLoaded(Language::english);
    calculator_.loadFrequencyList(Language::french);  // its report not yet delivered
    scorer_.ensureLoaded(Language::english);
    // A second English load would have moved the calculator back from French.
    EXPECT_EQ(calculator_.currentLoadedLanguage(), Language::french);
}

// The scorer is not asked to load anything here; the calculator's queued report fills its cache.
TEST_F(DifficultyScorerFixture, FollowsTheCalculatorsLoads) {
    calculator_.loadFrequencyList(Language::french);
    queue_.runPending();
    EXPECT_EQ(scorer_.currentLoadedLanguage(), Language::french);
    EXPECT_FALSE(scorer_.isDifficult("bonjour", Language::french, 0.5));
}

// The inner block ends the scorer before the load, so the report runs when its receiver is gone.
// It must neither touch the dead scorer nor log a cached list.
TEST(DifficultyScorerLifetimeTest, TheCalculatorsReportAfterTheScorerIsGoneDoesNothing) {
    testsupport::TempDir resources;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    ParetoProficiencyCalculator calculator(queue, log, resources.path());
    { DifficultyScorer scorer(calculator, log); }
    calculator.loadFrequencyList(Language::english);
    queue.runPending();
    EXPECT_TRUE(log.linesStartingWith("📊 DifficultyScorer: Cached").empty());
}

TEST_F(DifficultyScorerFixture, EnglishWordsTheListLacksTakeTheRankOfTheirGradedClass) {
    testsupport::TempDir data;
    // Classes 10, 20, 35 and 50 give b2, c1, c2 and c2; 95 gives no rank. The file lies in the
    // second folder passed below, so the search has to go past the first, which has no graded
    // file.
    atomicWriteFile(data.path() / "levels-en.tsv",
                    "# graded\nhello\t10\ncommon\t10\nsubtle\t20\nobscure\t35\nabstruse\t50\nodd\t95\n");
    atomicWriteFile(data.path() / "levels-fr.tsv", "rare\t10\n");
    DifficultyScorer scorer(calculator_, log_, {resources_.path(), data.path()});
    scorer.ensureLoaded(Language::english);
    struct Case {
        const char* word;
        CEFRLevel level;
    };
    for (const Case& c : {Case{"the", CEFRLevel::a1}, Case{"hello", CEFRLevel::a1},  // the counted rank stays
                          Case{"common", CEFRLevel::b2}, Case{"subtle", CEFRLevel::c1}, Case{"obscure", CEFRLevel::c2},
                          Case{"abstruse", CEFRLevel::c2}}) {
        const auto* found = scorer.find(c.word, Language::english);
        ASSERT_TRUE(found) << c.word;
        EXPECT_EQ(frequencyBand(found->rank), c.level) << c.word;
    }
    EXPECT_FALSE(scorer.find("odd", Language::english));  // a class beyond the graded ones
    // As difficult as a word without a rank, whatever the threshold below 1.
    EXPECT_TRUE(scorer.isDifficult("common", Language::english, 0.99));
    EXPECT_TRUE(log_.contains("📊 DifficultyScorer: Cached 3 words for English"));
    // Six words are graded, but "hello" already has a counted rank and "odd" gets none, which
    // leaves 4.
    EXPECT_TRUE(log_.contains("📊 DifficultyScorer: Graded 4 more words for English"));
    scorer.ensureLoaded(Language::french);  // only the language's own file
    EXPECT_FALSE(scorer.find("rare", Language::english));
    EXPECT_EQ(frequencyBand(scorer.find("rare", Language::french)->rank), CEFRLevel::b2);
}

}  // namespace
}  // namespace tessarine

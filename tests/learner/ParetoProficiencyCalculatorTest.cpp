/*
 * Exercises the estimate of a learner's level from word frequencies, mastery and encounter counts,
 * and the loading of the lists behind it. A load tries the language's frequency file, then its
 * common-word table, then built-in words. One list is resident at a time, so a test loads a
 * language before it calculates; otherwise the estimate falls back to the items alone. The
 * callback after a load waits in the manual queue until runPending().
 */
#include "learner/ParetoProficiencyCalculator.h"

#include "model/JsonCoding.h"
#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cmath>
#include <thread>

namespace tessarine {
namespace {

namespace fs = std::filesystem;
using testing::CapturingLog;
using testing::ManualMainQueue;
using testsupport::TempDir;

// The id is random, so two calls with one lemma give two separate entries, as the duplicate test
// needs.
VocabularyItem item(std::string lemma, MasteryLevel level, Language language = Language::english) {
    VocabularyItem i;
    i.id = Uuid::random();
    i.lemma = std::move(lemma);
    i.language = language;
    i.masteryLevel = level;
    return i;
}

// Coverage grows by 0.1 per word, so the second word has 0.2. Rank 0 is allowed for the edge case
// below; the divisor is then 1, which keeps the frequency finite.
WordFrequencyList list(Language language, std::vector<std::pair<std::string, std::int64_t>> words) {
    WordFrequencyList l{language, {}};
    double coverage = 0;
    for (auto& [word, rank] : words) {
        coverage += 0.1;
        l.words.push_back(WordFrequencyData{word, rank, 100.0 / static_cast<double>(rank ? rank : 1), coverage});
    }
    return l;
}

// Every test has its own empty resource folder, so a list exists only if the test writes it, and
// writing again for the same language replaces the file. The calculator comes last because its
// initializer uses the folder, queue and log above it.
class ParetoProficiencyCalculatorTest : public ::testing::Test {
protected:
    void writeFrequencyFile(Language language, const std::string& text) {
        atomicWriteFile(resources.path() / ("frequency-" + std::string(rawValue(language)) + ".json"), text);
    }
    void writeFrequencyFile(const WordFrequencyList& l) { writeFrequencyFile(l.language, l.toJson().dump()); }
    void writeCommonWords(Language language, const std::string& text) {
        atomicWriteFile(resources.path() / "CommonWords" / (std::string(rawValue(language)) + "-en.json"), text);
    }

    TempDir resources;
    ManualMainQueue queue;
    CapturingLog log;
    ParetoProficiencyCalculator calculator{queue, log, resources.path()};
};

TEST_F(ParetoProficiencyCalculatorTest, AnnouncesItselfAndStartsWithNothingResident) {
    EXPECT_EQ(log.lines(),
              std::vector<std::string>{"📊 ParetoProficiencyCalculator: Initialized (lazy loading enabled)"});
    EXPECT_EQ(calculator.currentLoadedLanguage(), std::nullopt);
    // Asking for a table does not load it: the answer for a language that is not resident is
    // empty.
    EXPECT_TRUE(calculator.frequencyTable(Language::english).empty());
}

TEST_F(ParetoProficiencyCalculatorTest, EstimatesFromMasteryEncountersAndRankWeights) {
    // Capitals in the list and in the items must not matter: "The" matches "the", and "house"
    // matches "HOUSE".
    writeFrequencyFile(list(Language::english, {{"The", 1}, {"house", 2}, {"go", 3}, {"zero", 0}}));
    calculator.loadFrequencyList(Language::english);
    const std::vector<VocabularyItem> items{
        item("the", MasteryLevel::mastered),
        item("HOUSE", MasteryLevel::familiar),
        item("house", MasteryLevel::new_),                     // same word: the first item counts
        item("zero", MasteryLevel::learning),                  // rank 0: known, but weighs nothing
        item("go", MasteryLevel::mastered, Language::french),  // another language
    };
    // Encounter counts are keyed by the lowercase word. A count of 0 for "house" still gives it
    // the base factor of 0.5.
    const TrackedLemmas encounters{{"the", 9}, {"house", 0}};
    const auto r = calculator.calculateProficiency(Language::english, items, encounters, 0.9);

    // the: w 1 × m 1 × e 0.667; house: w 2^-0.8 × m 0.7 × e 0.5; total weight 1 + 2^-0.8 + 3^-0.8.
    EXPECT_NEAR(r.proficiency, 0.4362813343703177, 1e-12);
    // The weighted sum is 0.667 + 0.574 × 0.35 = 0.868. Times 0.005, the coverage per word below
    // 100 words, that is 0.00434; divided by the total weight of 1.99 it is the proficiency above.
    EXPECT_NEAR(r.textCoverage, 0.004340111060622406, 1e-12);
    // "the", "house" and "zero" are known; the second "house" and the French "go" add nothing. The
    // total below counts the list's four entries, known or not.
    EXPECT_EQ(r.knownWordsCount, 3);
    EXPECT_EQ(r.totalTrackedWords, 4);
    EXPECT_EQ(r.cefrLevel, CEFRLevel::b1);
    ASSERT_EQ(r.coverageByTier.size(), 5u);
    // The tiers add m × e without the rank weight: 1 × 0.667 for "the" and 0.7 × 0.5 for "house".
    // "zero", with rank 0, lands in the advanced tier with 0.4 × 0.5 = 0.2.
    EXPECT_NEAR(r.coverageByTier.at(FrequencyTier::core), 0.667 + 0.35, 1e-12);
    EXPECT_NEAR(r.coverageByTier.at(FrequencyTier::advanced), 0.2, 1e-12);
    EXPECT_EQ(r.coverageByTier.at(FrequencyTier::essential), 0);
}

TEST_F(ParetoProficiencyCalculatorTest, EncounterFactorGrowsWithTheCountUpToOne) {
    writeFrequencyFile(list(Language::english, {{"word", 1}}));
    calculator.loadFrequencyList(Language::english);
    // With a single mastered word its weight cancels out and its mastery is 1, so the proficiency
    // is the encounter factor itself.
    const std::vector<VocabularyItem> items{item("word", MasteryLevel::mastered)};
    // The values follow 0.5 + 0.167 × log10(count + 1), capped at 1. One encounter gives 0.5 +
    // 0.167 × 0.30103 = 0.55027; 985 stays just below the cap and 986 reaches it. A missing, zero
    // or negative count gives 0.5.
    const std::vector<std::pair<std::optional<int>, double>> cases{
        {std::nullopt, 0.5},       {0, 0.5},   {-3, 0.5},     {1, 0.5502720092758848},
        {985, 0.9999774447951824}, {986, 1.0}, {100000, 1.0},
    };
    for (auto [count, factor] : cases) {
        TrackedLemmas encounters;
        if (count) encounters["word"] = *count;
        const auto r = calculator.calculateProficiency(Language::english, items, encounters, std::nullopt);
        EXPECT_NEAR(r.proficiency, factor, 1e-12) << count.value_or(-99);
    }
}

TEST_F(ParetoProficiencyCalculatorTest, WithoutAnyKnownWordEverythingIsZero) {
    writeFrequencyFile(list(Language::english, {{"a", 1}, {"b", 2}}));
    calculator.loadFrequencyList(Language::english);
    const auto r = calculator.calculateProficiency(Language::english, {}, {}, std::nullopt);
    EXPECT_EQ(r.proficiency, 0);
    EXPECT_EQ(r.textCoverage, 0);
    EXPECT_EQ(r.knownWordsCount, 0);
    // The size of the list is reported even when none of it is known, and the tiers are present
    // with zero instead of being left out.
    EXPECT_EQ(r.totalTrackedWords, 2);
    for (auto [tier, share] : r.coverageByTier) EXPECT_EQ(share, 0) << label(tier);
}

TEST_F(ParetoProficiencyCalculatorTest, WithoutAResidentListFallsBackToTheItemsAlone) {
    // The fallback neither merges equal lemmas nor filters by language: these are 500 copies of
    // one English item, asked about for German, and all 500 count.
    const std::vector<VocabularyItem> mastered(500, item("x", MasteryLevel::mastered));
    const auto r = calculator.calculateProficiency(Language::german, mastered, {}, std::nullopt);
    EXPECT_TRUE(log.contains("⚠️ No frequency data for German, using fallback"));
    // The fallback is count / 1000 times the average mastery: 500 / 1000 × 1. Coverage comes from
    // the table tested below: 0.5 + 400 × 0.00033 = 0.632.
    EXPECT_DOUBLE_EQ(r.proficiency, 0.5);
    EXPECT_NEAR(r.textCoverage, 0.632, 1e-12);
    EXPECT_EQ(r.knownWordsCount, 500);
    EXPECT_EQ(r.totalTrackedWords, 0);
    EXPECT_TRUE(r.coverageByTier.empty());
    EXPECT_EQ(r.cefrLevel, CEFRLevel::b2);

    std::vector<VocabularyItem> mixed{item("a", MasteryLevel::new_), item("b", MasteryLevel::learning),
                                      item("c", MasteryLevel::familiar), item("d", MasteryLevel::mastered)};
    // The masteries are 0, 0.4, 0.7 and 1, which sum to 2.1. Four items give 4 / 1000 = 0.004,
    // times the average 2.1 / 4.
    EXPECT_NEAR(ParetoProficiencyCalculator::fallbackEstimate(mixed).proficiency, 0.004 * (2.1 / 4), 1e-15);
    EXPECT_EQ(ParetoProficiencyCalculator::fallbackEstimate({}).proficiency, 0);
}

TEST_F(ParetoProficiencyCalculatorTest, EstimatedCoverageFollowsItsTable) {
    // Each band has its own start and slope: 0.005 per word up to 100, then 0.00033 from 0.5,
    // 0.000075 from 0.8 at 1000, 0.0000043 from 0.95 at 3000, and 0.0000004 from 0.98 at 10000,
    // capped at 0.99. So 5000 gives 0.95 + 2000 × 0.0000043 = 0.9586. Negative counts give 0.
    const std::vector<std::pair<std::int64_t, double>> cases{
        {0, 0},        {50, 0.25},       {99, 0.495},    {100, 0.5},     {999, 0.79667},
        {1000, 0.8},   {2999, 0.949925}, {3000, 0.95},   {5000, 0.9586}, {9999, 0.9800957},
        {10000, 0.98}, {20000, 0.984},   {100000, 0.99}, {-5, 0},
    };
    for (auto [n, value] : cases) EXPECT_NEAR(ParetoProficiencyCalculator::estimatedCoverage(n), value, 1e-9) << n;
}

TEST_F(ParetoProficiencyCalculatorTest, LoadsTheFrequencyFileAsWrittenAndOnlyOnce) {
    // "Le" and "le" become one key in the lookup table, which therefore has two entries, while the
    // log counts the three words of the file.
    const auto french = list(Language::french, {{"Le", 1}, {"le", 2}, {"Été", 3}});
    writeFrequencyFile(french);
    int callbacks = 0;
    calculator.setOnLanguageLoaded([&](Language l) {
        EXPECT_EQ(l, Language::french);
        ++callbacks;
    });
    calculator.loadFrequencyList(Language::french);
    EXPECT_EQ(callbacks, 0);  // queued, not called under the load
    // The second load finds French resident and neither reads the file nor queues another
    // callback.
    calculator.loadFrequencyList(Language::french);
    queue.runPending();
    EXPECT_EQ(callbacks, 1);
    EXPECT_TRUE(log.contains("📊 ParetoProficiencyCalculator: Loaded 3 words for French"));
    EXPECT_TRUE(log.contains("📊 ParetoProficiencyCalculator: French already loaded"));

    const auto table = calculator.frequencyTable(Language::french);
    EXPECT_EQ(table.size(), 2u);
    EXPECT_EQ(table.at("le"), (ParetoProficiencyCalculator::RankAndCoverage{2, 0.2}));  // the later entry wins
    EXPECT_EQ(table.at("été").rank, 3);
}

TEST_F(ParetoProficiencyCalculatorTest, KeepsOneListResident) {
    writeFrequencyFile(list(Language::french, {{"le", 1}}));
    writeFrequencyFile(list(Language::german, {{"der", 1}, {"die", 2}}));
    calculator.loadFrequencyList(Language::french);
    // Loading German drops French, so a later request for French has to read its file again.
    calculator.loadFrequencyList(Language::german);
    EXPECT_TRUE(log.contains("📊 ParetoProficiencyCalculator: Unloaded French"));
    EXPECT_TRUE(calculator.frequencyTable(Language::french).empty());
    EXPECT_EQ(calculator.frequencyTable(Language::german).size(), 2u);
    EXPECT_EQ(calculator.currentLoadedLanguage(), Language::german);

    // German is already resident, so the count of "Loaded" lines stays at two.
    calculator.ensureLoaded(Language::german);
    EXPECT_EQ(log.linesStartingWith("📊 ParetoProficiencyCalculator: Loaded").size(), 2u);
    calculator.ensureLoaded(Language::french);
    EXPECT_EQ(calculator.currentLoadedLanguage(), Language::french);
}

TEST_F(ParetoProficiencyCalculatorTest, UnreadableFrequencyFilesFallBackToTheCommonWords) {
    writeCommonWords(Language::french, R"({"maison": "house", "avoir": "to have"})");
    // Each text fails at a different point: JSON syntax, a rank given as a string, an unknown
    // language code, a missing field, and a root that is no object. None may leave a partly read
    // list; all must end at the common words.
    const std::vector<std::pair<std::string, std::string>> cases{
        {"truncated", R"({"language": "fr", "words": [{"word": "le", "rank": 1, )"},
        {"wrong type",
         R"({"language": "fr", "words": [{"word": "le", "rank": "1", "frequency": 1, "cumulativeCoverage": 0.1}]})"},
        {"unknown language", R"({"language": "xx", "words": []})"},
        {"missing key", R"({"language": "fr", "words": [{"word": "le", "rank": 1, "frequency": 1}]})"},
        {"not an object", R"([1, 2, 3])"},
    };
    for (const auto& [name, text] : cases) {
        writeFrequencyFile(Language::french, text);
        // A log per case makes the exact count below possible: one error line, and nothing more
        // from the fallback.
        CapturingLog caseLog;
        const auto l = ParetoProficiencyCalculator::loadFromBundle(Language::french, resources.path(), caseLog);
        ASSERT_EQ(caseLog.lines().size(), 1u) << name;
        EXPECT_EQ(caseLog.lines()[0].rfind("❌ Failed to load frequency data for French: ", 0), 0u) << name;
        ASSERT_EQ(l.words.size(), 2u) << name;
        EXPECT_EQ(l.language, Language::french);
        // The table lists "maison" first; "avoir" leads because the words are sorted before they
        // get their ranks.
        EXPECT_EQ(l.words[0].word, "avoir") << name;
    }
}

TEST_F(ParetoProficiencyCalculatorTest, MissingFrequencyFileIsLoggedByName) {
    CapturingLog caseLog;
    // No common-word table was written either, so the load goes on to the built-in German words.
    const auto l = ParetoProficiencyCalculator::loadFromBundle(Language::german, resources.path(), caseLog);
    EXPECT_EQ(caseLog.lines(), std::vector<std::string>{"⚠️ Frequency file not found: frequency-de.json"});
    EXPECT_EQ(l.words.size(), 30u);  // the built-in words
    EXPECT_EQ(l.words[0].word, "der");
}

TEST_F(ParetoProficiencyCalculatorTest, CommonWordTableGivesTheAlphabeticallyFirstFiveThousand) {
    nlohmann::json table = nlohmann::json::object();
    for (int i = 0; i < 12000; ++i) {
        char word[16];
        // Padding to five digits makes text order equal number order. The table ends up with 12002
        // words, of which the cut at 5000 keeps w00000 to w04999.
        std::snprintf(word, sizeof word, "w%05d", 11999 - i);
        table[word] = "t";
    }
    table["\u00e9t\u00e9"] = "summer";  // U+00E9 sorts after every "w…"
    table["zzz"] = "last";
    writeCommonWords(Language::italian, table.dump());
    const auto l = ParetoProficiencyCalculator::buildFromCommonWords(Language::italian, resources.path());
    ASSERT_EQ(l.words.size(), 5000u);
    EXPECT_EQ(l.language, Language::italian);
    EXPECT_EQ(l.words[0].word, "w00000");
    EXPECT_EQ(l.words[4999].word, "w04999");
    EXPECT_EQ(l.words[99].rank, 100);
    // Coverage comes from the estimate for the rank: 0.5 at 100 and 0.9586 at 5000. Frequency is a
    // million divided by rank to the power 1.07, here for rank 2.
    EXPECT_NEAR(l.words[99].cumulativeCoverage, 0.5, 1e-12);
    EXPECT_NEAR(l.words[4999].cumulativeCoverage, 0.9586, 1e-12);
    EXPECT_NEAR(l.words[1].frequency, 1'000'000.0 / std::pow(2.0, 1.07), 1e-6);
}

TEST_F(ParetoProficiencyCalculatorTest, SortsTheCommonWordsByTheirComposedForm) {
    // "e" + U+0301 composes to U+00E9, which sorts after "f"; left decomposed
    // it would sort before.
    writeCommonWords(Language::french, R"({"f": "", "e\u0301t\u00e9": "", "ea": ""})");
    const auto l = ParetoProficiencyCalculator::buildFromCommonWords(Language::french, resources.path());
    ASSERT_EQ(l.words.size(), 3u);
    EXPECT_EQ(l.words[0].word, "ea");
    EXPECT_EQ(l.words[1].word, "f");
    EXPECT_EQ(l.words[2].word, "e\u0301t\u00e9");  // kept as the table spells it
}

TEST_F(ParetoProficiencyCalculatorTest, UnusableCommonWordTablesFallBackToTheBuiltInWords) {
    // An empty file, an empty object, a translation that is no string, an array and a cut-off text
    // all count as no table at all, and none of them throws.
    for (const std::string text : {"", "{}", R"({"a": 1})", "[\"a\"]", "{\"a\": "}) {
        writeCommonWords(Language::spanish, text);
        const auto l = ParetoProficiencyCalculator::buildFromCommonWords(Language::spanish, resources.path());
        ASSERT_EQ(l.words.size(), 30u) << text;
        EXPECT_EQ(l.words[0].word, "de");
        EXPECT_EQ(l.words[29].word, "si");
        EXPECT_EQ(l.words[29].rank, 30);
    }
    EXPECT_EQ(ParetoProficiencyCalculator::builtInCommonWords(Language::english).size(), 40u);
    for (Language l : {Language::japanese, Language::korean, Language::chinese, Language::hindi, Language::portuguese,
                       Language::italian, Language::french, Language::german})
        EXPECT_EQ(ParetoProficiencyCalculator::builtInCommonWords(l).size(), 30u) << rawValue(l);
}

TEST_F(ParetoProficiencyCalculatorTest, LanguageWithNoListAtAllGetsAnEmptyResidentOne) {
    // An empty list still counts as resident. That is why no fallback warning appears here, unlike
    // for German above, where nothing had been loaded.
    calculator.loadFrequencyList(Language::dutch);
    EXPECT_TRUE(log.contains("📊 ParetoProficiencyCalculator: Loaded 0 words for Dutch"));
    const std::vector<VocabularyItem> items{item("huis", MasteryLevel::mastered, Language::dutch)};
    const auto r = calculator.calculateProficiency(Language::dutch, items, {}, std::nullopt);
    EXPECT_FALSE(log.contains("⚠️ No frequency data for Dutch, using fallback"));
    // "huis" is mastered but not on the list, so it is not counted as known. The total weight is
    // zero too, and the result must be 0 and not a division by zero.
    EXPECT_EQ(r, (ProficiencyResult{0,
                                    0,
                                    0,
                                    0,
                                    {{FrequencyTier::core, 0},
                                     {FrequencyTier::essential, 0},
                                     {FrequencyTier::common, 0},
                                     {FrequencyTier::expanded, 0},
                                     {FrequencyTier::advanced, 0}},
                                    CEFRLevel::a1}));
}

TEST_F(ParetoProficiencyCalculatorTest, QueuedCallbackDoesNothingOnceTheCalculatorIsGone) {
    int calls = 0;
    {
        ParetoProficiencyCalculator shortLived{queue, log, resources.path()};
        shortLived.setOnLanguageLoaded([&](Language) { ++calls; });
        shortLived.loadFrequencyList(Language::english);
    }
    // The count of 1 shows that the task was queued and did run. It has to notice that its
    // calculator was destroyed at the end of the block and leave the callback alone.
    EXPECT_EQ(queue.runPending(), 1u);
    EXPECT_EQ(calls, 0);
}

TEST_F(ParetoProficiencyCalculatorTest, ServesLoadsEstimatesAndTablesFromSeveralThreads) {
    writeFrequencyFile(list(Language::english, {{"a", 1}, {"b", 2}}));
    writeFrequencyFile(list(Language::french, {{"le", 1}}));
    const std::vector<VocabularyItem> items{item("a", MasteryLevel::mastered)};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&, t] {
            for (int i = 0; i < 200; ++i) {
                // At the same step, neighbouring threads ask for different languages, so the
                // resident list keeps being swapped while others read it.
                const Language l = (i + t) % 2 ? Language::english : Language::french;
                calculator.ensureLoaded(l);
                // Another thread may swap the list right after ensureLoaded(), so the result can
                // come from the list or from the fallback, and the table below can be empty. The
                // checks therefore set bounds and no exact values.
                const auto r = calculator.calculateProficiency(Language::english, items, {}, std::nullopt);
                EXPECT_GE(r.proficiency, 0);
                const auto table = calculator.frequencyTable(l);
                EXPECT_LE(table.size(), 2u);
            }
        });
    }
    // The threads use this test's locals by reference, so they must end before the queue is run
    // and the locals go.
    for (auto& thread : threads) thread.join();
    queue.runPending();
}

// The lists shipped in resources/ must load as they are.
TEST(ParetoProficiencyCalculatorResources, ShippedListsAreWellFormed) {
    int shipped = 0;
    for (Language language : allLanguages()) {
        const fs::path path =
            fs::path(TESSARINE_RESOURCES_DIR) / ("frequency-" + std::string(rawValue(language)) + ".json");
        // A language may have no list of its own; the count after the loop makes sure that not all
        // were skipped, as a wrong folder would cause.
        if (!fs::exists(path)) continue;
        ++shipped;
        SCOPED_TRACE(path.string());
        // An unreadable file becomes empty text, which is not valid JSON, so it cannot pass as a
        // list.
        const auto l = coding::parse<WordFrequencyList>(readFile(path).value_or(""));
        EXPECT_EQ(l.language, language);
        ASSERT_GE(l.words.size(), 1000u);
        EXPECT_LE(l.words.size(), 10000u);
        double previous = 0;
        for (std::size_t i = 0; i < l.words.size(); ++i) {
            const auto& entry = l.words[i];
            // Ranks start at 1 and have no gaps, in file order. Coverage is cumulative, so it may
            // stay level from one word to the next but not fall, and it ends at 1 at most.
            ASSERT_EQ(entry.rank, static_cast<std::int64_t>(i + 1));
            ASSERT_FALSE(entry.word.empty());
            ASSERT_GT(entry.frequency, 0);
            ASSERT_GE(entry.cumulativeCoverage, previous);
            ASSERT_LE(entry.cumulativeCoverage, 1.0);
            previous = entry.cumulativeCoverage;
        }
    }
    EXPECT_GT(shipped, 0);
}

}  // namespace
}  // namespace tessarine

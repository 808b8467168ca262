// The levels the word cards show for common English words, on the word data
// the build made, with the difficulty scorer and the proficiency calculator
// set up as the program sets them up: a hand-judged reference list
// (fixtures/word-levels-en.tsv) of words with the level a teacher would give
// them. Measured: 147 of 195 (75.4 %) within one band (43.6 % with the list
// counted from software documentation), no everyday word above B2 or "rare"
// (56 before). The tests hold those figures (the aim: three in four).
#include "language/DefinitionPopover.h"
#include "language/DifficultyScorer.h"
#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/ManualMainQueue.h"
#include "subtitles/WordLevelEstimate.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <sstream>

namespace tessarine {
namespace {

namespace fs = std::filesystem;

struct ReferenceWord {
    std::string word;
    CEFRLevel level;
    bool everyday = false;
};

std::optional<CEFRLevel> parseLevel(const std::string& text) {
    static const std::pair<const char*, CEFRLevel> levels[] = {{"A1", CEFRLevel::a1}, {"A2", CEFRLevel::a2},
                                                               {"B1", CEFRLevel::b1}, {"B2", CEFRLevel::b2},
                                                               {"C1", CEFRLevel::c1}, {"C2", CEFRLevel::c2}};
    for (const auto& [name, level] : levels)
        if (text == name) return level;
    return std::nullopt;
}

std::vector<ReferenceWord> referenceWords() {
    const auto text = readFile(fs::path(TESSARINE_SOURCE_DIR) / "tests/subtitles/fixtures/word-levels-en.tsv");
    std::vector<ReferenceWord> out;
    if (!text) return out;
    std::istringstream lines(*text);
    for (std::string line; std::getline(lines, line);) {
        if (line.empty() || line.front() == '#') continue;
        std::istringstream fields(line);
        std::string word, level, kind;
        std::getline(fields, word, '\t');
        std::getline(fields, level, '\t');
        std::getline(fields, kind, '\t');
        if (const auto parsed = parseLevel(level)) out.push_back({word, *parsed, kind == "everyday"});
    }
    return out;
}

int band(CEFRLevel level) { return static_cast<int>(level); }

class WordLevelReferenceTest : public ::testing::Test {
protected:
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    // As the program's composition root builds them.
    ParetoProficiencyCalculator calculator{queue, log,
                                           std::vector<fs::path>{TESSARINE_RESOURCES_DIR, TESSARINE_DICTIONARIES_DIR}};
    DifficultyScorer scorer{calculator, log, {TESSARINE_RESOURCES_DIR, TESSARINE_DICTIONARIES_DIR}};

    void SetUp() override {
        scorer.ensureLoaded(Language::english);
        queue.runPending();
    }
};

TEST_F(WordLevelReferenceTest, CommonWordsAreShownAtTheLevelATeacherGives) {
    const auto words = referenceWords();
    ASSERT_GE(words.size(), 150u);
    std::size_t within = 0;
    std::vector<std::string> outside, everydayTooHigh;
    for (const auto& w : words) {
        // Inside a sentence, as most words of a subtitle stand.
        const auto shown = estimateWordLevel(w.word, scorer, Language::english, WordPlace::insideSentence);
        const std::string shownName = shown ? std::string(rawValue(*shown)) : "none";
        const bool ok = shown && std::abs(band(*shown) - band(w.level)) <= 1;
        if (ok)
            ++within;
        else
            outside.push_back(w.word + " " + shownName);
        const auto* ranked = scorer.find(w.word, Language::english);
        const bool rare = !ranked || DefinitionPopover::frequencyLabel(ranked->rank) == "rare";
        if (w.everyday && (!shown || band(*shown) > band(CEFRLevel::b2) || rare))
            everydayTooHigh.push_back(w.word + " " + shownName + (rare ? " rare" : ""));
    }
    const double share = static_cast<double>(within) / static_cast<double>(words.size());
    std::string missed;
    for (const auto& m : outside) missed += m + ", ";
    std::string high;
    for (const auto& m : everydayTooHigh) high += m + ", ";
    std::cout << "reference words within one band: " << within << "/" << words.size() << " (" << share * 100
              << " %); everyday words above B2 or rare: " << everydayTooHigh.size() << "\n"
              << "outside: " << missed << "\neveryday too high: " << high << "\n";
    EXPECT_GE(within, 147u) << missed;
    EXPECT_TRUE(everydayTooHigh.empty()) << high;
}

TEST_F(WordLevelReferenceTest, TheWordsOfADaysTalkAreBeginnerWords) {
    for (const char* word : {"bye", "okay", "dad", "Bye!", "Okay,", "mom", "thanks", "went", "don't", "it's"}) {
        const auto shown = estimateWordLevel(word, scorer, Language::english, WordPlace::startsSentence);
        ASSERT_TRUE(shown) << word;
        EXPECT_LE(band(*shown), band(CEFRLevel::a2)) << word << " " << rawValue(*shown);
    }
    // Frequent in speech, but past the A2 cut at rank 1000 (kitchen 1009,
    // pizza 1395 of the spoken lemma families): B1, never "rare"; "email"
    // with mail, where the counts of "e-mail" are.
    for (const char* word : {"pizza", "kitchen", "banana", "monday", "email"}) {
        const auto shown = estimateWordLevel(word, scorer, Language::english, WordPlace::insideSentence);
        ASSERT_TRUE(shown) << word;
        EXPECT_LE(band(*shown), band(CEFRLevel::b1)) << word << " " << rawValue(*shown);
    }
}

// Spelt-out sounds keep a rank (the guess for a word without one would make
// them A2 or difficult) but take no place from the words after them.
TEST_F(WordLevelReferenceTest, SoundsKeepARankAmongTheWords) {
    for (const char* sound : {"uh", "um", "hmm", "huh"}) {
        const auto* ranked = scorer.find(sound, Language::english);
        ASSERT_TRUE(ranked) << sound;
        EXPECT_LE(band(frequencyBand(ranked->rank)), band(CEFRLevel::a2)) << sound << " " << ranked->rank;
    }
}

TEST_F(WordLevelReferenceTest, NamesAndNumbersHaveNoLevelAndFormsTakeTheirLemmas) {
    for (const char* word : {"London", "Gerald", "2024", "10:30"})
        EXPECT_FALSE(estimateWordLevel(word, scorer, Language::english, WordPlace::insideSentence)) << word;
    const auto* kid = scorer.find("kid", Language::english);
    const auto* kids = scorer.find("kids", Language::english);
    ASSERT_TRUE(kid && kids);
    EXPECT_EQ(kid->rank, kids->rank);
    const auto* went = scorer.find("went", Language::english);
    const auto* go = scorer.find("go", Language::english);
    ASSERT_TRUE(went && go);
    EXPECT_EQ(went->rank, go->rank);
}

}  // namespace
}  // namespace tessarine

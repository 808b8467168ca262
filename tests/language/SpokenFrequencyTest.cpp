// The English frequency list made from subtitle counts: names and numbers
// left out, forms ranked with their lemma, contractions with their host,
// sounds without a place of their own, ranks counted over families, coverage
// over the whole corpus.
#include "language/tools/SpokenFrequency.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <map>
#include <utility>
#include <vector>

namespace tessarine::dictionaries {
namespace {

// Both fields start at zero, but each Line in the map is built from a parsed entry, so a default
// one does not stand for a missing word. Tests check with count, or use at, which throws for an
// absent key.
struct Line {
    std::int64_t rank = 0;
    double coverage = 0;
};

// Reads the produced JSON back into a map keyed by word. The map sorts alphabetically and loses
// the order of the list, so the order has to be checked here, during the walk. The checks are
// EXPECTs: a broken order is reported, yet the map is still returned and the caller's own checks
// run. Were a word listed twice, the later entry would replace the earlier one.
std::map<std::string, Line> lines(const std::string& json) {
    std::map<std::string, Line> out;
    const auto value = nlohmann::json::parse(json);
    EXPECT_EQ(value["language"], "en");
    double last = 0;
    std::int64_t lastRank = 0;
    for (const auto& w : value["words"]) {
        const Line line{w["rank"].get<std::int64_t>(), w["cumulativeCoverage"].get<double>()};
        EXPECT_GE(line.coverage, last) << "coverage never falls";
        // Equal ranks pass on purpose, since the forms of one family share a rank; only a step
        // backwards fails.
        EXPECT_GE(line.rank, lastRank) << "lines in rank order";
        last = line.coverage;
        lastRank = line.rank;
        out[w["word"].get<std::string>()] = line;
    }
    return out;
}

TEST(SpokenFrequency, NamesAndNumbersAreLeftOutAndFormsStandWithTheirLemma) {
    // Mixed capitals are part of the input: "Okay" and "John" look alike here and only the word
    // lists below tell them apart. "don" and "t" are the two halves of a contraction, counted as
    // if they were words.
    const std::string subtlex = R"([
        {"word": "you", "count": 1000}, {"word": "I", "count": 900}, {"word": "go", "count": 300},
        {"word": "the", "count": 500}, {"word": "do", "count": 600}, {"word": "don", "count": 200}, {"word": "t", "count": 250},
        {"word": "John", "count": 400}, {"word": "Okay", "count": 350}, {"word": "went", "count": 150},
        {"word": "Monday", "count": 50}, {"word": "kitchen", "count": 60}, {"word": "kitchens", "count": 5},
        {"word": "1990", "count": 80}, {"word": "x", "count": 70}, {"word": "bed", "count": 90},
        {"word": "be", "count": 800}, {"word": "beds", "count": 10}, {"word": "pizza", "count": 1},
        {"word": "going", "count": 20}])";
    // Each row is form, tag and lemma, separated by tabs. "bed" is given as a form of "be", and
    // "going" as a form of "go", while "beds" and "goings" make both of them lemmas too. That sets
    // up the two opposite outcomes checked below.
    LemmaTable lemmas = parseLemmaTable(
        "went\tv\tgo\nkitchens\tn\tkitchen\nbed\tv\tbe\nbeds\tn\tbed\ngoing\tv\tgo\ngoings\tn\tgoing\n");
    // "john" stands here although it must be left out: being a common word does not save it when
    // it is also in the names and missing from the commonest words. "monday" is in none of the
    // lists and must still come through.
    const std::unordered_set<std::string> common{"you", "do", "go", "the", "okay", "kitchen", "bed", "be", "john"};
    const std::unordered_set<std::string> names{"John"};
    const std::unordered_set<std::string> commonest{"you", "go", "the", "okay", "be"};
    SpokenSources sources;
    sources.subtlexJson = subtlex;
    // The lists are passed as pointers to locals of this test, so they have to stay alive until
    // the list has been made.
    sources.lemmas = &lemmas;
    sources.commonWords = &common;
    sources.names = &names;
    sources.commonestWords = &commonest;
    // The corpus above has no entry for "don't", only its pieces, so its line in the result comes
    // from this text.
    sources.contractions = "don't\n";
    const auto list = lines(spokenEnglishFrequencyList(sources));

    for (const char* left : {"john", "John", "1990", "x", "don", "t", "pizza"})
        EXPECT_FALSE(list.count(left)) << left << ": a name, a number, a letter, a piece or too rare";
    ASSERT_TRUE(list.count("monday")) << "days are words";
    ASSERT_TRUE(list.count("okay")) << "a word capitalised at sentence starts is a word";
    EXPECT_EQ(list.at("went").rank, list.at("go").rank) << "went ranks with go";
    EXPECT_EQ(list.at("kitchens").rank, list.at("kitchen").rank);
    EXPECT_EQ(list.at("don't").rank, list.at("do").rank) << "don't ranks with do";
    // "bed" is "be" plus a single letter, so it keeps its own family; "going" adds three letters
    // to "go" and joins it.
    EXPECT_NE(list.at("bed").rank, list.at("be").rank) << "a lemma of its own does not join a two-letter lemma";
    EXPECT_EQ(list.at("going").rank, list.at("go").rank) << "unless it is more than that lemma and a letter";
    // Families: go, went and going count 470, below the's 500, above
    // kitchen's 65.
    EXPECT_GT(list.at("go").rank, list.at("the").rank);
    EXPECT_LT(list.at("go").rank, list.at("kitchen").rank);
    // This needs the whole sum of 470. On its own count of 300, "go" would fall behind "okay" with
    // 350 and no longer come directly after "the".
    EXPECT_EQ(list.at("the").rank + 1, list.at("go").rank) << "ranks count families, not forms";
}

TEST(SpokenFrequency, OneWordsSpellingsMakeOneFamilyAndMisreadPiecesAreNoWords) {
    // "Ok" and "ya" are variants heavy enough to move their family, while "th" with 600 would rank
    // high if it were taken for a word.
    const std::string subtlex = R"([
        {"word": "you", "count": 1000}, {"word": "ya", "count": 300}, {"word": "okay", "count": 500},
        {"word": "Ok", "count": 400}, {"word": "go", "count": 350}, {"word": "gonna", "count": 340},
        {"word": "is", "count": 800}, {"word": "ls", "count": 90}, {"word": "th", "count": 600},
        {"word": "honor", "count": 60}, {"word": "honour", "count": 50}, {"word": "them", "count": 200},
        {"word": "em", "count": 150}, {"word": "e-mail", "count": 70}, {"word": "email", "count": 20},
        {"word": "tea", "count": 100}, {"word": "lot", "count": 85}])";
    // No lemma table, names or contractions are set in this test, so the joins below do not come
    // from lemma rows.
    const std::unordered_set<std::string> common{"you", "okay", "go", "is", "honor", "them", "email", "tea", "lot"};
    const std::unordered_set<std::string> commonest{"you", "okay", "go", "is", "them", "lot"};
    // "honor" is in this set and "honour" is not, which is what makes "honor" the word and
    // "honour" its variant.
    const std::unordered_set<std::string> american{"you", "okay", "go", "is", "honor", "them", "email", "tea", "lot"};
    SpokenSources sources;
    sources.subtlexJson = subtlex;
    sources.commonWords = &common;
    sources.commonestWords = &commonest;
    sources.americanWords = &american;
    const auto list = lines(spokenEnglishFrequencyList(sources));

    for (const char* piece : {"th", "ls", "e-mail"}) EXPECT_FALSE(list.count(piece)) << piece;
    for (const auto& [variant, word] : std::vector<std::pair<const char*, const char*>>{
             {"ya", "you"}, {"ok", "okay"}, {"gonna", "go"}, {"em", "them"}, {"honour", "honor"}}) {
        // The ASSERT comes first because at throws on a missing key, which would end the test
        // without naming the variant.
        ASSERT_TRUE(list.count(variant) && list.count(word)) << variant;
        EXPECT_EQ(list.at(variant).rank, list.at(word).rank) << variant << " spells " << word;
    }
    // Families: you 1300, okay 900, is 890, go 690, them 350, honor 110,
    // tea 100, email 90 (with its hyphenated spelling), lot 85.
    EXPECT_EQ(list.at("is").rank, 3) << "the misread \"ls\" counts with is";
    // Alone, "email" has 20 and would stand behind "lot" with 85; the 70 of "e-mail" lifts it to
    // 90.
    EXPECT_LT(list.at("email").rank, list.at("lot").rank) << "e-mail counts with email";
    // The same kind of proof: 60 is below the 100 of "tea", 60 + 50 = 110 is above it.
    EXPECT_LT(list.at("honor").rank, list.at("tea").rank) << "honour counts with honor";
    EXPECT_EQ(list.at("lot").rank, 9) << "the pieces and spellings take no ranks of their own";
}

TEST(SpokenFrequency, SoundsTakeNoPlaceAndSplitSpellingsStandWithTheirWord) {
    // The counts of the sounds are placed between those of two families, for instance 120 and 119
    // between "happy" with 130 and "teach" with 115, so a sound that took a place would shift the
    // ranks after it.
    const std::string subtlex = R"([
        {"word": "you", "count": 1000}, {"word": "uh", "count": 900}, {"word": "real", "count": 600},
        {"word": "yes", "count": 300}, {"word": "Um", "count": 120}, {"word": "Hmm", "count": 119},
        {"word": "happy", "count": 130}, {"word": "teach", "count": 115}, {"word": "corn", "count": 95},
        {"word": "mail", "count": 50}, {"word": "email", "count": 15}, {"word": "emails", "count": 5},
        {"word": "corner", "count": 60}, {"word": "yep", "count": 10}, {"word": "mom", "count": 40},
        {"word": "mum", "count": 35}, {"word": "Frank", "count": 500}])";
    // The table leads "emails" only to "email". It reaches "mail" in a second step, when "email"
    // itself joins that word.
    LemmaTable lemmas = parseLemmaTable("emails\tn\temail\n");
    // "Um" and "Hmm" are capitalised (at sentence starts) and no word of the
    // common lists, as names are; a sound is no name.
    const std::unordered_set<std::string> common{"you",  "real",  "yes",    "happy", "teach", "corn",
                                                 "mail", "email", "corner", "mom",   "mum",   "frank"};
    // "Frank" is written as a name more often than not.
    const std::unordered_set<std::string> names{"Frank"};
    // "frank" is in the names and also among the commonest words, unlike "john" in the first test,
    // and so it keeps a line instead of being dropped.
    const std::unordered_set<std::string> commonest{"you", "yes", "frank"};
    SpokenSources sources;
    sources.subtlexJson = subtlex;
    sources.lemmas = &lemmas;
    sources.commonWords = &common;
    sources.names = &names;
    sources.commonestWords = &commonest;
    const auto list = lines(spokenEnglishFrequencyList(sources));

    for (const auto& [variant, word] : std::vector<std::pair<const char*, const char*>>{
             {"email", "mail"}, {"emails", "mail"}, {"yep", "yes"}, {"mum", "mom"}}) {
        ASSERT_TRUE(list.count(variant) && list.count(word)) << variant;
        EXPECT_EQ(list.at(variant).rank, list.at(word).rank) << variant << " stands with " << word;
    }
    // Families: you 1000, real 600, yes 310, happy 130, teach 115, corn 95,
    // mom 75, mail 70, corner 60. The sounds uh (900), um (120) and hmm
    // (119), and frank (500, mostly a name), keep a line at the rank of the
    // family before them and take no place of their own.
    EXPECT_EQ(list.at("you").rank, 1);
    EXPECT_EQ(list.at("uh").rank, 1);
    EXPECT_EQ(list.at("real").rank, 2);
    EXPECT_EQ(list.at("frank").rank, 2);
    EXPECT_EQ(list.at("yes").rank, 3);
    EXPECT_EQ(list.at("um").rank, list.at("happy").rank);
    EXPECT_EQ(list.at("hmm").rank, list.at("happy").rank);
    EXPECT_EQ(list.at("teach").rank, 5);
    EXPECT_EQ(list.at("mail").rank, 8);
    // "corner" begins with "corn" but must stay a family of its own. Being ninth of nine also
    // shows that none of the sounds, "frank" or the joined spellings used up a rank.
    EXPECT_EQ(list.at("corner").rank, 9) << "sounds and joined spellings take no ranks of their own";
    // Both have rank 1, so only the coverage tells them apart: it must grow strictly by the 900 of
    // "uh".
    EXPECT_LT(list.at("you").coverage, list.at("uh").coverage) << "sounds still count in the coverage";
}

}  // namespace
}  // namespace tessarine::dictionaries

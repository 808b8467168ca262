#include "speech/WordJoiner.h"

#include "platform/Files.h"
#include "speech/UtteranceSegmenter.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

using Words = std::vector<std::string>;

const Words kWords = {"食べ", "まし",       "ました",   "見て",     "ください", "行った",    "言った",
                      "でき", "できません", "しました", "している", "東京都",   "ファイル名"};

TEST(WordJoiner, JapaneseLinesAreCutIntoTheListedWordsTheyAreMadeOf) {
    const WordJoiner joiner(kWords);
    struct Case {
        std::string line;
        Words expected;
    };
    const std::vector<Case> cases = {
        // A verb with a kanji stem, cut into characters by the word breaker.
        {"食べました。", {"食べ", "ました。"}},
        {"見てください", {"見て", "ください"}},
        {"駅に行った", {"駅", "に", "行った"}},
        {"「こんにちは」と言った", {"「", "こんにちは」", "と", "言った"}},
        // The longest listed run wins over its beginning ("でき").
        {"日本語ができません。", {"日本語", "が", "できません。"}},
        {"ファイルを削除しました", {"ファイル", "を", "削除", "しました"}},
        {"ファイル名を変更している", {"ファイル名", "を", "変更", "している"}},
        // Punctuation ends a run: the piece carrying it is the run's last.
        {"食べ、ました", {"食べ、", "ました"}},
        {"見、てください", {"見、", "て", "ください"}},
        // Nothing listed: the word breaker's pieces.
        {"東京に行きます。", {"東京", "に", "行き", "ます。"}},
        // A Latin word is no part of a run.
        {"Qtの東京都", {"Qt", "の", "東京都"}},
    };
    for (const Case& c : cases) EXPECT_EQ(UtteranceSegmenter::splitWords(c.line, "ja", &joiner), c.expected) << c.line;
}

TEST(WordJoiner, OnlyJapaneseIsJoinedAndWithoutAListNothingIs) {
    const WordJoiner joiner(Words{"北京。", "去北京", "行った"});
    for (const auto& [line, code] : std::vector<std::pair<std::string, std::string>>{
             {"我们 今天 去北京。", "zh"}, {"我哋去北京", "yue"}, {"行った", "en"}})
        EXPECT_EQ(UtteranceSegmenter::splitWords(line, code, &joiner), UtteranceSegmenter::splitWords(line, code))
            << code;

    const WordJoiner missing(std::filesystem::path("/nonexistent/words-ja.txt"));
    EXPECT_EQ(UtteranceSegmenter::splitWords("食べました", "ja", &missing),
              UtteranceSegmenter::splitWords("食べました", "ja"));
}

TEST(WordJoiner, ReadsItsListOnceFromTheFileAndTimesTheJoinedWords) {
    testsupport::TempDir dir;
    std::string text;
    for (const std::string& word : kWords) text += word + "\n";
    atomicWriteFile(dir.path() / "words-ja.txt", text);
    const WordJoiner joiner(dir.path() / "words-ja.txt");
    EXPECT_EQ(UtteranceSegmenter::splitWords("見てください", "ja", &joiner), (Words{"見て", "ください"}));

    const auto words = UtteranceSegmenter::estimateWordTimings("食べました", "ja", 1.0, 2.0, &joiner);
    ASSERT_EQ(words.size(), 2u);
    EXPECT_EQ(words[0].text, "食べ");
    EXPECT_EQ(words[1].text, "ました");
    EXPECT_DOUBLE_EQ(words[0].start, 1.0);
    EXPECT_DOUBLE_EQ(words[0].end, 1.4);  // two characters of five
    EXPECT_DOUBLE_EQ(words[1].end, 2.0);
}

}  // namespace
}  // namespace tessarine

/*
 * Checks how a segment splits its tokens over two display lines and how it travels to and from
 * JSON. The split tests build segments in memory from numbered words. The decoding tests start
 * from one small valid record and change it, so that a result can be traced to that change.
 * Failures are judged by the path the DecodingError carries, and round trips go through JSON text
 * as stored data would.
 */
#include "model/Segment.h"

#include "model/Idiom.h"
#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

namespace tessarine {

using nlohmann::json;

namespace {

// The same string fills both text fields, and the id is new on each call, so two tokens of equal
// text still differ by id.
ClickableToken token(std::string text) {
    return ClickableToken{Uuid::random(), text, text, PartOfSpeech::unknown, std::nullopt, false, {}, {}, {}, {}};
}

// The words are named w0, w1 and so on, which makes their order visible in a failure. The break
// index is stored unchecked, so callers can pass negative ones and ones past the end.
Segment segmentWithTokens(std::size_t count, std::optional<int> lineBreakIndex) {
    Segment s;
    s.id = Uuid::random();
    for (std::size_t i = 0; i < count; ++i) s.tokens.push_back(token("w" + std::to_string(i)));
    s.lineBreakIndex = lineBreakIndex;
    return s;
}

std::vector<std::string> texts(std::span<const ClickableToken> tokens) {
    std::vector<std::string> out;
    for (const auto& t : tokens) out.push_back(t.text);
    return out;
}

TEST(Segment, DisplayLinesSplitOnlyInsideTheTokenList) {
    struct Case {
        std::size_t count;
        std::optional<int> index;
        std::size_t firstCount;
    };
    // A split needs 0 < index < count: 2 of 5 gives lines of 2 and 3 tokens. An index of 0, 5, 9
    // or -1 on five tokens leaves all of them on the first line, and so does 1 on a single token,
    // since the second line would be empty.
    const Case cases[] = {
        {5, 2, 2}, {5, 1, 1}, {5, 4, 4},  {5, std::nullopt, 5}, {5, 0, 5},
        {5, 5, 5}, {5, 9, 5}, {5, -1, 5}, {0, std::nullopt, 0}, {0, 0, 0},
        {1, 1, 1},
    };
    for (const auto& c : cases) {
        // The segment needs a name of its own here: the two lines are spans into its token list
        // and would dangle if it were a temporary.
        auto s = segmentWithTokens(c.count, c.index);
        auto first = s.firstLineTokens();
        auto second = s.secondLineTokens();
        // 999 stands for an absent break in the trace message and takes no part in the checks.
        SCOPED_TRACE(::testing::Message() << c.count << " tokens, break " << (c.index ? *c.index : 999));
        EXPECT_EQ(first.size(), c.firstCount);
        EXPECT_EQ(first.size() + second.size(), c.count);
        // Views of the segment's own list, in order.
        if (!first.empty()) {
            // Comparing addresses proves that no tokens were copied. Empty lines are skipped, as
            // the data pointer of an empty span tells nothing.
            EXPECT_EQ(first.data(), s.tokens.data());
        }
        if (!second.empty()) {
            EXPECT_EQ(second.data(), s.tokens.data() + c.firstCount);
        }
    }
    auto s = segmentWithTokens(5, 2);
    EXPECT_EQ(texts(s.firstLineTokens()), (std::vector<std::string>{"w0", "w1"}));
    EXPECT_EQ(texts(s.secondLineTokens()), (std::vector<std::string>{"w2", "w3", "w4"}));
}

// Holds the required keys and none of the optional ones. Each call builds a new value, so a test
// may change its copy freely.
json minimalSegment() {
    return {
        {"id", "5B1E7A52-8E0C-4D5C-9B53-1F3D7B9A0C11"},
        {"start", 1.5},
        {"end", 3},
        {"originalText", "Bonjour à tous"},
        {"confidence", 0.875},
        {"tokens", json::array()},
        {"difficulty", 0.25},
        {"idioms", json::array()},
        {"language", "fr"},
        {"hasFullSentenceTranslation", false},
    };
}

TEST(Segment, OptionalKeysMayBeAbsentOrNull) {
    auto s = Segment::fromJson(minimalSegment());
    EXPECT_EQ(s.translatedText, std::nullopt);
    EXPECT_EQ(s.alignedTranslations, std::nullopt);
    EXPECT_EQ(s.lineBreakIndex, std::nullopt);
    EXPECT_DOUBLE_EQ(s.end, 3.0);  // an integer where a Double goes
    EXPECT_EQ(s.language, "fr");

    json nulls = minimalSegment();
    nulls["translatedText"] = nullptr;
    nulls["alignedTranslations"] = nullptr;
    nulls["lineBreakIndex"] = nullptr;
    s = Segment::fromJson(nulls);
    EXPECT_FALSE(s.translatedText || s.alignedTranslations || s.lineBreakIndex);

    // An optional key read as null is left out on writing, so absent and null end up as the same
    // record.
    json written = s.toJson();
    EXPECT_FALSE(written.contains("translatedText"));
    EXPECT_FALSE(written.contains("alignedTranslations"));
    EXPECT_FALSE(written.contains("lineBreakIndex"));
    EXPECT_EQ(written["hasFullSentenceTranslation"], false);
    // "end" was given as the integer 3 and is held as a double; nlohmann compares numbers by
    // value, so 3 and 3.0 count as equal here.
    EXPECT_EQ(written, minimalSegment());
}

TEST(Segment, FullSegmentRoundTrips) {
    Segment s;
    s.id = Uuid::random();
    s.start = 12.25;
    s.end = 14.5;
    s.originalText = "It's raining cats and dogs";
    s.translatedText = "Il pleut des cordes";
    s.confidence = 0.9f;
    s.tokens = {token("It's"), token("raining"), token("cats")};
    s.tokens[2].cefrLevel = CEFRLevel::b1;
    s.tokens[2].isIdiomPart = true;
    s.difficulty = 0.4f;
    s.idioms = {Idiom{Uuid::random(), "raining cats and dogs", "raining heavily", "It's raining cats and dogs.",
                      CEFRLevel::b2}};
    s.language = "en";
    s.hasFullSentenceTranslation = true;
    s.alignedTranslations = std::vector<std::string>{"Il pleut", "des cordes"};
    s.lineBreakIndex = 2;

    json written = s.toJson();
    // The nearest float to 0.9, widened to double, would print as 0.8999999761581421. The short
    // text shows that the float's own shortest decimal form is written.
    EXPECT_EQ(written["confidence"].dump(), "0.9");
    auto back = Segment::fromJson(json::parse(written.dump()));
    EXPECT_EQ(back.id, s.id);
    EXPECT_EQ(back.start, s.start);
    EXPECT_EQ(back.end, s.end);
    EXPECT_EQ(back.originalText, s.originalText);
    EXPECT_EQ(back.translatedText, s.translatedText);
    EXPECT_EQ(back.confidence, s.confidence);
    EXPECT_EQ(back.difficulty, s.difficulty);
    ASSERT_EQ(back.tokens.size(), 3u);
    EXPECT_EQ(back.tokens[0].id, s.tokens[0].id);
    EXPECT_EQ(back.tokens[2].cefrLevel, CEFRLevel::b1);
    EXPECT_TRUE(back.tokens[2].isIdiomPart);
    ASSERT_EQ(back.idioms.size(), 1u);
    EXPECT_EQ(back.idioms[0].id, s.idioms[0].id);
    EXPECT_EQ(back.idioms[0].phrase, "raining cats and dogs");
    EXPECT_EQ(back.idioms[0].cefrLevel, CEFRLevel::b2);
    EXPECT_EQ(back.language, "en");
    EXPECT_TRUE(back.hasFullSentenceTranslation);
    EXPECT_EQ(back.alignedTranslations, s.alignedTranslations);
    EXPECT_EQ(back.lineBreakIndex, 2);
    // Writing the decoded segment again also covers the fields not compared one by one above, such
    // as the lemmas and the idiom's meaning.
    EXPECT_EQ(back.toJson(), written);
}

// Stored integers are 64-bit: a line break or a frequency past 2^31 reads
// back, in integer or in floating-point notation.
TEST(Segment, IntegersAre64Bit) {
    // 2^31 is the first value too big for a 32-bit int. 2^53 + 1 is the first positive integer a
    // double cannot hold, so a detour through floating point would give back 2^53.
    const std::int64_t big[] = {std::int64_t{1} << 31, std::int64_t{1} << 40, (std::int64_t{1} << 53) + 1,
                                std::numeric_limits<std::int64_t>::max()};
    for (std::int64_t n : big) {
        json value = minimalSegment();
        value["lineBreakIndex"] = n;
        value["tokens"] = json::array({{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                        {"text", "a"},
                                        {"lemma", "a"},
                                        {"partOfSpeech", "article"},
                                        {"isIdiomPart", false},
                                        {"frequency", n}}});
        // Parsing the text matters: nlohmann reads a non-negative integer as unsigned, while the
        // value assigned above is signed. Decoding has to take both kinds.
        const Segment back = Segment::fromJson(json::parse(value.dump()));
        EXPECT_EQ(back.lineBreakIndex, n);
        EXPECT_EQ(back.tokens.at(0).frequency, n);
        EXPECT_EQ(back.toJson()["lineBreakIndex"], n);
        EXPECT_EQ(back.tokens.at(0).toJson()["frequency"], n);
    }
    json value = minimalSegment();
    value["lineBreakIndex"] = 3.0e9;
    EXPECT_EQ(Segment::fromJson(value).lineBreakIndex, 3'000'000'000);
    // This is 2^64 - 1, which a plain cast to a signed 64-bit integer would turn into -1. It must
    // be refused instead.
    value["lineBreakIndex"] = 18446744073709551615u;  // past the signed range
    EXPECT_THROW(Segment::fromJson(value), DecodingError);
}

// Each case breaks one thing in a valid record and names the path expected in the error: dots
// between keys, and list positions in brackets counted from 0.
TEST(Segment, StrictDecodingFailures) {
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::string path;
    };
    const char* tokenJson = R"({"id":"E621E1F8-C36C-495A-93FC-0C247A3E6E5F","text":"a","lemma":"a",
                                "partOfSpeech":"article","isIdiomPart":false})";
    const Case cases[] = {
        {"no hasFullSentenceTranslation", [](json& v) { v.erase("hasFullSentenceTranslation"); },
         "hasFullSentenceTranslation"},
        {"no tokens", [](json& v) { v.erase("tokens"); }, "tokens"},
        {"no idioms", [](json& v) { v.erase("idioms"); }, "idioms"},
        {"no language", [](json& v) { v.erase("language"); }, "language"},
        {"no confidence", [](json& v) { v.erase("confidence"); }, "confidence"},
        {"null start", [](json& v) { v["start"] = nullptr; }, "start"},
        {"string end", [](json& v) { v["end"] = "3"; }, "end"},
        {"bool difficulty", [](json& v) { v["difficulty"] = true; }, "difficulty"},
        {"fractional line break", [](json& v) { v["lineBreakIndex"] = 1.5; }, "lineBreakIndex"},
        {"string in aligned translations",
         [](json& v) {
             // nlohmann reads these braces as a list, because the elements are not key-value
             // pairs. The valid "a" in front makes the expected index 1.
             v["alignedTranslations"] = {"a", 1};
         },
         "alignedTranslations[1]"},
        {"translatedText as number", [](json& v) { v["translatedText"] = 0; }, "translatedText"},
        {"tokens as object", [](json& v) { v["tokens"] = json::object(); }, "tokens"},
        {"bad token",
         [&](json& v) {
             // Two good tokens, of which the second is then spoilt, show that the index in the
             // path is the real position and not just 0.
             v["tokens"] = json::array({json::parse(tokenJson), json::parse(tokenJson)});
             v["tokens"][1]["partOfSpeech"] = "Article";
         },
         "tokens[1].partOfSpeech"},
        {"idiom with lowercase level",
         [](json& v) {
             v["idioms"] = json::array({{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                                         {"phrase", "p"},
                                         {"meaning", "m"},
                                         {"example", "e"},
                                         {"cefrLevel", "b2"}}});
         },
         "idioms[0].cefrLevel"},
        {"idiom without example",
         [](json& v) {
             // The level may be absent, so the missing example is what fails. The path then names
             // a key that the JSON does not hold.
             v["idioms"] =
                 json::array({{{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"}, {"phrase", "p"}, {"meaning", "m"}}});
         },
         "idioms[0].example"},
    };
    for (const auto& c : cases) {
        json value = minimalSegment();
        c.change(value);
        try {
            Segment::fromJson(value);
            // ADD_FAILURE does not end the test, so the remaining cases still run after one that
            // decoded by mistake.
            ADD_FAILURE() << "decoded with " << c.what;
        } catch (const DecodingError& e) {
            EXPECT_EQ(e.path(), c.path) << c.what << ": " << e.what();
        }
    }
}

// An idiom without a level is written back without the key, and one with "C1" gets it back in the
// same upper-case spelling.
TEST(Idiom, LevelIsOptional) {
    json value = {{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5F"},
                  {"phrase", "coûter les yeux de la tête"},
                  {"meaning", "être très cher"},
                  {"example", "Ce sac coûte les yeux de la tête."}};
    auto idiom = Idiom::fromJson(value);
    EXPECT_EQ(idiom.cefrLevel, std::nullopt);
    EXPECT_EQ(idiom.toJson(), value);
    value["cefrLevel"] = "C1";
    EXPECT_EQ(Idiom::fromJson(value).cefrLevel, CEFRLevel::c1);
    EXPECT_EQ(Idiom::fromJson(value).toJson(), value);
}

}  // namespace

}  // namespace tessarine

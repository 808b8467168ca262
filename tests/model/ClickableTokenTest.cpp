/*
 * Checks that clickable tokens and example sentences survive the trip to JSON and back, and that
 * malformed input is refused. A minimal token object serves as the base: tests compare against it,
 * add to it, or break one key at a time and look at the path in the resulting DecodingError.
 * Optional fields are left out when empty, and null reads as absent, but an empty text remains a
 * value of its own.
 */
#include "model/ClickableToken.h"
#include "model/Example.h"
#include "model/JsonCoding.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace tessarine {

using nlohmann::json;

namespace {

// The digits are upper case because the id is compared as text after a round trip, and Uuid writes
// itself in upper case.
const char* kId = "E621E1F8-C36C-495A-93FC-0C247A3E6E5F";

// Returns a fresh object on each call, so a test can alter its copy without affecting others. It
// holds just the keys that decoding requires.
json minimalToken() {
    return {{"id", kId}, {"text", "Maison"}, {"lemma", "maison"}, {"partOfSpeech", "noun"}, {"isIdiomPart", false}};
}

TEST(ClickableToken, MinimalTokenRoundTripsWithTheFiveRequiredKeys) {
    auto token = ClickableToken::fromJson(minimalToken());
    EXPECT_EQ(token.id.string(), kId);
    EXPECT_EQ(token.text, "Maison");
    EXPECT_EQ(token.lemma, "maison");
    EXPECT_EQ(token.partOfSpeech, PartOfSpeech::noun);
    EXPECT_FALSE(token.isIdiomPart);
    // Joining the optionals with || tests presence only. A frequency of 0 would count as present
    // here, since the optional itself is what is converted to bool.
    EXPECT_FALSE(token.cefrLevel || token.translation || token.phonetic || token.audioURL || token.frequency);

    json written = token.toJson();
    EXPECT_EQ(written, minimalToken());
    // Empty optionals must not be written as null, which would raise the key count above five.
    EXPECT_EQ(written.size(), 5u);
}

TEST(ClickableToken, FullTokenRoundTrips) {
    ClickableToken token{Uuid::random(),
                         "ran",
                         "run",
                         PartOfSpeech::verb,
                         CEFRLevel::a2,
                         true,
                         "a couru",
                         "ræn",
                         "https://example.invalid/ran.mp3",
                         1234};
    // Each optional is filled, so a field forgotten in either direction would show up as a
    // mismatch below.
    json written = token.toJson();
    EXPECT_EQ(written["cefrLevel"], "A2");
    EXPECT_EQ(written["partOfSpeech"], "verb");
    EXPECT_EQ(written["isIdiomPart"], true);
    EXPECT_EQ(written["frequency"], 1234);
    EXPECT_EQ(written["id"], token.id.string());

    // Going through dump and parse tests the real text form, including the non-ASCII phonetic
    // "ræn", and not just the in-memory tree.
    auto back = ClickableToken::fromJson(json::parse(written.dump()));
    EXPECT_EQ(back.id, token.id);
    EXPECT_EQ(back.text, token.text);
    EXPECT_EQ(back.lemma, token.lemma);
    EXPECT_EQ(back.partOfSpeech, token.partOfSpeech);
    EXPECT_EQ(back.cefrLevel, token.cefrLevel);
    EXPECT_EQ(back.isIdiomPart, token.isIdiomPart);
    EXPECT_EQ(back.translation, token.translation);
    EXPECT_EQ(back.phonetic, token.phonetic);
    EXPECT_EQ(back.audioURL, token.audioURL);
    EXPECT_EQ(back.frequency, token.frequency);
}

TEST(ClickableToken, NullOptionalsReadAsAbsentAndUnknownKeysAreIgnored) {
    json value = minimalToken();
    // Starting from a valid token keeps the required keys intact, so only the treatment of the
    // five nulls is under test.
    for (auto key : {"cefrLevel", "translation", "phonetic", "audioURL", "frequency"}) value[key] = nullptr;
    value["extra"] = {1, 2};
    auto token = ClickableToken::fromJson(value);
    EXPECT_FALSE(token.cefrLevel || token.translation || token.phonetic || token.audioURL || token.frequency);
}

TEST(ClickableToken, StrictDecodingFailures) {
    // Each case changes one thing in a valid token and names the key that the error must point to.
    // The change is a function because cases either erase a key or replace its value.
    struct Case {
        const char* what;
        std::function<void(json&)> change;
        std::string path;
    };
    const Case cases[] = {
        {"no isIdiomPart", [](json& v) { v.erase("isIdiomPart"); }, "isIdiomPart"},
        {"no id", [](json& v) { v.erase("id"); }, "id"},
        {"no text", [](json& v) { v.erase("text"); }, "text"},
        {"no lemma", [](json& v) { v.erase("lemma"); }, "lemma"},
        {"no partOfSpeech", [](json& v) { v.erase("partOfSpeech"); }, "partOfSpeech"},
        {"null text", [](json& v) { v["text"] = nullptr; }, "text"},
        {"label as part of speech", [](json& v) { v["partOfSpeech"] = "Noun"; }, "partOfSpeech"},
        {"lowercase level", [](json& v) { v["cefrLevel"] = "b2"; }, "cefrLevel"},
        {"bad UUID", [](json& v) { v["id"] = "not-a-uuid"; }, "id"},
        {"number as bool", [](json& v) { v["isIdiomPart"] = 0; }, "isIdiomPart"},
        {"string as bool", [](json& v) { v["isIdiomPart"] = "false"; }, "isIdiomPart"},
        {"fractional frequency", [](json& v) { v["frequency"] = 1.5; }, "frequency"},
        {"string frequency", [](json& v) { v["frequency"] = "12"; }, "frequency"},
        {"number translation", [](json& v) { v["translation"] = 3; }, "translation"},
    };
    for (const auto& c : cases) {
        // A new token per case keeps one case's damage from leaking into the next.
        json value = minimalToken();
        c.change(value);
        try {
            ClickableToken::fromJson(value);
            // Reached only if decoding did not throw. ADD_FAILURE records the miss and lets the
            // remaining cases run.
            ADD_FAILURE() << "decoded with " << c.what;
        } catch (const DecodingError& e) {
            // Checking the path as well as the type proves that the intended key was refused, not
            // some other part of the token.
            EXPECT_EQ(e.path(), c.path) << c.what << ": " << e.what();
        }
    }
    // An array has no keys to name, so only the exception type is checked.
    EXPECT_THROW(ClickableToken::fromJson(json::array()), DecodingError);
}

TEST(Example, EqualityComparesEveryField) {
    Example a{Uuid::random(), "Il pleut.", "It is raining.", std::nullopt};
    // Copying a and changing a single field isolates that field's part in the comparison. Here
    // just the id differs.
    Example sameSentence = a;
    sameSentence.id = Uuid::random();
    EXPECT_NE(a, sameSentence);

    Example emptyTranslation = a;
    emptyTranslation.translation = "";
    Example noTranslation = a;
    noTranslation.translation = std::nullopt;
    // An empty translation and a missing one are different values, so equality must not treat them
    // alike.
    EXPECT_NE(emptyTranslation, noTranslation);
    EXPECT_NE(a, noTranslation);

    Example withSource = a;
    withSource.source = "film";
    EXPECT_NE(a, withSource);
}

TEST(Example, RoundTripsThroughJson) {
    // The rows cover both optionals present, both absent, and both present but empty. The last
    // would fail if emptiness were used to decide what to write.
    const Example examples[] = {
        {Uuid::random(), "Il pleut.", "It is raining.", "podcast"},
        {Uuid::random(), "Bonjour.", std::nullopt, std::nullopt},
        {Uuid::random(), "", "", ""},
    };
    for (const auto& example : examples) {
        json written = example.toJson();
        // The key must exist exactly when the optional holds a value; a null under the key would
        // also count as contained and fail the second row.
        EXPECT_EQ(written.contains("translation"), example.translation.has_value());
        EXPECT_EQ(written.contains("source"), example.source.has_value());
        EXPECT_EQ(Example::fromJson(json::parse(written.dump())), example);
    }
    // An empty translation stays present.
    auto back = Example::fromJson({{"id", kId}, {"sentence", "x"}, {"translation", ""}});
    EXPECT_EQ(back.translation, std::optional<std::string>(""));
}

TEST(Example, StrictDecodingFailures) {
    EXPECT_THROW(Example::fromJson({{"id", kId}}), DecodingError);
    EXPECT_THROW(Example::fromJson({{"sentence", "x"}}), DecodingError);
    EXPECT_THROW(Example::fromJson({{"id", kId}, {"sentence", 1}}), DecodingError);
    EXPECT_THROW(Example::fromJson({{"id", kId}, {"sentence", "x"}, {"source", false}}), DecodingError);
    // The last group of this UUID has 11 digits instead of 12, so even a nearly complete id is
    // refused.
    EXPECT_THROW(Example::fromJson({{"id", "E621E1F8-C36C-495A-93FC-0C247A3E6E5"}, {"sentence", "x"}}), DecodingError);
}

}  // namespace

}  // namespace tessarine

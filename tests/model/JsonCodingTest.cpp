/*
 * Checks the shared JSON layer that model records are built on: decoding by field type, encoding,
 * and the wording of failures. Single values are tried first, then a small sample record that uses
 * the required, optional and put helpers, then maps and arrays of that record. Errors raised deep
 * inside a value gain the key or index of each level they pass through, so the final message
 * locates the fault. A helper turns an expected failure into text for comparison.
 */
#include "model/JsonCoding.h"

#include <gtest/gtest.h>

#include "model/CEFRLevel.h"
#include "model/Language.h"
#include "model/OpenAILiveDelay.h"

#include <nlohmann/json.hpp>

namespace tessarine {

using nlohmann::json;

namespace {

// A small record written the way every model record is.
struct Sample {
    int count = 0;
    // The only optional field: a missing key and an explicit null both leave it empty, and an
    // empty one is not written.
    std::optional<CEFRLevel> level;
    std::vector<double> values;

    static Sample fromJson(const json& v) {
        // Rejects non-objects before any key lookup, so an array input fails with a message about
        // the type and without a key path.
        coding::requireObject(v);
        // Braced initialisation evaluates its items from left to right, so when several keys are
        // bad the one read first here is reported. The order must also match the member order.
        return Sample{coding::required<int>(v, "count"), coding::optional<CEFRLevel>(v, "level"),
                      coding::required<std::vector<double>>(v, "values")};
    }
    json toJson() const {
        json out = json::object();
        coding::put(out, "count", count);
        // Writes the key only when the level has a value, which mirrors how fromJson reads an
        // absent key.
        coding::putOptional(out, "level", level);
        coding::put(out, "values", values);
        return out;
    }
};

template <class T>
std::string decodeFailure(const json& value) {
    try {
        // The decoded value is dropped on purpose, since only the exception's text matters here.
        coding::decode<T>(value);
    } catch (const DecodingError& e) {
        return e.what();
    }
    // A fixed text for the success case makes an unexpected decode show up as an ordinary string
    // mismatch.
    return "(decoded)";
}

TEST(JsonCoding, NumbersFollowTheirFieldType) {
    EXPECT_DOUBLE_EQ(coding::decode<double>(json(3)), 3.0);  // an integer is a double too
    EXPECT_DOUBLE_EQ(coding::decode<double>(json(2.5)), 2.5);
    EXPECT_FLOAT_EQ(coding::decode<float>(json(1)), 1.0f);
    EXPECT_EQ(coding::decode<int>(json(7)), 7);
    // A number written as 7.0 is accepted as an integer because it has no fractional part; 2.5
    // below is refused, not rounded.
    EXPECT_EQ(coding::decode<int>(json(7.0)), 7);
    EXPECT_EQ(coding::decode<int>(json(-3)), -3);
    // Two to the power 40 fits 64 bits but not a 32-bit int, so the same number decodes here and
    // is out of range for int below.
    EXPECT_EQ(coding::decode<std::int64_t>(json(1LL << 40)), 1LL << 40);

    EXPECT_EQ(decodeFailure<int>(json(2.5)), "expected an integer, found 2.5");
    EXPECT_EQ(decodeFailure<int>(json(1LL << 40)), "integer out of range");
    // 1e30 is a whole number, so the complaint is about its range and not about a fraction.
    EXPECT_EQ(decodeFailure<int>(json(1e30)), "integer out of range");
    EXPECT_EQ(decodeFailure<unsigned>(json(-1)), "integer out of range");
    EXPECT_EQ(decodeFailure<int>(json("7")), "expected an integer, found a string");
    EXPECT_EQ(decodeFailure<double>(json(true)), "expected a number, found a boolean");
    EXPECT_EQ(decodeFailure<bool>(json(1)), "expected a boolean, found an integer");
    EXPECT_EQ(decodeFailure<bool>(json(nullptr)), "null is not allowed here");
    EXPECT_EQ(decodeFailure<std::string>(json(1)), "expected a string, found an integer");
}

TEST(JsonCoding, FloatsAreWrittenInTheirShortestForm) {
    // Widening 0.9f directly to double would print 0.8999999761581421. The encoder must pick the
    // shortest decimal that still reads back as the same float.
    EXPECT_EQ(coding::encode(0.9f).dump(), "0.9");
    EXPECT_EQ(coding::encode(0.1f).dump(), "0.1");
    // Short text must not cost precision: each value, including a third and one close to the float
    // maximum, has to return exactly equal after dump and parse.
    for (float f : {0.9f, 1.0f / 3.0f, 1e-7f, 123456.78f, 3.4e38f})
        EXPECT_EQ(coding::decode<float>(json::parse(coding::encode(f).dump())), f);
}

TEST(JsonCoding, EnumerationsAndUuids) {
    EXPECT_EQ(coding::decode<CEFRLevel>(json("B2")), CEFRLevel::b2);
    EXPECT_EQ(coding::encode(CEFRLevel::c1), json("C1"));
    // The message quotes the offending text and names the enumeration, so changing either the type
    // name or the wording breaks these expectations.
    EXPECT_EQ(decodeFailure<CEFRLevel>(json("b2")), "\"b2\" is not a raw value of CEFRLevel");
    EXPECT_EQ(decodeFailure<CEFRLevel>(json(2)), "expected a string, found an integer");
    // Norwegian is stored as "no". The code "nb" is refused even though the language's speech
    // locale uses it.
    EXPECT_EQ(coding::decode<Language>(json("no")), Language::norwegian);
    EXPECT_EQ(decodeFailure<Language>(json("nb")), "\"nb\" is not a raw value of Language");
    EXPECT_EQ(decodeFailure<Language>(json("EN")), "\"EN\" is not a raw value of Language");
    EXPECT_EQ(coding::encode(OpenAILiveDelay::xhigh), json("xhigh"));
    EXPECT_EQ(decodeFailure<OpenAILiveDelay>(json("extra-high")),
              "\"extra-high\" is not a raw value of OpenAILiveDelay");

    // Reading accepts lower-case digits but writing gives upper case, so text may change on a
    // round trip while the identity does not.
    auto uuid = coding::decode<Uuid>(json("e621e1f8-c36c-495a-93fc-0c247a3e6e5f"));
    EXPECT_EQ(coding::encode(uuid), json("E621E1F8-C36C-495A-93FC-0C247A3E6E5F"));
    // The same digits without hyphens are refused: the grouped form is required.
    EXPECT_EQ(decodeFailure<Uuid>(json("E621E1F8C36C495A93FC0C247A3E6E5F")),
              "\"E621E1F8C36C495A93FC0C247A3E6E5F\" is not a UUID");
}

TEST(JsonCoding, RecordKeysRequiredAndOptional) {
    // The integer 1 inside values becomes the double 1.0, and the unknown key is skipped without
    // an error.
    auto sample = coding::parse<Sample>(R"({"count": 2, "values": [1, 2.5], "unknown": "ignored"})");
    EXPECT_EQ(sample.count, 2);
    EXPECT_EQ(sample.level, std::nullopt);
    EXPECT_EQ(sample.values, (std::vector<double>{1.0, 2.5}));
    EXPECT_EQ(coding::parse<Sample>(R"({"count": 2, "values": [], "level": null})").level, std::nullopt);
    EXPECT_EQ(coding::parse<Sample>(R"({"count": 2, "values": [], "level": "A2"})").level, CEFRLevel::a2);

    // Absent optionals are left out; present ones written.
    EXPECT_EQ(sample.toJson().dump(), R"({"count":2,"values":[1.0,2.5]})");
    sample.level = CEFRLevel::a1;
    // Keys come out alphabetically because nlohmann's default object is sorted, so "level" lands
    // between "count" and "values" whatever order they were put in.
    EXPECT_EQ(sample.toJson().dump(), R"({"count":2,"level":"A1","values":[1.0,2.5]})");
}

TEST(JsonCoding, FailuresNameTheKeyPath) {
    // Each pair is an input and its full message. Faults inside a field start with the path, such
    // as "values[1]" for the second array item; faults of the whole text, such as broken syntax or
    // a top-level null, have none.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {R"({"values": []})", "count: required key is missing"},
        {R"({"count": null, "values": []})", "count: null is not allowed here"},
        {R"({"count": 1, "values": [1, "x"]})", "values[1]: expected a number, found a string"},
        {R"({"count": 1, "values": [null]})", "values[0]: null is not allowed here"},
        {R"({"count": 1, "values": {}})", "values: expected an array, found an object"},
        {R"({"count": 1, "values": [], "level": "a1"})", "level: \"a1\" is not a raw value of CEFRLevel"},
        {R"([1])", "expected an object, found an array"},
        {R"({"count": 1,)", "malformed JSON text"},
        {R"(null)", "null is not allowed here"},
    };
    for (auto [text, message] : cases) {
        try {
            coding::parse<Sample>(text);
            ADD_FAILURE() << "decoded: " << text;
        } catch (const DecodingError& e) {
            // The exact text is compared, so both the path prefix and the reason are pinned.
            EXPECT_EQ(std::string(e.what()), message) << text;
        }
    }
}

TEST(JsonCoding, NestedRecordsArraysAndMaps) {
    using Nested = std::map<std::string, std::vector<Sample>>;
    // The inner braces form an object from key and value pairs, while json::array() is spelled out
    // where an array is meant, because nlohmann would otherwise guess the kind from the braces.
    json good = {{"a", json::array({{{"count", 1}, {"values", json::array()}}})}, {"b", json::array()}};
    auto decoded = coding::decode<Nested>(good);
    ASSERT_EQ(decoded.size(), 2u);
    EXPECT_EQ(decoded["a"].at(0).count, 1);
    // Encoding gives back the original tree, including the empty array under "b" and without a
    // "level" key for the empty optional.
    EXPECT_EQ(coding::encode(decoded), good);

    // The first item is valid and the second has a bad level, so a correct path must carry index 1
    // and not merely the map key.
    json bad = {{"a", json::array({{{"count", 1}, {"values", json::array()}},
                                   {{"count", 1}, {"values", json::array()}, {"level", "Z9"}}})}};
    try {
        coding::decode<Nested>(bad);
        ADD_FAILURE();
    } catch (const DecodingError& e) {
        // The path is built from three levels: map key "a", array index 1 and record key "level".
        // Path and reason are also available separately from the joined message.
        EXPECT_EQ(e.path(), "a[1].level");
        EXPECT_EQ(e.reason(), "\"Z9\" is not a raw value of CEFRLevel");
    }
}

}  // namespace

}  // namespace tessarine

/*
 * Feeds small token tables, built as text in memory, to TransducerTokenTable::parse and checks
 * what comes out. Well-formed tables are queried both ways, id to shown text and text to id,
 * including texts that several tokens could claim. Malformed ones go through one parameterised
 * test, which expects a TokenTableError whose message holds a given fragment. The tests share no
 * state: each parses a table of its own.
 */
#include "platform/sherpa/TransducerTokenTable.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace tessarine {
namespace {

using ::testing::HasSubstr;

// The last entry gets its newline too, and an empty entry becomes an empty line, which the
// EmptyLine case below relies on.
std::string lines(std::initializer_list<std::string> entries) {
    std::string text;
    for (const std::string& entry : entries) text += entry + "\n";
    return text;
}

// <unk>, the 256 byte tokens, then `pieces`, then the blank.
std::string byteFallbackTable(std::initializer_list<std::string> pieces) {
    std::string text = "<unk> 0\n";
    // Id 0 is taken by <unk>, so byte b has id 1 + b (0x61 is 97, id 98), the pieces start at 257
    // and the blank takes the last id.
    int id = 1;
    for (int b = 0; b < 256; ++b) {
        // Six characters such as "<0xFF>" and the terminator need 7 bytes.
        char symbol[8];
        std::snprintf(symbol, sizeof symbol, "<0x%02X>", b);
        text += std::string(symbol) + " " + std::to_string(id++) + "\n";
    }
    for (const std::string& piece : pieces) text += piece + " " + std::to_string(id++) + "\n";
    return text + "<blk> " + std::to_string(id) + "\n";
}

TEST(TransducerTokenTable, ShowsWordStartsAsSpacesAndMapsTextsBackToIds) {
    // The bytes E2 96 81 are the UTF-8 form of U+2581, the mark that begins a word; on its own it
    // is a token that reads as one space.
    const auto table = TransducerTokenTable::parse(
        lines({"<unk> 0", "\xE2\x96\x81hello 1", "lo 2", "\xE2\x96\x81 3", "\xC3\xA7\xC3\xA0 4", "<blk> 5"}));
    EXPECT_EQ(table.size(), 6);
    EXPECT_EQ(table.blankId(), 5);
    EXPECT_FALSE(table.hasByteFallback());
    EXPECT_EQ(table.displayText(1), " hello");
    EXPECT_EQ(table.displayText(3), " ");
    EXPECT_EQ(table.idOf(" hello"), 1);
    EXPECT_EQ(table.idOf("lo"), 2);
    EXPECT_EQ(table.idOf(" "), 3);
    EXPECT_EQ(table.idOf("\xC3\xA7\xC3\xA0"), 4);
    EXPECT_EQ(table.idOf("<unk>"), 0);
    EXPECT_EQ(table.idOf("\xE2\x96\x81hello"), std::nullopt);  // results never show the raw symbol
    EXPECT_EQ(table.idOf("<blk>"), std::nullopt);              // nor the blank
}

// With byte fallback the library shows printable ASCII bytes as characters,
// which then read like ordinary tokens; ordinary tokens keep their texts and
// the other bytes keep their "<0xNN>" symbols.
TEST(TransducerTokenTable, ByteFallbackTokensGiveWayToOrdinaryTokensOfTheSameText) {
    const auto table = TransducerTokenTable::parse(byteFallbackTable({"\xE2\x96\x81", "a", "!"}));
    ASSERT_TRUE(table.hasByteFallback());
    const int wordStart = 257, a = 258, bang = 259;
    EXPECT_EQ(table.idOf(" "), wordStart);  // not <0x20>
    EXPECT_EQ(table.idOf("a"), a);          // not <0x61>
    EXPECT_EQ(table.idOf("!"), bang);       // not <0x21>
    EXPECT_EQ(table.idOf("b"), 1 + 0x62);   // a byte no ordinary token shadows
    EXPECT_EQ(table.displayText(1 + 0x62), "b");
    EXPECT_EQ(table.idOf("<0xC3>"), 1 + 0xC3);
    EXPECT_EQ(table.displayText(1 + 0x1F), "<0x1F>");
    EXPECT_EQ(table.idOf("<0x0A>"), 1 + 0x0A);  // the library leaves bytes below 0x10 as symbols
}

TEST(TransducerTokenTable, ALoneIdIsTheLibrarysSpaceTokenAndSharesItsTextWithTheWordStart) {
    // A line of one field is accepted when that field is a number: the token itself is a space,
    // lost when the line is split. LoneWord below has one field that is no number and is refused.
    EXPECT_EQ(TransducerTokenTable::parse(lines({"<unk> 0", "1", "<blk> 2"})).idOf(" "), 1);
    // Ids 1 and 2 both read as a space here, and the word start wins. Two ordinary pieces with one
    // text are refused instead, as in WordPieceTwice.
    EXPECT_EQ(TransducerTokenTable::parse(lines({"<unk> 0", "\xE2\x96\x81 1", "2", "<blk> 3"})).idOf(" "), 1);
}

// `name` becomes part of the test's name, so it must be unique and made of letters and digits;
// `error` need only occur somewhere in the message.
struct BadTable {
    const char* name;
    std::string contents;
    const char* error;
};

class TransducerTokenTableRejects : public ::testing::TestWithParam<BadTable> {};

TEST_P(TransducerTokenTableRejects, WithTheFault) {
    try {
        TransducerTokenTable::parse(GetParam().contents);
        // Reached only when parse returns. FAIL records the failure and leaves the test; an
        // exception of another type passes the catch below and fails the test as well.
        FAIL() << "accepted";
    } catch (const TokenTableError& error) {
        EXPECT_THAT(error.what(), HasSubstr(GetParam().error));
    }
}

INSTANTIATE_TEST_SUITE_P(
    TransducerTokenTable, TransducerTokenTableRejects,
    ::testing::Values(
        BadTable{"Empty", "", "fewer than two tokens"},
        BadTable{"EmptyLine", lines({"a 0", "", "<blk> 1"}), "line 2: empty line"},
        BadTable{"ThreeFields", lines({"a 0", "b c 1", "<blk> 2"}),
                 "line 2: a line holds a token and its id, nothing more"},
        BadTable{"IdNotANumber", lines({"a 0", "b x", "<blk> 2"}), "line 2: the id is not a whole number"},
        BadTable{"NegativeId", lines({"a 0", "b -1", "<blk> 2"}), "line 2: the id is not a whole number"},
        BadTable{"LoneWord", lines({"a 0", "b", "<blk> 2"}), "line 2: a line holds a token and its id"},
        BadTable{"DuplicateId", lines({"a 0", "b 0", "<blk> 2"}), "line 2: id 0 is also on line 1"},
        BadTable{"IdOutOfRange", lines({"a 0", "b 7", "<blk> 2"}), "line 2: id 7 is outside 0 to 2"},
        BadTable{"BlankNotLast", lines({"<blk> 0", "a 1", "b 2"}), "the last id is not the blank"},
        BadTable{"SecondBlank", lines({"<blk> 0", "a 1", "<blk> 2"}), "line 1: a second blank"},
        BadTable{"InvalidUtf8", lines({"a 0", "\xC3 1", "<blk> 2"}), "line 2: the token is not valid UTF-8"},
        BadTable{"NulByte", std::string("a 0\n\0 1\n<blk> 2\n", 16), "NUL byte"},
        BadTable{"WordPieceTwice", lines({"\xE2\x96\x81xy 0", "\xE2\x96\x81xy 1", "<blk> 2"}),
                 "tokens 0 and 1 both read as \" xy\""}),
    [](const ::testing::TestParamInfo<BadTable>& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine

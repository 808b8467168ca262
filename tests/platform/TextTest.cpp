#include "platform/Text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessarine {
namespace {

using namespace std::string_view_literals;

TEST(Text, TrimsOnlyTheGivenBytesAtBothEnds) {
    struct Case {
        std::string_view text;
        std::string_view characters;
        std::string_view expected;
    };
    const Case cases[] = {
        // ASCII white space by default, vertical tab and form feed included.
        {" \t\n\v\f\rword \t\n\v\f\r", text::kAsciiWhitespace, "word"},
        {"  two words  ", text::kAsciiWhitespace, "two words"},
        {"inner \t space", text::kAsciiWhitespace, "inner \t space"},
        {" \t\r\n ", text::kAsciiWhitespace, ""},
        {"", text::kAsciiWhitespace, ""},
        // A narrower set leaves the other blanks in place.
        {"\vvalue\n", " \t\r\n", "\vvalue"},
        {"Hidden\n", " \t\r", "Hidden\n"},
        // NULs, when the set holds one (the end of a /proc value).
        {"  model\0\0"sv, " \t\r\n\0"sv, "model"},
        {"model\0"sv, " \t\r\n", "model\0"sv},
        // Any byte set: apostrophes.
        {"''rock'n'roll'", "'", "rock'n'roll"},
        {"'''", "'", ""},
        // Bytes of UTF-8 sequences are never white space.
        {"\u00A0caf\u00E9\u00A0", text::kAsciiWhitespace, "\u00A0caf\u00E9\u00A0"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trimmed(c.text, c.characters), c.expected) << c.text;
    EXPECT_EQ(text::trimmed("\t x \n"), "x");
}

TEST(Text, TrimsTheEndOnly) {
    EXPECT_EQ(text::trimmedEnd(" sink \n", "\n "), " sink");
    EXPECT_EQ(text::trimmedEnd("\n \n", "\n "), "");
    EXPECT_EQ(text::trimmedEnd("\tx\v"), "\tx");
}

TEST(Text, TrimsUnicodeWhiteSpaceAndLineBreaks) {
    struct Case {
        std::string text;
        std::string expected;
    };
    const Case cases[] = {
        {" \t\n\v\f\rBonjour\r\n", "Bonjour"},
        // No-break space, ideographic space, next line, line and paragraph
        // separators.
        {"\u00A0\u3000\u0085Hola\u2028\u2029", "Hola"},
        {"\u2003caf\u00E9 au lait\u00A0", "caf\u00E9 au lait"},
        {"\u00A0\u2003", ""},
        // Zero-width space is not white space in Unicode.
        {"\u200Bx\u200B", "\u200Bx\u200B"},
        // A bad sequence reads as U+FFFD and comes back as one.
        {" \xFF word \u00A0", "\uFFFD word"},
    };
    for (const auto& c : cases) EXPECT_EQ(text::trimmedUnicodeWhitespace(c.text), c.expected) << c.text;
    EXPECT_EQ(text::trimmedUnicodeWhitespace(U"\u3000\u4E2D\u6587 "sv), U"\u4E2D\u6587"sv);
}

TEST(Text, TrimsWhatAPredicateNames) {
    const auto digit = [](char c) { return c >= '0' && c <= '9'; };
    EXPECT_EQ(text::trimmedIf("12ab3c45"sv, digit), "ab3c");
    EXPECT_EQ(text::trimmedIf("123"sv, digit), "");
    const auto dash = [](char32_t c) { return c == U'\u2014' || c == U'-'; };
    EXPECT_EQ(text::trimmedIf(U"\u2014-mot-\u2014"sv, dash), U"mot"sv);
}

TEST(Text, TellsAsciiLettersAndDigitsAtTheirEdges) {
    // The neighbours of each range, and bytes a signed char reads as
    // negative (the first byte of "é"), which are never letters here.
    const std::string_view in = "azAZ09";
    const std::string_view out = "`{@[/: -._~\x7F\x80\xC3\xFF";
    for (const char c : in) EXPECT_TRUE(text::isAsciiAlphanumeric(c)) << c;
    for (const char c : out) EXPECT_FALSE(text::isAsciiAlphanumeric(c)) << static_cast<int>(c);
    static_assert(text::isAsciiAlphanumeric('q') && !text::isAsciiAlphanumeric('\0'));
}

TEST(Text, TellsAsciiFromOtherText) {
    EXPECT_TRUE(text::isAscii(""));
    EXPECT_TRUE(text::isAscii("plain \x7F text"));
    EXPECT_FALSE(text::isAscii("caf\u00E9"));
    EXPECT_FALSE(text::isAscii("\x80"));
}

}  // namespace
}  // namespace tessarine

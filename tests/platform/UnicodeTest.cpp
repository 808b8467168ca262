/*
 * Pins down how text is lower-cased, folded, split, classified and converted between UTF-8 and
 * code points. Valid text comes first, by script and language; then the same functions get broken
 * bytes, which must come out as U+FFFD. Functions that build new text return repaired UTF-8,
 * whereas lastGrapheme returns a piece of its argument with the bad bytes still in it.
 */
#include "platform/Unicode.h"

#include <gtest/gtest.h>

namespace tessarine {

namespace {

TEST(Unicode, LowerCasesWithTheRootLocale) {
    // Under the root locale İ becomes i followed by the combining dot U+0307, two code points, and
    // a sigma at the end of a word takes its final form.
    EXPECT_EQ(unicode::toLower("ÉTÉ Straße İ"), "été straße i̇");
    EXPECT_EQ(unicode::toLower("ΣΟΦΟΣ"), "σοφος");
}

TEST(Unicode, FoldsDiacriticsOfLatinGreekAndCyrillicButKeepsLetterMarks) {
    struct Case {
        const char* in;
        const char* out;
    };
    // Composed and decomposed é must fold alike. The letter ø stays because Unicode gives it no
    // decomposition into o and a mark.
    for (auto c : std::initializer_list<Case>{
             {"été", "ete"},
             {"ça", "ca"},
             {"über", "uber"},
             {"e\u0301te\u0301", "ete"},
             {"ø", "ø"},
             {"ά", "α"},
             {"й", "и"},
             {"東京", "東京"},
             {"が", "が"},        // voicing mark is part of the kana
             {"हिन्दी", "हिन्दी"},  // Devanagari vowel signs stay
         })
        EXPECT_EQ(unicode::foldDiacritics(c.in), c.out) << c.in;
}

TEST(Unicode, SplitsExtendedGraphemeClusters) {
    // A flag is two regional indicator code points but one cluster, and a decomposed é comes back
    // decomposed, not composed.
    EXPECT_EQ(unicode::graphemes("e\u0301a🇫🇷"), (std::vector<std::string>{"e\u0301", "a", "🇫🇷"}));
    EXPECT_EQ(unicode::lastGrapheme(".\u0301"), ".\u0301");
    EXPECT_EQ(unicode::lastGrapheme("ab。"), "。");
    EXPECT_EQ(unicode::lastGrapheme(""), "");
    EXPECT_TRUE(unicode::graphemes("").empty());
}

TEST(Unicode, GeneralCategories) {
    EXPECT_TRUE(unicode::isAlphanumeric(U'é'));
    // Combining marks count as alphanumeric, so both code points of a decomposed é pass.
    EXPECT_TRUE(unicode::isAlphanumeric(U'\u0301'));
    EXPECT_TRUE(unicode::isAlphanumeric(U'٣'));
    EXPECT_TRUE(unicode::isAlphanumeric(U'東'));
    EXPECT_FALSE(unicode::isAlphanumeric(U'-'));
    EXPECT_FALSE(unicode::isAlphanumeric(U'。'));
    EXPECT_FALSE(unicode::isAlphanumeric(U'😀'));
    EXPECT_TRUE(unicode::isPunctuation(U'。'));
}

TEST(Unicode, DecodesAndEncodesUtf8WithReplacementForBadBytes) {
    EXPECT_EQ(unicode::decode("a\xC3\xA9"), std::u32string(U"aé"));
    EXPECT_EQ(unicode::decode("a\xFF"), std::u32string(U"a\uFFFD"));
    EXPECT_EQ(unicode::encode(std::u32string(U"東京😀")), "東京😀");
}

// Bad bytes read as U+FFFD everywhere, and what is cut from the text is cut
// at the text's own byte offsets, not at those of its repaired copy.
TEST(Unicode, InvalidBytesReadAsReplacementCharactersInEveryFunction) {
    struct Case {
        const char* text;
        const char* last;  // lastGrapheme, bytes of the text itself
    };
    for (const auto& c : std::initializer_list<Case>{
             {"\xFF\xFF\xFF\xFF\u3002", "\u3002"},
             {"ab\xC3\u3002", "\u3002"},
             {"a\x80", "\x80"},          // a lone continuation byte
             {"a\xE3\x80", "\xE3\x80"},  // a cut-off sequence is one character
             {"caf\xC3\xA9\xFF", "\xFF"},
             {"\xFF"
              "e\u0301",
              "e\u0301"},
             {"\xF0\x9F\x98", "\xF0\x9F\x98"},  // one truncated sequence is one character
         }) {
        const std::string_view text = c.text;
        const std::string_view last = unicode::lastGrapheme(text);
        EXPECT_EQ(last, c.last) << text;
        // Comparing end pointers catches offsets taken from a repaired copy. In the first case the
        // last character starts at byte 4, but at byte 12 once each of the four \xFF bytes has
        // become a three-byte U+FFFD.
        EXPECT_EQ(last.data() + last.size(), text.data() + text.size()) << "a suffix of the text itself";
    }

    EXPECT_EQ(unicode::graphemes("a\xFF\u3002"), (std::vector<std::string>{"a", "\uFFFD", "\u3002"}));
    // E3 80 is one cut-off sequence and gives one U+FFFD, then FF gives another. The literal is
    // split because the letter a would otherwise be read as a further hex digit of the escape.
    EXPECT_EQ(unicode::decode("\xE3\x80\xFF"
                              "a"),
              std::u32string(U"\uFFFD\uFFFDa"));
    // C9 opens a two-byte sequence that T does not continue: C9 alone is replaced, and T is kept
    // and lower-cased.
    EXPECT_EQ(unicode::toLower("\xFF\xC9T\xC3\x89"), "\uFFFD\uFFFDt\u00E9");
    EXPECT_EQ(unicode::capitalizeFirst("\xFF"
                                       "abc"),
              "\uFFFDabc");
    EXPECT_EQ(unicode::capitalizeFirst("\xC3\xA9t\xC3"), "\u00C9t\uFFFD");
    EXPECT_EQ(unicode::foldDiacritics("\xFF\xC3\xA9"), "\uFFFDe");
    EXPECT_EQ(unicode::composeCanonical("e\xCC\x81\xFF"), "\u00E9\uFFFD");
    // A surrogate and a value above 0x10FFFF are not characters that UTF-8 can carry.
    EXPECT_EQ(unicode::encode(static_cast<char32_t>(0xD800)), "\uFFFD");
    EXPECT_EQ(unicode::encode(static_cast<char32_t>(0x110000)), "\uFFFD");
    for (const auto& word : unicode::words("\xFF\u6771\u4EAC\xFE", "ja"))
        EXPECT_EQ(unicode::encode(unicode::decode(word)), word) << "valid UTF-8";
}

TEST(Unicode, BreaksWordsOfLanguagesWrittenWithoutSpaces) {
    auto ja = unicode::words("東京に行きます。", "ja");
    ASSERT_FALSE(ja.empty());
    EXPECT_EQ(ja.front(), "東京");
    for (auto& w : ja) EXPECT_NE(w, "。");
    auto th = unicode::words("สวัสดีครับ", "th");
    // Only a lower bound, so that a different division of the Thai phrase does not fail the test.
    EXPECT_GE(th.size(), 2u);
}

TEST(Unicode, NamesLanguagesInAGivenLocale) {
    EXPECT_EQ(unicode::languageDisplayName("de", "fr"), "allemand");
    EXPECT_EQ(unicode::languageDisplayName("de", "en"), "German");
    EXPECT_EQ(unicode::languageDisplayName("zz", "en"), "");
    EXPECT_EQ(unicode::capitalizeFirst("anglais"), "Anglais");
    EXPECT_EQ(unicode::capitalizeFirst("éte"), "Éte");
    EXPECT_EQ(unicode::capitalizeFirst(""), "");
}

}  // namespace

}  // namespace tessarine

#include "platform/Unicode.h"

#include <gtest/gtest.h>

using namespace tessarine;

namespace {

TEST(Unicode, LowerCasesWithTheRootLocale) {
    EXPECT_EQ(unicode::toLower("ÉTÉ Straße İ"), "été straße i̇");
    EXPECT_EQ(unicode::toLower("ΣΟΦΟΣ"), "σοφος");
}

TEST(Unicode, FoldsDiacriticsOfLatinGreekAndCyrillicButKeepsLetterMarks) {
    struct Case { const char* in; const char* out; };
    for (auto c : std::initializer_list<Case>{
             {"été", "ete"}, {"ça", "ca"}, {"über", "uber"}, {"e\u0301te\u0301", "ete"},
             {"ø", "ø"}, {"ά", "α"}, {"й", "и"}, {"東京", "東京"},
             {"が", "が"},           // voicing mark is part of the kana
             {"हिन्दी", "हिन्दी"},   // Devanagari vowel signs stay
         })
        EXPECT_EQ(unicode::foldDiacritics(c.in), c.out) << c.in;
}

TEST(Unicode, SplitsExtendedGraphemeClusters) {
    EXPECT_EQ(unicode::graphemes("e\u0301a🇫🇷"), (std::vector<std::string>{"e\u0301", "a", "🇫🇷"}));
    EXPECT_EQ(unicode::lastGrapheme(".\u0301"), ".\u0301");
    EXPECT_EQ(unicode::lastGrapheme("ab。"), "。");
    EXPECT_EQ(unicode::lastGrapheme(""), "");
    EXPECT_TRUE(unicode::graphemes("").empty());
}

TEST(Unicode, GeneralCategories) {
    EXPECT_TRUE(unicode::isAlphanumeric(U'é'));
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

TEST(Unicode, BreaksWordsOfLanguagesWrittenWithoutSpaces) {
    auto ja = unicode::words("東京に行きます。", "ja");
    ASSERT_FALSE(ja.empty());
    EXPECT_EQ(ja.front(), "東京");
    for (auto& w : ja) EXPECT_NE(w, "。");
    auto th = unicode::words("สวัสดีครับ", "th");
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

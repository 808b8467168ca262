/*
 * Tests which word lists BreakLexicon hands out for a language code and what its two sets,
 * noTrailing and clauseOpeners, contain. The lexicons are shared constants, so some tests compare
 * addresses while others look up words. The tables from breakWordTables are checked for normalised
 * spelling and then, by size, against the sets. The last test sends spoken forms through
 * TokenAnalyzer::normalize first, because the sets hold normalised words and a raw form would not
 * match.
 */
#include "subtitles/BreakLexicon.h"

#include <gtest/gtest.h>

#include <string>

#include "model/TokenAnalyzer.h"
#include "subtitles/BreakLexiconWords.h"

namespace tessarine {

namespace {

// Which built-in lexicon a code selects, told apart by a word only it holds.
std::string languageOf(const BreakLexicon& lexicon) {
    // The empty lexicon holds no marker word, so its address is what tells it from an unknown one.
    if (&lexicon == &BreakLexicon::empty()) return "empty";
    const std::pair<const char*, const char*> markers[] = {
        {"en", "shouldn't"}, {"fr", "lorsqu'il"}, {"es", "vuestro"},
        {"de", "nachdem"},   {"it", "sebbene"},   {"pt", "embora"},
    };
    for (auto [code, word] : markers) {
        if (lexicon.noTrailing.contains(std::string_view(word)) ||
            lexicon.clauseOpeners.contains(std::string_view(word))) {
            return code;
        }
    }
    return "unknown";
}

TEST(BreakLexicon, ForLanguagePicksByTheFirstTwoLetters) {
    // Case is ignored and what follows the second letter does not matter: "Deutsch" gives de.
    // Codes of under two letters select the empty lexicon, and so does " en", since a leading
    // space is not skipped. "É" takes two bytes in UTF-8, so the first two bytes of "ÉN" spell no
    // known code.
    const std::pair<std::string_view, std::string_view> cases[] = {
        {"en", "en"},    {"fr", "fr"},         {"es", "es"},      {"de", "de"},     {"it", "it"},
        {"pt", "pt"},    {"ja", "empty"},      {"", "empty"},     {"x", "empty"},   {"e", "empty"},
        {"FR-ca", "fr"}, {"EN-gb", "en"},      {"english", "en"}, {"pt-BR", "pt"},  {"Deutsch", "de"},
        {"nl", "empty"}, {"zh-Hans", "empty"}, {"ÉN", "empty"},   {" en", "empty"},
    };
    for (auto [code, expected] : cases) {
        EXPECT_EQ(languageOf(BreakLexicon::forLanguage(code)), expected) << "code \"" << code << "\"";
    }
}

TEST(BreakLexicon, SharedConstants) {
    EXPECT_EQ(&BreakLexicon::english(), &BreakLexicon::forLanguage("en"));
    EXPECT_EQ(&BreakLexicon::forLanguage("fr"), &BreakLexicon::forLanguage("FR"));
    EXPECT_TRUE(BreakLexicon::empty().noTrailing.empty());
    EXPECT_TRUE(BreakLexicon::empty().clauseOpeners.empty());
    EXPECT_TRUE(BreakLexicon::english().noTrailing.contains(std::string_view("the")));
    EXPECT_TRUE(BreakLexicon::english().clauseOpeners.contains(std::string_view("because")));
    EXPECT_FALSE(BreakLexicon::english().noTrailing.contains(std::string_view("because")));
}

// Every listed word must be a normalised form: a word with a capital, an
// accent or a typographic apostrophe could never match a spoken word.
TEST(BreakLexicon, EveryListedWordIsNormalised) {
    // Without this, an empty result would let the loops below pass without checking a single word.
    ASSERT_EQ(breakWordTables().size(), 6u);
    for (const BreakWordTable& table : breakWordTables()) {
        for (auto list : {table.noTrailing, table.clauseOpeners}) {
            for (std::string_view word : list) {
                EXPECT_EQ(TokenAnalyzer::normalize(word), word) << table.language << ": \"" << word << "\"";
            }
        }
    }
}

TEST(BreakLexicon, SetsHoldEveryListedWordOnce) {
    // Sizes of the lists as given; a list with a repeated or lost word shows
    // here.
    const struct {
        std::string_view code;
        std::size_t noTrailing, clauseOpeners;
    } cases[] = {
        {"en", 107, 20}, {"fr", 86, 18}, {"es", 37, 14}, {"de", 40, 14}, {"it", 41, 13}, {"pt", 38, 14},
    };
    for (const auto& c : cases) {
        const BreakLexicon& lexicon = BreakLexicon::forLanguage(c.code);
        EXPECT_EQ(lexicon.noTrailing.size(), c.noTrailing) << c.code;
        EXPECT_EQ(lexicon.clauseOpeners.size(), c.clauseOpeners) << c.code;
    }
    // A repeated word makes the set smaller than its table, which fails here. A word dropped from
    // the table shrinks both alike, so it is the fixed counts above that catch it.
    for (const BreakWordTable& table : breakWordTables()) {
        const BreakLexicon& lexicon = BreakLexicon::forLanguage(table.language);
        EXPECT_EQ(lexicon.noTrailing.size(), table.noTrailing.size()) << table.language;
        EXPECT_EQ(lexicon.clauseOpeners.size(), table.clauseOpeners.size()) << table.language;
    }
}

TEST(BreakLexicon, NormalisedSpokenWordsMatch) {
    // What recognisers produce, after normalisation, finds the entries.
    const BreakLexicon& fr = BreakLexicon::forLanguage("fr");
    EXPECT_TRUE(fr.noTrailing.contains(TokenAnalyzer::normalize("Était")));
    EXPECT_TRUE(fr.noTrailing.contains(TokenAnalyzer::normalize("jusqu\u2019à")));
    // The trailing comma has to go as well as the capital and the accent.
    EXPECT_TRUE(fr.clauseOpeners.contains(TokenAnalyzer::normalize("Après,")));
    const BreakLexicon& de = BreakLexicon::forLanguage("de");
    EXPECT_TRUE(de.noTrailing.contains(TokenAnalyzer::normalize("für")));
    EXPECT_TRUE(de.clauseOpeners.contains(TokenAnalyzer::normalize("Während")));
    EXPECT_TRUE(BreakLexicon::english().noTrailing.contains(TokenAnalyzer::normalize("Don\u2019t")));
}

}  // namespace

}  // namespace tessarine

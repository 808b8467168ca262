/*
 * Checks the language table and the functions that name languages for display. Fixed facts such as
 * codes, flags and speech locales are compared with sample rows, then the whole list is checked
 * for order and duplicates. Display names depend on a locale, which comes from an explicit
 * argument, from a names locale shared across the process, or from the environment at startup.
 * Tests of the shared setting restore it, and tests of the environment run in a child process.
 */
#include "model/Language.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <iostream>
#include <set>
#include <unordered_set>

namespace tessarine {

using tessarine::testsupport::ScopedEnv;

namespace {

// The country is kept apart from the code since they can differ: English is "en" but flies the
// flag of "GB". The speech locale is a third independent value, "en-US" in that same row.
struct LanguageRow {
    Language language;
    std::string_view code, englishName, country, speechLocale;
};

// A spot check across the table: first and last rows, and every row whose
// flag country or speech locale does not follow from the code.
const LanguageRow kRows[] = {
    {Language::english, "en", "English", "GB", "en-US"},     {Language::portuguese, "pt", "Portuguese", "PT", "pt-PT"},
    {Language::swedish, "sv", "Swedish", "SE", "sv-SE"},     {Language::danish, "da", "Danish", "DK", "da-DK"},
    {Language::norwegian, "no", "Norwegian", "NO", "nb-NO"}, {Language::greek, "el", "Greek", "GR", "el-GR"},
    {Language::czech, "cs", "Czech", "CZ", "cs-CZ"},         {Language::estonian, "et", "Estonian", "EE", "et-EE"},
    {Language::slovenian, "sl", "Slovenian", "SI", "sl-SI"}, {Language::japanese, "ja", "Japanese", "JP", "ja-JP"},
    {Language::korean, "ko", "Korean", "KR", "ko-KR"},       {Language::chinese, "zh", "Chinese", "CN", "zh-CN"},
    {Language::hindi, "hi", "Hindi", "IN", "hi-IN"},
};

// The two regional-indicator symbols of a country code.
std::string flagOf(std::string_view country) {
    std::string out;
    for (char c : country) {
        // The indicator symbols run in alphabetical order from the one for A, so adding the
        // letter's distance from 'A' finds the right one: 'G' is 6 places on, U+1F1EC. This needs
        // upper-case ASCII letters.
        char32_t symbol = U'\U0001F1E6' + static_cast<char32_t>(c - 'A');
        // Encodes the symbol as four UTF-8 bytes by hand. The lead byte is constant because these
        // symbols lie below U+40000. U+1F1EC becomes F0 9F 87 AC.
        out += static_cast<char>(0xF0);
        out += static_cast<char>(0x80 | ((symbol >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((symbol >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (symbol & 0x3F));
    }
    return out;
}

TEST(Language, TableFacts) {
    for (const auto& row : kRows) {
        SCOPED_TRACE(row.code);
        EXPECT_EQ(rawValue(row.language), row.code);
        EXPECT_EQ(englishName(row.language), row.englishName);
        EXPECT_EQ(flag(row.language), flagOf(row.country));
        EXPECT_EQ(speechLocaleIdentifier(row.language), row.speechLocale);
    }
}

TEST(Language, AllCasesInTableOrderWithDistinctFacts) {
    const auto& all = allLanguages();
    // The count must hold before the fixed positions below are read.
    ASSERT_EQ(all.size(), 28u);
    EXPECT_EQ(all.front(), Language::english);
    EXPECT_EQ(all[4], Language::french);
    EXPECT_EQ(all[11], Language::norwegian);
    EXPECT_EQ(all.back(), Language::hindi);
    // Sets drop duplicates, so a final size of 28 proves that no two languages share a code, a
    // name or a flag.
    std::set<std::string_view> codes, names, flags;
    for (Language l : all) {
        codes.insert(rawValue(l));
        names.insert(englishName(l));
        flags.insert(flag(l));
        EXPECT_EQ(rawValue(l).size(), 2u);
        // A flag is two symbols of four UTF-8 bytes each. This also catches a table entry with a
        // missing or extra symbol.
        EXPECT_EQ(flag(l).size(), 8u);
    }
    EXPECT_EQ(codes.size(), 28u);
    EXPECT_EQ(names.size(), 28u);
    EXPECT_EQ(flags.size(), 28u);
}

TEST(Language, FromRawValueMatchesOnlyExactCodes) {
    // Round-trips the full list, including languages that the spot-check rows leave out.
    for (Language l : allLanguages()) EXPECT_EQ(languageFromRawValue(rawValue(l)), l) << rawValue(l);
    for (std::string_view bad : {"NO", "EN", "nb", "en-GB", "en-US", "zz", "", " en", "en "})
        EXPECT_EQ(languageFromRawValue(bad), std::nullopt) << "'" << bad << "'";
}

TEST(Language, ServesAsSetMember) {
    // French is given twice and stored once, which depends on Language being hashable and
    // comparable.
    std::unordered_set<Language> set{Language::french, Language::french, Language::german};
    EXPECT_EQ(set.size(), 2u);
    EXPECT_TRUE(set.contains(Language::german));
}

TEST(Language, DisplayNameInFrenchIsCapitalised) {
    // French writes language names in lower case within a sentence, so the capital is added by
    // displayName for use as a label.
    EXPECT_EQ(displayName(Language::english, "fr_FR"), "Anglais");
    EXPECT_EQ(displayName(Language::german, "fr_FR"), "Allemand");
    EXPECT_EQ(displayName(Language::norwegian, "fr_FR"), "Norvégien");
}

TEST(Language, DisplayNameInEnglish) {
    EXPECT_EQ(displayName(Language::english, "en_US"), "English");
    EXPECT_EQ(displayName(Language::german, "en_US"), "German");
}

TEST(Language, DisplayNameKeepsTheRestOfTheName) {
    // Only the first character changes case.
    EXPECT_EQ(displayName(Language::chinese, "en_US"), "Chinese");
    // Japanese script has no case, so the name must pass through unchanged, with its multi-byte
    // characters intact.
    EXPECT_EQ(displayName(Language::japanese, "ja_JP"), "日本語");
}

TEST(Language, DisplayNameFallsBackToTheEnglishName) {
    // The root locale names no language.
    EXPECT_EQ(displayName(Language::hindi, "root"), "Hindi");
    EXPECT_EQ(displayName(Language::norwegian, "root"), "Norwegian");
}

// The program names languages in its interface language, whatever the
// desktop's locale: the names locale, once set, wins over the process's.
TEST(Language, DisplayNameFollowsTheNamesLocaleOnceSet) {
    // The names locale outlives a single test. The destructor resets it however the scope is left,
    // so later tests do not inherit "fr" or "de".
    struct Restore {
        ~Restore() { setNamesLocale(""); }
    } restore;
    setNamesLocale("fr");
    EXPECT_EQ(namesLocale(), "fr");
    EXPECT_EQ(displayName(Language::english), "Anglais");
    EXPECT_EQ(displayName(Language::hungarian), "Hongrois");
    // The second change takes effect at once, so names must not stay cached from the first locale.
    setNamesLocale("de");
    EXPECT_EQ(displayName(Language::english), "Englisch");
    // An explicit locale is still that locale.
    EXPECT_EQ(displayName(Language::english, "en_US"), "English");
    setNamesLocale("");
    // With the names locale cleared, the call without a locale must again match an explicit empty
    // one. No particular name is expected because the result depends on the machine.
    EXPECT_EQ(displayName(Language::english), displayName(Language::english, ""));
}

TEST(Language, NameInSentenceKeepsTheCaseOfTheSentencesLanguage) {
    // The second language is the one the sentence is written in, and it alone decides spelling and
    // case: English is "anglais" in French but "Englisch" in German, where the capital belongs to
    // the word.
    struct Case {
        Language language;
        Language sentence;
        const char* name;
    };
    for (const Case& c :
         {Case{Language::english, Language::french, "anglais"}, Case{Language::estonian, Language::french, "estonien"},
          Case{Language::french, Language::english, "French"}, Case{Language::english, Language::german, "Englisch"},
          Case{Language::german, Language::spanish, "alemán"}}) {
        EXPECT_EQ(nameInSentence(c.language, c.sentence), c.name)
            << rawValue(c.language) << " in " << rawValue(c.sentence);
    }
}

// ICU reads the process's locale once, so the default-locale form is checked
// in a fresh process that starts with the locale set.
TEST(Language, DisplayNameFollowsTheProcessLocale) {
    // The threadsafe style runs the test program afresh for each death test, so ICU starts up with
    // the variables set here. A plain fork would inherit the locale already read by the parent.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    {
        ScopedEnv all("LC_ALL", "fr_FR.UTF-8");
        // The child prints the name to stderr, where GoogleTest searches for the pattern. The
        // search accepts a match anywhere, so the brackets make sure that the whole name is
        // compared.
        EXPECT_EXIT(
            {
                std::cerr << "[" << displayName(Language::english) << "]";
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "\\[Anglais\\]");
    }
    {
        // LC_ALL and LC_MESSAGES take precedence over LANG, so both are unset first; otherwise a
        // value from the developer's shell would hide the German one.
        ScopedEnv all("LC_ALL", std::nullopt);
        ScopedEnv messages("LC_MESSAGES", std::nullopt);
        ScopedEnv lang("LANG", "de_DE.UTF-8");
        EXPECT_EXIT(
            {
                std::cerr << "[" << displayName(Language::french) << "]";
                std::exit(0);
            },
            ::testing::ExitedWithCode(0), "\\[Französisch\\]");
    }
}

}  // namespace

}  // namespace tessarine

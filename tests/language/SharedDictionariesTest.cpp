/*
 * Looks words up in small SQLite dictionary packs written to a temporary folder, then checks the
 * rules that order and clean their translations. A lookup normalizes the word, asks the pack for
 * the language pair, or goes through English when there is no such pack, and refines the row it
 * finds. The fixture supplies three packs, and some tests add another before they query it. The
 * refinement helpers are static and are also tested alone, without a pack. Two tests check the
 * limits on oversized rows and the log lines that report a cut.
 */
#include "language/SharedDictionaries.h"

#include "platform/sqlite/SqliteDictionaryPacks.h"
#include "platform/testing/CapturingLog.h"
#include "support/DictionaryPackFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tessarine {
namespace {

using testsupport::writeDictionaryPack;
using Strings = std::vector<std::string>;

class SharedDictionariesTest : public ::testing::Test {
protected:
    // The body runs after the members are built, so packs_ exists before its files do. The tests
    // therefore rely on packs being found at lookup time, not when packs_ is constructed. A row
    // holds word, IPA, part of speech, definition, translations joined by bars, and example.
    SharedDictionariesTest() {
        // Rows in the companion's shape, taken from FreeDict's German-English,
        // English-French and French-English dictionaries.
        writeDictionaryPack(folder() / "de-en.sqlite",
                            {{"schwimmen", "ʃvˈɪmən", "v", std::nullopt, "swim|bathe", std::nullopt},
                             {"haus", "hˈaʊs", "n", std::nullopt, "", std::nullopt}});
        writeDictionaryPack(folder() / "en-fr.sqlite",
                            {{"swim", "swɪm", "v", "nager", "nager|se baigner", "swim across"},
                             {"house", "haʊs", "n", std::nullopt, "maison", std::nullopt}});
        writeDictionaryPack(
            folder() / "fr-en.sqlite",
            {{"poulet", "pulɛ", "n", std::nullopt, "Pluriel de poule|chicken|hen", std::nullopt},
             {"chats", std::nullopt, std::nullopt, std::nullopt, "PLURIEL DE chat|Féminin de x", std::nullopt}});
    }
    std::filesystem::path folder() const { return dir_.path() / "TessarinePlayer" / "Dictionaries"; }

    // The order of these members matters. packs_ calls folder(), which reads dir_, and takes log_,
    // so both must come first; dictionaries_ takes packs_. Destruction runs backwards, so packs_
    // is gone before the temporary folder object.
    testsupport::TempDir dir_;
    testing::CapturingLog log_;
    SqliteDictionaryPacks packs_{log_, folder()};
    SharedDictionaries dictionaries_{packs_};
};

TEST_F(SharedDictionariesTest, PreparesTheWordBeforeTheQuery) {
    // Spaces, line end, guillemets and exclamation mark go, and the rest is lowercased to
    // "schwimmen", the key in the pack. The result carries that key, not the text as typed.
    const auto result = dictionaries_.lookup("  «SCHWIMMEN»!\n", Language::german, Language::english);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->word, "schwimmen");
    EXPECT_EQ(result->translations, (Strings{"swim", "bathe"}));
    EXPECT_EQ(result->ipa, "ʃvˈɪmən");
    EXPECT_EQ(result->partOfSpeech, "v");
    // The row has no definition, so nothing can confirm the first translation.
    EXPECT_FALSE(result->isPrimaryConfirmed);
}

TEST_F(SharedDictionariesTest, PunctuationOnlyTouchesNoPack) {
    // Points at a folder that does not exist. Normalization leaves an empty word and the lookup
    // ends there; the folder still missing afterwards is the evidence.
    SqliteDictionaryPacks untouched(log_, dir_.path() / "none");
    SharedDictionaries dictionaries(untouched);
    EXPECT_FALSE(dictionaries.lookup(" ¿…!? ", Language::german, Language::english));
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / "none"));
}

TEST_F(SharedDictionariesTest, PivotsThroughEnglishOnlyWithoutADirectPack) {
    // There is no de-fr pack here, so the way is schwimmen, then "swim" in de-en, then the row of
    // swim in en-fr. The result is that second row, which is why its word is the English one.
    const auto pivot = dictionaries_.lookup("Schwimmen", Language::german, Language::french);
    ASSERT_TRUE(pivot);
    EXPECT_EQ(pivot->word, "swim");
    EXPECT_EQ(pivot->translations, (Strings{"nager", "se baigner"}));
    EXPECT_TRUE(pivot->isPrimaryConfirmed);  // the definition is "nager"

    // With English on one side there is no pivot.
    EXPECT_FALSE(dictionaries_.lookup("schwimmen", Language::english, Language::french));
    // A direct row with no translations is returned as it is; through
    // English, a row without translations leads nowhere.
    const auto direct = dictionaries_.lookup("haus", Language::german, Language::english);
    // An empty translation list is still a result. Callers have to tell it from nullopt, which
    // means that no row was found.
    ASSERT_TRUE(direct);
    EXPECT_TRUE(direct->translations.empty());
    EXPECT_FALSE(dictionaries_.lookup("haus", Language::german, Language::french));
}

TEST_F(SharedDictionariesTest, DirectPackWithoutTheWordGivesNothing) {
    // Through English this word would give "nager", as the pivot test shows. The mere presence of
    // a de-fr pack rules that way out, even when the pack lacks the word.
    writeDictionaryPack(folder() / "de-fr.sqlite", {{"anderes", {}, {}, {}, "autre", {}}});
    EXPECT_FALSE(dictionaries_.lookup("schwimmen", Language::german, Language::french));
}

TEST_F(SharedDictionariesTest, DropsInflectionNotes) {
    const auto poulet = dictionaries_.lookup("poulet", Language::french, Language::english);
    ASSERT_TRUE(poulet);
    // "Pluriel de poule" describes a form and is no translation, so it is removed and the two real
    // ones keep their order.
    EXPECT_EQ(poulet->translations, (Strings{"chicken", "hen"}));
    const auto chats = dictionaries_.lookup("chats", Language::french, Language::english);
    ASSERT_TRUE(chats);
    // Both pieces are notes, in capitals and with an accent, so nothing is left. The row is still
    // returned, with an empty list and no confirmation.
    EXPECT_TRUE(chats->translations.empty());
    EXPECT_FALSE(chats->isPrimaryConfirmed);
}

// The first two values after the name are the input; refined is the expected order, and confirmed
// tells whether the definition backs the first translation of that order.
struct RefineCase {
    const char* name;
    Strings translations;
    std::optional<std::string> definition;
    Strings refined;
    bool confirmed;
};

void PrintTo(const RefineCase& c, std::ostream* os) { *os << c.name; }

class SharedDictionariesRefineTest : public ::testing::TestWithParam<RefineCase> {};

// Confirmation is judged on the list after refinement, since a match may have moved to the front.
// For "Demeure (habitation)." the phrase is "Demeure"; it equals "demeure" when case is folded, so
// that translation comes first and is confirmed.
TEST_P(SharedDictionariesRefineTest, OrdersByTheDefinition) {
    const RefineCase& c = GetParam();
    const Strings refined = SharedDictionaries::refineTranslations(c.translations, c.definition);
    EXPECT_EQ(refined, c.refined) << c.name;
    const Strings phrases = SharedDictionaries::definitionPhrases(c.definition);
    // The test for empty must come first, because front() on an empty vector is undefined; the
    // case with only markers gets here with no translations.
    const bool confirmed = !refined.empty() && std::any_of(phrases.begin(), phrases.end(), [&](const auto& p) {
        return SharedDictionaries::equalsFolded(p, refined.front());
    });
    EXPECT_EQ(confirmed, c.confirmed) << c.name;
}

// An abbreviation goes behind the other translations unless the definition names it: NATO drops to
// second place for "Organisation militaire" but stays first for "NATO, alliance militaire". A
// phrase of four words is too long to count, so it neither moves nor confirms its translation.
// Pieces are trimmed, and those left empty are dropped.
INSTANTIATE_TEST_SUITE_P(
    Cases, SharedDictionariesRefineTest,
    ::testing::Values(
        RefineCase{
            "abbreviation_moves_last", {"NATO", "alliance"}, "Organisation militaire", {"alliance", "NATO"}, false},
        RefineCase{"confirmed_abbreviation_stays",
                   {"NATO", "alliance"},
                   "NATO, alliance militaire",
                   {"NATO", "alliance"},
                   true},
        RefineCase{
            "definition_names_the_second", {"maison", "demeure"}, "Demeure (habitation).", {"demeure", "maison"}, true},
        RefineCase{"four_words_never_confirm",
                   {"maison", "grande maison de campagne"},
                   "grande maison de campagne",
                   {"maison", "grande maison de campagne"},
                   false},
        RefineCase{"markers_in_any_case_and_accent",
                   {"  Pluriel de chat", "chats ", "FÉMININ DE chat", "Participe passé"},
                   std::nullopt,
                   {"chats"},
                   false},
        RefineCase{"only_markers", {"pluriel de chat", "plural of cat"}, "chats", {}, false},
        RefineCase{"empty_pieces_dropped", {" ", "\t", "chat"}, "chat", {"chat"}, true}),
    [](const auto& info) { return std::string(info.param.name); });

// One row of another program's pack with a 50 MB translation list of 10,000
// pieces and a 5 MB definition of short phrases (the worst case for the
// refinement, which compares every piece with every phrase): the lookup reads
// a bounded part of it, says so once, and the other rows answer as before.
TEST_F(SharedDictionariesTest, AHugeRowIsReadWithinItsBounds) {
    {
        // Both large strings live in this inner block, so their memory is released before the
        // lookup starts.
        std::string translations;
        translations.reserve(50u << 20);
        for (int i = 0; i < 10000; ++i) {
            if (i > 0) translations += '|';
            translations += "sens " + std::to_string(i) + " ";
            translations.append(5000, 'e');
        }
        // The only piece that the definition names comes last.
        translations += "|maison";
        std::string definition;
        definition.reserve(5u << 20);
        while (definition.size() < (5u << 20)) definition += "mot, ";
        // The matching phrase also stands at the very end, so it lies beyond the part of the
        // definition that is kept.
        definition += "maison";
        writeDictionaryPack(folder() / "it-fr.sqlite", {{"casa", "ˈkaːsa", "n", definition, translations, "la casa"},
                                                        {"gatto", std::nullopt, "n", "chat", "chat", std::nullopt}});
    }
    const auto huge = dictionaries_.lookup("casa", Language::italian, Language::french);
    ASSERT_TRUE(huge);
    ASSERT_FALSE(huge->translations.empty());
    EXPECT_LE(huge->translations.size(), SharedDictionaries::kMaxTranslations);
    for (const std::string& t : huge->translations) EXPECT_LE(t.size(), SharedDictionaries::kMaxTranslationBytes);
    // The original order is kept because no phrase within the bounds matches a piece. Had both
    // texts been read to the end, "maison" would have moved to the front and been confirmed.
    EXPECT_EQ(huge->translations.front().substr(0, 7), "sens 0 ");
    ASSERT_TRUE(huge->definition);
    EXPECT_LE(huge->definition->size(), SharedDictionaries::kMaxDefinitionBytes);
    EXPECT_FALSE(huge->isPrimaryConfirmed);
    EXPECT_EQ(huge->example, "la casa");
    // dictionaries_ was built without a log, so this line comes through packs_, which has one.
    EXPECT_EQ(log_.linesStartingWith("⚠️ SharedDictionaries : ligne trop longue dans it-fr").size(), 1u);
    // Read once: the next lookup of the word is the row as cut.
    EXPECT_EQ(dictionaries_.lookup("casa", Language::italian, Language::french), huge);
    // Still one line after two lookups: reading the oversized row again would have logged a second
    // warning.
    EXPECT_EQ(log_.linesStartingWith("⚠️ SharedDictionaries : ligne trop longue dans it-fr").size(), 1u);

    // A normal row in the same pack is unaffected: its definition "chat" equals its translation
    // and confirms it.
    const auto small = dictionaries_.lookup("gatto", Language::italian, Language::french);
    ASSERT_TRUE(small);
    EXPECT_EQ(small->translations, Strings{"chat"});
    EXPECT_TRUE(small->isPrimaryConfirmed);
}

TEST_F(SharedDictionariesTest, TranslationBoundsCountAndLengthOfEachPiece) {
    std::string list;
    // Makes one piece more than the limit, numbered from 0, so the last one kept carries the limit
    // minus one. The bar after the final piece also leaves an empty piece at the end.
    for (std::size_t i = 0; i < SharedDictionaries::kMaxTranslations + 1; ++i) list += "t" + std::to_string(i) + "|";
    const std::string atBound(SharedDictionaries::kMaxTranslationBytes, 'a');
    // The é takes two bytes in UTF-8, so the piece is one byte over the limit. A cut exactly at
    // the limit would split that letter and leave invalid UTF-8.
    const std::string aboveBound = std::string(SharedDictionaries::kMaxTranslationBytes - 1, 'b') + "é";
    writeDictionaryPack(
        folder() / "es-fr.sqlite",
        {{"lista", std::nullopt, std::nullopt, std::nullopt, list, std::nullopt},
         {"largo", std::nullopt, std::nullopt, std::nullopt, atBound + "|" + aboveBound, std::nullopt}});
    // This instance shares packs_ but gets the log too, so that cuts made during refinement are
    // reported. The fixture's own dictionaries_ has no log for them.
    SharedDictionaries withLog(packs_, &log_);
    const auto many = withLog.lookup("lista", Language::spanish, Language::french);
    ASSERT_TRUE(many);
    ASSERT_EQ(many->translations.size(), SharedDictionaries::kMaxTranslations);
    EXPECT_EQ(many->translations.back(), "t" + std::to_string(SharedDictionaries::kMaxTranslations - 1));
    const auto longOnes = withLog.lookup("largo", Language::spanish, Language::french);
    ASSERT_TRUE(longOnes);
    // The second is cut before its last character, which would not fit whole.
    EXPECT_EQ(longOnes->translations,
              (Strings{atBound, std::string(SharedDictionaries::kMaxTranslationBytes - 1, 'b')}));
    EXPECT_EQ(log_.linesStartingWith("⚠️ SharedDictionaries : entrée « lista » de es-fr coupée").size(), 1u);
    EXPECT_EQ(log_.linesStartingWith("⚠️ SharedDictionaries : entrée « largo » de es-fr coupée").size(), 1u);
}

TEST(SharedDictionariesHelpersTest, Abbreviations) {
    // Capitals outside ASCII count as well, and points or hyphens may stand between the letters.
    for (const char* yes : {"NATO", "U.S.", "A-B", "ÉU"}) EXPECT_TRUE(SharedDictionaries::isAbbreviation(yes)) << yes;
    // One letter is not enough, and a small letter, a space or a digit rules the word out; points
    // without letters do not count either.
    for (const char* no : {"A", "Nato", "A B", "..", "U2", ""})
        EXPECT_FALSE(SharedDictionaries::isAbbreviation(no)) << no;
}

TEST(SharedDictionariesHelpersTest, DefinitionPhrasesAndMatch) {
    EXPECT_EQ(SharedDictionaries::definitionPhrases("Demeure (habitation)."), Strings{"Demeure"});
    // Commas, semicolons and full stops end a phrase. "d e f g" has four words and is left out, in
    // line with the refinement case above.
    EXPECT_EQ(SharedDictionaries::definitionPhrases("a, b; c. d e f g"), (Strings{"a", "b", "c"}));
    EXPECT_TRUE(SharedDictionaries::definitionPhrases(std::nullopt).empty());
    // Among equal translations the first one that is not an abbreviation.
    EXPECT_EQ(SharedDictionaries::definitionMatchIndex({"x", "OTAN", "otan"}, {"Otan"}), 2u);
    // With no other spelling to prefer, the abbreviation itself is the match.
    EXPECT_EQ(SharedDictionaries::definitionMatchIndex({"x", "OTAN"}, {"Otan"}), 1u);
    // No match gives nullopt rather than 0, which would be a valid index.
    EXPECT_EQ(SharedDictionaries::definitionMatchIndex({"x"}, {"y"}), std::nullopt);
}

}  // namespace
}  // namespace tessarine

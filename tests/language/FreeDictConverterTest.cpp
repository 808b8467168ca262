// The build-time converter: real articles of each dictionary layout, the
// dictd container, the lemma rules, and the files the build made from
// Debian's dictionaries.
#include "language/LemmaTable.h"
#include "language/Lexicon.h"
#include "language/tools/DictdDatabase.h"
#include "language/tools/FreeDictArticle.h"
#include "language/tools/WordNetLemmas.h"
#include "platform/Files.h"

#include <gtest/gtest.h>

#include <ostream>

#include <algorithm>
#include <filesystem>

namespace tessarine::dictionaries {
namespace {

// One article and the lexicon line expected from it. The line's tab-separated fields are headword,
// part of speech, glosses joined by "|", pronunciation, a tag such as "gm" for a masculine noun,
// and the other spelling of a Japanese word. Empty fields keep their tabs.
struct ArticleCase {
    const char* name;
    const char* source;
    const char* target;
    // Set for dictionaries that put a definition under the translations. With it, "adventure" is
    // kept for "przygoda" and the Polish line below it is dropped instead of becoming a gloss.
    bool wikdict;
    std::string article;
    // Empty when the article must give no line at all, as for a headword of several words, an
    // affix, or an article with only a cross-reference.
    std::optional<std::string> line;
};

// GoogleTest finds this by argument-dependent lookup and prints the case's name in messages, where
// it would otherwise dump the bytes of the struct.
void PrintTo(const ArticleCase& c, std::ostream* os) { *os << c.name; }

// The parameterised tests run as RealArticles/FreeDictConverterTest. That prefix keeps them apart
// from the plain TESTs below that use the same suite name with another fixture class; GoogleTest
// does not allow two fixture classes in one suite.
class FreeDictConverterTest : public ::testing::TestWithParam<ArticleCase> {};

// Articles of freedict-jpn-eng, whose usage notes are glued to the sense.
const std::string kSuru =
    " [ichi1]  為る /ɽˈɯᵝ/,  [ichi1] する /sˈɯᵝɽɯᵝ/\n1. (suru verb - irregular)\n\n"
    "         Note: word usually written using kana aloneto do\n2.\n"
    "         Note: word usually written using kana aloneto cause to become, to make (into), to turn (into)\n3.\n"
    "         Note: word usually written using kana aloneto serve as, to act as, to work as\n";
// The label "slang" runs straight into the text of the second sense. As a later slang sense it is
// left out, so only "flag" remains.
const std::string kFlag =
    "フラグ /ɸɯᵝɽˈäɡɯᵝ/\n1. (noun (common) (futsuumeishi))\nflag\n2. (suffix)\n\n"
    "         Note: slangtag indicating a future role or status for a character in anime, games, etc. (e.g. death, "
    "love, survival)\n";
// The kana note stands on the second sense only, which must not make the whole word count as
// usually written in kana.
const std::string kIsland =
    " [ichi1]  [news1]  [nf02]  島 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, 嶋 /(en)tʃˈaɪniːz(ja)lˈe̞tə/,  [ichi1]  [news1]  [nf02] "
    "しま /ɕˈimä/\n1. (noun (common) (futsuumeishi))\nisland\n2.\n"
    "         Note: word usually written using kana aloneterritory (of a prostitute, organized crime gang, etc.), turf\n";
// No priority tag such as [ichi1] stands before any spelling, so the word counts as uncommon
// although its note says that it is usually written in kana.
const std::string kSnail =
    "螺 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, 辛螺 /(en)tʃˈaɪniːz(ja)lˈe̞tə (en)tʃˈaɪniːz(ja)lˈe̞tə/, にし /nˈiɕi/,  () ニシ "
    "/nˈiɕi/\n(noun (common) (futsuumeishi))\n\n"
    "         Note: word usually written using kana alonesmall spiral-shelled snail\n";
// The label "archaism" is glued to the gloss: the converter has to cut it off, leaving "moon", and
// remember it as a mark on the line.
const std::string kMoon =
    "月読 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, つくよみ /tsɯᵝkɯᵝjo̞mi/\n(noun (common) (futsuumeishi))\n"
    "         Note: archaismmoon\n";

// Converts the article and compares the written line, then parses that line again. The second half
// ties formatLexiconLine to parseLexiconLine: a change to the fields of one without the other
// fails here.
TEST_P(FreeDictConverterTest, ArticleGivesItsLexiconLine) {
    const ArticleCase& c = GetParam();
    FreeDictLayout layout{c.source, c.target, c.wikdict};
    const auto converted = convertArticle(c.article, layout);
    // Both must be present or both absent; after this check, a converted line means that c.line
    // holds a value to compare with.
    ASSERT_EQ(converted.has_value(), c.line.has_value()) << c.name;
    if (converted) {
        const std::string formatted = formatLexiconLine(*converted);
        EXPECT_EQ(formatted, *c.line) << c.name;
        // What the converter writes reads back as the same entry.
        const auto reread = parseLexiconLine(formatted);
        ASSERT_TRUE(reread) << c.name;
        EXPECT_EQ(reread->first, converted->headword);
        EXPECT_EQ(reread->second, converted->entry);
    }
}

// The cases cover what must be dropped around the glosses: domain labels, notes, quoted examples,
// synonym and "see" lines, and tags on translations. They also fix smaller rules: headwords are
// put in lower case ("Pickhammer" gives "pickhammer"), a tilde becomes a space, and of the seven
// glosses of 明白 the first five stay. The function at the end names each test after its case, so
// names must be unique and made of letters, digits and underscores, as GoogleTest demands.
INSTANTIATE_TEST_SUITE_P(
    RealArticles, FreeDictConverterTest,
    ::testing::Values(
        ArticleCase{"fra_eng_tags", "fr", "en", false, "poulet /pulɛ/ <n, masc>\nchicken, hen\n",
                    "poulet\tn\tchicken|hen\t/pulɛ/\tgm\t"},
        ArticleCase{"deu_eng_domain_synonym_see", "de", "en", false,
                    "Pickhammer /pˈɪkhamɜ/ <masc, n, sg>\n [min.] pick hammer <n>, pneumatic pick <n>\n"
                    "   Synonym: {Abbauhammer}\n\n see: {Abbauhämmer}, {Pickhämmer}\n\n",
                    "pickhammer\tn\tpick hammer|pneumatic pick\t/pˈɪkhamɜ/\tgm\t"},
        ArticleCase{"deu_eng_note_and_example", "de", "en", false,
                    "Aal /ˈɑːl/ <masc, n, sg>\n [cook.] Eel <n>\n         Note: on a menu\n"
                    "      \"Aal in Aspik\"  - Jellied Eel\n",
                    "aal\tn\tEel\t/ˈɑːl/\tgm\t"},
        ArticleCase{"deu_eng_several_words", "de", "en", false,
                    "A- und B-Boden /ˈɑː ʊnt bˈeː bˈoːdən/ <masc, n, sg>\nA and B horizons <n>, solum <n>\n",
                    std::nullopt},
        ArticleCase{"eng_deu_tags_on_translation", "en", "de", false,
                    "swim /swˈɪm/ (swam /swˈam/ <>, swum /swˈʌm/ <>) <v>\nschwimmen, baden <v, intr>\n"
                    "      \"he/she swims\"  - er/sie schwimmt\n see: {swimming}, {swum}\n\n",
                    "swim\tv\tschwimmen|baden\t/swˈɪm/\t\t"},
        ArticleCase{
            "eng_deu_gender_of_translation", "en", "de", false,
            "swim /swˈɪm/\nBad <neut>, Schwimmen <neut>\n      \"go for a swim\"  - (eine Runde) schwimmen gehen\n",
            "swim\t\tBad|Schwimmen\t/swˈɪm/\tgn\t"},
        ArticleCase{"pol_eng_definition_lines", "pl", "en", true,
                    "przygoda /pʃɨˈɡɔda/ <n>\nadventure\nniecodzienne, niezwykłe zdarzenie\n",
                    "przygoda\tn\tadventure\t/pʃɨˈɡɔda/\t\t"},
        ArticleCase{"pol_eng_numbered_senses", "pl", "en", true,
                    "kot /kɔt/ <n>\n1. dust bunny\n(potocznie, potoczny) kłąb kurzu zbierającego się w zakamarkach "
                    "mieszkania\n2. cat\n(zoologia, zoologiczny) Felis silvestris domesticus, zwierzę domowe;\n"
                    "3. freshman\n(slangowo) rekrut, nowy uczeń\n",
                    "kot\tn\tdust bunny|cat|freshman\t/kɔt/\t\t"},
        ArticleCase{
            "pol_eng_senses_without_translation", "pl", "en", true,
            "zimnokrwisty /ʑˌimnɔkrfˈistɨ/ <adj>\ncold-blooded 2.\n(książkowy) świadczący o umiejętności "
            "postępowania z zimną krwią\n 3.\n(przenośnie, przenośnia) o człowieku: wcale nieokazujący emocji\n",
            "zimnokrwisty\tadj\tcold-blooded\t/ʑˌimnɔkrfˈistɨ/\t\t"},
        ArticleCase{"eng_fin_definition_in_english", "en", "fi", true,
                    "swim //swɪm// <n>\nuinti, uida\nact or instance of swimming\n", "swim\tn\tuinti|uida\t\t\t"},
        ArticleCase{"jpn_eng_kanji_with_kana", "ja", "en", false,
                    " [ichi1]  [news1]  [nf10]  明白 /(en)tʃˈaɪniːz(ja)lˈe̞tə (en)tʃˈaɪniːz(ja)lˈe̞tə/,  [ichi1]  "
                    "[news1]  [nf10] めいはく /mˌe̞ihˈäkɯᵝ/\n(adjectival nouns or quasi-adjectives (keiyodoshi))\n"
                    "obvious, clear, plain, evident, apparent, explicit, overt\n",
                    "明白\tadj\tobvious|clear|plain|evident|apparent\t\t\tめいはく"},
        ArticleCase{"jpn_eng_noun", "ja", "en", false,
                    "髱 /(en)tʃˈaɪniːz(ja)lˈe̞tə/, たぼ /tˈäbo̞/\n(noun (common) (futsuumeishi))\n"
                    "chignon (in a Japanese hair-style)\n",
                    "髱\tn\tchignon (in a Japanese hair-style)\t\t\tたぼ"},
        ArticleCase{"jpn_eng_usage_notes_glued_to_their_senses", "ja", "en", false, kSuru,
                    "為る\tv\tto do|to cause to become|to serve as|to make (into)|to act as\t\t\tする"},
        ArticleCase{"jpn_eng_later_slang_sense_left_out", "ja", "en", false, kFlag, "フラグ\tn\tflag\t\t\t"},
        ArticleCase{"eng_hin_numbered_with_example", "en", "hi", false,
                    "blight /blˈaɪt/ <VT>\n1. कुम्हलाना, मुरझाना, पाला~मारना\n      \"The frost blighted the crop\"\n",
                    "blight\tv\tकुम्हलाना|मुरझाना|पाला मारना\t/blˈaɪt/\t\t"},
        ArticleCase{"lit_eng_gender_letter", "lt", "en", false, "šaknis /ʃakʲnʲˈɪs/ <n, f>\nroot\n",
                    "šaknis\tn\troot\t/ʃakʲnʲˈɪs/\tgf\t"},
        ArticleCase{"affix_left_out", "el", "en", true, "λιπο- /li.po/\nlipo-\n", std::nullopt},
        ArticleCase{"no_translation", "de", "en", false, "Leer /lˈeːɜ/\n see: {leer}\n", std::nullopt}),
    [](const auto& info) { return std::string(info.param.name); });

// Glosses are taken in rounds, one from each sense per round, skipping repeats, until there are
// five. Here the first round gives "go" and "leave", the second "walk" and "run"; the first sense
// then has only a repeated "go" left, so "fare" is the fifth, and "work" and "function" are
// dropped.
TEST(FreeDictConverterTest, KeepsAtMostFiveDistinctGlossesTheFirstOfEachSenseFirst) {
    const auto line = convertArticle("gehen /ɡˈeːən/ <v>\n1. go, walk, go\n2. leave; run, fare, work, function\n",
                                     FreeDictLayout{"de", "en", false});
    ASSERT_TRUE(line);
    EXPECT_EQ(line->entry.glosses, (std::vector<std::string>{"go", "leave", "walk", "run", "fare"}));
    EXPECT_EQ(line->entry.romanization, "/ɡˈeːən/");  // the pronunciation key
    // A long first sense leaves room for the others ("the": "à l'…" then "la, le…").
    const auto the =
        convertArticle("the /ð/\n1. à l', à la, au, aux, lui\n2. la, le, les, l'\n", FreeDictLayout{"en", "fr", false});
    ASSERT_TRUE(the);
    // Taking the first sense whole would have used up all five places with its own five glosses,
    // and "le" and "la" would be missing.
    EXPECT_EQ(the->entry.glosses, (std::vector<std::string>{"à l'", "la", "à la", "le", "au"}));
}

TEST(FreeDictConverterTest, JapaneseWordsWrittenInKanaAlsoGetTheirKanaHeadword) {
    const FreeDictLayout layout{"ja", "en", false};
    std::vector<LexiconLine> lines;
    // The order matters: the checks below address the lines by index, 0 for 為る, 1 for 島, 2 for 月読
    // and 3 for 螺.
    for (const std::string* article : {&kSuru, &kIsland, &kMoon, &kSnail}) {
        auto line = convertArticle(*article, layout);
        ASSERT_TRUE(line);
        lines.push_back(std::move(*line));
    }
    // All three senses of 為る carry the kana note, unlike those of 島.
    EXPECT_TRUE(lines[0].usuallyKana);
    EXPECT_FALSE(lines[1].usuallyKana);  // only 島's second sense is written in kana
    EXPECT_FALSE(lines[0].marked);
    EXPECT_TRUE(lines[2].marked);  // its first sense is archaic
    EXPECT_EQ(lines[2].entry.glosses, std::vector<std::string>{"moon"});
    // JMdict's priority tags mark the common words.
    EXPECT_FALSE(lines[0].uncommon);
    EXPECT_TRUE(lines[3].usuallyKana);
    EXPECT_TRUE(lines[3].uncommon);

    std::vector<std::string> formatted;
    for (const LexiconLine& line : withKanaHeadwords(lines)) formatted.push_back(formatLexiconLine(line));
    // The four lines keep their order and the added one comes last. Only 為る gets a kana headword;
    // in the copy the two spellings change places, する as headword and 為る in the last field, while
    // the glosses stay the same.
    EXPECT_EQ(formatted, (std::vector<std::string>{
                             "為る\tv\tto do|to cause to become|to serve as|to make (into)|to act as\t\t\tする",
                             "島\tn\tisland|territory (of a prostitute, organized crime gang, etc.)|turf\t\t\tしま",
                             "月読\tn\tmoon\t\t\tつくよみ",
                             "螺\tn\tsmall spiral-shelled snail\t\t\tにし",  // rare: no kana headword
                             "する\tv\tto do|to cause to become|to serve as|to make (into)|to act as\t\t\t為る",
                         }));
}

// The third argument is the dictionary's own title. The one that names WikDict is expected to have
// definition lines, the plain FreeDict one is not.
TEST(FreeDictConverterTest, RecognisesTheWiktionaryBuiltDictionaries) {
    EXPECT_TRUE(
        FreeDictLayout::forDictionary("pl", "en", "język polski-English FreeDict+WikDict dictionary ver. 2022.11.18")
            .hasDefinitionLines);
    EXPECT_FALSE(
        FreeDictLayout::forDictionary("fr", "en", "French-English FreeDict Dictionary ver. 0.4.1").hasDefinitionLines);
}

// Offsets and lengths in a dictd index are base-64 numbers with the most significant digit first:
// "A" is 0 and "BA" is 1 * 64 + 0. A character outside the alphabet makes the whole number
// invalid, even after a good digit.
TEST(DictdDatabaseTest, ReadsEachArticleOnceInFileOrder) {
    EXPECT_EQ(decodeDictdNumber("A"), 0u);
    EXPECT_EQ(decodeDictdNumber("BA"), 64u);
    EXPECT_EQ(decodeDictdNumber("/"), 63u);
    EXPECT_EQ(decodeDictdNumber("a*"), std::nullopt);

    const std::string text = "Name of it\nzebra /z/\nstripes\nant /a/\nsmall\n";
    // "zebra" at 11 (L), 18 bytes (S); "ant" at 29 (d), 14 bytes (O).
    const std::string index = "00databaseshort\tA\tL\nant\td\tO\nzebra\tL\tS\nzebras\tL\tS\n";
    const DictdDatabase db = DictdDatabase::parse(index, text);
    // The entry 00databaseshort covers bytes 0 to 10, the first line; its newline is not part of
    // the name, and the entry does not show up among the articles.
    EXPECT_EQ(db.shortName, "Name of it");
    // "zebras" points to the same bytes as "zebra", so that article is read once. The index lists
    // "ant" first, but "zebra" lies earlier in the text and therefore comes first.
    EXPECT_EQ(db.articles, (std::vector<std::string>{"zebra /z/\nstripes\n", "ant /a/\nsmall\n"}));
    // A line without its length field is an error, not an entry to skip.
    EXPECT_THROW(DictdDatabase::parse("word\tA\n", text), DictdError);
    // "zz" is a valid number, 51 * 64 + 51 = 3315, but reaches far past the end of the 43-byte
    // text.
    EXPECT_THROW(DictdDatabase::parse("word\tA\tzz\n", text), DictdError);
}

// regularForms goes from a lemma to the forms that suffix rules would lead back to it. It works on
// spelling alone and does not ask whether a form exists, so "firemans", "maked" and "goed" are
// expected results.
TEST(WordNetLemmasTest, ReversedSuffixRules) {
    using P = PartOfSpeech;
    EXPECT_EQ(regularForms("box", P::noun), std::vector<std::string>{"boxes"});
    // A "y" after a vowel just takes "s"; after a consonant, as in "city", it turns into "ies".
    EXPECT_EQ(regularForms("boy", P::noun), std::vector<std::string>{"boys"});
    EXPECT_EQ(regularForms("city", P::noun), std::vector<std::string>{"cities"});
    // Two rules fit a noun in "man", the plain "s" and "men", and both forms are given.
    EXPECT_EQ(regularForms("fireman", P::noun), (std::vector<std::string>{"firemans", "firemen"}));
    // A final "e" is kept before "s", shared with "ed" and dropped before "ing".
    EXPECT_EQ(regularForms("make", P::verb), (std::vector<std::string>{"makes", "maked", "making"}));
    EXPECT_EQ(regularForms("try", P::verb), (std::vector<std::string>{"tries", "trying"}));
    EXPECT_EQ(regularForms("walk", P::verb), (std::vector<std::string>{"walks", "walked", "walking"}));
    EXPECT_EQ(regularForms("go", P::verb), (std::vector<std::string>{"goes", "goed", "going"}));
    EXPECT_EQ(regularForms("large", P::adjective), (std::vector<std::string>{"larger", "largest"}));
    EXPECT_EQ(regularForms("cold", P::adjective), (std::vector<std::string>{"colder", "coldest"}));
    // Phrases, written with an underscore, and capitalised names get no forms.
    EXPECT_TRUE(regularForms("ice_cream", P::noun).empty());
    EXPECT_TRUE(regularForms("Paris", P::noun).empty());
}

// Runs a tiny WordNet through makeLemmaTable and reads the text back with parseLemmaTable, so the
// writer and the reader are tested together. Each word in the source is there for one rule checked
// below.
TEST(WordNetLemmasTest, TableListsExceptionsThenRegularFormsThatAreNotLemmas) {
    WordNetSource source;
    // The indented first line stands for the licence text at the head of WordNet's index files and
    // must not be taken for a lemma.
    source.indexNoun = "  1 license header line\nbox n 1 0\nhi n 1 0\nfeed n 1 0\nice_cream n 1 0\n";
    source.indexVerb = "fee v 1 0\nswim v 1 0\ndo v 1 0\n";
    source.indexAdj = "cold a 1 0\n";
    source.indexAdv = "";
    source.excVerb = "swam swim\nswimming swim\n";
    // "mouse" is in no index above, yet "mice" must lead to it: an exception counts without its
    // lemma being listed.
    source.excNoun = "mice mouse\n";
    const LemmaTable table = parseLemmaTable(makeLemmaTable(source));
    EXPECT_EQ(*table.lemma("swam"), "swim");
    EXPECT_EQ(*table.lemma("mice"), "mouse");
    EXPECT_EQ(*table.lemma("boxes"), "box");
    EXPECT_EQ(*table.lemma("swims", PartOfSpeech::verb), "swim");
    EXPECT_EQ(*table.lemma("does", PartOfSpeech::verb), "do");  // two-letter verbs are kept
    EXPECT_EQ(*table.lemma("colder"), "cold");
    EXPECT_EQ(table.lemmas("swimming"), std::vector<std::string>{"swim"});  // the exception, once
    // Adding "s" to the noun "hi" would turn the common word "his" into its plural, so two-letter
    // nouns give no forms.
    EXPECT_EQ(table.lemma("his"), nullptr);                                 // from a two-letter noun
    // The verb "fee" would give "feed", but "feed" has its own index entry and must not be led
    // away to another word.
    EXPECT_EQ(table.lemma("feed"), nullptr);                                // a lemma itself
    EXPECT_EQ(table.lemma("ice_creams"), nullptr);
}

// The files made from Debian's dictionaries at build time.
class GeneratedDictionariesTest : public ::testing::Test {
protected:
    // The folder is a macro that the build has to define when it compiles this test.
    static std::filesystem::path folder() { return TESSARINE_DICTIONARIES_DIR; }
};

// parseLexicon returns no error for a line it cannot use, so rejected lines are found by counting:
// the entries in the table must equal the lines that are not comments.
TEST_F(GeneratedDictionariesTest, EveryLexiconLoadsWithoutARejectedLine) {
    std::size_t files = 0;
    for (const auto& item : std::filesystem::directory_iterator(folder())) {
        const std::string name = item.path().filename().string();
        // The folder also holds other tables, such as lemma-en.tsv, which have a different format.
        if (!name.starts_with("dict-") || item.path().extension() != ".tsv") continue;
        ++files;
        const std::optional<std::string> bytes = readFile(item.path());
        ASSERT_TRUE(bytes) << name;
        // Counts newlines, so the last line of a file has to end with one; otherwise its entry
        // would be one more than the lines.
        const std::size_t lines = static_cast<std::size_t>(std::count(bytes->begin(), bytes->end(), '\n'));
        std::size_t comments = 0;
        // Steps from line start to line start and looks at the first character of each.
        for (std::size_t at = 0; at < bytes->size(); at = bytes->find('\n', at) + 1) {
            if ((*bytes)[at] == '#') ++comments;
            // Must leave before the step in the loop header: with no newline ahead, find returns
            // npos, npos + 1 wraps to 0, and the loop would start again from the top without end.
            if (bytes->find('\n', at) == std::string::npos) break;
        }
        // A new table for each file, since entries of an earlier one would be counted again.
        Lexicon::Table table;
        parseLexicon(*bytes, '\n', '#', table);
        std::size_t entries = 0;
        // A headword can have several entries, one per line, so the lists are summed; the table's
        // own size would be too small.
        for (const auto& [headword, list] : table) entries += list.size();
        EXPECT_EQ(entries, lines - comments) << name;
        // An empty file would satisfy the comparison above with 0 == 0; this lower bound catches
        // it.
        EXPECT_GT(entries, 300u) << name;
    }
    // Fails when a dictionary is missing or the name filter matches nothing. Adding or removing a
    // language pair means changing this number.
    EXPECT_EQ(files, 38u);
}

// Looks the pair up in both directions. From English "nager" must be the first gloss, so the order
// is tested too; from French it is enough that "swim" is among the glosses of the verb.
TEST_F(GeneratedDictionariesTest, EnglishFrenchHasSwim) {
    Lexicon lexicon;
    parseLexicon(*readFile(folder() / "dict-en-fr.tsv"), '\n', '#', lexicon.table);
    const LexiconEntry* swim = lexicon.entry("swim");
    ASSERT_NE(swim, nullptr);
    EXPECT_EQ(swim->glosses.front(), "nager");
    const LexiconEntry* nager = nullptr;
    Lexicon french;
    parseLexicon(*readFile(folder() / "dict-fr-en.tsv"), '\n', '#', french.table);
    nager = french.entry("nager", PartOfSpeech::verb);
    ASSERT_NE(nager, nullptr);
    EXPECT_NE(std::find(nager->glosses.begin(), nager->glosses.end(), "swim"), nager->glosses.end());
}

// Repeats the rules of the small table above on the real data, with irregular forms ("went",
// "mice") and regular ones ("swims", "houses").
TEST_F(GeneratedDictionariesTest, LemmaTableHasIrregularAndRegularForms) {
    const LemmaTable table = parseLemmaTable(*readFile(folder() / "lemma-en.tsv"));
    // A lower bound rather than an exact count, so that a somewhat different WordNet still passes
    // while a truncated table does not.
    EXPECT_GT(table.rows.size(), 50'000u);
    EXPECT_EQ(*table.lemma("swam", PartOfSpeech::verb), "swim");
    EXPECT_EQ(*table.lemma("went", PartOfSpeech::verb), "go");
    EXPECT_EQ(*table.lemma("swims", PartOfSpeech::verb), "swim");
    EXPECT_EQ(*table.lemma("houses", PartOfSpeech::noun), "house");
    EXPECT_EQ(*table.lemma("mice"), "mouse");
    // The real index must not bring back "his" as a plural either.
    EXPECT_EQ(table.lemma("his"), nullptr);
}

}  // namespace
}  // namespace tessarine::dictionaries

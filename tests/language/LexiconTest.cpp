/*
 * Checks two parsers of tab-separated word data: one builds the lexicon, the other the table from
 * inflected forms to lemmas. The lexicon tests go from the inside out: one line, then its
 * part-of-speech and flag tags, then a whole file read into a table, then the choice of one entry
 * by part of speech. The lemma tests give short texts to the parser and query the table it
 * returns. The two parsers differ on broken bytes and on CR, and both behaviours are pinned here.
 */
#include "language/LemmaTable.h"
#include "language/Lexicon.h"

#include <gtest/gtest.h>

#include <ostream>

#include <string>

namespace tessarine {
namespace {

using LexiconFlags = LexiconFlags;

// Uses LF as the line separator and # as the comment mark. The table starts empty because
// parseLexicon adds to the one it is given.
Lexicon::Table parse(std::string_view bytes) {
    Lexicon::Table table;
    parseLexicon(bytes, '\n', '#', table);
    return table;
}

struct LineCase {
    const char* name;
    std::string line;
    bool accepted;
    // Empty means that the glosses are not compared, so rejected lines can leave it out.
    std::vector<std::string> glosses = {};
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LineCase. A failure then shows the case name instead of the raw bytes of the struct.
void PrintTo(const LineCase& c, std::ostream* os) { *os << c.name; }

class LexiconLineTest : public ::testing::TestWithParam<LineCase> {};

TEST_P(LexiconLineTest, AcceptsOnlyWellFormedLines) {
    const LineCase& c = GetParam();
    const auto parsed = parseLexiconLine(c.line);
    ASSERT_EQ(parsed.has_value(), c.accepted) << c.name;
    // A rejected line has no entry to read, so the glosses are compared only after a successful
    // parse.
    if (parsed && !c.glosses.empty()) {
        EXPECT_EQ(parsed->second.glosses, c.glosses) << c.name;
    }
}

// A valid line has exactly six fields, hence five tabs, and the last three may be empty. Empty
// pieces between bars are dropped, so "cat||puss" gives two glosses while "|" gives none and the
// line is refused.
INSTANTIATE_TEST_SUITE_P(Fields, LexiconLineTest,
                         ::testing::Values(LineCase{"six fields", "chat\tn\tcat\t\tgm\t", true, {"cat"}},
                                           LineCase{"last three empty", "chat\tn\tcat\t\t\t", true, {"cat"}},
                                           LineCase{"five fields", "chat\tn\tcat\t\tgm", false},
                                           LineCase{"seven fields", "chat\tn\tcat\t\tgm\t\t", false},
                                           LineCase{"empty headword", "\tn\tcat\t\t\t", false},
                                           LineCase{"empty glosses", "chat\tn\t\t\t\t", false},
                                           LineCase{"glosses only a bar", "chat\tn\t|\t\t\t", false},
                                           LineCase{
                                               "two bars in a row", "chat\tn\tcat||puss\t\t\t", true, {"cat", "puss"}},
                                           LineCase{"spaces are kept", " chat\tn\t cat \t\t\t", true, {" cat "}},
                                           LineCase{"CR inside a field stays", "chat\tn\tc\rat\t\t\t", true, {"c\rat"}},
                                           LineCase{"invalid UTF-8", "ch\xC3\x28t\tn\tcat\t\t\t", false},
                                           LineCase{"overlong UTF-8", "\xC0\xAF\tn\tcat\t\t\t", false},
                                           LineCase{"surrogate in UTF-8", "\xED\xA0\x80\tn\tcat\t\t\t", false}),
                         [](const auto& info) {
                             // GoogleTest accepts only ASCII letters, digits and underscores in
                             // these names: "invalid UTF-8" becomes "invalid_UTF_8". Two cases
                             // must not become equal after the replacement, since names have to be
                             // unique.
                             std::string n = info.param.name;
                             for (char& ch : n)
                                 if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return n;
                         });

TEST(LexiconTest, ReadsFieldsIntoTheEntry) {
    // The fields in order are headword, part of speech, glosses split at bars, "mizu", flags split
    // at commas, and the kana text. The headword is the first half of the returned pair; the other
    // five make the entry.
    const auto parsed = parseLexiconLine("水\tn\twater|cold water\tmizu\tgn,pl\tみず");
    ASSERT_TRUE(parsed);
    EXPECT_EQ(parsed->first, "水");
    const LexiconEntry expected{{"water", "cold water"},
                                PartOfSpeech::noun,
                                "mizu",
                                LexiconFlags{LexiconFlags::neuterOrCommon, LexiconFlags::plural},
                                "みず"};
    EXPECT_EQ(parsed->second, expected);

    // Empty optional fields become nullopt rather than empty strings, an empty tag gives unknown,
    // and empty flags give the empty set.
    const auto bare = parseLexiconLine("chat\t\tcat\t\t\t");
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->second, (LexiconEntry{{"cat"}, PartOfSpeech::unknown, std::nullopt, {}, std::nullopt}));
}

// Tags are compared whole, with case and spaces: "N", "noun" and " n" all give unknown instead of
// noun.
TEST(LexiconTest, PartOfSpeechTagsAreExact) {
    const std::vector<std::pair<std::string, PartOfSpeech>> cases{
        {"n", PartOfSpeech::noun},           {"v", PartOfSpeech::verb},
        {"adj", PartOfSpeech::adjective},    {"adv", PartOfSpeech::adverb},
        {"pron", PartOfSpeech::pronoun},     {"prep", PartOfSpeech::preposition},
        {"conj", PartOfSpeech::conjunction}, {"intj", PartOfSpeech::interjection},
        {"det", PartOfSpeech::article},      {"N", PartOfSpeech::unknown},
        {"noun", PartOfSpeech::unknown},     {"", PartOfSpeech::unknown},
        {" n", PartOfSpeech::unknown},
    };
    for (const auto& [tag, expected] : cases) EXPECT_EQ(partOfSpeech(tag), expected) << "'" << tag << "'";
}

TEST(LexiconTest, FlagTagsAreExactAndShareBits) {
    // The empty tag between the two commas is skipped and does not stop the reading of "pl".
    EXPECT_EQ(parseFlags("gm,,pl"), (LexiconFlags{LexiconFlags::masculine, LexiconFlags::plural}));
    EXPECT_EQ(parseFlags("GM,PL"), LexiconFlags{});
    // Spaces are not trimmed, so " gm" and " pl" are both unknown tags and set nothing.
    EXPECT_EQ(parseFlags(" gm, pl"), LexiconFlags{});
    EXPECT_EQ(parseFlags("gn"), parseFlags("gc"));
    EXPECT_EQ(parseFlags("vulg"), parseFlags("offens"));
    EXPECT_EQ(parseFlags("grammatical").rawValue, 8192);
    // An unknown tag adds no bit and leaves its neighbours alone: only weak remains, 1 << 10 =
    // 1024.
    EXPECT_EQ(parseFlags("unknown,weak").rawValue, 1024);
    EXPECT_TRUE(parseFlags("").isEmpty());
    // Sixteen tags fill fourteen bits, because gn shares one with gc and vulg shares one with
    // offens. The sum of bits 0 to 13 is 16383, so a gap or a new bit breaks the check below.
    const LexiconFlags all =
        parseFlags("gm,gf,gn,gc,pl,ipf,pf,slang,vulg,offens,informal,formal,weak,alt-src,curated,grammatical");
    EXPECT_EQ(all.rawValue, (1 << 14) - 1);
}

TEST(LexiconTest, FlagSetOperations) {
    const LexiconFlags a{LexiconFlags::masculine, LexiconFlags::plural};
    EXPECT_TRUE(a.contains(LexiconFlags::plural));
    EXPECT_FALSE(a.contains(LexiconFlags::weak));
    EXPECT_TRUE(LexiconFlags{LexiconFlags::plural}.isSubset(a));
    EXPECT_TRUE(a.isDisjoint(LexiconFlags{LexiconFlags::weak}));
    // The symmetric difference drops plural, which both sets hold, and keeps masculine and weak,
    // which one set holds.
    EXPECT_EQ((a ^ LexiconFlags{LexiconFlags::plural, LexiconFlags::weak}),
              (LexiconFlags{LexiconFlags::masculine, LexiconFlags::weak}));
    LexiconFlags b = a;
    b.insert(LexiconFlags::curated);
    b.remove(LexiconFlags::masculine);
    EXPECT_EQ(b, (LexiconFlags{LexiconFlags::plural, LexiconFlags::curated}));
}

TEST(LexiconTest, FileSkipsCommentsBlankLinesAndBadLinesOnly) {
    // Three lines survive: the two for chat and the one for chien. The line with the byte FF is
    // dropped alone, and the valid line after it is still read.
    const std::string file =
        "# a comment\n"
        "\n"
        "\r\n"
        "chat\tn\tcat\t\tgm\t\r\n"
        "ch\xFF"
        "t\tn\tbad\t\t\t\n"
        "chat\tv\tto chat\t\t\t\n"
        "bad line\n"
        "chien\tn\tdog\t\t\t";  // no final LF
    const Lexicon::Table table = parse(file);
    ASSERT_EQ(table.size(), 2u);
    // A repeated headword adds an entry instead of replacing the first, and entries keep the order
    // of the file.
    ASSERT_EQ(table.at("chat").size(), 2u);
    EXPECT_EQ(table.at("chat")[0].glosses, std::vector<std::string>{"cat"});
    EXPECT_EQ(table.at("chat")[1].partOfSpeech, PartOfSpeech::verb);
    EXPECT_EQ(table.at("chien")[0].glosses, std::vector<std::string>{"dog"});
    // CR LF and LF give the same entry.
    EXPECT_EQ(parse("chat\tn\tcat\t\tgm\t\r\n").at("chat"), parse("chat\tn\tcat\t\tgm\t\n").at("chat"));
}

TEST(LexiconTest, EntryChoosesByPartOfSpeech) {
    Lexicon lexicon;
    parseLexicon("run\tn\tcourse\t\t\t\nrun\tv\tcourir\t\t\t\n", '\n', '#', lexicon.table);
    ASSERT_NE(lexicon.entry("run", PartOfSpeech::verb), nullptr);
    EXPECT_EQ(lexicon.entry("run", PartOfSpeech::verb)->glosses[0], "courir");
    // When no entry has the wanted part of speech, or none is asked for, the first entry in file
    // order answers: here the noun, "course".
    for (auto pos :
         {std::optional(PartOfSpeech::adjective), std::optional(PartOfSpeech::unknown), std::optional<PartOfSpeech>()})
        EXPECT_EQ(lexicon.entry("run", pos)->glosses[0], "course");
    EXPECT_EQ(lexicon.entry("walk"), nullptr);
    EXPECT_EQ(lexicon.entry("Run"), nullptr);  // keys are exact
}

TEST(LemmaTableTest, ParsesRowsAndChoosesByPartOfSpeech) {
    // Only the first two tabs separate fields, so a later tab belongs to the lemma, as in
    // "tabbed". A row needs both tabs, a form and a lemma; an empty tag is allowed.
    const LemmaTable table = parseLemmaTable(
        "# forms\n"
        "x\tn\ta\n"
        "x\tv\tb\n"
        "tabbed\tn\tle\tmma\n"
        "onetab\tn\n"
        "\tn\tnoform\n"
        "nolemma\tv\t\n"
        "untagged\t\tbase\n"
        "\n");
    ASSERT_NE(table.lemma("x", PartOfSpeech::verb), nullptr);
    EXPECT_EQ(*table.lemma("x", PartOfSpeech::verb), "b");
    EXPECT_EQ(*table.lemma("x"), "a");
    EXPECT_EQ(*table.lemma("x", PartOfSpeech::adjective), "a");
    EXPECT_EQ(table.lemmas("x"), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(*table.lemma("tabbed"), "le\tmma");
    EXPECT_EQ(table.lemma("onetab"), nullptr);
    EXPECT_EQ(table.lemma("nolemma"), nullptr);
    EXPECT_EQ(table.rows.at("untagged")[0].first, PartOfSpeech::unknown);
    EXPECT_TRUE(table.lemmas("absent").empty());
    // Rows are grouped by form: x, tabbed and untagged remain, and the two rows of x count once.
    EXPECT_EQ(table.rows.size(), 3u);
}

TEST(LemmaTableTest, InvalidUtf8GivesAnEmptyTable) {
    // One bad byte empties the whole table, even though the first row is valid; the lexicon parser
    // loses just the bad line.
    EXPECT_TRUE(parseLemmaTable("went\tv\tgo\nbad\xFF\tn\tx\n").isEmpty());
    // CR is not treated: it stays in the lemma.
    EXPECT_EQ(*parseLemmaTable("went\tv\tgo\r\n").lemma("went"), "go\r");
}

}  // namespace
}  // namespace tessarine

/*
 * Runs word normalization over a table of inputs and expected lookup keys. The cases cover what is
 * stripped at the ends, what is unified inside the word, and what is left alone. Each pair becomes
 * its own test, so one failure does not hide the others.
 */
#include "language/NormalizeWord.h"

#include <gtest/gtest.h>

#include <ostream>

namespace tessarine {
namespace {

struct NormalizeCase {
    const char* input;
    const char* expected;
};

// Quotes around the input make leading and trailing spaces visible in a failure message.
void PrintTo(const NormalizeCase& c, std::ostream* os) { *os << "\"" << c.input << "\""; }

class NormalizeWordTest : public ::testing::TestWithParam<NormalizeCase> {};

TEST_P(NormalizeWordTest, GivesTheLookupKey) {
    EXPECT_EQ(normalizeWord(GetParam().input), GetParam().expected) << GetParam().input;
}

// Apostrophes and dashes are unified wherever they stand but survive only inside the word:
// "l’homme" keeps its mark as ASCII, while "—dash—" loses both. Lowercasing reaches beyond ASCII,
// as the Greek case shows, and ß is not expanded to ss.
INSTANTIATE_TEST_SUITE_P(
    Cases, NormalizeWordTest,
    ::testing::Values(NormalizeCase{"Hello,", "hello"}, NormalizeCase{"  «Maison»  ", "maison"},
                      NormalizeCase{"¿Qué?", "qué"}, NormalizeCase{"¡Hola!", "hola"}, NormalizeCase{"(word)", "word"},
                      NormalizeCase{"[x]…", "x"}, NormalizeCase{"{y}.", "y"}, NormalizeCase{"\"quoted\"", "quoted"},
                      NormalizeCase{"“dit”", "dit"},
                      // Typographic apostrophes and dashes become ASCII; inner ones stay.
                      NormalizeCase{"l’homme", "l'homme"}, NormalizeCase{"aujourd\u02BChui", "aujourd'hui"},
                      NormalizeCase{"rock\u00B4n", "rock'n"}, NormalizeCase{"‘quote’", "quote"},
                      NormalizeCase{"peut\u2013être", "peut-être"}, NormalizeCase{"x\u2212y", "x-y"},
                      NormalizeCase{"\u2014dash\u2014", "dash"}, NormalizeCase{"-tion", "tion"},
                      // Accents stay; decomposed ones are composed.
                      NormalizeCase{"ÉTÉ", "été"}, NormalizeCase{"e\u0301te\u0301", "été"},
                      NormalizeCase{"Straße", "straße"}, NormalizeCase{"ΣΟΦΊΑ", "σοφία"},
                      // Only punctuation or spaces: nothing left.
                      NormalizeCase{"", ""}, NormalizeCase{" .,!?;: ", ""}, NormalizeCase{"\t\n«»…", ""},
                      // Characters outside the edge set stay at the ends.
                      NormalizeCase{"*star*", "*star*"}, NormalizeCase{"100%", "100%"}));

}  // namespace
}  // namespace tessarine

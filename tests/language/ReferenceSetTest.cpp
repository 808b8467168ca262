// The word cards on real text (fortunes-min, pocketsphinx-testdata's
// LibriVox transcript, fortunes-es, fortunes-de; fixtures/reference/), through
// the program's own lookup path on the word data the build made, with an
// empty download cache as on a fresh machine: the share of tokens with a
// translation, of first glosses judged right (the judgement files list the
// glosses accepted for each token) and of found words with a part of speech.
// bench_lexicon_quality prints the same figures and the words that miss.
#include "platform/Files.h"
#include "support/OfflineWordLookup.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

namespace fs = std::filesystem;

struct Figures {
    double found = 0, right = 0, withPartOfSpeech = 0;  // shares of tokens, of tokens, of found tokens
};

class ReferenceSetTest : public ::testing::Test {
protected:
    Figures score(Language source, Language target, const std::string& text, const std::string& judgements) {
        const fs::path fixtures = fs::path(TESSARINE_SOURCE_DIR) / "tests/language/fixtures/reference";
        const auto words = readFile(fixtures / text);
        const auto accepted = readFile(fixtures / judgements);
        EXPECT_TRUE(words && accepted);
        if (!words || !accepted) return {};
        auto right = testsupport::acceptedGlosses(*accepted);
        std::size_t tokens = 0, found = 0, good = 0, pos = 0;
        for (const std::string& key : testsupport::referenceTokens(*words)) {
            ++tokens;
            const auto entry = words_.lookup(key, source, target);
            if (!entry) continue;
            ++found;
            if (right[key].count(normalizeWord(entry->glosses.front()))) ++good;
            if (entry->partOfSpeech != PartOfSpeech::unknown) ++pos;
        }
        EXPECT_GE(tokens, 300u) << text;
        const double n = static_cast<double>(tokens);
        return {found / n, good / n, found ? static_cast<double>(pos) / static_cast<double>(found) : 0.0};
    }

    testsupport::OfflineWordLookup words_{{TESSARINE_RESOURCES_DIR, TESSARINE_DICTIONARIES_DIR}};
};

TEST_F(ReferenceSetTest, WordCardsOnRealTextMeetTheirTargets) {
    struct Case {
        Language source, target;
        const char* text;
        const char* judgements;
        double firstGlossRight;  // of found words
    };
    const Case cases[] = {
        {Language::english, Language::french, "en.txt", "judgements-en-fr.tsv", 0.75},
        {Language::spanish, Language::english, "es.txt", "judgements-es-en.tsv", 0.85},
        {Language::german, Language::english, "de.txt", "judgements-de-en.tsv", 0.80},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        const Figures f = score(c.source, c.target, c.text, c.judgements);
        EXPECT_GE(f.found, 0.95);
        EXPECT_GE(f.right / f.found, c.firstGlossRight);
        EXPECT_GE(f.withPartOfSpeech, 0.90);
    }
}

}  // namespace
}  // namespace tessarine

/*
 * Looks words up through the loader with small hand-written lexicons, and in the last tests with
 * the lexicons made by the build. A lookup cleans the word, then draws on the common-word table,
 * the pair's lexicon, the English lemma table, a dictionary pack or a detour through English,
 * depending on the pair and on what each holds. Loading takes place on a worker and results come
 * back through the manual main queue, which await() and pumpUntil() drive. How often a file was
 * read is judged by counting log lines. Files and folders must be set up before the first call
 * that builds the loader.
 */
#include "language/DictionaryLoader.h"

#include "language/DefinitionPopover.h"
#include "speech/UtteranceSegmenter.h"
#include "speech/WordJoiner.h"

#include "LanguageTestSupport.h"
#include "platform/Files.h"
#include "platform/qtnet/QtHttpClient.h"
#include "platform/sqlite/SqliteDictionaryPacks.h"
#include "platform/testing/CapturingLog.h"
#include "support/DictionaryPackFile.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace tessarine {
namespace {

using languagetest::await;
using languagetest::pumpUntil;
using Flags = LexiconFlags;

// Not used: the loader only reads the tables already present.
class NoHttp final : public HttpClient {
public:
    // Throws, so a request made by mistake ends in an error instead of reaching a network.
    HttpResponse get(const HttpRequest&, std::size_t, std::stop_token) override {
        throw HttpError(HttpError::Case::network, "none");
    }
    HttpResponse download(const HttpRequest&, const std::function<void(std::span<const char>)>&,
                          std::stop_token) override {
        throw HttpError(HttpError::Case::network, "none");
    }
};

// Writes the sample files first and builds the loader only when a test asks for it. The members
// are in dependency order: the common words use the folders, the shared dictionaries use the
// packs, and the loader, declared last, is destroyed before everything it was given.
class DictionaryLoaderTest : public ::testing::Test {
protected:
    DictionaryLoaderTest() {
        // The columns are word, part of speech, glosses split by "|", one left empty here, flags,
        // and another left empty. The entries are chosen to clash with the lemma table: "swam" and
        // "mice" have entries of their own, "ran" has a curated one, and "swims" has none.
        write("dict-en-fr.tsv",
              "# small English-French lexicon\n"
              "swim\tv\tnager|se baigner\t\t\t\n"
              "swim\tn\tbaignade\t\t\t\n"
              "swam\tn\tnage passée\t\t\t\n"
              "ran\tn\tcourse curated\t\tcurated\t\n"
              "run\tv\tcourir\t\t\t\n"
              "mice\tn\tsouris faible\t\tweak\t\n"
              "mouse\tn\tsouris\t\tgf\t\n"
              "cat\tn\tchat\t\tgm\t\n");
        write("dict-fr-en.tsv", "chat\tn\tcat|puss\t\tgm\t\nmaison\tn\thouse\t\tgf\t\n");
        write("dict-en-es.tsv", "cat\tn\tgato\t\tgm\t\n");
        write("dict-de-en.tsv", "haus\tn\thouse\t\tgn\t\n");
        // Each row gives a form, its part of speech and its base word.
        write("lemma-en.tsv", "swam\tv\tswim\nran\tv\trun\nmice\tn\tmouse\nswims\tv\tswim\n");
        // "cat" differs from the lexicon's translation and "mouse" agrees with it, which separates
        // the two rules for common words.
        write("CommonWords/en-fr.json", R"({"cat":"chat commun","mouse":"souris"})");
    }
    void write(const std::string& name, const std::string& text) { atomicWriteFile(resources_.path() / name, text); }

    // Built on first use with the folders as they are then. A test that changes folders_ or
    // removes a file must do so before its first lookup or prepare().
    DictionaryLoader& loader() {
        if (!loader_) loader_ = std::make_unique<DictionaryLoader>(queue_, log_, folders_, commonWords_, shared_);
        return *loader_;
    }
    // Starts the lookup and runs the main queue until the answer is there. Without a part of
    // speech the loader chooses the entry.
    std::optional<LexiconEntry> lookup(const std::string& word, Language s, Language t,
                                       std::optional<PartOfSpeech> p = std::nullopt) {
        return await(queue_, loader().lookup(word, s, t, p));
    }
    // Counts loads and warnings by the start of the line, so a test need not know the number of
    // words in a file.
    std::size_t linesStartingWith(const std::string& prefix) const { return log_.linesStartingWith(prefix).size(); }

    testsupport::TempDir resources_, home_;
    testing::ManualMainQueue queue_;
    testing::CapturingLog log_;
    NoHttp http_;
    std::vector<std::filesystem::path> folders_{resources_.path()};
    DictionaryDownloadService commonWords_{
        queue_, log_, http_, {"", home_.path() / "CommonWords", folders_, seconds(1)}};
    // A pack is found by its file name in this folder. Tests write packs after this member is
    // built, and they are still picked up.
    SqliteDictionaryPacks packs_{log_, home_.path() / "TessarinePlayer" / "Dictionaries"};
    SharedDictionaries shared_{packs_};
    std::unique_ptr<DictionaryLoader> loader_;
};

TEST_F(DictionaryLoaderTest, NormalisesTheWordAndFindsNothingForPunctuation) {
    const auto entry = lookup("  «Swim»!", Language::english, Language::french, PartOfSpeech::verb);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->glosses, (std::vector<std::string>{"nager", "se baigner"}));
    EXPECT_FALSE(lookup(" ?!… ", Language::english, Language::french));
    // The lexicon has 8 rows but "swim" has two of them, so 7 words are counted. The single line
    // also shows that the two lookups caused one load.
    EXPECT_TRUE(log_.linesStartingWith("✅ DictionaryLoader: dict-en-fr chargé, 7 mots").size() == 1);
}

// The lexicon gives "chat" as a masculine noun, yet the common-word table answers. No lexicon
// entry lists "chat commun", so the part of speech stays unknown unless the caller asks for one,
// and the gender is not carried over.
TEST_F(DictionaryLoaderTest, ACommonWordWinsAsCurated) {
    const auto entry = lookup("Cat", Language::english, Language::french);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry,
              (LexiconEntry{{"chat commun"}, PartOfSpeech::unknown, std::nullopt, Flags::curated, std::nullopt}));
    EXPECT_EQ(lookup("cat", Language::english, Language::french, PartOfSpeech::noun)->partOfSpeech, PartOfSpeech::noun);
}

// The lexicon marks "souris" with a gender flag, and that flag must not appear in the answer.
// Asking for a verb gives a verb even though the lexicon knows "mouse" only as a noun.
TEST_F(DictionaryLoaderTest, ACommonWordTakesThePartOfSpeechOfTheLexiconEntryThatListsItsTranslation) {
    // "mouse" is "souris" in both; the entry of the table keeps its one gloss and flag.
    EXPECT_EQ(*lookup("mouse", Language::english, Language::french),
              (LexiconEntry{{"souris"}, PartOfSpeech::noun, std::nullopt, Flags::curated, std::nullopt}));
    // A part of speech asked for is the answer's, as before.
    EXPECT_EQ(lookup("mouse", Language::english, Language::french, PartOfSpeech::verb)->partOfSpeech,
              PartOfSpeech::verb);
}

// Works through the order between a form and its base word. "swam" has a noun of its own but is
// listed as a form of the verb "swim", so the verb's "nager" wins over "nage passée".
TEST_F(DictionaryLoaderTest, EnglishLemmaRules) {
    // An inflected verb gets the verb's entry, not its own.
    EXPECT_EQ(lookup("swam", Language::english, Language::french)->glosses.front(), "nager");
    // Unless its own entry is curated.
    EXPECT_EQ(lookup("ran", Language::english, Language::french)->glosses.front(), "course curated");
    // A weak entry of the form gives way to its lemma's.
    EXPECT_EQ(lookup("mice", Language::english, Language::french, PartOfSpeech::noun)->glosses.front(), "souris");
    // A form without an entry of its own.
    EXPECT_EQ(lookup("swims", Language::english, Language::french)->glosses.front(), "nager");
    // Neither the lexicon nor the lemma table has this word, and no base is guessed from its
    // ending.
    EXPECT_FALSE(lookup("walked", Language::english, Language::french));
    EXPECT_EQ(linesStartingWith("⚠️ DictionaryLoader: lemma-en.tsv"), 0u);
}

// The path is "chat" to "cat" in the French lexicon, then "cat" to "gato" in the Spanish one. The
// other English gloss, "puss", has no Spanish entry and adds nothing. The weak flag tells the
// caller that the answer was not found directly.
TEST_F(DictionaryLoaderTest, WithoutEnglishTheAnswerGoesThroughEnglishAsWeak) {
    const auto entry = lookup("chat", Language::french, Language::spanish);
    ASSERT_TRUE(entry);
    EXPECT_EQ(
        *entry,
        (LexiconEntry{{"gato"}, PartOfSpeech::noun, std::nullopt, Flags{Flags::masculine, Flags::weak}, std::nullopt}));
    // No log line for a pair without English.
    EXPECT_EQ(linesStartingWith("⚠️ DictionaryLoader: dict-fr-es"), 0u);
    // With English on one side and no file, the pivot gives nothing.
    EXPECT_FALSE(lookup("chat", Language::english, Language::italian));
    EXPECT_TRUE(log_.contains("⚠️ DictionaryLoader: dict-en-it.tsv absent du bundle"));
}

TEST_F(DictionaryLoaderTest, APackAnswersWithThreeGlossesWhenThePairHasNoLexicon) {
    // No lexicon file exists for Italian into English, which is what opens the way to the pack. It
    // lists five glosses and the answer keeps the first three in order.
    testsupport::writeDictionaryPack(home_.path() / "TessarinePlayer" / "Dictionaries" / "it-en.sqlite",
                                     {{"ciao", {}, {}, {}, "hello|hi|bye|goodbye|so long", {}}});
    const auto entry = lookup("Ciao!", Language::italian, Language::english);
    ASSERT_TRUE(entry);
    EXPECT_EQ(*entry, (LexiconEntry{{"hello", "hi", "bye"}, PartOfSpeech::unknown, std::nullopt, {}, std::nullopt}));
}

// The French lexicon exists but lacks "chien", and the pack has it. The empty answer therefore
// shows that a lexicon for the pair, even one without the word, keeps the pack from being asked;
// the absent log lines confirm it.
TEST_F(DictionaryLoaderTest, ANonEnglishSourceLackingTheWordAsksNothingElse) {
    testsupport::writeDictionaryPack(home_.path() / "TessarinePlayer" / "Dictionaries" / "fr-en.sqlite",
                                     {{"chien", {}, {}, {}, "dog", {}}});
    EXPECT_FALSE(lookup("chien", Language::french, Language::english));
    EXPECT_EQ(linesStartingWith("📚 SharedDictionaries"), 0u);
}

// Three pairs stay in memory. Loading German makes four, so French into English, the first one
// read, is dropped, and asking for it again costs a second load.
TEST_F(DictionaryLoaderTest, AFourthPairEvictsTheOldestWhichIsReadAgain) {
    lookup("chat", Language::french, Language::english);
    lookup("swim", Language::english, Language::french);
    lookup("cat", Language::english, Language::spanish);
    EXPECT_EQ(linesStartingWith("✅ DictionaryLoader: dict-fr-en chargé"), 1u);
    lookup("haus", Language::german, Language::english);
    std::vector<std::string> resident;
    // The list of pairs is read on the worker, where the loader keeps it, instead of from the
    // test's thread. The call waits for the end, so writing to a local variable by reference is
    // sound.
    loader().runOnWorkerAndWait([&] { resident = loader().residentPairs(); });
    EXPECT_EQ(resident, (std::vector<std::string>{"en-fr", "en-es", "de-en"}));
    EXPECT_EQ(lookup("chat", Language::french, Language::english)->glosses.front(), "cat");
    EXPECT_EQ(linesStartingWith("✅ DictionaryLoader: dict-fr-en chargé"), 2u);
}

// All four lookups are created before any is started, so the growing vector moves none that is
// running. They are then started before the queue is pumped, which lets them meet one unfinished
// load.
TEST_F(DictionaryLoaderTest, LookupsStartedTogetherShareOneLoad) {
    std::vector<Async<std::optional<LexiconEntry>>> lookups;
    for (const char* word : {"chat", "maison", "chat", "absent"})
        lookups.push_back(loader().lookup(word, Language::french, Language::english));
    std::size_t finished = 0;
    for (auto& l : lookups) l.start([&] { ++finished; });
    ASSERT_TRUE(pumpUntil(queue_, [&] { return finished == lookups.size(); }));
    // Each lookup keeps its own answer although the load is shared: the second finds its word and
    // the fourth finds nothing.
    EXPECT_EQ(lookups[1].result()->glosses.front(), "house");
    EXPECT_FALSE(lookups[3].result());
    EXPECT_EQ(linesStartingWith("✅ DictionaryLoader: dict-fr-en chargé"), 1u);
}

// The live subtitles prepare the learner's pair when listening starts: the
// lexicon and (for English) the lemma table are read with no lookup asked
// for, and the first lookups find them in memory instead of reading again.
TEST_F(DictionaryLoaderTest, APreparedPairIsReadBeforeAnyLookupAndOnlyOnce) {
    std::filesystem::remove(resources_.path() / "lemma-en.tsv");  // its absence is logged when it is read
    loader().prepare(Language::english, Language::french);
    // prepare() is called without a result to wait on, so the two log lines serve as the sign that
    // both reads are over. No lookup has been made at this point.
    ASSERT_TRUE(pumpUntil(queue_, [&] {
        return linesStartingWith("✅ DictionaryLoader: dict-en-fr chargé") == 1 &&
               linesStartingWith("⚠️ DictionaryLoader: lemma-en.tsv absent du bundle") == 1;
    }));
    std::vector<std::string> resident;
    loader().runOnWorkerAndWait([&] { resident = loader().residentPairs(); });
    EXPECT_EQ(resident, std::vector<std::string>{"en-fr"});
    EXPECT_EQ(lookup("swim", Language::english, Language::french)->glosses.front(), "nager");
    EXPECT_EQ(lookup("cat", Language::english, Language::french)->glosses.front(), "chat commun");
    // Still one line each after two lookups: the pair came from memory, and the absence of the
    // lemma table was remembered as well.
    EXPECT_EQ(linesStartingWith("✅ DictionaryLoader: dict-en-fr chargé"), 1u);
    EXPECT_EQ(linesStartingWith("⚠️ DictionaryLoader: lemma-en.tsv absent du bundle"), 1u);
}

// A lookup made while the prepared pair is still being read waits for the
// same read.
TEST_F(DictionaryLoaderTest, ALookupDuringThePreparationSharesItsRead) {
    loader().prepare(Language::french, Language::english);
    // Nothing waits between the two calls, so the read may still be going on when the word is
    // asked for. Whether the lookup joins it or finds it finished, there must be one load.
    EXPECT_EQ(lookup("maison", Language::french, Language::english)->glosses.front(), "house");
    EXPECT_EQ(linesStartingWith("✅ DictionaryLoader: dict-fr-en chargé"), 1u);
}

// Without base words the lexicon answers alone: "swam" falls back to its own noun, and "swims",
// which has no entry, gives nothing. Three lookups need the table but the warning appears once.
TEST_F(DictionaryLoaderTest, AMissingLemmaTableIsReportedOnce) {
    std::filesystem::remove(resources_.path() / "lemma-en.tsv");
    EXPECT_EQ(lookup("swim", Language::english, Language::french)->glosses.front(), "nager");
    EXPECT_EQ(lookup("swam", Language::english, Language::french)->glosses.front(), "nage passée");
    EXPECT_FALSE(lookup("swims", Language::english, Language::french));
    EXPECT_EQ(log_.linesStartingWith("⚠️ DictionaryLoader: lemma-en.tsv absent du bundle").size(), 1u);
}

TEST_F(DictionaryLoaderTest, GeneratedLexiconsAnswerRealWords) {
    // The first folder is not created by the test, so the search must pass over a missing folder
    // and go on to the build's. This comes before the first lookup because the loader is built
    // with these folders.
    folders_ = {home_.path() / "empty", TESSARINE_DICTIONARIES_DIR};
    EXPECT_EQ(lookup("Swim", Language::english, Language::french)->glosses.front(), "nager");
    EXPECT_EQ(lookup("swam", Language::english, Language::french)->glosses.front(), "nager");
    EXPECT_EQ(lookup("Poulet,", Language::french, Language::english)->glosses.front(), "chicken");
    // No French into German lexicon is needed: the weak flag shows that the answer went through
    // English.
    const auto pivot = lookup("poulet", Language::french, Language::german);
    ASSERT_TRUE(pivot);
    EXPECT_TRUE(pivot->flags.contains(Flags::weak));
}

// The pieces come from the real word breaker, so the test covers the same cuts that the subtitles
// make. A conjugated piece must give the very entry of its base form, not merely a similar gloss.
TEST_F(DictionaryLoaderTest, GeneratedJapaneseLexiconTakesAConjugatedWordAsTheSubtitlesCutItToItsBase) {
    folders_ = {home_.path() / "empty", TESSARINE_DICTIONARIES_DIR};
    // A clicked word as the card asks for it: a piece of the subtitle's
    // word breaker, trimmed of the punctuation it carries.
    struct Case {
        const char* line;
        const char* piece;  // as the word breaker leaves it
        const char* base;
    };
    const Case cases[] = {
        {"日本語ができます。", "でき", "できる"},
        {"ファイルを削除しました。", "した。", "する"},
        {"ファイルへ書き込めません", "書き", "書く"},
        {"受け取りました", "受け取り", "受け取る"},
    };
    for (const Case& c : cases) {
        const auto pieces = UtteranceSegmenter::splitWords(c.line, "ja");
        // If the breaker cut the line in another way, the lookup below would test a piece that no
        // subtitle contains, so the case stops here.
        ASSERT_NE(std::find(pieces.begin(), pieces.end(), c.piece), pieces.end()) << c.line;
        const auto form = lookup(DefinitionPopover::trimmedWord(c.piece), Language::japanese, Language::english);
        const auto base = lookup(c.base, Language::japanese, Language::english);
        ASSERT_TRUE(form) << c.piece;
        ASSERT_TRUE(base) << c.base;
        // Compares whole entries: glosses, part of speech and flags. "書き", cut from a longer
        // compound verb, leads to "書く", the base of the piece and not of the compound.
        EXPECT_EQ(*form, *base) << c.piece;
        EXPECT_EQ(form->partOfSpeech, PartOfSpeech::verb) << c.piece;
    }
    EXPECT_EQ(lookup("した", Language::japanese, Language::english)->glosses.front(), "to do");
}

// The same check with the joiner, which puts pieces back together by means of the build's word
// list. A verb then arrives with its endings, as in "開けませんでした", and the lookup must still find
// "開ける".
TEST_F(DictionaryLoaderTest, JapaneseSubtitlesJoinedIntoTheBuildsWordsReachTheirBase) {
    folders_ = {home_.path() / "empty", TESSARINE_DICTIONARIES_DIR};
    const WordJoiner joiner(std::filesystem::path(TESSARINE_DICTIONARIES_DIR) / "words-ja.txt");
    struct Case {
        const char* line;
        const char* word;  // a word of the line as the subtitles give it
        const char* base;
    };
    const Case cases[] = {
        {"りんごを食べました。", "食べました。", "食べる"},
        {"この画面を見てください", "見て", "見る"},
        {"ファイルを開けませんでした", "開けませんでした", "開ける"},
        {"ファイルを削除しています", "しています", "する"},
    };
    for (const Case& c : cases) {
        // The only difference from the test above is the joiner passed here. The full stop remains
        // attached to the word, as in "食べました。", and trimmedWord() removes it before the lookup.
        const auto words = UtteranceSegmenter::splitWords(c.line, "ja", &joiner);
        ASSERT_NE(std::find(words.begin(), words.end(), c.word), words.end()) << c.line << " " << c.word;
        const auto form = lookup(DefinitionPopover::trimmedWord(c.word), Language::japanese, Language::english);
        const auto base = lookup(c.base, Language::japanese, Language::english);
        ASSERT_TRUE(form) << c.word;
        ASSERT_TRUE(base) << c.base;
        EXPECT_EQ(*form, *base) << c.word;
    }
    // "ください" after the te-form stays a word of its own: its own card.
    const auto pieces = UtteranceSegmenter::splitWords("この画面を見てください", "ja", &joiner);
    // The joiner must not go too far: "見て" and "ください" stay two words, and the second has an entry
    // of its own.
    EXPECT_EQ(pieces.back(), "ください");
    EXPECT_EQ(lookup("ください", Language::japanese, Language::english)->glosses.front(), "please give me");
}

}  // namespace
}  // namespace tessarine

// The definition card: the trimmed word, its translations, the detail line,
// the highlighted sentence, the add button's state, the espeak-ng call and
// the speaking flag.

#include "language/DefinitionPopover.h"

#include "language/DifficultyScorer.h"
#include "language/EspeakVoices.h"
#include "learner/ParetoProficiencyCalculator.h"
#include "platform/Files.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <thread>

namespace tessarine {
namespace {

// Builds a token whose lemma is the text itself unless one is given. The lemma must be set before
// the text is moved from, or it would copy a string that has already been emptied out.
ClickableToken token(std::string text, std::string lemma = {}) {
    ClickableToken t;
    t.id = Uuid::random();
    t.lemma = lemma.empty() ? text : std::move(lemma);
    t.text = std::move(text);
    return t;
}

// Has no Hindi voice, which the speech test relies on, and offers two voices each for English and
// Portuguese.
const std::vector<std::string> kVoices{"en-us", "en-gb", "fr-fr", "es", "de", "nb", "cmn", "ja", "pt", "pt-br"};

// Hands out cards wired to a fake process runner and a hand-run main queue, and counts how often a
// card asks for the voices. The callbacks given to a card point back into the fixture, so a card
// must not outlive its test.
class DefinitionPopoverTest : public ::testing::Test {
protected:
    std::unique_ptr<DefinitionPopover> card(ClickableToken t,
                                            std::optional<DefinitionPopover::Context> context = std::nullopt) {
        return std::make_unique<DefinitionPopover>(
            std::move(t), std::move(context), [this] { ++adds; },
            DefinitionPopover::Dependencies{queue, processes, [this](auto answer) {
                                                // Counts the lookup at once but delays the answer
                                                // until the test runs the queue. The callback is
                                                // copied into the posted task because the lookup has
                                                // returned by then.
                                                ++voiceLookups;
                                                // The list comes later, on the main queue.
                                                queue.post([answer] { answer(kVoices); });
                                            }});
    }

    testing::ManualMainQueue queue;
    testing::FakeProcessRunner processes;
    int adds = 0;
    int voiceLookups = 0;
};

TEST_F(DefinitionPopoverTest, TrimsSpacesAndPunctuationButNotLineBreaks) {
    // Trimming works from both ends and stops at the first character that is neither space nor
    // punctuation, so the apostrophe in "aujourd'hui" stays. A line break is not trimmed, and a
    // text of punctuation alone becomes empty.
    const std::pair<const char*, const char*> cases[] = {
        {"hello,", "hello"}, {"  «maison»  ", "maison"},
        {"\t¿qué?", "qué"},  {"aujourd'hui.", "aujourd'hui"},
        {"-moi", "moi"},     {"...", ""},
        {"mot\n", "mot\n"},  {"日本語。", "日本語"},
    };
    for (const auto& [text, trimmed] : cases) EXPECT_EQ(DefinitionPopover::trimmedWord(text), trimmed) << text;
}

TEST_F(DefinitionPopoverTest, TranslationsFromTheEntryElseTheToken) {
    // Until an entry arrives, the token's own translation is the one shown, and there is nothing
    // for the "aussi" line.
    ClickableToken water = token("water");
    water.translation = "eau (jeton)";
    auto c = card(water);
    EXPECT_EQ(c->translations(), (std::vector<std::string>{"eau (jeton)"}));
    EXPECT_FALSE(c->alsoLine());

    // The entry takes the place of the token's translation. Its first translation leads, and the
    // remaining ones, "flotte" and "pluie", make up the "aussi" line.
    c->setEntry(LexiconEntry{{"eau", "flotte", "pluie"}, PartOfSpeech::noun, std::string("wô-teur"), {}, {}});
    EXPECT_EQ(c->translations().front(), "eau");
    EXPECT_EQ(c->alsoLine(), "aussi : flotte · pluie");
    EXPECT_EQ(c->romanization(), "wô-teur");

    // An entry without translations does not blank the card: the token's own translation comes
    // back.
    c->setEntry(LexiconEntry{{}, PartOfSpeech::noun, std::string(""), {}, {}});
    EXPECT_EQ(c->translations(), (std::vector<std::string>{"eau (jeton)"}));
    EXPECT_FALSE(c->romanization());

    auto bare = card(token("zorglub"));
    EXPECT_TRUE(bare->translations().empty());
}

TEST_F(DefinitionPopoverTest, FrequencyLabelsByRank) {
    // The upper bounds 100, 500, 2000 and 5000 belong to the more frequent label. Each is paired
    // with the next rank, so a limit moved by one fails here.
    const std::pair<std::int64_t, const char*> cases[] = {
        {1, "très courant"}, {100, "très courant"}, {101, "courant"},      {500, "courant"}, {501, "fréquent"},
        {2000, "fréquent"},  {2001, "peu courant"}, {5000, "peu courant"}, {5001, "rare"},   {90000, "rare"},
    };
    for (const auto& [rank, label] : cases) EXPECT_EQ(DefinitionPopover::frequencyLabel(rank), label) << rank;
}

TEST_F(DefinitionPopoverTest, DetailLineFromPartOfSpeechLevelAndTheScorersRank) {
    testsupport::TempDir resources;
    nlohmann::json words = nlohmann::json::array();
    // Fills a table of 1500 words in which "courir" comes last. Rank 1500 lies between 501 and
    // 2000, which gives the label "fréquent"; the coverage rises evenly up to 0.75.
    for (int rank = 1; rank <= 1500; ++rank)
        words.push_back({{"word", rank == 1500 ? "courir" : "w" + std::to_string(rank)},
                         {"rank", rank},
                         {"frequency", 1.0},
                         {"cumulativeCoverage", rank / 2000.0}});
    // The table must be on disk before the scorer is asked to load it. The file name carries the
    // language code.
    atomicWriteFile(resources.path() / "frequency-fr.json",
                    nlohmann::json{{"language", "fr"}, {"words", words}}.dump());
    testing::CapturingLog log;
    ParetoProficiencyCalculator calculator{queue, log, resources.path()};
    DifficultyScorer scorer{calculator, log};
    // Loading ends on the main queue, so the language counts as loaded after the next turn. If it
    // did not load, the labels below would fail for a misleading reason, hence the ASSERT.
    scorer.ensureLoaded(Language::french);
    queue.runPending();
    ASSERT_EQ(scorer.currentLoadedLanguage(), Language::french);

    // The capital letter must not keep the word from being found: the table holds "courir" in
    // small letters.
    ClickableToken run = token("Courir,", "Courir");
    run.cefrLevel = CEFRLevel::b1;
    auto c = card(run);
    EXPECT_EQ(c->detailLabels(&scorer, Language::french), (std::vector<std::string>{"niveau B1", "fréquent"}))
        << "no part of speech before the entry arrives";
    c->setEntry(LexiconEntry{{"to run"}, PartOfSpeech::verb, std::nullopt, {}, {}});
    EXPECT_EQ(c->detailLabels(&scorer, Language::french), (std::vector<std::string>{"Verbe", "niveau B1", "fréquent"}));
    // The scorer has loaded French, so asking for German yields no rank and the frequency label
    // drops out. Part of speech and level remain, which makes two.
    EXPECT_TRUE(c->detailLabels(&scorer, Language::german).size() == 2u) << "no table for German";

    // An unknown part of speech, no level and a word missing from the table each leave their label
    // out instead of showing a placeholder.
    auto none = card(token("zorglub"));
    none->setEntry(LexiconEntry{{"?"}, PartOfSpeech::unknown, std::nullopt, {}, {}});
    EXPECT_TRUE(none->detailLabels(&scorer, Language::french).empty());
}

TEST_F(DefinitionPopoverTest, PartOfSpeechNamesInFrench) {
    EXPECT_EQ(DefinitionPopover::partOfSpeechLabel(PartOfSpeech::preposition), "Préposition");
    EXPECT_EQ(DefinitionPopover::partOfSpeechLabel(PartOfSpeech::article), "Article");
    // Unknown has no name at all, which is how the detail line comes to leave it out.
    EXPECT_FALSE(DefinitionPopover::partOfSpeechLabel(PartOfSpeech::unknown));
}

TEST_F(DefinitionPopoverTest, HighlightsTheFirstOccurrenceLetterCaseAside) {
    using Range = std::optional<std::pair<std::size_t, std::size_t>>;
    // The pair is an offset and a length, and the second "maison" is not reported.
    EXPECT_EQ(DefinitionPopover::highlightRange("Maison bleue, maison rouge", "maison"), Range({0, 6}));
    // Both numbers count bytes, not letters: eight bytes come before "Été", and its two accented
    // letters take two bytes each, so its length is 2 + 1 + 2 = 5. The capital É must still match
    // the small one.
    EXPECT_EQ(DefinitionPopover::highlightRange("C'est l'Été.", "été"), Range({8, 5}));
    // No word boundaries: "la" matches inside "salaire" first.
    EXPECT_EQ(DefinitionPopover::highlightRange("Un salaire la", "la"), Range({5, 2}));
    EXPECT_EQ(DefinitionPopover::highlightRange("rien ici", "maison"), Range());
    EXPECT_EQ(DefinitionPopover::highlightRange("rien", ""), Range());
}

TEST_F(DefinitionPopoverTest, InVocabularyByExactLemmaAndLearnerLanguage) {
    VocabularyItem item;
    item.lemma = "maison";
    item.language = Language::french;
    const std::vector<VocabularyItem> items{item};
    // The lemma is compared, not the text as it appears: "maisons" is found through its lemma
    // "maison".
    EXPECT_TRUE(DefinitionPopover::isInVocabulary(token("maisons", "maison"), items, Language::french));
    EXPECT_FALSE(DefinitionPopover::isInVocabulary(token("maison"), items, Language::spanish));
    // Here the lemma is "Maison", taken from the text by the helper. The comparison is exact, so
    // the capital is enough to miss, unlike in the highlighting.
    EXPECT_FALSE(DefinitionPopover::isInVocabulary(token("Maison"), items, Language::french));
}

TEST_F(DefinitionPopoverTest, SpeaksTheTrimmedWordWithTheLearnerLanguagesVoice) {
    const struct {
        Language language;
        std::optional<std::string> voice;
    } cases[] = {
        {Language::english, "en-us"}, {Language::french, "fr-fr"}, {Language::spanish, "es"},
        {Language::chinese, "cmn"},   {Language::norwegian, "nb"}, {Language::hindi, std::nullopt},
    };
    // The expected command is put together in the same order: the voice option appears when the
    // list has a voice for the language. Hindi has none, so "-v" is left out altogether and
    // espeak-ng uses its default voice.
    for (const auto& c : cases) {
        const auto argv = DefinitionPopover::speakArguments("bonjour", c.language, kVoices);
        std::vector<std::string> expected{"espeak-ng"};
        if (c.voice) expected.insert(expected.end(), {"-v", *c.voice});
        expected.insert(expected.end(), {"-s", "140", "bonjour"});
        EXPECT_EQ(argv, expected) << rawValue(c.language);
    }
    auto c = card(token("hello,"));
    // Two presses come before the voices are known. Both are kept and spoken when the list
    // arrives, and the list is looked up once for the two.
    c->speak(Language::english);
    EXPECT_TRUE(processes.launches().empty()) << "the voices are not known yet";
    c->speak(Language::english);
    queue.runPending();
    ASSERT_EQ(processes.launches().size(), 2u) << "both presses speak once the voices come";
    EXPECT_EQ(processes.launches()[0], (std::vector<std::string>{"espeak-ng", "-v", "en-us", "-s", "140", "hello"}));
    EXPECT_EQ(voiceLookups, 1);
    // The queue is not run after this press: with the voices known, the process is launched within
    // the call.
    c->speak(Language::french);
    ASSERT_EQ(processes.launches().size(), 3u) << "at once after that";
    EXPECT_EQ(processes.launches()[2], (std::vector<std::string>{"espeak-ng", "-v", "fr-fr", "-s", "140", "hello"}));

    auto gone = card(token("bye"));
    gone->speak(Language::english);
    // The voice list is already on its way when the card is destroyed. Its callback still runs in
    // the next turn and must not reach the card, so the count stays at 3.
    gone.reset();
    queue.runPending();
    EXPECT_EQ(processes.launches().size(), 3u) << "a card closed before the voices came says nothing";
}

// espeak-ng's listing, held until the test lets it answer.
class HeldVoiceListing final : public ProcessRunner {
public:
    std::optional<std::filesystem::path> findExecutable(const std::string&) const override { return std::nullopt; }
    // Blocks the thread that calls it until the test sets the promise. A promise gives out its
    // future once, so a second run would throw; the voices are meant to be listed a single time.
    ProcessResult run(const std::vector<std::string>& argv, Duration) override {
        ++runs;
        EXPECT_EQ(argv, (std::vector<std::string>{"espeak-ng", "--voices"}));
        release.get_future().wait();
        // A heading, then one row per voice. The second column is the name expected back: "af",
        // "en-us" and "fr-fr".
        return testing::FakeProcessRunner::exited(
            0,
            "Pty Language       Age/Gender VoiceName          File                 Other Languages\n"
            " 5  af              --/M      Afrikaans          gmw/af\n"
            " 2  en-us           --/M      English_(America)  gmw/en-US            (en 3)\n"
            " 5  fr-fr           --/M      French_(France)    roa/fr               (fr 5)\n");
    }
    bool launch(const std::vector<std::string>&) override { return true; }

    std::promise<void> release;
    // Atomic because it is raised on the thread that runs the listing and read on the test's own.
    std::atomic<int> runs = 0;
};

TEST(EspeakVoicesTest, ListsTheVoicesOnceOffTheMainThreadAndAnswersOnTheMainQueue) {
    testing::ManualMainQueue queue;
    HeldVoiceListing processes;
    EspeakVoices voices(processes, queue);
    std::vector<std::vector<std::string>> answers;
    // The listing is held: were it run here, these calls would not return.
    voices.request([&](const std::vector<std::string>& list) { answers.push_back(list); });
    // A second request while the first listing is still held. It must wait for the same result
    // rather than start another listing.
    voices.request([&](const std::vector<std::string>& list) { answers.push_back(list); });
    EXPECT_TRUE(answers.empty());
    // Set after the check that no answer has come, so neither request can have been answered
    // early.
    processes.release.set_value();
    // The answers are posted from another thread at an unknown moment, so the queue is run again
    // and again until both are there. The deadline turns a lost answer into a failure instead of
    // an endless wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (answers.size() < 2 && std::chrono::steady_clock::now() < deadline) {
        queue.runPending();
        std::this_thread::yield();
    }
    ASSERT_EQ(answers.size(), 2u);
    const std::vector<std::string> expected{"af", "en-us", "fr-fr"};
    EXPECT_EQ(answers[0], expected);
    EXPECT_EQ(answers[1], expected);
    // No turn of the queue follows: with the list known, the answer comes within the call, and the
    // run count stays at 1.
    voices.request([&](const std::vector<std::string>& list) { answers.push_back(list); });
    EXPECT_EQ(answers.size(), 3u) << "known: at once";
    EXPECT_EQ(processes.runs, 1);
}

TEST(EspeakVoicesTest, WithoutEspeakTheListIsEmpty) {
    testing::ManualMainQueue queue;
    testing::FakeProcessRunner processes;
    processes.setResult({"espeak-ng", "--voices"}, ProcessResult{});  // not started
    // Optional, to tell "no answer yet" from "answered with an empty list"; the test needs both.
    std::optional<std::vector<std::string>> answer;
    {
        // Destroyed at the end of the block while its answer is still due. The callback must not
        // be called by the turn that follows, which the empty optional shows.
        EspeakVoices voices(processes, queue);
        voices.request([&](const std::vector<std::string>& list) { answer = list; });
    }  // waits for the listing; its answer, still queued, finds nobody
    queue.runPending();
    EXPECT_FALSE(answer);
    // A new object, this time kept alive, so that its answer can arrive. The failed start must
    // still lead to an answer, or cards waiting for voices would stay silent.
    EspeakVoices voices(processes, queue);
    voices.request([&](const std::vector<std::string>& list) { answer = list; });
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!answer && std::chrono::steady_clock::now() < deadline) {
        queue.runPending();
        std::this_thread::yield();
    }
    ASSERT_TRUE(answer);
    EXPECT_TRUE(answer->empty());
}

}  // namespace
}  // namespace tessarine

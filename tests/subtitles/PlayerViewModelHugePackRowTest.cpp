// The timed cue pipeline over the program's real word lookup: the
// dictionary loader, the companion's packs read through SharedDictionaries
// from SQLite files, and no lexicon for the pair (Italian into French), so
// that the packs answer first. One row of another program's pack may be
// huge: a 50 MB translation list of 10,000 pieces and a 5 MB definition.
// The cues that name its word come at the same times of the manual clock as
// with an ordinary row, and the stop still ends the session and saves it.

#include "PlayerViewModelFixture.h"

#include "language/DictionaryDownloadService.h"
#include "language/DictionaryLoader.h"
#include "language/SharedDictionaries.h"
#include "platform/sqlite/SqliteDictionaryPacks.h"
#include "subtitles/WordLookup.h"
#include "support/DictionaryPackFile.h"
#include "support/OfflineDoubles.h"

#include <sstream>

namespace tessarine::testsupport {
namespace {

struct PackRow {
    const char* name;
    bool huge;
};

void PrintTo(const PackRow& row, std::ostream* out) { *out << row.name; }

// The row of "casa": the pack's usual shape, or the worst case for its
// reading (every piece compared with every phrase of the definition; the
// only piece the definition names comes last).
DictionaryPackWord casaRow(bool huge) {
    if (!huge) return {"casa", "ˈkaːsa", "n", "Maison (habitation).", "maison|demeure", "la casa"};
    std::string translations;
    translations.reserve(50u << 20);
    for (int i = 0; i < 10000; ++i) {
        if (i > 0) translations += '|';
        translations += "sens " + std::to_string(i) + " ";
        translations.append(5000, 'e');
    }
    translations += "|maison";
    std::string definition;
    definition.reserve(5u << 20);
    while (definition.size() < (5u << 20)) definition += "mot, ";
    definition += "maison";
    return {"casa", "ˈkaːsa", "n", definition, translations, "la casa"};
}

class PlayerViewModelHugePackRow : public PlayerViewModelFixture, public ::testing::WithParamInterface<PackRow> {
protected:
    void SetUp() override {
        PlayerViewModelFixture::SetUp();
        writeDictionaryPack(packsFolder() / "it-fr.sqlite",
                            {casaRow(GetParam().huge), {"vuota", std::nullopt, "adj", "vide", "vide", std::nullopt}});
        UserProfile learner = profile.userProfile();
        learner.targetLanguage = Language::italian;
        learner.nativeLanguage = Language::french;
        profile.setUserProfile(learner);
        manager = std::make_unique<ASREngineManager>(ASREngineManager::Engines{transducer, &remoteSlot, nullptr},
                                                     defaults, queue, log);
        coordinator = std::make_unique<PlayerViewModel>(
            PlayerViewModel::Services{profile, tracker, capture, permission, *manager, translator, store, notifications,
                                      queue, log, lookup, scorer, defaults});
        start();
        ASSERT_TRUE(vm().cuePipelineActive());
    }

    std::filesystem::path packsFolder() const { return packs.path() / "Dictionaries"; }

    // Commits `text` as one delta of timed words, 0.25 s each, going on
    // from the last.
    void say(const std::string& text) {
        TimedWordDelta delta;
        std::istringstream in(text);
        for (std::string w; in >> w; audio_ += 0.25)
            delta.newlyCommitted.push_back(TimedWord::make(w, audio_, audio_ + 0.22, 0.9f));
        audio_ += 0.03;
        delta.audioTime = audio_;
        transducer->emit(delta, false);
        queue.runPending();
    }
    std::string shown() {
        return vm().state().currentSegment ? vm().state().currentSegment->originalText : std::string("(none)");
    }
    // Runs the main queue until `condition` holds; the lookups run on the
    // loader's thread, and a huge row's first read takes most of a second
    // of a busy machine, so the bound is wider than the fixture's.
    bool waitForCue(const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
        for (;;) {
            queue.runPending();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }
    // The translation the shown cue gives `word`.
    std::optional<std::string> shownTranslation(const std::string& word) {
        if (!vm().state().currentSegment) return std::nullopt;
        for (const auto& token : vm().state().currentSegment->tokens)
            if (token.text == word) return token.translation;
        return std::nullopt;
    }

    TempDir packs;
    TempDir wordData;  // no lexicon, no common-word table
    SqliteDictionaryPacks packFiles{log, packsFolder()};
    SharedDictionaries shared{packFiles, &log};
    OfflineHttpClient http;
    DictionaryDownloadService commonWords{
        queue, log, http, {"", packs.path() / "CommonWords", {wordData.path()}, seconds(1)}};
    DictionaryLoader loader{queue, log, {wordData.path()}, commonWords, shared};
    DictionaryWordLookup lookup{loader};
    double audio_ = 0;
};

TEST_P(PlayerViewModelHugePackRow, CuesComeAtTheirUsualTimesAndTheStopSavesThem) {
    const std::string first = "La casa era vuota quella mattina.";
    const std::string second = "Nessuno abitava nella casa.";
    const std::string third = "Poi arrivarono tutti insieme.";

    // Shown as soon as its words are looked up, the clock standing still.
    say(first);
    ASSERT_TRUE(waitForCue([&] { return shown() == first; })) << "the first cue did not come; shown: " << shown();
    const auto casa = shownTranslation("casa");
    ASSERT_TRUE(casa);
    if (GetParam().huge) {
        EXPECT_EQ(casa->substr(0, 7), "sens 0 ");
        EXPECT_LE(casa->size(), SharedDictionaries::kMaxTranslationBytes);
        EXPECT_EQ(log.linesStartingWith("⚠️ SharedDictionaries : ligne trop longue dans it-fr").size(), 1u);
    } else {
        EXPECT_EQ(*casa, "maison");
    }
    EXPECT_EQ(shownTranslation("vuota"), "vide");

    // The next ones wait for the hold of the one before, and no longer.
    say(second);
    say(third);
    EXPECT_EQ(vm().queuedCues().size(), 2u);
    // Each hold counts the cues waiting when the cue came up.
    const double firstHold = PlayerViewModel::cueHoldTime(first.size(), 0);
    queue.advance(seconds(firstHold - 0.05));
    queue.runPending();
    EXPECT_EQ(shown(), first) << "held until its hold time is over";
    queue.advance(seconds(0.15));  // one tick past the hold
    ASSERT_TRUE(waitForCue([&] { return shown() == second; })) << "shown: " << shown();
    const double secondHold = PlayerViewModel::cueHoldTime(second.size(), 1);
    queue.advance(seconds(secondHold - 0.05));
    queue.runPending();
    EXPECT_EQ(shown(), second);
    queue.advance(seconds(0.15));
    ASSERT_TRUE(waitForCue([&] { return shown() == third; })) << "shown: " << shown();
    EXPECT_EQ(historyTexts(), (std::vector<std::string>{first, second, third}));

    // The stop ends the session and saves it.
    stop();
    store.flush();
    ASSERT_FALSE(store.sessions().empty());
    EXPECT_EQ(texts(store.sessions().front()), (std::vector<std::string>{first, second, third}));
}

INSTANTIATE_TEST_SUITE_P(Row, PlayerViewModelHugePackRow,
                         ::testing::Values(PackRow{"ordinary", false}, PackRow{"huge", true}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine::testsupport

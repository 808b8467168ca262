// The assistant's steps: the language step's entries, the dictionary step
// on a scripted download, the ready step's switch.

#include "onboarding/AudioSetupStepViewModel.h"
#include "onboarding/DictionaryDownloadStepViewModel.h"
#include "onboarding/LanguageStep.h"
#include "onboarding/ReadyStepViewModel.h"

#include "support/OnboardingRig.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using Card = DictionaryDownloadStepViewModel::Card;
using testsupport::OnboardingRig;

// Each expected text is rebuilt from the plain entry, the tier's icon and the rate label, so the
// loop follows the model table when its figures change. The literal checks after it pin the real
// wording for French and English, which a rebuilt text alone would not.
TEST(LanguageStep, TargetEntriesCarryTheTransducerModelsTierAndRate) {
    for (Language language : allLanguages()) {
        SCOPED_TRACE(englishName(language));
        const auto info = ASRLanguageInfo::make(language, ASRModel::parakeetV3);
        // The assertion ends the test on an empty result, since the lines below dereference info.
        ASSERT_TRUE(info);
        EXPECT_EQ(targetLanguageEntryText(language),
                  languageEntryText(language) + " — " + std::string(tierIcon(info->tier)) + " " + info->rateLabel());
    }
    EXPECT_EQ(languageEntryText(Language::french), "🇫🇷 French");
    // rfind with a start position of 0 can match only at the very beginning, so a result of 0
    // means "starts with". The digits of the rate after "WER " are left free.
    EXPECT_EQ(targetLanguageEntryText(Language::english).rfind("🇬🇧 English — 🟢 WER ", 0), 0u)
        << targetLanguageEntryText(Language::english);
    // Every tier of the icon table shows among the entries it can reach.
    for (Language language : allLanguages()) {
        // Dereferenced unchecked because the first loop has already ended the test if any language
        // has no info for this model.
        const auto tier = ASRLanguageInfo::make(language, ASRModel::parakeetV3)->tier;
        const std::string text = targetLanguageEntryText(language);
        // Both branches look for the separator together with the icon, so an icon placed elsewhere
        // in the text does not count. A tier that no language has is simply not checked.
        if (tier == ASRLanguageTier::unknown) {
            EXPECT_NE(text.find(" — ⚪️ "), std::string::npos) << text;
        }
        if (tier == ASRLanguageTier::unsupported) {
            EXPECT_NE(text.find(" — ⛔ Non supporté"), std::string::npos) << text;
        }
    }
}

TEST(LanguageStep, LevelsAndLabelsComeFromTheTable) {
    OnboardingRig rig;
    // With every engine available, no choice is narrowed by the machine, so the counts and labels
    // come from the tables and the rig's French strings alone.
    const LanguageStep step = LanguageStep::make(*rig.strings, Language::english, ASREngineAvailability::everyEngine());
    // Asserted, not just expected: entries 0 and 5 are read right after, and a shorter list would
    // be read past its end.
    ASSERT_EQ(step.levelEntries.size(), 6u);
    EXPECT_EQ(step.levelEntries[0].text, "A1 - Débutant");
    EXPECT_EQ(step.levelEntries[5].value, CEFRLevel::c2);
    EXPECT_EQ(step.languageEntries.size(), 28u);
    EXPECT_EQ(step.appLabel, "Langue de l'application");
    ASSERT_TRUE(step.targetSummary);
    EXPECT_EQ(step.targetSummary->text.rfind("🟢 ", 0), 0u);
}

// The same search for model names is used in both directions: it must find nothing in any
// language's summary or rate group when only two engines run, and must find a name for Japanese
// when all of them do.
TEST(LanguageStep, TheModelsSuggestedToTryAreOnlyThoseThatCanRunHere) {
    // No text generator: only the transducer and the remote engine run.
    const auto here = ASREngineAvailability::only({ASRModel::parakeetV3, ASRModel::openAILiveTranscribe});
    // A plain substring search that stops at the first of the four model names found. It relies on
    // the texts using the spelling modelName gives.
    const auto namesAGPUModel = [](const std::string& text) {
        for (ASRModel model :
             {ASRModel::qwen3ASR, ASRModel::nbWhisperMedium, ASRModel::kbWhisperMedium, ASRModel::kotobaWhisper})
            if (text.find(modelName(model)) != std::string::npos) return true;
        return false;
    };
    OnboardingRig rig;
    for (Language language : allLanguages()) {
        SCOPED_TRACE(englishName(language));
        const LanguageStep step = LanguageStep::make(*rig.strings, language, here);
        ASSERT_TRUE(step.targetSummary);
        EXPECT_FALSE(namesAGPUModel(step.targetSummary->text)) << step.targetSummary->text;
    }
    // werGroups takes the naming of languages from its caller; English names are enough here, as
    // only model names are looked for in the result.
    const auto name = [](Language l) { return std::string(englishName(l)); };
    for (const auto& group : AudioSetupStepViewModel::werGroups(name, here))
        EXPECT_FALSE(namesAGPUModel(group.entriesText)) << group.entriesText;
    // Where they can run, Japanese is sent to them.
    const LanguageStep japanese =
        LanguageStep::make(*rig.strings, Language::japanese, ASREngineAvailability::everyEngine());
    // Proves that the search can succeed. Without it the negative checks above would also pass if
    // no summary named a model at all.
    EXPECT_TRUE(namesAGPUModel(japanese.targetSummary->text)) << japanese.targetSummary->text;
    // With the narrowed set the Japanese summary falls back to the general wording, "another ASR
    // model", instead of naming one that cannot run.
    EXPECT_NE(
        LanguageStep::make(*rig.strings, Language::japanese, here).targetSummary->text.find("un autre modèle ASR"),
        std::string::npos);
}

// Fixture that keeps the preparation apart from the step, as the download state has to survive a
// step that is closed and shown again. The order of the members matters: preparation is built on
// rig.dictionaries and a step on both, and destruction runs the other way round, step first.
class DictionaryStep : public ::testing::Test {
protected:
    OnboardingRig rig;
    DictionaryPreparation preparation{rig.dictionaries};
    std::unique_ptr<DictionaryDownloadStepViewModel> step;

    // Shows a step as the assistant would: built, told that it has appeared, then the queue
    // settled so that the test reads the state after any work this started. A second call replaces
    // the step, so a reference returned by an earlier call must not be used afterwards.
    DictionaryDownloadStepViewModel& show(Language native = Language::french) {
        step = std::make_unique<DictionaryDownloadStepViewModel>(native, preparation, *rig.strings, rig.queue);
        step->appeared();
        rig.settle();
        return *step;
    }
};

// The only table needed is the one for the native language, French. The ready card has to come
// from appearing alone, and the download count of 0 shows that nothing was fetched on the way.
TEST_F(DictionaryStep, AllTablesCachedMakesItReadyWithoutAPress) {
    rig.dictionaries.cached = {Language::french};
    auto& s = show();
    EXPECT_EQ(s.state().card, Card::ready);
    EXPECT_TRUE(preparation.isReady());
    EXPECT_EQ(rig.dictionaries.downloads, 0);
}

// Runs once with three good files and once with only the second good. Both must end the same way:
// with {false, true, false} one file out of three is enough for the ready card.
TEST_F(DictionaryStep, ADownloadShowsItsProgressThenTheReadyCard) {
    for (const auto& outcomes : {std::vector<bool>{true, true, true}, std::vector<bool>{false, true, false}}) {
        SCOPED_TRACE(outcomes[0]);
        // A preparation of its own for each pass: the ready state reached with the first list of
        // outcomes must not carry over to the second, which has to begin on the choice card.
        DictionaryPreparation fresh{rig.dictionaries};
        rig.dictionaries.outcomes = outcomes;
        DictionaryDownloadStepViewModel s(Language::french, fresh, *rig.strings, rig.queue);
        EXPECT_EQ(s.state().card, Card::choice);
        EXPECT_EQ(s.state().subtitle,
                  "Tessarine traduit les mots vers : français, à l'aide de listes de mots courants.");
        s.startDownload();
        EXPECT_EQ(s.state().card, Card::progress);
        EXPECT_EQ(s.state().percentText, "0%");
        EXPECT_EQ(s.state().downloadStatus, "fr-file1.json");
        // The clock moves by one second and then by two, three in all for the three outcomes: the
        // second file is named after the first second, and the card is ready at the end.
        rig.queue.advance(seconds(1));
        EXPECT_EQ(s.state().downloadStatus, "fr-file2.json");
        rig.queue.advance(seconds(2));
        EXPECT_EQ(s.state().card, Card::ready);  // a partial download counts as success
        EXPECT_EQ(s.state().downloadStatus, "Complete");
        EXPECT_TRUE(fresh.isReady());
    }
}

// The native language is named as the sentence around it reads, whatever
// the desktop's locale: in the interface language and in its own case.
TEST_F(DictionaryStep, TheSubtitleNamesTheNativeLanguageInTheInterfaceLanguage) {
    struct Case {
        Language interface;
        Language native;
        const char* subtitle;
    };
    for (const Case& c : {
             Case{Language::french, Language::english,
                  "Tessarine traduit les mots vers : anglais, à l'aide de listes de mots courants."},
             Case{Language::english, Language::french,
                  "Tessarine translates words into French using common-word tables."},
             Case{Language::german, Language::french,
                  "Tessarine übersetzt Wörter mit Tabellen häufiger Wörter in diese Sprache: Französisch."},
         }) {
        SCOPED_TRACE(std::string(rawValue(c.interface)));
        // The language is set before its strings are loaded, and the step is built after both, so
        // the subtitle is made from the new table. The step is not told that it appeared: the
        // subtitle is there from construction.
        rig.strings->setCurrentLanguage(c.interface);
        rig.strings->loadStrings();
        DictionaryDownloadStepViewModel s(c.native, preparation, *rig.strings, rig.queue);
        EXPECT_EQ(s.state().subtitle, c.subtitle);
    }
}

// Every scripted file fails, unlike the partial download above, and two seconds let both failures
// pass. The error alone leaves the preparation not ready; it is the press on continuing without a
// download that leads to the ready card.
TEST_F(DictionaryStep, AFailedDownloadOffersTheBuiltInTables) {
    rig.dictionaries.outcomes = {false, false};
    auto& s = show();
    s.startDownload();
    rig.queue.advance(seconds(2));
    EXPECT_EQ(s.state().card, Card::error);
    EXPECT_EQ(s.state().downloadError, "Les dictionnaires n'ont pas pu être téléchargés.");
    EXPECT_FALSE(preparation.isReady());
    s.continueWithoutDownload();
    EXPECT_EQ(s.state().card, Card::ready);
    EXPECT_EQ(s.state().readyTitle, "Dictionnaires prêts");
}

// The step is destroyed one second into the download, so the rest of the work must hang on the
// preparation and not on the step that started it.
TEST_F(DictionaryStep, TheDownloadOutlivesTheStepAndStillMakesTheAssistantReady) {
    auto& s = show();
    s.startDownload();
    rig.queue.advance(seconds(1));
    // From here on s refers to a destroyed object, which is why the lines below ask the rig and
    // the preparation instead.
    step.reset();  // the learner goes back
    rig.queue.advance(seconds(5));
    EXPECT_TRUE(rig.dictionaries.finished);
    EXPECT_TRUE(preparation.isReady());
    // A new step on the same preparation opens on the ready card, with no second press.
    EXPECT_EQ(show().state().card, Card::ready);
}

// The replacement is purely textual, not a printf call: "%d%% vers %s" keeps its "%d%%" as
// written, and "%s et %s" becomes "French et %s". A format without the placeholder, or an empty
// one, comes back unchanged.
TEST(DictionaryDownloadStepViewModel, OnlyTheFirstPercentSIsTheLanguage) {
    const struct {
        const char* format;
        const char* expected;
    } cases[] = {
        {"Vers %s.", "Vers French."},
        {"%d%% vers %s", "%d%% vers French"},
        {"%s et %s", "French et %s"},
        {"Sans argument 100%", "Sans argument 100%"},
        {"", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(DictionaryDownloadStepViewModel::substituteFirst(c.format, "French"), c.expected);
}

// The switch says "show" while the setting says "skip", so each value is the other's negation, and
// with nothing stored the switch is on.
TEST(ReadyStepViewModel, TheSwitchShowsTheOppositeOfTheSettingAndStoresItAtOnce) {
    OnboardingRig rig;
    ReadyStepViewModel ready(*rig.strings, rig.defaults);
    EXPECT_TRUE(ready.state().showsAudioSetup);  // nothing stored
    EXPECT_EQ(ready.state().tips.size(), 4u);
    EXPECT_EQ(ready.state().tips[0].icon, "play.circle.fill");
    ready.setShowsAudioSetup(false);
    // Turning the switch off stores true under the skip key, with no separate save step.
    EXPECT_EQ(rig.defaults.boolValue("skipAudioSetupOnLaunch"), true);
    EXPECT_FALSE(ready.state().showsAudioSetup);
    // The setting changes behind the view model's back, and the next state() has to show it. A
    // value copied at construction would still say false.
    rig.defaults.setBool("skipAudioSetupOnLaunch", false);  // written elsewhere
    EXPECT_TRUE(ready.state().showsAudioSetup);
}

}  // namespace
}  // namespace tessarine

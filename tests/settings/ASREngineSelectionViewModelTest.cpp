// The engines tab over a real vocabulary store, the real engine manager with
// scripted engines, the real remote engine on an in-memory keyring, and
// scripted model downloads: the sections for every learner language, the
// recommendation card, choosing an engine, the key form and the reactivity.

#include "settings/ASREngineSelectionViewModel.h"

#include "platform/testing/InMemoryCredentialStore.h"
#include "support/EngineTabHarness.h"
#include "support/LearnerStoreFixture.h"

#include <chrono>
#include <map>
#include <memory>
#include <set>
#include <thread>

namespace tessarine {
namespace {

using Tab = ASREngineSelectionViewModel;
using testing::FakeDownloadableModel;
using testing::InMemoryCredentialStore;
using testing::ScriptedASREngine;

// Two parts of this value are relied on below: the log check searches for its middle part, and the
// text about a stored key quotes its last four characters.
constexpr const char* kKey = "sk-test-FAKE-KEY-1111";

// Each test drives the tab and reads back its state. Engine and keyring work finishes on other
// threads and its answers arrive through the main queue, so a test checks the immediate state
// first, then calls waitUntil for the outcome.
class ASREngineSelectionViewModelTest : public LearnerStoreFixture {
protected:
    void SetUp() override {
        // Has to come first, because the harness is built from the repository that the base
        // fixture provides.
        LearnerStoreFixture::SetUp();
        harness = std::make_unique<testsupport::EngineTabHarness>(*repository, defaults, queue, log, store);
        remote = harness->remote;
        manager = harness->manager.get();
        transducer = harness->transducer;
        // The manager reads the stored key on its worker when it is made; a
        // test's own key write must not race that read's answer.
        ASSERT_TRUE(waitUntil([&] { return harness->remoteProvider.keyLoaded(); }));
        // Runs what the start has left on the main queue, so that it does not land in the middle
        // of a test.
        queue.runPending();
    }
    void TearDown() override {
        // The tab was made from the harness's dependencies, so it goes before the harness does.
        tab_.reset();
        harness.reset();
    }
    Tab& tab() {
        // Made on first use, so a test can set the language or the scripted GPU beforehand. Later
        // calls return the same tab, which then has to follow changes by itself.
        if (!tab_) tab_ = std::make_unique<Tab>(harness->dependencies(*repository, notifications));
        return *tab_;
    }
    testing::FakeDownloadableModel& file(ASRModel model) { return *harness->files.at(model); }
    const Tab::State& state() { return tab().state(); }
    // Writes the profile straight to the repository, past the tab, so tests using it also check
    // that the tab picks up a change made elsewhere. selectLearnerLanguage() is the way through
    // the tab.
    void setLanguage(Language language) {
        UserProfile p = repository->userProfile();
        p.targetLanguage = language;
        repository->setUserProfile(p);
    }
    bool waitUntil(const std::function<bool()>& condition) {
        return testsupport::EngineTabHarness::waitUntil(queue, condition);
    }
    // The key goes to the keyring on the engine's key queue; the form takes
    // the answer in on the main queue.
    void saveKey() {
        tab().saveAPIKey();
        // Checked before the main queue runs again, while the write still counts as under way. A
        // failed ASSERT leaves this helper, not the calling test.
        ASSERT_FALSE(state().keyForm.canSave) << "one write at a time";
        // The writing flag drops after a refused write as well as after a successful one, so the
        // tests with a failing keyring can use this helper too.
        ASSERT_TRUE(waitUntil([&] { return !tab().isWritingKey(); }));
    }
    void removeKey() {
        tab().removeAPIKey();
        ASSERT_TRUE(waitUntil([&] { return !tab().isWritingKey(); }));
    }
    // The pointer refers into the list passed in, so it should not be kept across a change of
    // state; the tests ask again after each step. It is null when the model is not in that
    // section.
    static const Tab::ModelRow* row(const std::vector<Tab::ModelRow>& rows, ASRModel model) {
        for (const auto& r : rows)
            if (r.model == model) return &r;
        return nullptr;
    }
    static std::vector<ASRModel> models(const std::vector<Tab::ModelRow>& rows) {
        std::vector<ASRModel> out;
        for (const auto& r : rows) out.push_back(r.model);
        return out;
    }

    // Declared before the harness, which is built on it, so that it is destroyed after it.
    InMemoryCredentialStore store;
    std::unique_ptr<testsupport::EngineTabHarness> harness;
    // A share in the engine, which the tests use to see the key it is really working with, apart
    // from what the form displays.
    std::shared_ptr<OpenAILiveTranscribeEngine> remote;
    // Borrowed: the harness owns the manager, so this pointer is dead once TearDown() has reset
    // the harness.
    ASREngineManager* manager = nullptr;
    std::shared_ptr<ScriptedASREngine> transducer;
    std::unique_ptr<Tab> tab_;
};

TEST_F(ASREngineSelectionViewModelTest, EveryLanguageListsEachModelOnceWithTheRemoteOneAlwaysFirstSection) {
    for (Language language : allLanguages()) {
        setLanguage(language);
        const auto& s = state();
        const std::string name(englishName(language));
        std::vector<ASRModel> all = models(s.understanding);
        const auto others = models(s.others);
        all.insert(all.end(), others.begin(), others.end());
        // The two sizes work together: six distinct models in a list of six means that none is
        // missing and none is listed twice, in one section or across both.
        EXPECT_EQ(std::set<ASRModel>(all.begin(), all.end()).size(), 6u) << name;
        EXPECT_EQ(all.size(), 6u) << name;
        ASSERT_NE(row(s.understanding, ASRModel::openAILiveTranscribe), nullptr) << name;
        // A model lands in the second section because the catalog calls it unsupported for this
        // language, and such a row carries no verdict line.
        for (const auto& r : s.others) {
            const auto verdict = ASRLanguageInfo::make(language, r.model);
            ASSERT_TRUE(verdict) << name;
            EXPECT_EQ(verdict->tier, ASRLanguageTier::unsupported) << name;
            EXPECT_FALSE(r.verdictLine) << name;
        }
        for (const auto& t : s.technicalRows) EXPECT_NE(t.model, ASRModel::openAILiveTranscribe) << name;
        // The six models less the remote one.
        EXPECT_EQ(s.technicalRows.size(), 5u) << name;
        EXPECT_EQ(s.recommendation.engine, ASRLanguageInfo::bestEngine(language)) << name;
        // (The catalog has an on-device engine for each of the 28 languages today.)
        if (!s.recommendation.engine) {
            // Without an on-device engine the remote model stands alone in the first section and
            // the other five move to the second.
            EXPECT_EQ(models(s.understanding), std::vector<ASRModel>{ASRModel::openAILiveTranscribe}) << name;
            EXPECT_EQ(s.others.size(), 5u) << name;
        }
        // Section order follows the listed models.
        const auto& listed = Tab::listedModels();
        // A model that is not listed would get the position one past the end.
        const auto position = [&](ASRModel m) { return std::find(listed.begin(), listed.end(), m) - listed.begin(); };
        // Comparing neighbours is enough to prove the whole order, and a section with a single row
        // passes without a comparison.
        for (std::size_t i = 1; i < s.understanding.size(); ++i)
            EXPECT_LT(position(s.understanding[i - 1].model), position(s.understanding[i].model)) << name;
    }
}

TEST_F(ASREngineSelectionViewModelTest, RowsAndHeadersForEnglish) {
    setLanguage(Language::english);
    const auto& s = state();
    // The header puts the English name of the language, in lower case, through the French article
    // rule, hence the elision before "english".
    EXPECT_EQ(s.understandingHeader, "Modèles pour l'english");
    EXPECT_EQ(s.languages.size(), 28u);
    // The fixed index checks the order of the languages as well as the title, which is flag, two
    // spaces, name.
    EXPECT_EQ(s.languages[4].title, "🇫🇷  French");
    const auto* parakeet = row(s.understanding, ASRModel::parakeetV3);
    ASSERT_NE(parakeet, nullptr);
    EXPECT_EQ(parakeet->shortName, "Parakeet");
    EXPECT_EQ(parakeet->description, "Rapide, 25 langues européennes. Intégré à Tessarine.");
    ASSERT_TRUE(parakeet->verdictLine);
    const auto verdict = ASRLanguageInfo::make(Language::english, ASRModel::parakeetV3);
    std::string label = verdict->qualityLabel();
    // The label follows "English : " in the middle of a line, so its first letter is lowered. This
    // changes a single byte, which is enough for an ASCII letter.
    label[0] = static_cast<char>(std::tolower(label[0]));
    EXPECT_EQ(*parakeet->verdictLine, "English : " + label);
    EXPECT_FALSE(parakeet->hasModelAction);
    const auto* qwen = row(s.understanding, ASRModel::qwen3ASR);
    ASSERT_NE(qwen, nullptr);
    EXPECT_TRUE(qwen->hasModelAction);
    // The row's flag and the action object must agree: a row with hasModelAction has an object
    // behind it, and the built-in Parakeet has neither.
    EXPECT_NE(tab().modelAction(ASRModel::qwen3ASR), nullptr);
    EXPECT_EQ(tab().modelAction(ASRModel::parakeetV3), nullptr);
    // Searching backwards from position 0 can match nowhere but at the start, so this is a prefix
    // test that leaves the figures after it free.
    EXPECT_EQ(s.detailsIntro.rfind("Taux d'erreur publiés pour english : ", 0), 0u);
}

TEST_F(ASREngineSelectionViewModelTest, RecommendationCardWithAndWithoutSentenceSubtitles) {
    for (Language language : allLanguages()) {
        setLanguage(language);
        const auto& card = state().recommendation;
        // No recommended engine means no action on the card, and the remaining checks would have
        // no engine to look at.
        if (!card.engine) {
            EXPECT_EQ(tab().cardAction(), nullptr);
            continue;
        }
        const auto verdict = ASRLanguageInfo::make(language, *card.engine);
        EXPECT_EQ(card.title, "Recommandé : " + std::string(shortName(*card.engine)));
        // One condition decides three things: the remark about subtitles at the end of a sentence,
        // the flag on the card, and whether an action object exists.
        const bool gpu = *card.engine != ASRModel::parakeetV3;
        EXPECT_EQ(card.subtitle,
                  verdict->qualityLabel() + (gpu ? std::string(" · sous-titres en fin de phrase") : std::string()))
            << englishName(language);
        EXPECT_EQ(card.hasModelAction, gpu);
        EXPECT_EQ(tab().cardAction() != nullptr, gpu);
        EXPECT_TRUE(row(state().understanding, *card.engine)->isRecommended);
    }
    setLanguage(Language::japanese);
    ASSERT_TRUE(state().recommendation.engine);
    // Parakeet does not support Japanese, so this language is sure to exercise the GPU side of the
    // card if it has a recommendation at all.
    EXPECT_NE(*state().recommendation.engine, ASRModel::parakeetV3) << "a GPU model for Japanese";
    EXPECT_EQ(tab().cardAction()->state().installTitle.rfind("Installer (", 0), 0u);
}

TEST_F(ASREngineSelectionViewModelTest, WithoutATextGeneratorOnlyRunnableEnginesAreRecommendedAndGPUModelsSayWhy) {
    // Set before the first call to state(), which creates the tab, so the tab knows this limit
    // from the start.
    harness->gpu.runnable = false;
    for (Language language : allLanguages()) {
        SCOPED_TRACE(englishName(language));
        setLanguage(language);
        const auto& card = state().recommendation;
        // Parakeet needs no GPU, so it may still be recommended; otherwise the card has to be
        // empty. The order of the test keeps an empty optional from being read.
        EXPECT_TRUE(!card.engine || *card.engine == ASRModel::parakeetV3);
        EXPECT_FALSE(card.hasModelAction);
        EXPECT_EQ(tab().cardAction(), nullptr);
        for (const auto* rows : {&state().understanding, &state().others}) {
            for (const auto& r : *rows) {
                const bool gpu = ASREngineManager::isGPUModel(r.model);
                // Compared as equal, not just implied: GPU rows must give a reason, and Parakeet
                // and the remote model must not.
                EXPECT_EQ(r.cannotRunText.has_value(), gpu) << rawValue(r.model);
                if (gpu) {
                    EXPECT_FALSE(r.hasModelAction);
                    EXPECT_EQ(r.action, Tab::SimpleAction::none);
                    EXPECT_FALSE(r.isRecommended);
                }
            }
        }
    }
    // Still listed: the four GPU models appear for Japanese or elsewhere.
    setLanguage(Language::japanese);
    // Japanese had a GPU recommendation in the previous test. Here the card is empty, yet the
    // model below keeps its place in the list: not being able to run affects the recommendation,
    // not the listing.
    EXPECT_EQ(state().recommendation.engine, std::nullopt);
    EXPECT_NE(row(state().understanding, ASRModel::kotobaWhisper), nullptr);
}

TEST_F(ASREngineSelectionViewModelTest, ChooseEngineRecordsTheModelAndTheStartFailure) {
    // Creates the tab before the failure is set up, so that the failure is met by the choice made
    // below.
    tab();
    transducer->failNextLoad(ASREngineError::recognitionNotAvailable("pas de bibliothèque"));
    tab().chooseEngine(ASRModel::parakeetV3);
    // The row changes within the call itself, before any answer from the engine has been handled.
    EXPECT_EQ(row(state().understanding, ASRModel::parakeetV3)->action, Tab::SimpleAction::activating);
    EXPECT_TRUE(row(state().understanding, ASRModel::openAILiveTranscribe)->showsConfigure);
    ASSERT_TRUE(waitUntil([&] { return state().errorText.has_value(); }));
    EXPECT_EQ(*state().errorText,
              "Parakeet n'a pas pu démarrer : Speech recognition not available: pas de bibliothèque");
    // The choice is kept even though the engine failed to start, and the row offers "use" again so
    // that the learner can retry.
    EXPECT_EQ(repository->userProfile().enginePreferences.asrModel, ASRModel::parakeetV3);
    EXPECT_EQ(row(state().understanding, ASRModel::parakeetV3)->action, Tab::SimpleAction::use);

    // A GPU model chosen from its action row: recorded and saved, the error gone.
    file(ASRModel::qwen3ASR).setStatus({false, 0, true, 1000});
    tab().modelAction(ASRModel::qwen3ASR)->use();
    // The old error goes as soon as a new choice is made, without waiting for its outcome.
    EXPECT_FALSE(state().errorText);
    EXPECT_EQ(tab().modelAction(ASRModel::qwen3ASR)->state().control, MLXModelActionViewModel::Control::activating);
    ASSERT_TRUE(waitUntil([&] {
        // Both conditions are needed, since the row can show the model in use before the profile
        // has been updated.
        return tab().modelAction(ASRModel::qwen3ASR)->state().control == MLXModelActionViewModel::Control::inUse &&
               repository->userProfile().enginePreferences.asrModel == ASRModel::qwen3ASR;
    }));
    EXPECT_TRUE(manager->isEngineReady());
    EXPECT_EQ(storedProfile().enginePreferences.asrModel, ASRModel::qwen3ASR);
    EXPECT_FALSE(state().errorText);
}

TEST_F(ASREngineSelectionViewModelTest, InstallOnTheCardDownloadsThenMakesTheModelCurrent) {
    setLanguage(Language::japanese);
    // A copy, because the state it comes from changes several times before the test ends.
    const ASRModel best = *state().recommendation.engine;
    // The same pointer is used to the end, so the tab must keep this object alive while the
    // download and the activation change its state.
    MLXModelActionViewModel* card = tab().cardAction();
    ASSERT_NE(card, nullptr);
    // One call sets off the whole chain: downloading, then activating, then in use. Nothing here
    // calls use() or chooseEngine(), so the end of the download has to lead to the selection by
    // itself.
    card->install();
    EXPECT_EQ(card->state().control, MLXModelActionViewModel::Control::downloading);
    EXPECT_EQ(tab().modelAction(best)->state().control, MLXModelActionViewModel::Control::downloading)
        << "the list's row follows the same engine";
    file(best).finishDownload();
    EXPECT_EQ(card->state().control, MLXModelActionViewModel::Control::activating);
    // The card says "in use" as soon as the manager is ready; the choice is
    // recorded by the selection's completion, posted after that.
    ASSERT_TRUE(waitUntil([&] {
        return card->state().control == MLXModelActionViewModel::Control::inUse &&
               repository->userProfile().enginePreferences.asrModel == best;
    }));
    EXPECT_EQ(manager->selectedEngineType(), best);
    EXPECT_EQ(repository->userProfile().enginePreferences.asrModel, best);
    EXPECT_FALSE(card->state().showsDelete) << "never on the card";
    EXPECT_FALSE(tab().modelAction(best)->state().showsDelete) << "in use";
}

TEST_F(ASREngineSelectionViewModelTest, KeyFormSavesReplacesAndRemovesTheKey) {
    // Returns a copy of the row from the current state on each call, so a check never looks at a
    // row from before the last change.
    auto remoteRow = [&] { return *row(state().understanding, ASRModel::openAILiveTranscribe); };
    EXPECT_TRUE(remoteRow().showsConfigure);
    EXPECT_EQ(remoteRow().action, Tab::SimpleAction::none) << "no key: only Configurer…";
    tab().toggleKeyForm();
    EXPECT_TRUE(state().keyForm.shown);
    tab().setKeyDraft("   \n ");
    EXPECT_FALSE(state().keyForm.canSave);
    // Called although canSave is false: a draft of nothing but blanks must be refused by the
    // method too, leaving the keyring empty and the form open.
    tab().saveAPIKey();
    queue.runPending();
    EXPECT_EQ(store.entry("openai-api-key"), std::nullopt);
    EXPECT_TRUE(state().keyForm.shown);

    // The draft has spaces before it and a line break after it, while the entry expected below is
    // the bare key, so the draft is trimmed before it is written.
    tab().setKeyDraft(std::string("  ") + kKey + "\n");
    EXPECT_TRUE(state().keyForm.canSave);
    saveKey();
    EXPECT_EQ(store.entry("openai-api-key"), kKey);
    EXPECT_FALSE(state().keyForm.shown);
    EXPECT_TRUE(remoteRow().showsConfigure) << "the key can still be changed";
    EXPECT_EQ(remoteRow().action, Tab::SimpleAction::use);
    EXPECT_TRUE(state().keyForm.hasStoredKey);

    // A successful save closes the form, so it has to be opened again before the key is replaced.
    tab().toggleKeyForm();
    tab().setKeyDraft("sk-test-FAKE-KEY-2222");
    saveKey();
    EXPECT_EQ(store.entry("openai-api-key"), "sk-test-FAKE-KEY-2222");

    tab().toggleKeyForm();
    removeKey();
    EXPECT_EQ(store.entry("openai-api-key"), std::nullopt);
    // Removal has to reach the engine as well as the keyring; otherwise the running engine would
    // go on using a deleted key.
    EXPECT_EQ(remote->apiKey(), "");
    EXPECT_FALSE(state().keyForm.shown);
    EXPECT_EQ(remoteRow().action, Tab::SimpleAction::none);
    EXPECT_EQ(tab().keyDraft(), "");

    // Searches for the part that both test keys share, so a single pass covers the first key and
    // its replacement.
    for (const auto& line : log.lines()) {
        EXPECT_EQ(line.find("FAKE-KEY"), std::string::npos) << line;
    }
    const auto threads = store.changeThreads();
    // Two writes and one removal. The blank draft must not add a fourth change.
    EXPECT_EQ(threads.size(), 3u);
    for (const auto& thread : threads) EXPECT_NE(thread, std::this_thread::get_id()) << "never on the main thread";
}

TEST_F(ASREngineSelectionViewModelTest, AKeyTheKeyringRefusesKeepsTheFormOpenWithTheProblem) {
    // Makes writes fail while reads go on working, so the keyring looks usable until the key is
    // saved.
    store.setFailWrites(true);
    tab().toggleKeyForm();
    tab().setKeyDraft(kKey);
    saveKey();
    EXPECT_TRUE(state().keyForm.shown);
    ASSERT_TRUE(state().keyProblem);
    // The engine's own problem may be cleared meanwhile by a key read on its
    // worker (reads work); the form keeps what the write said.
    EXPECT_EQ(*state().keyProblem,
              "La clé API n'a pas pu être enregistrée dans le trousseau de clés : The keyring is locked");
    EXPECT_EQ(state().keyProblem->find("FAKE-KEY"), std::string::npos);
    // Not shown as saved: it serves this run, and there is no stored key to remove.
    EXPECT_TRUE(state().keyForm.servesThisRunOnly);
    // The engine has the key but the keyring does not, so there is nothing to remove, although the
    // row below already offers the engine for use.
    EXPECT_FALSE(state().keyForm.hasStoredKey);
    EXPECT_EQ(row(state().understanding, ASRModel::openAILiveTranscribe)->action, Tab::SimpleAction::use);

    store.setFailWrites(false);
    // No new draft is typed before this second attempt, so the refused key must still be in the
    // form.
    saveKey();
    EXPECT_FALSE(state().keyProblem);
    EXPECT_FALSE(state().keyForm.shown);
    EXPECT_FALSE(state().keyForm.servesThisRunOnly);
    EXPECT_TRUE(state().keyForm.hasStoredKey);
}

// A new key refused over one saved before used to look like the only key:
// the tab said it would have to be typed again, hid "Supprimer la clé",
// and the saved one came back at the next start with no way to remove it.
TEST_F(ASREngineSelectionViewModelTest, ARefusedKeyOverAStoredOneSaysWhichComesBackAndLetsItBeRemoved) {
    tab().toggleKeyForm();
    tab().setKeyDraft(kKey);
    saveKey();
    // The rest of the test depends on an older key being in the keyring, so it stops here if the
    // first save did not get through.
    ASSERT_EQ(store.entry("openai-api-key"), kKey);

    store.setFailWrites(true);
    tab().toggleKeyForm();
    tab().setKeyDraft("sk-test-FAKE-KEY-2222");
    saveKey();
    // From here two keys exist: the engine works with the new one while the keyring still holds
    // the old one.
    EXPECT_EQ(remote->apiKey(), "sk-test-FAKE-KEY-2222") << "serves this run";
    EXPECT_TRUE(state().keyForm.servesThisRunOnly);
    // Both flags are true together here, unlike in the previous test, where the refused key had no
    // stored one behind it.
    EXPECT_TRUE(state().keyForm.hasStoredKey) << "the saved key can be removed";
    // The ending quoted is that of the stored key, "1111", not that of the key just typed, since
    // the stored one is what returns at the next start.
    EXPECT_EQ(state().keyForm.thisRunOnlyText, Tab::keyThisRunOnlyOverStoredText("1111"));
    // The line above compares the text with the function that builds it; this one checks that the
    // ending is really visible to the learner.
    EXPECT_NE(state().keyForm.thisRunOnlyText.find("« 1111 »"), std::string::npos);

    store.setFailWrites(false);
    // One removal has to clear both keys, the stored one and the one that served this run.
    removeKey();
    EXPECT_EQ(store.entry("openai-api-key"), std::nullopt);
    EXPECT_EQ(remote->apiKey(), "");
    EXPECT_FALSE(state().keyForm.hasStoredKey);
    EXPECT_FALSE(state().keyForm.servesThisRunOnly);

    // Refused with nothing saved before: it must be typed again next time.
    store.setFailWrites(true);
    tab().toggleKeyForm();
    tab().setKeyDraft(kKey);
    saveKey();
    // The removal above emptied the keyring, so this refusal leaves no older key to fall back on
    // and the message is the fixed one, without an ending.
    EXPECT_FALSE(state().keyForm.hasStoredKey);
    EXPECT_EQ(state().keyForm.thisRunOnlyText, Tab::kKeyThisRunOnlyText);
}

TEST_F(ASREngineSelectionViewModelTest, ReactivityIsSavedAndReselectsTheRemoteEngineInUse) {
    // Changed while the remote engine is not in use and has no key: the value must be saved and
    // shown, but no activation may start.
    tab().setDelay(OpenAILiveDelay::high);
    EXPECT_EQ(storedProfile().enginePreferences.openAITranscribeDelay, OpenAILiveDelay::high);
    EXPECT_EQ(state().keyForm.delay, OpenAILiveDelay::high);
    EXPECT_FALSE(row(state().understanding, ASRModel::openAILiveTranscribe)->action == Tab::SimpleAction::activating)
        << "not in use: no new selection";

    // The form has not been opened here; setting the draft and saving it work without it.
    tab().setKeyDraft(kKey);
    saveKey();
    tab().chooseEngine(ASRModel::openAILiveTranscribe);
    // In use once the manager is ready; the choice ends with its completion,
    // which comes after and lets the other rows be chosen again.
    const auto chosen = [&] {
        // The check for an empty list comes before the rows are read, since row() gives null for a
        // model it does not find.
        return manager->isEngineReady() && !state().understanding.empty() &&
               row(state().understanding, ASRModel::openAILiveTranscribe)->action == Tab::SimpleAction::inUse &&
               row(state().understanding, ASRModel::parakeetV3)->useEnabled;
    };
    ASSERT_TRUE(waitUntil(chosen));
    tab().setDelay(OpenAILiveDelay::minimal);
    // The new reactivity puts the row back to activating within the call, which makes chosen()
    // false again. Without that, the wait below would end at once on the earlier selection.
    EXPECT_EQ(row(state().understanding, ASRModel::openAILiveTranscribe)->action, Tab::SimpleAction::activating);
    EXPECT_FALSE(row(state().understanding, ASRModel::parakeetV3)->useEnabled) << "while a selection runs";
    ASSERT_TRUE(waitUntil(chosen));
    EXPECT_EQ(repository->userProfile().enginePreferences.openAITranscribeDelay, OpenAILiveDelay::minimal);
}

TEST_F(ASREngineSelectionViewModelTest, ChoosingALanguageAddsItWhenNewAndPostsClearTranslations) {
    int clears = 0;
    // The count is checked right after each choice, without running the main queue, so the
    // notification has to arrive before selectLearnerLanguage() returns.
    const auto token = notifications.addObserver("ClearTranslations", [&](const Notification&) { ++clears; });
    tab().selectLearnerLanguage(Language::japanese);
    EXPECT_EQ(repository->userProfile().targetLanguage, Language::japanese);
    // A language that is new to the profile starts at 0.1.
    EXPECT_EQ(repository->userProfile().languageProficiencies.at("ja"), 0.1);
    EXPECT_EQ(clears, 1);
    EXPECT_EQ(state().learnerLanguage, Language::japanese);

    tab().selectLearnerLanguage(Language::german);
    EXPECT_EQ(repository->userProfile().targetLanguage, Language::german);
    // The profile's level follows the target language. German already had 0.6, and choosing it
    // must not reset it to the starting 0.1.
    EXPECT_DOUBLE_EQ(repository->userProfile().proficiencyLevel, 0.6) << "its stored level stays";
    // The notification is posted for a known language too, not just when one is added.
    EXPECT_EQ(clears, 2);
}

}  // namespace
}  // namespace tessarine

// The companion link over fakes: the player-state rules, the AI state, the
// usable models and the model rule, suggestions and their dismissal, model
// installation, racing selections, presence and opening the companion.

#include "app/PlayerLink.h"
#include "app/PlayerLinkAdapters.h"
#include "support/QtEvents.h"
#include "ui/QtTestApplication.h"

#include "PlayerLinkFixture.h"

#include "model/ASRLanguageInfo.h"
#include "model/CaptureNotifications.h"
#include "platform/JsonFileUserDefaults.h"
#include "speech/ASREngineManager.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace tessarine {
namespace {

using testing::PlayerLinkFixture;
using json = nlohmann::json;

// A language whose best engine is one of the GPU models, and that model.
std::pair<Language, ASRModel> languageWithGPUBest() {
    // Takes the first match in catalog order, so tests do not depend on one particular language. A
    // language may have no best engine at all, hence the check before the dereference.
    for (const Language language : EnumTraits<Language>::cases) {
        const auto best = ASRLanguageInfo::bestEngine(language);
        if (best && ASREngineManager::isGPUModel(*best)) return {language, *best};
    }
    // A function that returns a value cannot use the ASSERT macros, which return nothing. The
    // failure is recorded here and the pair below just lets the caller carry on.
    ADD_FAILURE() << "the catalog has no language whose best engine is a GPU model";
    return {Language::japanese, ASRModel::kotobaWhisper};
}

class PlayerLinkTest : public ::testing::Test, protected PlayerLinkFixture {};

TEST_F(PlayerLinkTest, StartAsksForThePlayerStateThenAnnouncesOnceAndOnlyOnce) {
    // The name already has an owner before the link exists, so start() must find it by itself and
    // not wait for a change of owner.
    companionRuns();
    installCompanion();
    PlayerLink& l = makeLink();
    l.start();
    EXPECT_TRUE(l.isInstalled());
    EXPECT_TRUE(l.isRunning());
    // Guards the index size() - 2 below. The request has to go out before the announcement, hence
    // the check of the last two posts in order.
    ASSERT_GE(bus.posted().size(), 2u);
    const auto& posted = bus.posted();
    EXPECT_EQ(posted[posted.size() - 2].name, PlayerLink::kPlayerRequestState);
    EXPECT_EQ(posted.back().name, PlayerLink::kAIState);
    EXPECT_EQ(posts(PlayerLink::kPlayerRequestState), 1u);

    const std::size_t before = bus.posted().size();
    // A second start must neither post again nor register a second observer, which would handle
    // each player state twice.
    l.start();
    EXPECT_EQ(bus.posted().size(), before);
    EXPECT_EQ(bus.observerCount(PlayerLink::kPlayerState), 1u);
}

struct PlayerStateCase {
    const char* name;
    json state;
    bool running, hostsMenu, signedIn;
    std::optional<std::string> email;
};

TEST_F(PlayerLinkTest, PlayerStateRules) {
    // In the two bound rows "@example.org" is 12 bytes long: with the limit of 320, 308 + 12 = 320
    // is kept and 309 + 12 = 321 counts as absent. An address that is too long also removes the
    // old one, since the state does say signedIn.
    const PlayerStateCase cases[] = {
        {"no running counts as running", json::object(), true, false, true, "old@example.org"},
        {"running false clears hostsMenu",
         {{"running", false}, {"hostsMenu", true}},
         false,
         false,
         true,
         "old@example.org"},
        {"hostsMenu read while running", {{"hostsMenu", true}}, true, true, true, "old@example.org"},
        {"hostsMenu of another type is absent", {{"hostsMenu", "yes"}}, true, false, true, "old@example.org"},
        {"signedIn without email removes it", {{"signedIn", true}}, true, false, true, std::nullopt},
        {"signedIn with email",
         {{"signedIn", true}, {"email", "new@example.org"}},
         true,
         false,
         true,
         "new@example.org"},
        {"signedIn false drops the email",
         {{"signedIn", false}, {"email", "new@example.org"}},
         true,
         false,
         false,
         std::nullopt},
        {"email without signedIn changes nothing",
         {{"email", "new@example.org"}},
         true,
         false,
         true,
         "old@example.org"},
        {"email at the bound is kept",
         {{"signedIn", true}, {"email", std::string(PlayerLink::kMaxAccountEmailBytes - 12, 'a') + "@example.org"}},
         true,
         false,
         true,
         std::string(PlayerLink::kMaxAccountEmailBytes - 12, 'a') + "@example.org"},
        {"email above the bound counts as absent",
         {{"signedIn", true}, {"email", std::string(PlayerLink::kMaxAccountEmailBytes - 11, 'a') + "@example.org"}},
         true,
         false,
         true,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The row before may have changed both settings, so they are written again, and a new link
        // is made that starts from them.
        defaults.setBool(PlayerLink::kSignedInKey, true);
        defaults.setString(PlayerLink::kAccountEmailKey, "old@example.org");
        PlayerLink& l = makeLink();
        // Called directly, without start() or the bus, so the check of the sender plays no part in
        // these rules.
        l.handlePlayerState(c.state);
        EXPECT_EQ(l.isRunning(), c.running);
        EXPECT_EQ(l.hostsMenu(), c.hostsMenu);
        EXPECT_EQ(l.isSignedIn(), c.signedIn);
        EXPECT_EQ(l.accountEmail(), c.email);
        // The settings must agree with the accessors, because the next start reads the account
        // from there.
        EXPECT_EQ(defaults.boolValue(PlayerLink::kSignedInKey), c.signedIn);
        EXPECT_EQ(defaults.stringValue(PlayerLink::kAccountEmailKey), c.email);
    }
}

// A state with a 17 MiB e-mail (from whoever owns the companion's name) must
// not make the settings file larger than its reader accepts: the next start
// would set it aside and lose every setting.
TEST_F(PlayerLinkTest, AHugeEmailIsRefusedAndTheNextStartKeepsTheSettings) {
    const auto file = home.root() / "config" / "settings.json";
    std::filesystem::create_directories(file.parent_path());
    {
        // The inner block destroys the link and then its settings before the file is examined, as
        // the end of a run would.
        JsonFileUserDefaults settings(file, log);
        settings.setBool("hasCompletedOnboarding", true);
        PlayerLink huge({bus, busNames, notifications, settings, *vocabulary, speech, processes, urls, queue, log,
                         [] { return false; }});
        // 17 × 1,048,576 = 17,825,792 letters plus the 12 bytes of "@example.org" make the
        // 17,825,804 given in the log line below.
        huge.handlePlayerState({{"signedIn", true}, {"email", std::string(17u << 20, 'a') + "@example.org"}});
        // Refusing the address does not refuse the rest of the state: signedIn is still taken and
        // stored.
        EXPECT_TRUE(huge.isSignedIn());
        EXPECT_EQ(huge.accountEmail(), std::nullopt);
    }
    EXPECT_EQ(logLines("adresse e-mail de 17825804 octets refusée (au plus 320)"), 1u);
    EXPECT_LT(std::filesystem::file_size(file), 64u * 1024);

    // A second reader of the same file plays the next start: the unrelated setting and the sign-in
    // survive, and the address is absent.
    JsonFileUserDefaults next(file, log);
    EXPECT_EQ(next.boolValue("hasCompletedOnboarding"), true);
    EXPECT_EQ(next.boolValue(PlayerLink::kSignedInKey), true);
    EXPECT_EQ(next.stringValue(PlayerLink::kAccountEmailKey), std::nullopt);
}

TEST_F(PlayerLinkTest, ReportedLanguageIsAdoptedWithoutBeingPostedBack) {
    companionRuns();
    PlayerLink& l = makeLink();
    l.start();
    // The cases below depend on English being the current language: it is what makes "en" a state
    // without news.
    ASSERT_EQ(vocabulary->userProfile().targetLanguage, Language::english);
    const std::size_t states = posts(PlayerLink::kAIState);

    // Unknown or current language: nothing at all.
    bus.deliver(PlayerLink::kPlayerState, {{"language", "xx"}}, PlayerLinkFixture::kCompanion);
    bus.deliver(PlayerLink::kPlayerState, {{"language", "en"}}, PlayerLinkFixture::kCompanion);
    EXPECT_EQ(vocabulary->userProfile().targetLanguage, Language::english);
    EXPECT_EQ(posts(PlayerLink::kAIState), states);

    // Adopting the language posts a new AI state but no language selection, which would send the
    // companion its own choice back.
    bus.deliver(PlayerLink::kPlayerState, {{"language", "fr"}}, PlayerLinkFixture::kCompanion);
    EXPECT_EQ(vocabulary->userProfile().targetLanguage, Language::french);
    EXPECT_EQ(posts(PlayerLink::kLanguageSelected), 0u);
    EXPECT_EQ(lastState()["language"], "fr");

    // A change made here is announced.
    vocabulary->switchTargetLanguage(Language::german);
    ASSERT_EQ(posts(PlayerLink::kLanguageSelected), 1u);
    // Searched by name, since other messages surround the selection and its position among them is
    // not part of the rule.
    const auto it = std::find_if(bus.posted().begin(), bus.posted().end(),
                                 [](const auto& p) { return p.name == PlayerLink::kLanguageSelected; });
    EXPECT_EQ(json::parse(it->userInfo), (json{{"language", "de"}}));
}

TEST_F(PlayerLinkTest, StatesFromAnotherSenderThanTheCompanionAreDropped) {
    companionRuns();
    defaults.setBool(PlayerLink::kSignedInKey, false);
    PlayerLink& l = makeLink();
    l.start();
    const std::size_t states = posts(PlayerLink::kAIState);

    // The sender is not the owner of the companion's name, so the whole state is dropped,
    // including a sign-in and a language that would be valid from the owner.
    bus.deliver(PlayerLink::kPlayerState,
                {{"hostsMenu", true}, {"signedIn", true}, {"email", "x@evil.example"}, {"language", "fr"}}, ":1.66");
    // Even a plain request for the state goes unanswered when it comes from a stranger.
    bus.deliver(PlayerLink::kAIRequestState, json::object(), ":1.66");
    EXPECT_FALSE(l.hostsMenu());
    EXPECT_FALSE(l.isSignedIn());
    EXPECT_EQ(vocabulary->userProfile().targetLanguage, Language::english);
    EXPECT_EQ(posts(PlayerLink::kAIState), states);
    EXPECT_EQ(logLines("qui n'est pas Tessarine Player"), 2u);

    // The same request from the owner is answered with exactly one state, so it was the sender
    // that made the difference.
    bus.deliver(PlayerLink::kAIRequestState, json::object(), PlayerLinkFixture::kCompanion);
    EXPECT_EQ(posts(PlayerLink::kAIState), states + 1);
    EXPECT_EQ(lastState()["running"], true);
}

TEST_F(PlayerLinkTest, ACompanionWhoseOwnerChangeHasNotArrivedIsStillRecognised) {
    PlayerLink& l = makeLink();
    l.start();
    // The owner changes without a notification, as when a message overtakes the news of its
    // sender's name. The link knew no owner at start(), so it has to look up the current one when
    // the message arrives.
    busNames.setOwnerSilently(PlayerLink::kCompanionIdentifier, std::string(":1.8"));
    bus.deliver(PlayerLink::kPlayerState, {{"hostsMenu", true}}, ":1.8");
    EXPECT_TRUE(l.hostsMenu());
}

TEST_F(PlayerLinkTest, CompanionNameOwnerDrivesRunningAndHostsMenu) {
    PlayerLink& l = makeLink();
    l.start();
    EXPECT_FALSE(l.isRunning());
    // Neither a desktop entry nor an owner exists yet. Once the name is owned, both answers turn
    // true although there is still no entry.
    EXPECT_FALSE(l.isInstalled());
    companionRuns();
    EXPECT_TRUE(l.isRunning());
    EXPECT_TRUE(l.isInstalled());
    bus.deliver(PlayerLink::kPlayerState, {{"hostsMenu", true}}, PlayerLinkFixture::kCompanion);
    EXPECT_TRUE(l.hostsMenu());
    // Losing the owner clears hostsMenu as well as isRunning; otherwise the menu would still count
    // as hosted by a program that has gone.
    busNames.setOwner(PlayerLink::kCompanionIdentifier, std::nullopt);
    EXPECT_FALSE(l.isRunning());
    EXPECT_FALSE(l.hostsMenu());
    // A state from its old name is a stranger's now.
    bus.deliver(PlayerLink::kPlayerState, {{"hostsMenu", true}}, PlayerLinkFixture::kCompanion);
    EXPECT_FALSE(l.hostsMenu());
}

TEST_F(PlayerLinkTest, AIStateCarriesEveryKeyAndTerminationIsFlushed) {
    // Set before start() so that the first state already carries it; the link reads it through a
    // callback.
    subtitlesVisible = true;
    PlayerLink& l = makeLink();
    l.start();
    notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(true));
    // A copy, so it keeps its values while later posts are added to the bus.
    json state = lastState();
    EXPECT_EQ(state["running"], true);
    EXPECT_EQ(state["capturing"], true);
    EXPECT_EQ(state["subtitlesVisible"], true);
    EXPECT_EQ(state["language"], "en");
    EXPECT_EQ(state["languageName"], displayName(Language::english));
    EXPECT_EQ(state["flag"], std::string(flag(Language::english)));
    EXPECT_EQ(state["model"], "parakeet-v3");
    EXPECT_EQ(state["modelName"], "Parakeet");
    EXPECT_EQ(state["models"], (json::array({{{"id", "parakeet-v3"}, {"name", "Parakeet"}, {"active", true}}})));
    EXPECT_FALSE(state.contains("suggestion"));

    // The same capture state again is no news.
    const std::size_t states = posts(PlayerLink::kAIState);
    notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(true));
    // A status of another type is ignored and not read as false, which would have posted a change
    // from true.
    notifications.post(capture_notifications::kCaptureStatusChanged, {}, json{{"isCapturing", "yes"}});
    EXPECT_EQ(posts(PlayerLink::kAIState), states);

    // Ordinary states are not flushed. The termination state is: flushedAfter holds the number of
    // posts made before each flush, so the single entry below says there was one flush, after the
    // last post.
    EXPECT_TRUE(bus.flushedAfter().empty());
    l.publishState(false);
    state = lastState();
    EXPECT_EQ(state["running"], false);
    EXPECT_EQ(state["capturing"], false);
    EXPECT_EQ(bus.flushedAfter(), std::vector<std::size_t>{bus.posted().size()});

    // "running" false stays the last word: a capture that stops late, a
    // request of the companion, a model loaded since are not announced.
    companionRuns();
    const std::size_t stopped = posts(PlayerLink::kAIState);
    notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(false));
    bus.deliver(PlayerLink::kAIRequestState, json::object(), PlayerLinkFixture::kCompanion);
    // Asking explicitly for a running state is refused too: nothing may follow the final one, or
    // the companion would believe this program is still there.
    l.publishState(true);
    EXPECT_EQ(posts(PlayerLink::kAIState), stopped);
    EXPECT_EQ(lastState()["running"], false);
}

TEST_F(PlayerLinkTest, ModelsAreEmptyWhenNoModelIsUsable) {
    // Every model unsupported or unavailable: find a language Parakeet does
    // not handle.
    std::optional<Language> language;
    // Without a break, the last unsupported language found is the one used; any of them would
    // serve.
    for (const Language candidate : EnumTraits<Language>::cases) {
        const auto info = ASRLanguageInfo::make(candidate, ASRModel::parakeetV3);
        if (info && info->tier == ASRLanguageTier::unsupported) language = candidate;
    }
    if (!language) GTEST_SKIP() << "Parakeet handles every language of the catalog";
    PlayerLink& l = makeLink();
    l.start();
    vocabulary->switchTargetLanguage(*language);
    EXPECT_TRUE(l.noModelUnderstandsLanguage());
    // The key stays present with an empty array, so the companion can tell "no usable model" from
    // a state that says nothing about models.
    EXPECT_EQ(lastState()["models"], json::array());
    EXPECT_TRUE(speech.selections.empty());
}

TEST_F(PlayerLinkTest, AvailableModelsFollowTierDownloadAndKey) {
    const auto [language, gpuBest] = languageWithGPUBest();
    PlayerLink& l = makeLink();
    // Asks the link again at each call, so that changes to the scripted downloads and key show at
    // once.
    auto has = [&](ASRModel m) {
        const auto models = l.availableModels(language);
        return std::find(models.begin(), models.end(), m) != models.end();
    };
    // Both start out unavailable: the GPU model for want of a download, the remote one for want of
    // a key. The two lines after these checks supply one condition each.
    EXPECT_FALSE(has(gpuBest));
    EXPECT_FALSE(has(ASRModel::openAILiveTranscribe));
    speech.downloaded.insert(gpuBest);
    speech.remoteKey = true;
    EXPECT_TRUE(has(gpuBest));
    EXPECT_TRUE(has(ASRModel::openAILiveTranscribe));  // no catalog entry: passes the tier test

    // A downloaded model the catalog rates unsupported stays out.
    for (const ASRModel model : EnumTraits<ASRModel>::cases) {
        const auto info = ASRLanguageInfo::make(language, model);
        if (info && info->tier == ASRLanguageTier::unsupported) {
            // Adding the download removes the other reason for leaving the model out, so the check
            // below rests on the tier alone.
            speech.downloaded.insert(model);
            EXPECT_FALSE(has(model)) << rawValue(model);
        }
    }
    // The models' order is kept.
    const auto models = l.availableModels(language);
    // Sorted by enumeration value, the order in which the cases are declared.
    EXPECT_TRUE(std::is_sorted(models.begin(), models.end()));
}

TEST_F(PlayerLinkTest, LanguageChangeMovesToTheUsableBestEngineOrSuggestsIt) {
    const auto [language, gpuBest] = languageWithGPUBest();
    PlayerLink& l = makeLink();
    l.start();

    // Not downloaded: suggested, not selected.
    vocabulary->switchTargetLanguage(language);
    queue.runPending();
    // Some other model may have been selected for this language; the rule is just that it is not
    // the one missing from the disk.
    EXPECT_TRUE(speech.selections.empty() || speech.selections.back().model != gpuBest);
    EXPECT_EQ(l.modelSuggestion(), gpuBest);
    json suggestion = lastState()["suggestion"];
    EXPECT_EQ(suggestion["id"], std::string(rawValue(gpuBest)));
    EXPECT_EQ(suggestion["name"], std::string(compactName(gpuBest)));
    EXPECT_EQ(suggestion["size"], PlayerLink::suggestionSize(gpuBest));
    EXPECT_FALSE(suggestion["size"].get<std::string>().empty());

    // Downloaded: the selection moves to it, though Parakeet may handle the language.
    vocabulary->switchTargetLanguage(Language::english);
    queue.runPending();
    // Back to Parakeet with an empty record, so the selections counted below belong to the second
    // change of language alone.
    speech.selected = ASRModel::parakeetV3;
    speech.selections.clear();
    speech.downloaded.insert(gpuBest);
    vocabulary->switchTargetLanguage(language);
    EXPECT_TRUE(speech.selections.empty());  // a task, not at once
    queue.runPending();
    ASSERT_EQ(speech.selections.size(), 1u);
    EXPECT_EQ(speech.selections[0].model, gpuBest);
    // With the model on the disk there is nothing left to suggest, even before the selection
    // completes.
    EXPECT_EQ(l.modelSuggestion(), std::nullopt);
    // The preference is stored and the state posted when the manager reports back, not when the
    // selection is requested.
    speech.completeSelection(0);
    EXPECT_EQ(vocabulary->userProfile().enginePreferences.asrModel, gpuBest);
    EXPECT_EQ(lastState()["model"], std::string(rawValue(gpuBest)));

    // English's best engine is Parakeet: never a suggestion.
    vocabulary->switchTargetLanguage(Language::english);
    EXPECT_EQ(l.modelSuggestion(), std::nullopt);
}

TEST_F(PlayerLinkTest, EnginesThatCannotRunHereAreNeverSuggestedSelectedOrInstalled) {
    // As on a system without a text generator: the GPU models are on the
    // disk, yet none of them can transcribe.
    for (const ASRModel model : EnumTraits<ASRModel>::cases) {
        if (!ASREngineManager::isGPUModel(model)) continue;
        // Each GPU model is marked both downloaded and unable to run, so that whatever is refused
        // below is refused for the second reason and not for a missing file.
        speech.unrunnable.insert(model);
        speech.downloaded.insert(model);
    }
    PlayerLink& l = makeLink();
    l.start();
    // Availability asks whether an engine can run, not whether it is ready: the remote model is
    // listed although no key is set.
    EXPECT_EQ(l.engineAvailability(),
              ASREngineAvailability::only({ASRModel::parakeetV3, ASRModel::openAILiveTranscribe}));
    // One link goes through all the languages and the recorded selections add up, so every pass
    // checks those of the earlier passes again.
    for (const Language language : EnumTraits<Language>::cases) {
        SCOPED_TRACE(rawValue(language));
        vocabulary->switchTargetLanguage(language);
        queue.runPending();
        EXPECT_EQ(l.modelSuggestion(), std::nullopt);
        EXPECT_FALSE(lastState().contains("suggestion"));
        for (const auto& model : lastState()["models"]) EXPECT_EQ(model["id"], "parakeet-v3");
        for (const auto& selection : speech.selections) EXPECT_FALSE(ASREngineManager::isGPUModel(selection.model));
        // Given this availability, the catalog itself must fall back to Parakeet or to no engine.
        const auto best = ASRLanguageInfo::bestEngine(language, l.engineAvailability());
        EXPECT_TRUE(!best || *best == ASRModel::parakeetV3);
    }
    l.installModel(ASRModel::kotobaWhisper);
    queue.runPending();
    EXPECT_TRUE(speech.downloads.empty());
}

TEST_F(PlayerLinkTest, DismissalIsKeptOnceForThatLanguageAndModel) {
    const auto [language, gpuBest] = languageWithGPUBest();
    // The key joins language and model, so a dismissal for one language does not silence the same
    // model for another.
    EXPECT_EQ(PlayerLink::dismissalKey(ASRModel::kotobaWhisper, Language::japanese), "ja:kotoba-whisper-v2.2");
    PlayerLink& l = makeLink();
    l.start();
    l.dismissModelSuggestion();  // none: nothing
    // With no suggestion to dismiss, not even an empty list is written.
    EXPECT_FALSE(defaults.contains(PlayerLink::kDismissedSuggestionsKey));

    vocabulary->switchTargetLanguage(language);
    ASSERT_EQ(l.modelSuggestion(), gpuBest);
    l.dismissModelSuggestion();
    EXPECT_EQ(l.modelSuggestion(), std::nullopt);
    EXPECT_FALSE(lastState().contains("suggestion"));
    // Computing the suggestion again must respect the stored dismissal.
    l.updateModelSuggestion(language, false);
    EXPECT_EQ(l.modelSuggestion(), std::nullopt);
    l.dismissModelSuggestion();
    // A list that holds the same entry twice must still be recognised as a dismissal.
    defaults.setStringArray(PlayerLink::kDismissedSuggestionsKey,
                            {PlayerLink::dismissalKey(gpuBest, language), PlayerLink::dismissalKey(gpuBest, language)});
    l.updateModelSuggestion(language, false);
    EXPECT_EQ(l.modelSuggestion(), std::nullopt);
    // A forced suggestion dismissed again leaves one entry.
    defaults.setStringArray(PlayerLink::kDismissedSuggestionsKey, {});
    // With the list empty the model is suggested again, which is what gives the next dismissal
    // something to store. The last computation finds that entry and stays silent, leaving exactly
    // one in the settings.
    l.updateModelSuggestion(language, false);
    l.dismissModelSuggestion();
    l.updateModelSuggestion(language, false);
    EXPECT_EQ(l.modelSuggestion(), std::nullopt);
    EXPECT_EQ(defaults.stringArrayValue(PlayerLink::kDismissedSuggestionsKey),
              std::vector<std::string>{PlayerLink::dismissalKey(gpuBest, language)});
}

TEST_F(PlayerLinkTest, InstallationDownloadsThenSelectsAndClearsTheSuggestion) {
    const auto [language, gpuBest] = languageWithGPUBest();
    PlayerLink& l = makeLink();
    l.start();
    vocabulary->switchTargetLanguage(language);
    queue.runPending();
    // Selections caused by the change of language are forgotten, so those counted later come from
    // the installation.
    speech.selections.clear();

    // Nothing for the models without a download, nor while one runs.
    l.installModel(ASRModel::parakeetV3);
    l.installModel(ASRModel::openAILiveTranscribe);
    // The model is marked as downloading, so asking again must not start a second download beside
    // the first.
    speech.downloading.insert(gpuBest);
    l.installModel(gpuBest);
    queue.runPending();
    EXPECT_TRUE(speech.downloads.empty());

    speech.downloading.clear();
    l.installModel(gpuBest);
    queue.runPending();
    ASSERT_EQ(speech.downloads.size(), 1u);
    // Text passed to the completion is the reason of a failure; an empty value means success.
    speech.downloads[0].completion(std::string("disque plein"));
    EXPECT_EQ(logLines("⚠️ PlayerLink: installation de " + std::string(shortName(gpuBest)) +
                       " impossible : disque plein"),
              1u);
    // After a failure the suggestion stays, so the installation can be tried again, and no
    // selection follows even once the queue has run.
    EXPECT_EQ(l.modelSuggestion(), gpuBest);
    queue.runPending();
    EXPECT_TRUE(speech.selections.empty());

    l.installModel(gpuBest);
    queue.runPending();
    ASSERT_EQ(speech.downloads.size(), 2u);
    // The scripted engine does not record a finished download, so the test does so before
    // reporting success.
    speech.downloaded.insert(gpuBest);
    speech.downloads[1].completion(std::nullopt);
    // The suggestion goes as soon as the download completes, while the selection waits for the
    // queue to run.
    EXPECT_EQ(l.modelSuggestion(), std::nullopt);
    queue.runPending();
    ASSERT_EQ(speech.selections.size(), 1u);
    EXPECT_EQ(speech.selections[0].model, gpuBest);
}

TEST_F(PlayerLinkTest, AnOvertakenSelectionFinishingLastStoresNothing) {
    PlayerLink& l = makeLink();
    l.start();
    // selectModel reaches the manager at once, without the queue, so these two calls become
    // selections 0 and 1.
    l.selectModel(ASRModel::qwen3ASR);
    l.selectModel(ASRModel::kotobaWhisper);
    const std::size_t states = posts(PlayerLink::kAIState);
    // The later selection finishes first: it stores its model and posts one state.
    speech.completeSelection(1);
    EXPECT_EQ(vocabulary->userProfile().enginePreferences.asrModel, ASRModel::kotobaWhisper);
    EXPECT_EQ(posts(PlayerLink::kAIState), states + 1);
    // The manager ended elsewhere than asked: what it has is stored.
    speech.selected = ASRModel::kotobaWhisper;
    // The overtaken selection reports last. It must post nothing, so the count stays at states +
    // 1, and the preference keeps the later choice.
    speech.completeSelection(0);
    EXPECT_EQ(vocabulary->userProfile().enginePreferences.asrModel, ASRModel::kotobaWhisper);
    EXPECT_EQ(lastState()["model"], "kotoba-whisper-v2.2");
    EXPECT_EQ(posts(PlayerLink::kAIState), states + 1);
}

TEST_F(PlayerLinkTest, SelectionStoresWhatTheManagerEndedWith) {
    PlayerLink& l = makeLink();
    l.start();
    bool finished = false;
    l.selectModel(ASRModel::qwen3ASR, [&] { finished = true; });
    speech.selected = ASRModel::parakeetV3;  // a later selection elsewhere won
    // The completion stores the manager's current model and not the one asked for: qwen3ASR was
    // requested, parakeetV3 is what ends up in the preferences. The caller's callback still runs.
    speech.completeSelection(0);
    EXPECT_TRUE(finished);
    EXPECT_EQ(vocabulary->userProfile().enginePreferences.asrModel, ASRModel::parakeetV3);
}

TEST_F(PlayerLinkTest, PresenceFollowsTheDesktopEntry) {
    PlayerLink& l = makeLink();
    // Looks at the folders without start(); each later change to the files is noticed after
    // another call.
    l.refreshPresence();
    EXPECT_FALSE(l.isInstalled());

    // In a system folder of XDG_DATA_DIRS.
    const auto system = home.root() / "system" / "applications";
    std::filesystem::create_directories(system);
    std::ofstream(system / PlayerLink::kCompanionDesktopEntry) << "[Desktop Entry]\nType=Application\nExec=true\n";
    l.refreshPresence();
    EXPECT_TRUE(l.isInstalled());

    // The user's entry marked hidden deletes it.
    installCompanion("Hidden=true\n");
    // The system's entry is still on the disk, but the user's entry of the same name takes
    // precedence, so the companion counts as not installed.
    l.refreshPresence();
    EXPECT_FALSE(l.isInstalled());
    installCompanion("Hidden=false\n");
    l.refreshPresence();
    EXPECT_TRUE(l.isInstalled());
}

TEST_F(PlayerLinkTest, OpenPlayerLaunchesTheEntryOrOpensTheDownloadPage) {
    PlayerLink& l = makeLink();
    l.openPlayer();
    EXPECT_TRUE(processes.launches().empty());
    // Without an entry there is nothing to launch, so the default page is opened instead.
    EXPECT_EQ(urls.opened, std::vector<std::string>{PlayerLink::kDefaultDownloadPageURL});

    // Set after the link was made and still honoured, so the address is read at each opening.
    defaults.setString(PlayerLink::kDownloadPageKey, "https://example.org/player");
    l.openPlayer();
    EXPECT_EQ(urls.opened.back(), "https://example.org/player");

    const auto entry = installCompanion();
    l.openPlayer();
    ASSERT_EQ(processes.launches().size(), 1u);
    // The entry is passed to gio by its full path, as separate arguments. The count of opened
    // pages below stays at 2, since launching replaces the page.
    EXPECT_EQ(processes.launches()[0], (std::vector<std::string>{"gio", "launch", entry.string()}));
    EXPECT_EQ(urls.opened.size(), 2u);
}

TEST_F(PlayerLinkTest, GateWaitsForTheDesktopEntryNotForTheCompanionToRun) {
    PlayerLink& l = makeLink();
    int ready = 0;
    // The gate receives its checks from the link, together with a callback that counts how often
    // it lets the learner through.
    PlayerRequiredViewModel gate(l.gateDependencies([&] { ++ready; }));
    gate.appear();
    companionRuns();  // running without an entry: the check still says not installed
    // The clock is manual: moving it two seconds gives the gate's repeated check a chance to run.
    queue.advance(std::chrono::seconds(2));
    // isInstalled() would be true for a running companion; the gate looks for the desktop entry
    // itself.
    EXPECT_EQ(ready, 0);
    gate.openDownload();
    EXPECT_EQ(urls.opened, std::vector<std::string>{PlayerLink::kDefaultDownloadPageURL});
    installCompanion();
    queue.advance(std::chrono::seconds(2));
    // Passing the gate reports once and does not launch the companion, as the empty list of
    // launches below shows.
    EXPECT_EQ(ready, 1);
    EXPECT_TRUE(processes.launches().empty());
}

// No browser: the desktop's reason used to go to the console only.
TEST_F(PlayerLinkTest, TheGateTellsADownloadPageTheDesktopCouldNotOpenAndLogsWhy) {
    PlayerLink& l = makeLink();
    PlayerRequiredViewModel gate(l.gateDependencies([] {}));
    // The opener now reports failure along with a reason. The gate shows a status and keeps the
    // address in its state, while the reason itself goes to the log.
    urls.succeeds = false;
    urls.failureReason = "xdg-open: no method available for opening 'https://tessarine.app/player'";
    gate.openDownload();
    EXPECT_EQ(gate.state().statusText, PlayerRequiredViewModel::kPageNotOpenedStatus);
    EXPECT_EQ(gate.state().unopenedPageAddress, PlayerLink::kDefaultDownloadPageURL);
    EXPECT_TRUE(log.contains(std::string("⚠️ PlayerLink: impossible d'ouvrir ") +
                             PlayerLink::kDefaultDownloadPageURL + " (" + urls.failureReason + ")"));
}

}  // namespace
}  // namespace tessarine

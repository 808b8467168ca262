/*
 * Exercises the menu bar item in two layers: the menu built from a plain state value, and the
 * controller that keeps a presenter in step with capture, model, language and companion changes.
 * Most controller tests use a presenter that only records calls, with the window, the model and
 * the app's own actions replaced by lambdas over fixture fields; the last test drives the Qt tray.
 * Posted notifications act during the post itself, while hostsMenu and model changes wait for the
 * next turn, so those tests drain the queue before checking. A controller has to be installed
 * first, and then a first drain brings the item up.
 */
#include "app/MenuBarController.h"

#include "app/MenuBarMenuModel.h"
#include "model/CaptureNotifications.h"
#include "ui/QtTestApplication.h"
#include "ui/shell/MenuBarHeaderView.h"
#include "ui/shell/MenuBarTray.h"
#include "PlayerLinkFixture.h"

#include <nlohmann/json.hpp>

#include <QLabel>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using testing::PlayerLinkFixture;

// The menu's item of an action (the top level before the submenus).
const MenuBarItem& item(const MenuBarMenu& menu, MenuBarAction action) {
    // find() reports a missing action as null, and the throw turns that into a test failure
    // instead of a null dereference. The reference points into the menu passed in, so keep that
    // menu alive and never pass a temporary. openSettings occurs twice, at the top level and in
    // the model submenu; the search order is what makes this return the one with the shortcut.
    const MenuBarItem* found = menu.find(action);
    if (!found) throw std::runtime_error("no such item");
    return *found;
}

// The model item carries no action of its own, so it can't be looked up like the others; its
// non-empty submenu identifies it. The first match wins, so a second submenu placed above it would
// be returned instead.
const MenuBarItem& modelItem(const MenuBarMenu& menu) {
    for (const MenuBarItem& i : menu.items) {
        if (!i.submenu.empty()) return i;
    }
    throw std::runtime_error("no model item");
}

// Writes each separator as a dash, so that one vector comparison checks wording, order and the
// places of the separators together.
std::vector<std::string> titles(const std::vector<MenuBarItem>& items) {
    std::vector<std::string> out;
    for (const MenuBarItem& i : items) out.push_back(i.isSeparator() ? "—" : i.title);
    return out;
}

TEST(MenuBarMenuModel, ItemsInOrderWithTheirSymbolsAndKeys) {
    // Only the available models are set; the rest of the expected titles come from the default
    // state: Parakeet selected, not capturing, and no player installed.
    MenuBarState state;
    state.availableModels = {ASRModel::parakeetV3};
    const MenuBarMenu menu = MenuBarMenuModel::menu(state);
    EXPECT_EQ(titles(menu.items),
              (std::vector<std::string>{"—", "Démarrer les sous-titres", "Afficher les sous-titres", "—",
                                        "IA : Parakeet", "—", "Mon vocabulaire", "Réglages…",
                                        "Télécharger Tessarine Player", "—", "Quitter Tessarine AI"}));
    // An empty keys text stands for an item without a shortcut.
    struct Row {
        MenuBarAction action;
        std::string symbol;
        std::string keys;
    };
    for (const Row& row : std::vector<Row>{{MenuBarAction::toggleCapture, "play.fill", "Ctrl+A"},
                                           {MenuBarAction::toggleSubtitles, "eye", "Ctrl+H"},
                                           {MenuBarAction::openVocabulary, "book", ""},
                                           {MenuBarAction::openSettings, "gearshape", "Ctrl+,"},
                                           {MenuBarAction::openPlayer, "play.rectangle", ""},
                                           {MenuBarAction::quit, "power", "Ctrl+Q"}}) {
        const MenuBarItem& i = item(menu, row.action);
        // Names the item in a failure message, since all rows share the same expectation lines.
        SCOPED_TRACE(i.title);
        EXPECT_EQ(i.symbol, row.symbol);
        EXPECT_EQ(keySequenceText(i.key), row.keys);
        EXPECT_TRUE(i.enabled);
        EXPECT_FALSE(i.checkable);
    }
    // Choosing this item only opens its submenu, hence neither an action nor a shortcut.
    const MenuBarItem& model = modelItem(menu);
    EXPECT_EQ(model.symbol, "waveform");
    EXPECT_EQ(model.action, MenuBarAction::none);
    EXPECT_EQ(model.key, 0);
}

TEST(MenuBarMenuModel, StateDependentTitlesSymbolsAndHeader) {
    struct Case {
        const char* name;
        bool capturing;
        // Three values matter: empty means there is no subtitles window, false a hidden one, true
        // a visible one. Empty and false both offer to show the subtitles; only true offers to
        // hide them.
        std::optional<bool> subtitles;
        bool installed;
        const char* capture;
        const char* captureSymbol;
        const char* subtitlesTitle;
        const char* subtitlesSymbol;
        const char* player;
        const char* headerTitle;
        const char* mascot;
    };
    // The last two rows differ only in the window's visibility, so they also show that the header
    // and the capture item don't depend on it.
    const Case cases[] = {
        {"idle, no window", false, std::nullopt, false, "Démarrer les sous-titres", "play.fill",
         "Afficher les sous-titres", "eye", "Télécharger Tessarine Player", "Tessarine AI", "ZeridOredev"},
        {"listening, window shown", true, true, true, "Mettre en pause les sous-titres", "pause.fill",
         "Masquer les sous-titres", "eye.slash", "Ouvrir Tessarine Player", "En écoute", "VovirIradar"},
        {"listening, window hidden", true, false, true, "Mettre en pause les sous-titres", "pause.fill",
         "Afficher les sous-titres", "eye", "Ouvrir Tessarine Player", "En écoute", "VovirIradar"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MenuBarState state;
        state.isCapturing = c.capturing;
        state.subtitlesVisible = c.subtitles;
        state.isPlayerInstalled = c.installed;
        // Language and model stay the same in every row, so the header detail and the model title
        // must come out identical whether or not capture runs.
        state.targetLanguage = Language::french;
        state.selectedModel = ASRModel::qwen3ASR;
        const MenuBarMenu menu = MenuBarMenuModel::menu(state);
        EXPECT_EQ(item(menu, MenuBarAction::toggleCapture).title, c.capture);
        EXPECT_EQ(item(menu, MenuBarAction::toggleCapture).symbol, c.captureSymbol);
        EXPECT_EQ(item(menu, MenuBarAction::toggleSubtitles).title, c.subtitlesTitle);
        EXPECT_EQ(item(menu, MenuBarAction::toggleSubtitles).symbol, c.subtitlesSymbol);
        EXPECT_EQ(item(menu, MenuBarAction::openPlayer).title, c.player);
        EXPECT_EQ(menu.header.title, c.headerTitle);
        EXPECT_EQ(menu.header.mascot, c.mascot);
        EXPECT_EQ(menu.header.detail,
                  std::string(flag(Language::french)) + " " + displayName(Language::french) + " · Qwen3");
        EXPECT_EQ(modelItem(menu).title, "IA : Qwen3");
    }
}

TEST(MenuBarMenuModel, ModelSubmenuChecksTheSelectedModel) {
    MenuBarState state;
    state.availableModels = {ASRModel::parakeetV3};
    auto submenu = MenuBarMenuModel::modelSubmenu(state);
    // With one model the layout is model at 0, separator at 1, management entry at 2; the index
    // checks below rest on this, which is why the list is asserted first.
    ASSERT_EQ(titles(submenu), (std::vector<std::string>{"Parakeet", "—", "Gérer les modèles…"}));
    EXPECT_TRUE(submenu[0].checkable);
    EXPECT_TRUE(submenu[0].checked);
    EXPECT_EQ(submenu[0].action, MenuBarAction::selectModel);
    // This text is what comes back through the triggered handler to tell the controller which
    // model was chosen, so it has to be an identifier and not the displayed title.
    EXPECT_EQ(submenu[0].argument, "parakeet-v3");
    EXPECT_EQ(submenu[2].action, MenuBarAction::openSettings);
    // It shares its action with the top-level settings item, which already holds Ctrl+,. Qt treats
    // a shortcut held by two active actions as ambiguous, so only one of them may carry it.
    EXPECT_EQ(submenu[2].key, 0);

    // The selection now sits in the middle, so the check mark has to follow the selected model and
    // not simply the first entry.
    state.availableModels = {ASRModel::parakeetV3, ASRModel::nbWhisperMedium, ASRModel::openAILiveTranscribe};
    state.selectedModel = ASRModel::nbWhisperMedium;
    submenu = MenuBarMenuModel::modelSubmenu(state);
    EXPECT_EQ(titles(submenu), (std::vector<std::string>{"Parakeet", "NB-Whisper (norvégien)", "OpenAI (en ligne)", "—",
                                                         "Gérer les modèles…"}));
    EXPECT_FALSE(submenu[0].checked);
    EXPECT_TRUE(submenu[1].checked);
    EXPECT_FALSE(submenu[2].checked);
}

TEST(MenuBarMenuModel, ToolTip) {
    // Expected texts are built with displayName, so only the fixed parts and the separators are
    // pinned here.
    EXPECT_EQ(MenuBarMenuModel::toolTip(Language::german, false), "Tessarine AI · " + displayName(Language::german));
    EXPECT_EQ(MenuBarMenuModel::toolTip(Language::german, true),
              "Tessarine AI · " + displayName(Language::german) + " · en écoute");
}

// Draws nothing; remembers what it was told.
class RecordingPresenter final : public MenuBarPresenter {
public:
    // Tests call these directly in place of a user's click or of the menu opening.
    Handlers handlers;
    bool shown = false;
    // These count calls, not changes of visibility, so a needless second show is noticed even
    // though shown would stay true.
    int shows = 0;
    int removals = 0;
    // Holds only the latest text; a test can clear it to find out whether it is sent again.
    std::string toolTip;
    // Keeps every menu pushed, so an unchanged size proves that an event sent nothing.
    std::vector<MenuBarMenu> menus;

    void setHandlers(Handlers h) override { handlers = std::move(h); }
    void show() override {
        shown = true;
        ++shows;
    }
    void remove() override {
        shown = false;
        ++removals;
    }
    bool isShown() const override { return shown; }
    void setToolTip(const std::string& tip) override { toolTip = tip; }
    void setMenu(const MenuBarMenu& menu) override { menus.push_back(menu); }
    // Calling back() on an empty vector is undefined, so use this only after install() and a queue
    // run have delivered the first menu.
    const MenuBarMenu& menu() const { return menus.back(); }
};

class MenuBarControllerTest : public ::testing::Test, protected PlayerLinkFixture {
protected:
    RecordingPresenter presenter;
    Observable<ASRModel> selected{ASRModel::parakeetV3};
    // Serves as the whole floating window: empty while there is none, otherwise its visibility.
    // Tests write it directly to imitate a window that changes without the controller asking.
    std::optional<bool> windowVisible;
    // Filled only by the setter given to the controller, so it lists what the controller asked for
    // and not what a test assigned.
    std::vector<bool> windowRequests;
    int settingsOpened = 0;
    int vocabularyOpened = 0;
    int terminations = 0;
    // Declared last so that it is destroyed first: its lambdas use the fields above, and its
    // presenter must outlive it.
    std::unique_ptr<MenuBarController> controller;

    MenuBarController& make() {
        // The link has to exist before the dependencies are put together, because *link is
        // dereferenced there.
        makeLink();
        controller = std::make_unique<MenuBarController>(MenuBarController::Dependencies{
            *link,
            *vocabulary,
            notifications,
            queue,
            presenter,
            {[this] { return selected.get(); },
             [this](std::function<void(ASRModel)> h) {
                 // Adapts the observable's const reference callback to the by-value handler the
                 // controller supplies, and passes the subscription result back to it.
                 return selected.subscribe([h = std::move(h)](const ASRModel& m) { h(m); });
             }},
            {[this] { return windowVisible; },
             [this](bool visible) {
                 // Stores the new visibility as well as the request, so that when the controller
                 // next reads the window it sees the effect of its own call, as with a real one.
                 windowRequests.push_back(visible);
                 windowVisible = visible;
             }},
            [this] { ++settingsOpened; },
            [this] { ++vocabularyOpened; },
            [this] { ++terminations; }});
        return *controller;
    }
    // English is the target language of the fixture's profile until a test changes it.
    std::string englishTip(const char* tail = "") { return "Tessarine AI · " + displayName(Language::english) + tail; }
    void setTargetLanguage(Language language) {
        // Reads the whole profile, changes one field and writes it back, leaving the others as
        // they were. The write happens even for an equal language, which lets a test check that
        // such a write announces nothing.
        UserProfile profile = vocabulary->userProfile();
        profile.targetLanguage = language;
        vocabulary->setUserProfile(profile);
    }
};

TEST_F(MenuBarControllerTest, ItemAppearsOnTheNextTurnWithItsTooltipAndMenu) {
    auto& c = make();
    c.install();
    EXPECT_FALSE(presenter.shown) << "the current hostsMenu arrives on the next turn";
    queue.runPending();
    EXPECT_TRUE(presenter.shown);
    EXPECT_EQ(presenter.toolTip, englishTip());
    ASSERT_FALSE(presenter.menus.empty());
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleCapture).title, "Démarrer les sous-titres");
    // Installing twice must not show the item twice; the call count reveals it where the shown
    // flag could not.
    c.install();
    queue.runPending();
    EXPECT_EQ(presenter.shows, 1);
}

TEST_F(MenuBarControllerTest, CompanionHostingTheMenuRemovesTheItemAndItsEndBringsItBack) {
    installCompanion();
    companionRuns();
    auto& c = make();
    // The companion is installed and running before the link starts, and its later messages are
    // delivered under its own sender name.
    link->start();
    c.install();
    queue.runPending();
    ASSERT_TRUE(presenter.shown);

    // A stranger cannot hide the item.
    bus.deliver(PlayerLink::kPlayerState, {{"hostsMenu", true}}, ":1.66");
    queue.runPending();
    EXPECT_TRUE(presenter.shown);

    bus.deliver(PlayerLink::kPlayerState, {{"hostsMenu", true}}, kCompanion);
    EXPECT_TRUE(presenter.shown) << "removed on the next turn";
    queue.runPending();
    EXPECT_FALSE(presenter.shown);
    EXPECT_EQ(presenter.removals, 1);
    // The same value again changes nothing.
    bus.deliver(PlayerLink::kPlayerState, {{"hostsMenu", true}}, kCompanion);
    queue.runPending();
    EXPECT_EQ(presenter.removals, 1);

    // Cleared so that the last expectation can only pass if the tooltip is sent afresh when the
    // item returns.
    presenter.toolTip.clear();
    bus.deliver(PlayerLink::kPlayerState, {{"hostsMenu", false}}, kCompanion);
    EXPECT_FALSE(presenter.shown);
    queue.runPending();
    EXPECT_TRUE(presenter.shown);
    // One show from the installation and one from the return.
    EXPECT_EQ(presenter.shows, 2);
    EXPECT_EQ(presenter.toolTip, englishTip());
}

TEST_F(MenuBarControllerTest, CaptureStatusChangedOnlyWithABooleanIsCapturing) {
    auto& c = make();
    c.install();
    queue.runPending();
    const std::size_t menusBefore = presenter.menus.size();

    // A missing key, the text "true" and the number 1: none is a JSON boolean, so none may be
    // converted, and no menu may be pushed for them.
    for (const nlohmann::json& info :
         {nlohmann::json::object(), nlohmann::json{{"isCapturing", "true"}}, nlohmann::json{{"isCapturing", 1}}}) {
        notifications.post(capture_notifications::kCaptureStatusChanged, {}, info);
        EXPECT_FALSE(c.isCapturing()) << info.dump();
        EXPECT_EQ(presenter.toolTip, englishTip());
        EXPECT_EQ(presenter.menus.size(), menusBefore);
    }

    // No queue run follows: the state, the tooltip and the menu must all be updated by the time
    // post() returns.
    notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(true));
    EXPECT_TRUE(c.isCapturing());
    EXPECT_EQ(presenter.toolTip, englishTip(" · en écoute"));
    // Pushed at once, for hosts that never ask before opening the menu.
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleCapture).title, "Mettre en pause les sous-titres");
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleCapture).symbol, "pause.fill");
    EXPECT_EQ(presenter.menu().header.title, "En écoute");

    notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(false));
    EXPECT_EQ(presenter.toolTip, englishTip());
    EXPECT_EQ(presenter.menu().header.title, "Tessarine AI");
}

// Paused, the menu says so and its first item resumes (a stop there would
// end the listening the learner meant to take up again); a stop ends the
// pause, and a pause announced while not capturing shows nothing.
TEST_F(MenuBarControllerTest, WhilePausedTheMenuSaysSoAndItsFirstItemResumes) {
    auto& c = make();
    c.install();
    queue.runPending();
    // Both notifications go into one list, so an exact comparison shows which one was sent and
    // also that the other was not.
    std::vector<std::string> requests;
    auto toggle = notifications.addObserver(capture_notifications::kToggleCapture,
                                            [&](const Notification&) { requests.push_back("toggle"); });
    auto resume = notifications.addObserver(capture_notifications::kResumeCapture,
                                            [&](const Notification&) { requests.push_back("resume"); });

    notifications.post(capture_notifications::kCapturePauseChanged, {}, capture_notifications::pauseUserInfo(true));
    EXPECT_EQ(presenter.menu().header.title, "Tessarine AI") << "not capturing";

    notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(true));
    notifications.post(capture_notifications::kCapturePauseChanged, {}, capture_notifications::pauseUserInfo(true));
    EXPECT_EQ(presenter.menu().header.title, "En pause");
    EXPECT_EQ(presenter.toolTip, englishTip(" · en pause"));
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleCapture).title, "Reprendre les sous-titres");
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleCapture).symbol, "play.fill");
    // The item keeps the same action in every state; the controller decides at the click whether
    // it means resume or toggle. Paused it sends "resume", and after the pause ends the same call
    // below sends "toggle".
    presenter.handlers.triggered(MenuBarAction::toggleCapture, "");
    EXPECT_EQ(requests, std::vector<std::string>{"resume"});

    notifications.post(capture_notifications::kCapturePauseChanged, {}, capture_notifications::pauseUserInfo(false));
    EXPECT_EQ(presenter.menu().header.title, "En écoute");
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleCapture).title, "Mettre en pause les sous-titres");
    presenter.handlers.triggered(MenuBarAction::toggleCapture, "");
    EXPECT_EQ(requests, (std::vector<std::string>{"resume", "toggle"}));

    // Stopped while paused, then started again: listening, not paused.
    notifications.post(capture_notifications::kCapturePauseChanged, {}, capture_notifications::pauseUserInfo(true));
    notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(false));
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleCapture).title, "Démarrer les sous-titres");
    notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(true));
    // A pause flag surviving the stop would show "En pause" here, although the new capture was
    // never paused.
    EXPECT_EQ(presenter.menu().header.title, "En écoute");
}

TEST_F(MenuBarControllerTest, OpeningTheMenuRebuildsItFromTheStateAtThatMoment) {
    auto& c = make();
    c.install();
    queue.runPending();
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleSubtitles).title, "Afficher les sous-titres");
    // Neither assignment notifies the controller, so the change can only reach the menu because
    // the handler reads the state again.
    windowVisible = true;
    // With a remote key present the online model joins the available ones, as the submenu below
    // shows.
    speech.remoteKey = true;
    presenter.handlers.aboutToShow();
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleSubtitles).title, "Masquer les sous-titres");
    EXPECT_EQ(titles(modelItem(presenter.menu()).submenu),
              (std::vector<std::string>{"Parakeet", "OpenAI (en ligne)", "—", "Gérer les modèles…"}));
    // The floating window hidden: the menu follows without being opened,
    // and an unchanged state sends nothing.
    windowVisible = false;
    presenter.handlers.stateChanged();
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleSubtitles).title, "Afficher les sous-titres");
    // The state has just been sent, so a second stateChanged with nothing altered must leave this
    // count as it is.
    const std::size_t menus = presenter.menus.size();
    presenter.handlers.stateChanged();
    EXPECT_EQ(presenter.menus.size(), menus);
}

TEST_F(MenuBarControllerTest, SubtitlesItemShowsAndHidesTheWindowAndAnnouncesIt) {
    auto& c = make();
    c.install();
    queue.runPending();

    // No floating window: nothing happens.
    presenter.handlers.triggered(MenuBarAction::toggleSubtitles, "");
    EXPECT_TRUE(windowRequests.empty());
    EXPECT_EQ(posts(PlayerLink::kAIState), 0u);

    // From visible, the first toggle requests false and the second true, with one announcement
    // each. The final request for true finds the window already visible, so both counts stay at 2.
    windowVisible = true;
    c.toggleSubtitles();
    EXPECT_EQ(windowRequests, (std::vector<bool>{false}));
    EXPECT_EQ(posts(PlayerLink::kAIState), 1u);
    // The title has changed without the menu being opened: the toggle itself pushes a new menu.
    EXPECT_EQ(item(presenter.menu(), MenuBarAction::toggleSubtitles).title, "Afficher les sous-titres");
    c.toggleSubtitles();
    EXPECT_EQ(windowRequests, (std::vector<bool>{false, true}));
    EXPECT_EQ(posts(PlayerLink::kAIState), 2u);
    // Already visible: nothing.
    c.setSubtitlesVisible(true);
    EXPECT_EQ(windowRequests.size(), 2u);
    EXPECT_EQ(posts(PlayerLink::kAIState), 2u);
}

TEST_F(MenuBarControllerTest, EachModelAssignmentAnnouncesOnceAndOnlyLanguageChangesDo) {
    auto& c = make();
    c.install();
    queue.runPending();
    ASSERT_EQ(posts(PlayerLink::kAIState), 0u) << "the current values are not announced";

    selected.set(ASRModel::qwen3ASR);
    EXPECT_EQ(posts(PlayerLink::kAIState), 0u) << "on the next turn";
    queue.runPending();
    EXPECT_EQ(posts(PlayerLink::kAIState), 1u);
    // Model and language differ on purpose: every model assignment counts, equal or not, whereas a
    // language counts only when it changes. The announcements therefore run 0, 1, 2 for the
    // models, stay at 2 for English again, reach 3 for Spanish and stay there.
    selected.set(ASRModel::qwen3ASR);
    queue.runPending();
    EXPECT_EQ(posts(PlayerLink::kAIState), 2u) << "an equal assignment announces too";

    setTargetLanguage(Language::english);
    queue.runPending();
    EXPECT_EQ(posts(PlayerLink::kAIState), 2u) << "the same language again";
    setTargetLanguage(Language::spanish);
    queue.runPending();
    EXPECT_EQ(posts(PlayerLink::kAIState), 3u);
    EXPECT_EQ(lastState()["language"], "es");
    EXPECT_EQ(presenter.toolTip, "Tessarine AI · " + displayName(Language::spanish));
    setTargetLanguage(Language::spanish);
    queue.runPending();
    EXPECT_EQ(posts(PlayerLink::kAIState), 3u);
}

TEST_F(MenuBarControllerTest, ActionsReachTheirTargets) {
    auto& c = make();
    c.install();
    queue.runPending();

    std::vector<nlohmann::json> toggles;
    auto token = notifications.addObserver(capture_notifications::kToggleCapture,
                                           [&](const Notification& n) { toggles.push_back(n.userInfo); });
    // Capture is not started or stopped directly; the controller only posts a notification, which
    // the observer above collects.
    presenter.handlers.triggered(MenuBarAction::toggleCapture, "");
    ASSERT_EQ(toggles.size(), 1u);
    EXPECT_TRUE(toggles[0].empty()) << "a flip, without user information";

    presenter.handlers.triggered(MenuBarAction::openSettings, "");
    presenter.handlers.triggered(MenuBarAction::openVocabulary, "");
    presenter.handlers.triggered(MenuBarAction::quit, "");
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(vocabularyOpened, 1);
    EXPECT_EQ(terminations, 1);

    // The model is selected as a task of its own; an unknown value does nothing.
    presenter.handlers.triggered(MenuBarAction::selectModel, "no-such-model");
    presenter.handlers.triggered(MenuBarAction::selectModel, "kb-whisper-medium");
    // Still empty because selection waits for the queue. After the drain exactly one entry
    // remains, which shows that the unknown name was dropped and did not block the valid one.
    EXPECT_TRUE(speech.selections.empty());
    queue.runPending();
    ASSERT_EQ(speech.selections.size(), 1u);
    EXPECT_EQ(speech.selections[0].model, ASRModel::kbWhisperMedium);

    // The companion was never installed in this test, so opening the player falls back to a web
    // address.
    presenter.handlers.triggered(MenuBarAction::openPlayer, "");
    EXPECT_EQ(urls.opened.size(), 1u) << "not installed: its download page";
}

TEST_F(MenuBarControllerTest, RemoveEndsTheObservationsAndTakesTheItemAway) {
    auto& c = make();
    c.install();
    queue.runPending();
    c.remove();
    EXPECT_FALSE(presenter.shown);
    // One event that acts at once and one that goes through the queue, followed by a drain, so a
    // leftover observation of either kind would show up below.
    notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(true));
    selected.set(ASRModel::qwen3ASR);
    queue.runPending();
    EXPECT_FALSE(c.isCapturing());
    EXPECT_EQ(posts(PlayerLink::kAIState), 0u);
}

// The same on the Qt side (offscreen: the stand-in window): the window goes
// while the companion hosts the menu and comes back with its icon, its
// tooltip and the current menu, each on the next main-queue turn.
TEST(MenuBarControllerOnTheQtTray, CompanionHostingTheMenuHidesTheWindowUntilItStops) {
    // Qt requires the application object to exist before any widget is created.
    uitest::application();
    PlayerLinkFixture f;
    f.installCompanion();
    f.companionRuns();
    PlayerLink& link = f.makeLink();
    link.start();
    ui::MenuBarTray tray(ui::MenuBarTray::programIcon());
    // Locals are destroyed in reverse order, so the controller goes before the observable, the
    // tray and the fixture it works with.
    Observable<ASRModel> selected{ASRModel::parakeetV3};
    // No floating window is reported, and the model subscription, window setter and app actions
    // are left empty. Installation has to cope with that, and the test triggers no menu action
    // that would need them.
    MenuBarController controller({link,
                                  *f.vocabulary,
                                  f.notifications,
                                  f.queue,
                                  tray,
                                  {[&] { return selected.get(); }, {}},
                                  {[] { return std::optional<bool>(); }, {}},
                                  {},
                                  {},
                                  {}});
    controller.install();
    f.queue.runPending();
    ASSERT_EQ(tray.mode(), ui::MenuBarTray::Mode::window);
    ui::MenuBarWindow* window = tray.window();
    // Asserted and not merely expected, because the pointer is dereferenced from here on.
    ASSERT_NE(window, nullptr);
    EXPECT_TRUE(window->isVisible());

    f.bus.deliver(PlayerLink::kPlayerState, {{"hostsMenu", true}}, PlayerLinkFixture::kCompanion);
    EXPECT_TRUE(window->isVisible());
    f.queue.runPending();
    EXPECT_FALSE(window->isVisible());
    EXPECT_FALSE(tray.isShown());

    // Capture starts while the window is hidden, so the returning item must show the present state
    // and not the one it had when it left.
    f.notifications.post(capture_notifications::kCaptureStatusChanged, {}, capture_notifications::statusUserInfo(true));
    f.bus.deliver(PlayerLink::kPlayerState, {{"hostsMenu", false}}, PlayerLinkFixture::kCompanion);
    EXPECT_FALSE(window->isVisible());
    f.queue.runPending();
    EXPECT_TRUE(window->isVisible());
    EXPECT_TRUE(tray.hasOwnIcon());
    EXPECT_EQ(tray.toolTip().toStdString(), "Tessarine AI · " + displayName(Language::english) + " · en écoute");
    EXPECT_EQ(window->headerView()->titleLabel()->text(), "En écoute");
    // Removed explicitly, so that pending Qt events are processed while the tray and the
    // controller still exist.
    controller.remove();
    uitest::processEvents();
}

}  // namespace
}  // namespace tessarine

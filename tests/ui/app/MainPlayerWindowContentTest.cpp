// The player window as the shell hosts it: the session that carries its
// control bar to the live-session coordinator, the content wired to the
// shared services and to what the shell gives it, and the program's own
// pieces (the live overlay, the three popovers, the four sheets, the quit
// entry) made from the real services on a private data folder.

#include "PlayerWindowRig.h"

#include "app/AppServices.h"
#include "app/ShellWindows.h"
#include "platform/JsonFileUserDefaults.h"
#include "player/MainPlayerWindowViewModel.h"
#include "support/PlayerWindowDoubles.h"
#include "support/TempDir.h"
#include "ui/player/AppearancePopoverView.h"
#include "ui/player/AudioOutputPopoverView.h"
#include "ui/player/FloatingPlayerWindow.h"
#include "ui/player/LanguagePopoverView.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/player/PlayerWindowFrames.h"
#include "ui/settings/MainSettingsView.h"
#include "ui/subtitles/Motion.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/subtitles/SubtitleWidgets.h"
#include "ui/testing/Screenshot.h"
#include "ui/vocabulary/LanguageStatisticsView.h"
#include "ui/vocabulary/VocabularyListView.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tessarine {
namespace {

using WindowSheet = MainPlayerWindowViewModel::Sheet;
using WindowPopover = MainPlayerWindowViewModel::Popover;

// Sets up a session with a usable sound input: "Tessarine Audio" exists as an output, and as an
// input that is made the default, before makeLive() builds the coordinator. The tests send
// commands through a PlayerSession but read the result from the coordinator's state, so a command
// that stops at the session shows as a failure.
class PlayerSessionAdapter : public ::testing::Test, public testing::PlayerWindowRig {
protected:
    PlayerSessionAdapter() {
        audioSystem.addOutputDevice("Tessarine Audio", "tessarine_audio");
        audioSystem.setDefault(AudioScope::input,
                               audioSystem.addInputDevice("Tessarine Audio", "tessarine_audio_input"));
        makeLive();
    }
    const PlayerViewModel::State& coordinatorState() { return live->playerViewModel().state(); }
};

TEST_F(PlayerSessionAdapter, CarriesEveryControlToTheCoordinator) {
    std::unique_ptr<PlayerSession> session = makePlayerSession(live->playerViewModel(), queue);
    // The addresses are compared, not the values: a session that kept its own copy of the state
    // would fail here even while both held the same content.
    EXPECT_EQ(&session->state(), &coordinatorState()) << "the coordinator's own published state";
    int published = 0;
    Subscription watching = session->observe([&](const PlayerViewModel::State&) { ++published; });

    session->startCapture();
    ASSERT_TRUE(waitUntil([&] { return coordinatorState().isCapturing; }));
    EXPECT_GT(published, 0);
    say("Le matin la pluie tombait encore sur la ville.");
    say("Personne ne semblait surpris par ce temps gris.", 4.0);
    // The steps below walk through the history, so both sentences have to be in it before the
    // first step back.
    ASSERT_TRUE(waitUntil([&] { return coordinatorState().segmentHistory.size() >= 2; }));

    // One row of the walk: the session method to call, as a member pointer, and the condition the
    // coordinator's state must reach after it.
    struct Step {
        const char* name;
        void (PlayerSession::*operation)();
        std::function<bool(const PlayerViewModel::State&)> holds;
    };
    // The order of the rows matters, as each starts from the state the one before it left.
    // "forward past the newest" leaves the history because exactly one step back came before it.
    // Without "back again", the "live" row would hold before returnToLive was even called, and
    // "resume" likewise needs the pause before it.
    const Step steps[] = {
        {"back", &PlayerSession::historyBack, [](const auto& s) { return s.isInHistoryMode; }},
        {"forward past the newest", &PlayerSession::historyForward, [](const auto& s) { return !s.isInHistoryMode; }},
        {"back again", &PlayerSession::historyBack, [](const auto& s) { return s.isInHistoryMode; }},
        {"live", &PlayerSession::returnToLive, [](const auto& s) { return !s.isInHistoryMode; }},
        {"pause", &PlayerSession::pauseCapture, [](const auto& s) { return s.isCapturing && s.isCapturePaused; }},
        {"resume", &PlayerSession::resumeCapture, [](const auto& s) { return s.isCapturing && !s.isCapturePaused; }},
    };
    // Each condition is polled with waitUntil before the next operation is called, so an operation
    // that takes effect late does not run into the next row.
    for (const Step& step : steps) {
        ((*session).*step.operation)();
        // The resume shows once the audio is back from the capture worker.
        EXPECT_TRUE(waitUntil([&] { return step.holds(coordinatorState()); })) << step.name;
    }
}

// Two starts asked for at once run one after the other through the
// lifecycle: one capture, no second start on top of it.
TEST_F(PlayerSessionAdapter, StartsAreSerialisedAndNoneRunsOnceTheQuitHasBegun) {
    std::unique_ptr<PlayerSession> session = live->makePlayerSession();
    session->startCapture();
    session->startCapture();
    ASSERT_TRUE(waitUntil([&] { return coordinatorState().isCapturing; }));
    // isCapturing turns true with the first start alone. Settling afterwards gives the second one
    // time to run, so that a second audio engine would be counted below.
    settle();
    EXPECT_EQ(audioEngines.madeCount(), 1) << "one audio engine for the two starts";

    bool quitDone = false;
    live->prepareForQuit([&] { quitDone = true; });
    // The quit reports its end through the callback, so the state is read only after quitDone is
    // set. Capture has to be off by then, not merely asked to stop.
    ASSERT_TRUE(waitUntil([&] { return quitDone; }));
    EXPECT_FALSE(coordinatorState().isCapturing);
    session->startCapture();
    settle();
    // A start that must not happen cannot be waited for. Pending work is run and the clock moved
    // on by a second, so that a late start would show in the checks that follow.
    advance(1.0);
    EXPECT_FALSE(coordinatorState().isCapturing) << "no start once the quit has begun";
    // The refused start leaves no trace in the status either: it stays idle, not starting or
    // failed.
    EXPECT_EQ(coordinatorState().captureStatus, PlayerViewModel::CaptureStatus::idle());
}

// The content over doubles: what the shell hands it reaches the window.
class MainPlayerWindowContentTest : public ::testing::Test, public testing::PlayerWindowRig {
protected:
    // No sound device is added here. A test that starts a real capture adds its own first, as the
    // listen button test does for its second half.
    MainPlayerWindowContentTest() { makeLive(); }
    // The content is destroyed in the body, and not left to member destruction, so that the events
    // this leaves behind are processed while the rig's coordinator and window host, which the
    // wiring refers to, still exist.
    ~MainPlayerWindowContentTest() override {
        content.reset();
        uitest::processEvents();
    }

    // Builds the content with labels in place of the subtitles and the banner, shows it and
    // returns the window view inside it. The view belongs to `content`: a later call replaces the
    // content, and views returned earlier are then invalid. The new content is built before
    // reset() destroys the old one, so for a moment both exist.
    ui::MainPlayerWindowView* make(MainPlayerWindowWiring wiring, MainPlayerWindowServices services) {
        ui::MainPlayerWindowParts parts;
        parts.subtitles = [this](QWidget* parent) -> QWidget* {
            ++subtitlesMade;
            return new QLabel(QStringLiteral("sous-titres"), parent);
        };
        // Each banner asked for is recorded as well as drawn, so a test can check what it was made
        // from. The label is created with the given parent, which owns it from then on.
        parts.banner = [this](const MainPlayerWindowViewModel::Banner& banner, QWidget* parent) -> QWidget* {
            banners.push_back(banner);
            return new QLabel(QStringLiteral("bannière"), parent);
        };
        content.reset(makeMainPlayerWindowContent(std::move(services), std::move(wiring), std::move(parts)));
        content->resize(800, 260);
        content->show();
        settle();
        return testing::findWidget<ui::MainPlayerWindowView>(content.get());
    }
    // The shell's side of the content. Requests for a height check are only recorded in
    // heightChecks, so no window is resized by them. No termination is set, and with no session
    // given the listen button drives the coordinator itself.
    MainPlayerWindowWiring wiring(std::unique_ptr<PlayerSession> session = nullptr) {
        return {live->playerViewModel(),
                *playerWindows,
                {},
                [this](double h) { heightChecks.push_back(h); },
                std::move(session)};
    }

    std::unique_ptr<QWidget> content;
    int subtitlesMade = 0;
    std::vector<MainPlayerWindowViewModel::Banner> banners;
};

TEST_F(MainPlayerWindowContentTest, TheQuitEntryAsksTheWiringsTerminationElseTheServices) {
    struct Case {
        const char* name;
        bool wiringTerminates;
        bool servicesTerminate;
        int wiringCalls, servicesCalls;
    };
    // The first row sets both terminations, so that calling both, or the wrong one, shows in the
    // counts. The second leaves the wiring's unset, and the request has to fall back to the
    // services'.
    const Case cases[] = {
        {"the wiring's", true, true, 1, 0},
        {"the services'", false, true, 0, 1},
    };
    for (const Case& c : cases) {
        int wiringCalls = 0, servicesCalls = 0;
        MainPlayerWindowWiring w = wiring();
        if (c.wiringTerminates) w.terminate = [&] { ++wiringCalls; };
        MainPlayerWindowServices s = windowServices();
        if (c.servicesTerminate) s.terminate = [&] { ++servicesCalls; };
        ui::MainPlayerWindowView* view = make(std::move(w), std::move(s));
        ASSERT_NE(view, nullptr) << c.name;
        view->rebuildOptionsMenu();
        // The quit entry is found by its place, as the last action of the freshly rebuilt menu. An
        // entry added after it would be triggered instead.
        view->optionsMenu()->actions().last()->trigger();
        EXPECT_EQ(wiringCalls, c.wiringCalls) << c.name;
        EXPECT_EQ(servicesCalls, c.servicesCalls) << c.name;
    }
}

TEST_F(MainPlayerWindowContentTest, TheListenButtonDrivesTheGivenSessionElseTheCoordinator) {
    auto scripted = std::make_unique<testing::ScriptedPlayerSession>();
    // The session moves into the wiring and on into the content, so this plain pointer is kept to
    // read its calls. It may be used only until the second make() replaces that content.
    testing::ScriptedPlayerSession* given = scripted.get();
    ui::MainPlayerWindowView* view = make(wiring(std::move(scripted)), windowServices());
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(subtitlesMade, 1);
    EXPECT_NE(view->subtitleArea()->findChild<QLabel*>(), nullptr) << "the subtitles fill the subtitle area";
    view->listenButton()->click();
    EXPECT_EQ(given->calls, std::vector<std::string>{"start"});
    // The coordinator stays idle, so the click reached the given session and nothing else.
    EXPECT_FALSE(live->playerViewModel().state().isCapturing);

    audioSystem.addOutputDevice("Tessarine Audio", "tessarine_audio");
    audioSystem.setDefault(AudioScope::input, audioSystem.addInputDevice("Tessarine Audio", "tessarine_audio_input"));
    view = make(wiring(), windowServices());
    ASSERT_NE(view, nullptr);
    view->listenButton()->click();
    ASSERT_TRUE(waitUntil([&] { return live->playerViewModel().state().isCapturing; }));
    EXPECT_EQ(view->listenButton()->toolTip(), "Mettre en pause l'écoute");
}

TEST_F(MainPlayerWindowContentTest, TheBannerFollowsTheCompanionLinksSuggestionForGPUModelsOnly) {
    ui::MainPlayerWindowView* view = make(wiring(), windowServices());
    ASSERT_NE(view, nullptr);
    EXPECT_TRUE(banners.empty()) << "no suggestion: no banner";

    // A language whose best engine is a GPU model that is not downloaded.
    std::optional<Language> suggestedFor;
    // The language is searched for, so the test does not depend on which one has such a model.
    // Leaving the loop at the first hit matters: the link keeps that suggestion, and the rest of
    // the test, the second content included, relies on it.
    for (const Language language : EnumTraits<Language>::cases) {
        link->updateModelSuggestion(language, false);
        if (link->modelSuggestion()) {
            suggestedFor = language;
            break;
        }
    }
    ASSERT_TRUE(suggestedFor.has_value()) << "some language has a GPU model to suggest";
    settle();
    ASSERT_FALSE(banners.empty());
    EXPECT_EQ(banners.back().model, *link->modelSuggestion());
    // The banner names the target language of the learner's profile, not `suggestedFor`, the
    // language the suggestion was worked out with.
    EXPECT_EQ(banners.back().language, vocabulary->userProfile().targetLanguage);
    EXPECT_EQ(banners.back().isRequired, link->noModelUnderstandsLanguage());
    EXPECT_FALSE(view->bannerSlot()->isHidden());

    // The same suggestion without a GPU engine for it: no banner.
    banners.clear();
    // Only hasGPUEngine differs from the first content. The link still holds its suggestion, so a
    // missing banner can only come from this answer.
    MainPlayerWindowServices noGPU = windowServices();
    noGPU.hasGPUEngine = [](ASRModel) { return false; };
    view = make(wiring(), std::move(noGPU));
    EXPECT_TRUE(banners.empty());
    EXPECT_TRUE(view->bannerSlot()->isHidden());
}

TEST_F(MainPlayerWindowContentTest, ClosingTheSettingsWithThreeLinesAsksTheShellForTheTaller320) {
    ui::MainPlayerWindowView* view = make(wiring(), windowServices());
    ASSERT_NE(view, nullptr);
    struct Case {
        std::int64_t lines;
        std::vector<double> expected;
    };
    // Two lines ask for nothing and three ask once for 320, so the request depends on the number
    // of lines and not just on the sheet closing.
    const Case cases[] = {{2, {}}, {3, {320.0}}};
    for (const Case& c : cases) {
        heightChecks.clear();
        defaults.setInt("cueMaxLines", c.lines);
        view->viewModel().setSheet(WindowSheet::settings, true);
        settle();
        view->viewModel().setSheet(WindowSheet::settings, false);
        // The clock stops at 0.39 s and then goes on by 0.01 s to 0.4 s, which checks both sides
        // of the delay. With two lines the second check shows that no request comes at all.
        advance(0.39);
        EXPECT_TRUE(heightChecks.empty()) << c.lines << " lines: not before 0.4 s";
        advance(0.01);
        EXPECT_EQ(heightChecks, c.expected) << c.lines << " lines";
    }
}

// The floating window as the shell shows it, with the player window's
// content as the program builds it and cues cut by the live pipeline from
// the engine's words. A narrow window has no room for two long lines and
// their translation: they wrap onto more rows, and the window grows upwards
// (its bottom edge kept) until nothing is cut off, live and in the history.
class NarrowPlayerWindowTest : public ::testing::Test, public testing::PlayerWindowRig {
protected:
    // Makes the sound devices only. The test calls makeLive() itself, once for each window size.
    NarrowPlayerWindowTest() {
        audioSystem.addOutputDevice("Tessarine Audio", "tessarine_audio");
        audioSystem.setDefault(AudioScope::input,
                               audioSystem.addInputDevice("Tessarine Audio", "tessarine_audio_input"));
    }
    // What of the cue lies outside the window or the overlay.
    static QStringList cutOff(ui::FloatingPlayerWindow& window, ui::SubtitleView& subtitles) {
        // Problems are collected instead of stopping at the first one, so a failure tells
        // everything that is cut off at that size. An empty list means the whole cue is visible.
        QStringList problems;
        // The inner widget's corner is mapped into the outer one's coordinates before comparing,
        // which needs `outer` to be one of its ancestors. Touching the edge still counts as
        // inside.
        const auto inside = [](const QWidget& outer, const QWidget& inner) {
            return outer.rect().contains(QRect(inner.mapTo(&outer, QPoint(0, 0)), inner.size()));
        };
        // Without this check an overlay with no words would pass, since the loop below would have
        // nothing to find.
        if (subtitles.chips().isEmpty()) problems << QStringLiteral("no words drawn");
        for (ui::WordChipView* chip : subtitles.chips()) {
            if (!inside(window, *chip) || !inside(subtitles, *chip))
                problems << QStringLiteral("word cut off: ") + QString::fromStdString(chip->token().text);
        }
        int translations = 0;
        for (const ui::TranslationLineView* line : subtitles.findChildren<ui::TranslationLineView*>()) {
            if (!line->isVisible()) continue;
            ++translations;
            if (!inside(window, *line) || !inside(subtitles, *line)) problems << QStringLiteral("translation cut off");
            // A wrapped line can lie wholly inside the window and still lose its last row. Its
            // height is therefore compared with what its text needs at the width it has.
            if (line->height() < line->heightForWidth(line->width()))
                problems << QStringLiteral("translation squeezed");
        }
        if (translations == 0) problems << QStringLiteral("no translation drawn");
        // Rounding outwards makes a fraction of a pixel count: in an overlay 500 wide, a backdrop
        // ending at 500.2 takes in pixel 500, one past the last pixel 499, and is reported.
        const QRect backdrop = subtitles.backdropRect().toAlignedRect();
        if (backdrop.isEmpty() || !subtitles.rect().contains(backdrop)) problems << QStringLiteral("backdrop cut off");
        if (window.height() < window.contentMinimumHeight())
            problems << QStringLiteral("window lower than its content");
        return problems;
    }
    // Wrapping the words changes the height needed, and the window's growth can lay the words out
    // anew, so events are processed several times. Animations are then brought to their end, so
    // that final positions are measured and not those on the way.
    void settleDrawing() {
        for (int i = 0; i < 6; ++i) settle();
        ui::finishAnimations();
        settle();
    }
};

TEST_F(NarrowPlayerWindowTest, GrowsUpwardsToALongWrappedCueLiveAndInTheHistory) {
    // The same long sentence answers every cue, so the translation has to wrap as well as the
    // words. It is set once and serves both sizes.
    translator.answerWith(testing::ScriptedTranslator::always(
        "Je pense vraiment qu'il va pleuvoir très fort ce soir sur toute la région, alors prends ton parapluie"));
    for (const QSize size : {QSize(640, 260), QSize(500, 120)}) {
        const std::string name = std::to_string(size.width()) + "x" + std::to_string(size.height());
        SCOPED_TRACE(name);
        makeLive();
        playerWindows->showPlayerWindow(makePlayerContent());
        ui::FloatingPlayerWindow* window = playerWindows->playerWindow();
        ASSERT_NE(window, nullptr);
        ui::MainPlayerWindowView* view = playerView();
        ASSERT_NE(view, nullptr);
        view->listenButton()->click();
        ASSERT_TRUE(waitUntil([&] { return live->playerViewModel().state().isCapturing; }));
        // Where the learner put it, once the window is placed for the video
        // (0.3 s after it appears).
        advance(0.5);
        // A placement still being animated would move the window away again after setGeometry().
        window->finishAnimation();
        const QRect available = ui::availableScreenAreas().value(0);
        // Leaves 300 pixels below the window and the rest above it to grow into. On a screen area
        // from 0 to 1079, a height of 260 puts the top at 519 and the bottom at 778; a height of
        // 120 gives a top of 659 and the same bottom.
        const QRect start(available.x() + 20, available.bottom() - 300 - size.height(), size.width(), size.height());
        window->setGeometry(start);
        settle();
        // The height is left out of these checks, because the content may already need more than
        // was set. The bottom edge to be kept is measured afterwards for the same reason, not
        // worked out from `start`.
        ASSERT_EQ(window->geometry().topLeft(), start.topLeft());
        ASSERT_EQ(window->width(), size.width());
        // No lower than the listening line asks.
        const int bottom = window->geometry().bottom();

        say("I really think that it is going to rain very hard tonight over the whole region so you "
            "should take your umbrella");
        say("The weather people said the storm would come from the west and stay until tomorrow "
            "morning at the latest",
            12.0);
        ASSERT_TRUE(waitUntil([&] { return live->playerViewModel().state().segmentHistory.size() >= 2; }));
        settleDrawing();
        ui::SubtitleView* subtitles = live->subtitleView();
        ASSERT_NE(subtitles, nullptr);
        ASSERT_TRUE(view->subtitleArea()->isAncestorOf(subtitles));
        QStringList problems = cutOff(*window, *subtitles);
        EXPECT_TRUE(problems.isEmpty()) << "live: " << problems.join(", ").toStdString();
        EXPECT_LE(window->height(), ui::FloatingPlayerWindow::kMaximumHeight);
        EXPECT_EQ(window->geometry().bottom(), bottom) << "grown upwards";
        EXPECT_EQ(window->width(), size.width());

        view->backButton()->click();
        // Stepping back shows a cue in the same overlay and window, so everything measured live is
        // measured again, against the same bottom edge.
        ASSERT_TRUE(waitUntil([&] { return live->playerViewModel().state().isInHistoryMode; }));
        settleDrawing();
        problems = cutOff(*window, *subtitles);
        EXPECT_TRUE(problems.isEmpty()) << "in the history: " << problems.join(", ").toStdString();
        EXPECT_EQ(window->geometry().bottom(), bottom);

        const QString directory =
            ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + QStringLiteral("/player-window");
        QDir().mkpath(directory);
        // save() gives an empty result when the picture was not written. The size is part of the
        // name, so the second round does not overwrite the first.
        EXPECT_FALSE(ui::testing::save(ui::testing::render(*window), directory,
                                       QStringLiteral("program-narrow-history-") + QString::fromStdString(name))
                         .isEmpty());

        // Capture is ended, and waited for, before the window host is replaced and the next round
        // makes a new coordinator.
        live->stopAction();
        ASSERT_TRUE(waitUntil([&] { return !live->playerViewModel().state().isCapturing; }));
        playerWindows = std::make_unique<PlayerWindowHost>(
            PlayerWindowHost::Dependencies{defaults, notifications, windowSystem, ::getpid()});
        settle();
    }
}

// The program's own window on the real services, a private data folder,
// no session bus and no sound server.
class ProgramPlayerWindowTest : public ::testing::Test {
protected:
    void SetUp() override { uitest::application(); }
    // Has to stay the first member: the two variables below build their paths from home.root(),
    // and members are initialised in the order they are declared.
    testsupport::TempXdgHome home;
    // The path names a socket inside the new private home, so the program does not find the
    // session bus of whoever runs the test. PULSE_SERVER does the same for the sound server.
    testsupport::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS",
                               std::string("unix:path=") + (home.root() / "no-bus").string()};
    testsupport::ScopedEnv pulse{"PULSE_SERVER", std::string("unix:") + (home.root() / "no-pulse").string()};
};

TEST_F(ProgramPlayerWindowTest, HoldsTheLiveOverlayThePopoversTheSheetsAndTheQuitRequest) {
    // The order of these objects is the order of their dependence: the windows use the services,
    // and the live content, the host and the player content in the inner block use those. They are
    // destroyed in reverse, the inner ones first.
    AppServices services;
    ShellWindows windows(services);
    int terminations = 0;
    windows.setTerminationRequest([&] { ++terminations; });
    {
        LiveSubtitlesContent live(services);
        PlayerWindowHost host({services.defaults(), services.notifications(), services.windowSystem(), ::getpid()});
        std::unique_ptr<QWidget> content(makeProgramPlayerContent(services, windows, live, host));
        content->resize(800, 260);
        content->show();
        uitest::processEvents();
        auto* view = testing::findWidget<ui::MainPlayerWindowView>(content.get());
        ASSERT_NE(view, nullptr);
        ASSERT_NE(live.subtitleView(), nullptr);
        EXPECT_TRUE(view->subtitleArea()->isAncestorOf(live.subtitleView())) << "the live overlay in the subtitle area";

        const std::pair<WindowPopover, std::function<bool(QWidget*)>> popovers[] = {
            {WindowPopover::language,
             [](QWidget* p) { return testing::findWidget<ui::LanguagePopoverView>(p) != nullptr; }},
            {WindowPopover::appearance,
             [](QWidget* p) { return testing::findWidget<ui::AppearancePopoverView>(p) != nullptr; }},
            {WindowPopover::audioOutput,
             [](QWidget* p) { return testing::findWidget<ui::AudioOutputPopoverView>(p) != nullptr; }},
        };
        // Each popover is opened through the view model and closed again before the next, so each
        // is checked on its own. The view answers while events are processed, hence the call after
        // each change.
        for (const auto& [which, holds] : popovers) {
            view->viewModel().setPopover(which, true);
            uitest::processEvents();
            ASSERT_NE(view->popover(which), nullptr) << static_cast<int>(which);
            EXPECT_TRUE(holds(view->popover(which))) << static_cast<int>(which);
            view->viewModel().setPopover(which, false);
            uitest::processEvents();
        }

        // Each sheet holds the program's own view; shot to <build>/screenshots/player/.
        struct SheetCase {
            WindowSheet which;
            const char* shot;
            std::function<bool(QDialog*)> holds;
        };
        const SheetCase sheets[] = {
            {WindowSheet::vocabulary, "player-sheet-vocabulary",
             [](QDialog* d) { return testing::findWidget<ui::VocabularyListView>(d) != nullptr; }},
            {WindowSheet::settings, "player-sheet-settings",
             [](QDialog* d) {
                 auto* settings = testing::findWidget<ui::MainSettingsView>(d);
                 // Finding the settings view is not enough: opened from the player, it has to show
                 // the engines tab as selected.
                 return settings != nullptr && settings->tabButton(SettingsTab::engines)->tab().isSelected;
             }},
            {WindowSheet::statistics, "player-sheet-statistics",
             [](QDialog* d) { return testing::findWidget<ui::LanguageStatisticsView>(d) != nullptr; }},
            {WindowSheet::onboarding, "player-sheet-onboarding",
             [](QDialog* d) { return testing::findWidget<ui::OnboardingView>(d) != nullptr; }},
        };
        const QString directory =
            ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + QStringLiteral("/player");
        QDir().mkpath(directory);
        for (const SheetCase& c : sheets) {
            view->viewModel().setSheet(c.which, true);
            uitest::processEvents();
            QDialog* sheet = view->sheet(c.which);
            ASSERT_NE(sheet, nullptr) << c.shot;
            EXPECT_TRUE(c.holds(sheet)) << c.shot;
            const QImage image = ui::testing::render(*sheet);
            EXPECT_FALSE(ui::testing::save(image, directory, QString::fromUtf8(c.shot)).isEmpty()) << c.shot;
            // The bar is low on purpose: it tells a drawn sheet from an empty one and says nothing
            // about how it looks.
            EXPECT_GT(ui::testing::inkRatio(image), 0.002) << c.shot << " is blank";
            view->viewModel().setSheet(c.which, false);
            uitest::processEvents();
        }

        view->rebuildOptionsMenu();
        view->optionsMenu()->actions().last()->trigger();
        // The request has to arrive through the windows object, once. It only counts here, so the
        // test goes on and can take the content down in order.
        EXPECT_EQ(terminations, 1) << "the application's own termination";
        // The content goes while the live subtitles and the host it was built from still exist,
        // and the events this causes are processed before the block ends and destroys them.
        content.reset();
        uitest::processEvents();
    }
    // Handles what the end of the block left in the event queue while the services are still
    // alive.
    uitest::processEvents();
}

}  // namespace
}  // namespace tessarine

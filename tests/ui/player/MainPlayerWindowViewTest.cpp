// The player window's content over its view model: the frames it may take,
// what the control bar shows and forwards, the options menu, the sheets'
// sizes, the clip to its rounded panel, and a screenshot of every state in
// <build>/screenshots/player/ with the real subtitle overlay and banner
// (the sheets are shot with the program's own content in the app tests).

#include "player/MainPlayerWindowViewModel.h"
#include "player/ModelSuggestionBannerViewModel.h"
#include "player/testing/FakeDownloadableModel.h"
#include "subtitles/SubtitleViewModel.h"
#include "platform/testing/FakeWindowSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/PlayerWindowDoubles.h"
#include "ui/QtTestApplication.h"
#include "ui/player/FloatingPlayerWindow.h"
#include "ui/player/MainPlayerWindowView.h"
#include "ui/player/ModelSuggestionBannerView.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/player/PlayerWindowFrames.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/subtitles/Motion.h"
#include "ui/subtitles/SubtitleWidgets.h"
#include "ui/testing/Screenshot.h"

#include <QDialog>
#include <QDir>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QPushButton>
#include <QScreen>
#include <QToolButton>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <limits>
#include <sstream>

namespace tessarine::uitest {
namespace {

namespace mainPlayerShots = ui::testing;
using MainPlayerSheet = MainPlayerWindowViewModel::Sheet;
using MainPlayerPopover = MainPlayerWindowViewModel::Popover;

// A line as the coordinator shows it: one clickable token per word.
Segment playerShotSegment(const std::string& words) {
    // Words are split at white space alone, so punctuation stays attached: "soir." is one token,
    // and "On rentre ?" gives three, the last being "?". The lemma is the word as written, and
    // fresh ids are drawn at each call, so two segments made from the same words are still
    // different ones.
    Segment segment;
    segment.id = Uuid::random();
    segment.originalText = words;
    segment.language = "fr";
    segment.end = 3.0;
    std::istringstream in(words);
    for (std::string word; in >> word;) {
        ClickableToken token;
        token.id = Uuid::random();
        token.text = word;
        token.lemma = word;
        segment.tokens.push_back(std::move(token));
    }
    return segment;
}

TEST(PlayerWindowFrames, KeepTheLimitsAndAVisibleScreen) {
    // Two screens side by side with different usable heights, 1040 and 1000; the second covers x
    // from 1920 up to 3200.
    const QList<QRect> screens{QRect(0, 0, 1920, 1040), QRect(1920, 0, 1280, 1000)};
    struct Case {
        const char* name;
        QRect frame;
        QRect expected;
    };
    // Size is limited first (500 to any width the screen has, 120 to 600 high), then the frame is
    // pushed onto one screen. Past the bottom, y becomes 1040 - 260 = 780. Off every screen, the
    // second one is taken: x becomes 3200 - 800 = 2400 and y rises from -800 to 0. The frame at x
    // = 1800 has 120 of its pixels on the first screen and 680 on the second, so it moves to 1920.
    const Case cases[] = {
        {"inside, untouched", QRect(100, 100, 800, 260), QRect(100, 100, 800, 260)},
        {"too small", QRect(100, 100, 300, 60), QRect(100, 100, 500, 120)},
        {"too high", QRect(100, 100, 800, 900), QRect(100, 100, 800, 600)},
        {"past the bottom", QRect(100, 900, 800, 260), QRect(100, 780, 800, 260)},
        {"off every screen", QRect(5000, -800, 800, 260), QRect(2400, 0, 800, 260)},
        {"mostly on the second", QRect(1800, 100, 800, 260), QRect(1920, 100, 800, 260)},
        {"wider than its screen", QRect(2000, 100, 1500, 260), QRect(1920, 100, 1280, 260)},
    };
    for (const Case& c : cases) EXPECT_EQ(ui::constrainedPlayerFrame(c.frame, screens), c.expected) << c.name;
    // With no screen to fit into, the size limits still hold (300 to 500, 700 to 600) but the
    // position is left alone, even at x = -50.
    EXPECT_EQ(ui::constrainedPlayerFrame(QRect(-50, 10, 300, 700), {}), QRect(-50, 10, 500, 600)) << "no screen";
}

TEST(PlayerWindowFrames, StoredSizeKeepsTheTopLeftCorner) {
    const QList<QRect> screens{QRect(0, 0, 1920, 1040)};
    const QRect current(200, 300, 800, 260);
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        double width, height;
        QRect expected;
    };
    // The stored height passes through the same limits as a dragged one. A NaN width and a
    // negative height are each replaced by the current value. In the last case 2000 is cut to the
    // screen's 1920, which fits only at x = 0, so the corner gives way there; y stays, since 300 +
    // 600 is still above 1040.
    const Case cases[] = {
        {900, 300, QRect(200, 300, 900, 300)},
        {800, 60, QRect(200, 300, 800, 120)},  // the subtitle area goes, the window stays 120 high
        {nan, -4, QRect(200, 300, 800, 260)},  // unusable values keep the size
        {800, 1000, QRect(200, 300, 800, 600)},
        {2000, 600, QRect(0, 300, 1920, 600)},  // kept on the screen
    };
    for (const Case& c : cases)
        EXPECT_EQ(ui::sizedPlayerFrame(current, c.width, c.height, screens), c.expected) << c.width << "×" << c.height;
}

TEST(PlayerWindowFrames, ThreeLineHeightKeepsTheBottomEdge) {
    const QList<QRect> screens{QRect(0, 0, 1920, 1040)};
    // The bottom edge lies at 700 + 260 = 960, so a height of 320 puts the top at 640. The height
    // asked for is a minimum: a window already at 320 or at 400 is returned unchanged. Near the
    // top the screen wins over the bottom edge: 270 - 320 would be -50, so y stops at 0 and the
    // bottom moves down to 320.
    EXPECT_EQ(ui::heightenedPlayerFrame(QRect(100, 700, 800, 260), 320, screens), QRect(100, 640, 800, 320));
    EXPECT_EQ(ui::heightenedPlayerFrame(QRect(100, 700, 800, 320), 320, screens), QRect(100, 700, 800, 320));
    EXPECT_EQ(ui::heightenedPlayerFrame(QRect(100, 700, 800, 400), 320, screens), QRect(100, 700, 800, 400));
    EXPECT_EQ(ui::heightenedPlayerFrame(QRect(100, 10, 800, 260), 320, screens), QRect(100, 0, 800, 320));
}

// The geometry object reaches the window through a lookup and posts its resizing, so the test has
// to process events before a new target frame can be seen. The frame is read as the animation's
// target, and the animation is finished before the next request, which starts from the frame
// reached.
TEST(PlayerWindowGeometry, ResizesTheFoundWindowAfterTheCurrentUpdate) {
    application();
    tessarine::testing::FakeWindowSystem windowSystem;
    ui::FloatingPlayerWindow window(windowSystem);
    const QRect available = ui::availableScreenAreas().value(0);
    window.setGeometry(available.x() + 40, available.y() + 50, 700, 260);
    window.show();
    processEvents();
    ui::FloatingPlayerWindow* found = &window;
    // The lookup captures the pointer by reference, so clearing it further down makes this same
    // object find no window.
    ui::PlayerWindowGeometry geometry([&found] { return found; });

    geometry.applyWindowSize(620, 300);
    EXPECT_FALSE(window.isAnimating()) << "posted, not run at once";
    processEvents();
    EXPECT_EQ(window.targetFrame(), QRect(available.x() + 40, available.y() + 50, 620, 300));
    window.finishAnimation();

    geometry.ensurePlayerWindowHeight(320);
    processEvents();
    // The bottom edge was 50 + 300 = 350 below the top of the screen area, and 350 - 320 leaves
    // the top at 30.
    EXPECT_EQ(window.targetFrame(), QRect(available.x() + 40, available.y() + 30, 620, 320)) << "bottom edge kept";
    window.finishAnimation();

    found = nullptr;
    geometry.applyWindowSize(900, 400);
    processEvents();
    EXPECT_FALSE(window.isAnimating()) << "no floating window: nothing";
}

// Width and height are limited separately: 550 × 800 on a screen 720 high loses 80 of its height
// and none of its width. An empty rectangle, as when no screen is known, sets no limit.
TEST(PlayerWindowSheets, ALargeSheetIsLimitedToTheScreen) {
    EXPECT_EQ(ui::sheetSize(QSize(550, 800), QRect(0, 0, 1280, 720)), QSize(550, 720));
    EXPECT_EQ(ui::sheetSize(QSize(600, 500), QRect(0, 0, 1280, 720)), QSize(600, 500));
    EXPECT_EQ(ui::sheetSize(QSize(550, 800), QRect()), QSize(550, 800));
}

// Builds the player window's view over a scripted session and a real subtitle overlay, and keeps
// count of what the view asks for. The members' order matters at destruction, which runs from the
// last to the first: the view goes before the subscription, the subscription before the model that
// owns the session, and the overlay after all of them.
class MainPlayerWindowViewTest : public ::testing::Test {
protected:
    void SetUp() override {
        application();
        profile.profile.targetLanguage = Language::french;
        profile.profile.nativeLanguage = Language::english;
    }

    // May be called again within a test for a fresh session, model and view. The defaults, the
    // queue, the profile and the counters are kept, so a setting stored earlier still applies
    // afterwards. A test sets what it needs first, calls this, and then publishes states through
    // the session.
    void make() {
        // Taken down from the outside in: the view draws from the model and the overlay, and the
        // subscription belongs to a session that dies with the model. Replacing the model first
        // would leave the view with references to destroyed objects.
        view.reset();
        overlayFeed.reset();
        model.reset();
        overlay.reset();
        auto scripted = std::make_unique<tessarine::testing::ScriptedPlayerSession>();
        // The plain pointer is taken before the model receives ownership; it is good until the
        // next make() or the end of the fixture.
        session = scripted.get();
        MainPlayerWindowViewModel::Shell shell;
        // One engine is reported as running on the GPU, and quitting merely adds to a counter, so
        // the test process goes on.
        shell.hasGPUEngine = [](ASRModel m) { return m == ASRModel::qwen3ASR; };
        shell.terminate = [this] { ++terminations; };
        model = std::make_unique<MainPlayerWindowViewModel>(
            MainPlayerWindowViewModel::Dependencies{defaults, queue, profile, {}, shell}, std::move(scripted));

        // The subtitle overlay over the session's published state.
        SubtitleViewModel::Actions actions;
        // The overlay calls these without asking whether they are set up, so they get harmless
        // bodies: no definition, no containing segment, nothing added to the vocabulary.
        actions.showDefinitionFor = [](std::optional<ClickableToken>) {};
        actions.segmentContainingToken = [](const ClickableToken&) { return std::optional<Segment>(); };
        actions.addToVocabulary = [](const ClickableToken&, const Segment*) {};
        actions.translateOnPause = [] {};
        // Easy words are dimmed while live, for a learner past the beginner's level.
        actions.isDifficult = [](const std::string& word, Language, double) { return word.size() > 4; };
        actions.ensureDifficultyLoaded = [](Language) {};
        overlay = std::make_unique<SubtitleViewModel>(std::move(actions), 0, 0);
        overlay->setSettings(SubtitleDisplaySettings::read(defaults));
        // Hands the overlay a new set of inputs after each change. The player's state and the
        // translations go in by address, so they must live as long as the overlay may read them.
        // The subtitle view does not exist yet at the first call, hence the check; later it is
        // refreshed at once, which lets a test look at the word chips straight after publish().
        const auto feed = [this] {
            SubtitleViewModel::Inputs inputs;
            inputs.player = &session->state();
            inputs.usesTimedPipeline = true;
            inputs.historyTranslations = &overlayTranslations;
            inputs.profile = profile.profile;
            overlay->setInputs(std::move(inputs));
            if (subtitles) subtitles->refreshNow();
        };
        // Run once by hand so that the overlay already has its inputs when the view is built on
        // it.
        feed();
        overlayFeed = session->observe([feed](const PlayerViewModel::State&) { feed(); });

        ui::MainPlayerWindowParts parts;
        // The view calls this when it builds its content. The pointer is kept so that tests can
        // reach the subtitle view inside it.
        parts.subtitles = [this](QWidget* parent) -> QWidget* {
            subtitles = new ui::SubtitleView(*overlay, nullptr, parent);
            return subtitles;
        };
        parts.banner = [this](const MainPlayerWindowViewModel::Banner& banner, QWidget* parent) -> QWidget* {
            // Looked up when the banner is made. The plain label fills its whole rectangle with
            // one known colour, which lets a test judge the clipping pixel by pixel.
            if (!squareBanner) {
                // The real banner over a fake model download, with no actions set: it is drawn
                // here, not clicked.
                return ui::ModelSuggestionBannerView::make(std::make_unique<ModelSuggestionBannerViewModel>(
                                                               banner.model, banner.language, banner.isRequired,
                                                               bannerFiles, ModelSuggestionBannerViewModel::Actions{}),
                                                           parent);
            }
            auto* label = new QLabel(QStringLiteral("Un modèle plus précis est disponible"), parent);
            label->setStyleSheet(QStringLiteral("background: #0A84FF; color: white; padding: 6px;"));
            return label;
        };
        // Calling it with a text returns the factory that the view runs later with its own parent.
        // The minimum size gives the popover a body larger than its one line of text.
        const auto popover = [](const char* text) {
            return [text](QWidget* parent) {
                auto* label = new QLabel(QString::fromUtf8(text), parent);
                label->setMinimumSize(220, 120);
                return label;
            };
        };
        parts.languagePopover = popover("Langue d'apprentissage");
        parts.appearancePopover = popover("Transparence et couleurs");
        parts.audioOutputPopover = popover("Sortie audio");
        // Also a factory of factories, but the content gets no parent here: it is returned to the
        // caller, along with a button that runs the dismissal passed in. The count goes up when a
        // sheet is really built, so a reused one would show.
        const auto sheet = [this](const char* text, QSize hint) {
            return [this, text, hint](std::function<void()> dismiss) {
                auto* content = new QWidget();
                auto* column = new QVBoxLayout(content);
                column->addWidget(new QLabel(QString::fromUtf8(text)));
                auto* close = new QPushButton(QStringLiteral("Fermer"));
                // The button is also the connection's context, so the stored dismissal goes away
                // with it.
                QObject::connect(close, &QPushButton::clicked, close, [dismiss] { dismiss(); });
                column->addWidget(close);
                content->resize(hint);
                // Half the preferred size as the minimum leaves room to shrink: the 550 × 800
                // sheet may go down to 275 × 400 and so fits a screen 720 high. A minimum of the
                // full size would defeat the limit.
                content->setMinimumSize(hint.width() / 2, hint.height() / 2);
                ++sheetsMade;
                return content;
            };
        };
        parts.vocabularySheet = sheet("Mon vocabulaire", QSize(600, 500));
        parts.settingsSheet = sheet("Réglages — Moteurs", QSize(700, 560));
        parts.statisticsSheet = sheet("Statistiques", QSize(550, 800));
        parts.onboardingSheet = sheet("Bienvenue", QSize(600, 650));
        view = std::make_unique<ui::MainPlayerWindowView>(*model, std::move(parts));
        view->resize(800, 260);
    }

    // Fades are brought to their end before rendering; otherwise the picture would depend on how
    // far they had come. This goes through the view even when another widget, such as the menu, is
    // shot, so it cannot be used once a test has released the view into a window.
    void shoot(QWidget& widget, const QString& name, const QStringList& keyTexts = {}) {
        widget.show();
        processEvents();
        view->finishTransitions();
        // The panel is mostly transparent: shot on a dark desktop.
        QImage image = mainPlayerShots::render(widget);
        QImage onDesk(image.size(), QImage::Format_ARGB32);
        onDesk.fill(QColor(70, 90, 110));
        {
            QPainter painter(&onDesk);
            painter.drawImage(0, 0, image);
        }
        QDir().mkpath(directory);
        EXPECT_FALSE(mainPlayerShots::save(onDesk, directory, name).isEmpty()) << name.toStdString();
        // Measured on the picture before the desktop colour is laid under it, so that the
        // background cannot count as content. The threshold is low because most of the panel is
        // empty.
        EXPECT_GT(mainPlayerShots::inkRatio(image), 0.002) << name.toStdString() << " is blank";
        // The key texts are passed along with the widget, so a picture that has ink but lacks its
        // main label can still fail.
        const QStringList problems = mainPlayerShots::layoutProblems(widget, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
    }

    QString directory = mainPlayerShots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/player";
    MemoryUserDefaults defaults;
    tessarine::testing::ManualMainQueue queue;
    tessarine::testing::StoredProfile profile;
    // Borrowed from the model, and replaced by each make().
    tessarine::testing::ScriptedPlayerSession* session = nullptr;
    tessarine::testing::FakeDownloadableModel bannerFiles{ASRModel::qwen3ASR};
    std::unique_ptr<SubtitleViewModel> overlay;
    // The overlay is given this map's address. It stays empty here; live translations come from
    // the session's state instead.
    std::map<Uuid, std::string> overlayTranslations;
    // Turns null by itself when the view that owns the widget is destroyed, which the feed relies
    // on between two calls of make().
    QPointer<ui::SubtitleView> subtitles;
    std::unique_ptr<MainPlayerWindowViewModel> model;
    // Ending this subscription stops the feed, whose callback uses the fixture and the session.
    Subscription overlayFeed;
    std::unique_ptr<ui::MainPlayerWindowView> view;
    int terminations = 0;
    int sheetsMade = 0;
    // A stand-in banner with square corners, as wide as the panel.
    bool squareBanner = false;
};

// At its smallest (500 × 120) the window has no room for a two-line cue
// with its translation (nor quite for the start hint under its mascot): it
// grows to what the subtitles need, its bottom edge where it was, and
// nothing of them is cut off.
TEST_F(MainPlayerWindowViewTest, TheSmallestWindowGrowsToItsSubtitlesAndCutsNothingOff) {
    make();
    tessarine::testing::FakeWindowSystem windowSystem;
    ui::FloatingPlayerWindow window(windowSystem);
    const QRect available = ui::availableScreenAreas().value(0);
    // Placed with its bottom edge about 80 pixels above the screen's, and with the free space over
    // it, so that it can grow upwards without being pushed back by the screen.
    const QRect smallest(available.x() + 20, available.bottom() - 200, 500, 120);
    window.setGeometry(smallest);
    // The window takes the content over, so the fixture must no longer own it; from here it is
    // reached through the subtitle pointer and the window.
    window.setContentView(view.release());
    window.show();
    processEvents();
    // Even the start hint under its mascot needs a little more.
    const int idleHeight = window.height();
    // No exact height is expected, since it depends on the fonts of the machine.
    EXPECT_GE(idleHeight, 120);
    EXPECT_EQ(window.geometry().bottom(), smallest.bottom());
    EXPECT_TRUE(mainPlayerShots::layoutProblems(window, {}).isEmpty());

    session->publish([](PlayerViewModel::State& s) {
        s.isCapturing = true;
        s.captureStatus = PlayerViewModel::CaptureStatus::capturing();
        s.currentSegment = playerShotSegment("Je crois qu'il va pleuvoir ce soir, prends donc ton parapluie avec toi");
        // Counted from 0, token 7 is "prends": "Je crois qu'il va pleuvoir ce soir," makes up
        // tokens 0 to 6.
        s.currentSegment->lineBreakIndex = 7;
        s.liveTranslation = "I think it is going to rain tonight, so take your umbrella with you when you go out";
    });
    // One round may not be enough: a new layout can resize the window, and the resize posts events
    // of its own.
    for (int i = 0; i < 4; ++i) processEvents();
    ASSERT_TRUE(subtitles);
    EXPECT_GT(window.height(), idleHeight);
    EXPECT_EQ(window.geometry().bottom(), smallest.bottom()) << "grown upwards";
    // The window's minimum has to rise with its content, or the learner could drag it back to a
    // height that cuts the subtitles.
    EXPECT_GE(window.minimumHeight(), window.contentMinimumHeight());
    EXPECT_GE(subtitles->height(), subtitles->minimumHeight());
    ASSERT_FALSE(subtitles->chips().isEmpty());
    for (ui::WordChipView* chip : subtitles->chips()) {
        // Each chip is checked against the window and also against the subtitle view, because a
        // child is clipped by its parent too: a word could lie inside the window and still be cut
        // off.
        const QRect inWindow(chip->mapTo(&window, QPoint(0, 0)), chip->size());
        EXPECT_TRUE(window.rect().contains(inWindow)) << chip->token().text;
        EXPECT_TRUE(subtitles->rect().contains(QRect(chip->mapTo(subtitles, QPoint(0, 0)), chip->size())))
            << chip->token().text;
    }
    const QStringList problems = mainPlayerShots::layoutProblems(window, {});
    EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
    // The new line's animations are brought to their end, so the saved picture shows the words
    // where they come to rest.
    ui::finishAnimations();
    QImage onDesk(window.size(), QImage::Format_ARGB32);
    onDesk.fill(QColor(70, 90, 110));
    {
        QPainter painter(&onDesk);
        painter.drawImage(0, 0, mainPlayerShots::render(window));
    }
    QDir().mkpath(directory);
    EXPECT_FALSE(mainPlayerShots::save(onDesk, directory, "player-window-smallest-grown").isEmpty());
}

TEST_F(MainPlayerWindowViewTest, ItsContentIsClippedToTheRoundedPanel) {
    const QSize size(800, 260);
    const QRegion panel = ui::playerPanelRegion(size);
    struct Case {
        QPoint point;
        bool inside;
    };
    // Pixels of an 800 × 260 panel run from 0 to 799 and from 0 to 259. The four corners fall
    // outside, while the middle of each edge is inside, so the panel is rounded without being
    // inset.
    const Case cases[] = {
        {{0, 0}, false},    {{799, 0}, false}, {{0, 259}, false},  {{799, 259}, false},
        {{2, 4}, false},    {{400, 0}, true},  {{0, 130}, true},   {{799, 130}, true},
        {{400, 259}, true}, {{14, 14}, true},  {{400, 130}, true},
    };
    for (const Case& c : cases) EXPECT_EQ(panel.contains(c.point), c.inside) << c.point.x() << "," << c.point.y();
    // A default QSize is invalid (-1 × -1) and must give an empty region rather than one turned
    // inside out.
    EXPECT_TRUE(ui::playerPanelRegion(QSize()).isEmpty());

    // The banner runs along the top edge: its corners are cut with the panel's.
    squareBanner = true;
    make();
    model->setModelSuggestion(ASRModel::qwen3ASR, false);
    view->show();
    processEvents();
    // The mask is compared at the view's actual size, so it has to have followed the resize made
    // after construction.
    EXPECT_EQ(view->mask(), ui::playerPanelRegion(view->size()));
    const QImage image = mainPlayerShots::render(*view).convertToFormat(QImage::Format_ARGB32);
    // The banner starts 6 below the top edge; (0, 6) lies 2 outside the corner's arc.
    const int right = image.width() - 1;
    EXPECT_EQ(qAlpha(image.pixel(0, 6)), 0) << "top-left corner cut";
    EXPECT_EQ(qAlpha(image.pixel(right, 6)), 0) << "top-right corner cut";
    // QColor built from a pixel value ignores the alpha, so this compares the colour alone. At y =
    // 20, one pixel from the left edge, the banner must already show: the cut is limited to the
    // corner.
    EXPECT_EQ(QColor(image.pixel(1, 20)), QColor("#0A84FF")) << "the banner inside the panel";
    EXPECT_EQ(QColor(image.pixel(image.width() / 2, 8)), QColor("#0A84FF"));
}

TEST_F(MainPlayerWindowViewTest, ControlBarFollowsTheStateAndForwardsClicks) {
    make();
    view->show();
    processEvents();
    EXPECT_TRUE(view->controlBar()->isVisible());
    EXPECT_FALSE(view->liveButton()->isVisible());
    EXPECT_FALSE(view->backButton()->isEnabled());
    view->listenButton()->click();
    // The scripted session records each request by name and adds to the same list, so the longer
    // list further down also proves that nothing else was sent in between.
    EXPECT_EQ(session->calls, std::vector<std::string>{"start"});
    model->setHovering(false);  // wherever the pointer is

    session->publish([](PlayerViewModel::State& s) {
        s.isCapturing = true;
        s.captureStatus = PlayerViewModel::CaptureStatus::capturing();
    });
    processEvents();
    // Hiding is a transition: the bar stays visible after the events are processed and goes once
    // the fade is finished. The two checks together tell a fade from a bar that vanishes at once.
    EXPECT_TRUE(view->controlBar()->isVisible()) << "it fades out";
    view->finishTransitions();
    EXPECT_FALSE(view->controlBar()->isVisible()) << "live and untouched: the subtitles alone";

    session->publish([](PlayerViewModel::State& s) {
        // History mode brings the bar back although capture is still running and the pointer is
        // away. Two empty segments are enough here, since only the buttons matter.
        s.isInHistoryMode = true;
        s.segmentHistory.resize(2);
    });
    processEvents();
    view->finishTransitions();
    EXPECT_TRUE(view->controlBar()->isVisible());
    EXPECT_TRUE(view->liveButton()->isVisible());
    view->liveButton()->click();
    view->backButton()->click();
    view->forwardButton()->click();
    EXPECT_EQ(session->calls, (std::vector<std::string>{"start", "live", "back", "forward"}));

    // The stored height is changed, not the widget's own size. The limit is exact: at 60 the
    // subtitle area is gone, at 61 it is back.
    defaults.setDouble("windowHeight", 60);
    processEvents();
    EXPECT_FALSE(view->subtitleArea()->isVisible());
    defaults.setDouble("windowHeight", 61);
    processEvents();
    EXPECT_TRUE(view->subtitleArea()->isVisible());
}

// Without a compositing manager the bar's free part (its rectangle less
// its buttons) moves the window though it is not drawn; it follows the
// window and the bar, and goes with a compositing manager or the window.
TEST_F(MainPlayerWindowViewTest, WithoutTranslucencyTheBarsFreePartIsTheDragArea) {
    make();
    tessarine::testing::FakeWindowSystem windowSystem;
    windowSystem.compositing = false;
    ui::FloatingPlayerWindow window(windowSystem);
    const QRect available = ui::availableScreenAreas().value(0);
    window.setGeometry(available.x() + 40, available.y() + 60, 800, 260);
    // The window owns the content after this; the plain pointer stays usable as long as the window
    // lives.
    ui::MainPlayerWindowView* content = view.release();
    window.setContentView(content);
    window.show();
    processEvents();
    window.updateShape();
    const std::uint64_t native = window.winId();
    // Returns a copy, so it must be called again after each change. A window that was never given
    // a drag area yields an empty one, because the map's index operator creates the missing entry.
    const auto given = [&] { return windowSystem.dragAreas[native]; };
    // The middle of a widget in the window's coordinates. The areas are measured from the window's
    // corner too, while the drag record's own x and y say where that corner is on the desktop.
    const auto inWindow = [&](QWidget* widget) {
        return QRect(widget->mapTo(&window, QPoint(0, 0)), widget->size()).center();
    };
    const auto covered = [](const tessarine::testing::FakeWindowSystem::DragAreas& drag, QPoint point) {
        for (const WindowArea& a : drag.areas)
            if (point.x() >= a.x && point.x() < a.x + a.width && point.y() >= a.y && point.y() < a.y + a.height)
                return true;
        return false;
    };
    ASSERT_TRUE(content->controlBar()->isVisible());
    auto drag = given();
    EXPECT_EQ(QPoint(drag.x, drag.y), window.geometry().topLeft());
    EXPECT_TRUE(covered(drag, inWindow(content->controlBar()))) << "the bar's middle";
    const QRect bar(content->controlBar()->mapTo(&window, QPoint(0, 0)), content->controlBar()->size());
    // Two pixels in from the corner, where the bar has its margin and no button: the free part is
    // the whole rectangle less the buttons, not just a gap between them.
    EXPECT_TRUE(covered(drag, bar.topLeft() + QPoint(2, 2))) << "the bar's margin";
    for (QWidget* button : std::initializer_list<QWidget*>{content->listenButton(), content->backButton(),
                                                           content->forwardButton(), content->translationButton(),
                                                           content->languageButton(), content->optionsButton()}) {
        // A hidden button takes no clicks, so its place may belong to the drag area.
        if (button->isVisible()) {
            EXPECT_FALSE(covered(drag, inWindow(button))) << "a button";
        }
    }
    EXPECT_FALSE(covered(drag, inWindow(content->subtitleArea()))) << "the subtitles";

    // The window moves: given again where it is.
    window.move(window.pos() + QPoint(30, -20));
    processEvents();
    drag = given();
    EXPECT_EQ(QPoint(drag.x, drag.y), window.geometry().topLeft());
    EXPECT_FALSE(drag.areas.empty());

    // Live and untouched, the bar fades: nothing moves the window there.
    model->setHovering(false);
    session->publish([](PlayerViewModel::State& s) {
        s.isCapturing = true;
        s.captureStatus = PlayerViewModel::CaptureStatus::capturing();
    });
    processEvents();
    // The order counts: the state starts the fade, finishing it hides the bar, and the second
    // round of events lets that reach the layout before the shape is worked out. Asked earlier,
    // the window would still find the bar there.
    content->finishTransitions();
    processEvents();
    window.updateShape();
    EXPECT_FALSE(content->controlBar()->isVisible());
    EXPECT_TRUE(given().areas.empty());

    // Paused, it comes back; a compositing manager draws the backdrop,
    // which moves the window itself; the window hides.
    session->publish([](PlayerViewModel::State& s) { s.isCapturePaused = true; });
    processEvents();
    content->finishTransitions();
    processEvents();
    window.updateShape();
    ASSERT_TRUE(content->controlBar()->isVisible());
    EXPECT_FALSE(given().areas.empty());
    // The fake's flag changes silently, so the window learns of it at the next updateShape().
    windowSystem.compositing = true;
    window.updateShape();
    EXPECT_TRUE(given().areas.empty()) << "with a compositing manager";
    windowSystem.compositing = false;
    window.updateShape();
    EXPECT_FALSE(given().areas.empty());
    // Neither updateShape() nor a round of events follows: hiding must clear the area by itself,
    // or an invisible window could still be dragged.
    window.hide();
    EXPECT_TRUE(given().areas.empty()) << "hidden";
}

TEST_F(MainPlayerWindowViewTest, OptionsMenuHoldsTheEntriesInOrder) {
    make();
    // The menu is filled by hand, since the test never opens it.
    view->rebuildOptionsMenu();
    QStringList texts;
    // Separators are written as "-", so the grouping is compared as well as the order. They count
    // in the positions used below: 1 is the video layout, 5 the translation entry and 10 the
    // settings.
    for (QAction* action : view->optionsMenu()->actions()) texts << (action->isSeparator() ? "-" : action->text());
    EXPECT_EQ(texts, (QStringList{"Plateforme", "Affichage de la vidéo", "-", "Vocabulaire", "Statistiques",
                                  "Ouvrir la réplique dans Google Translate", "-", "Transparence et couleurs…",
                                  "Sortie audio…", "-", "Réglages…", "Quitter Tessarine"}));
    const auto actions = view->optionsMenu()->actions();
    EXPECT_FALSE(actions[1]->isEnabled()) << "autoDetect: no layout to choose";
    EXPECT_FALSE(actions[5]->isEnabled()) << "no current line";

    // Choosing Netflix enables the layout entry at once.
    QMenu* platforms = actions[0]->menu();
    // An assertion, because the next line indexes into this list and a shorter menu would make
    // that read out of range.
    ASSERT_EQ(platforms->actions().size(), 12);
    platforms->actions()[3]->trigger();
    EXPECT_EQ(defaults.stringValue("streamingPlatform"), "netflix");
    // The actions are fetched anew after rebuilding, as the earlier list may point at entries that
    // have been replaced.
    view->rebuildOptionsMenu();
    EXPECT_TRUE(view->optionsMenu()->actions()[1]->isEnabled());
    view->optionsMenu()->actions().last()->trigger();
    EXPECT_EQ(terminations, 1);
}

TEST_F(MainPlayerWindowViewTest, SettingsSheetIsMadeAgainAtEveryOpening) {
    make();
    view->show();
    processEvents();
    for (int opening = 1; opening <= 2; ++opening) {
        view->rebuildOptionsMenu();
        // Position 10 is "Réglages…", counting from 0 with the separators.
        view->optionsMenu()->actions()[10]->trigger();
        processEvents();
        ASSERT_NE(view->sheet(MainPlayerSheet::settings), nullptr);
        EXPECT_EQ(sheetsMade, opening);
        // Rejecting the dialog is what Escape does. The closing must travel back to the model, so
        // its flag is checked along with the view's dialog, and the second pass then starts from a
        // closed state.
        view->sheet(MainPlayerSheet::settings)->reject();
        processEvents();
        EXPECT_FALSE(model->state().showSettings);
        EXPECT_EQ(view->sheet(MainPlayerSheet::settings), nullptr);
    }
}

TEST_F(MainPlayerWindowViewTest, PopoversPointAtTheirButtonsAndCloseBack) {
    make();
    view->show();
    processEvents();
    view->languageButton()->click();
    processEvents();
    ASSERT_NE(view->popover(MainPlayerPopover::language), nullptr);
    EXPECT_TRUE(view->popover(MainPlayerPopover::language)->isVisible());
    // Closed from the widget's side, as by a click elsewhere; the model must follow, or it would
    // go on believing the popover open. The appearance popover then goes the other way, opened
    // from the model.
    view->popover(MainPlayerPopover::language)->close();
    processEvents();
    EXPECT_FALSE(model->state().showLanguagePopover);
    model->setPopover(MainPlayerPopover::appearance, true);
    processEvents();
    ASSERT_NE(view->popover(MainPlayerPopover::appearance), nullptr);
    const QPoint anchor = view->optionsButton()->mapToGlobal(QPoint(0, 0));
    // Both centres are in screen coordinates, the popover being a window of its own. The wide
    // tolerance asks that it sit near its button, not exactly over it.
    EXPECT_NEAR(view->popover(MainPlayerPopover::appearance)->geometry().center().x(),
                anchor.x() + view->optionsButton()->width() / 2, 160);
}

TEST_F(MainPlayerWindowViewTest, Screenshots) {
    make();
    shoot(*view, "player-window-idle", {"Démarrer"});
    model->setHovering(false);  // wherever the pointer is

    session->publish([](PlayerViewModel::State& s) {
        s.isCapturing = true;
        s.captureStatus = PlayerViewModel::CaptureStatus::capturing();
        s.currentSegment = playerShotSegment("Je crois qu'il va pleuvoir ce soir.");
        // Copied after the current segment is set, so that the history holds the same line with
        // the same ids.
        s.segmentHistory = {*s.currentSegment};
    });
    ASSERT_TRUE(subtitles);
    EXPECT_FALSE(subtitles->chips().isEmpty()) << "the line's words are drawn";
    shoot(*view, "player-window-capturing");
    model->setHovering(true);
    shoot(*view, "player-window-hovered", {"Pause"});
    model->setHovering(false);
    // The pointer is away, yet the resume button must be in the picture: a pause is enough to
    // bring the bar back.
    session->publish([](PlayerViewModel::State& s) { s.isCapturePaused = true; });
    shoot(*view, "player-window-paused", {"Reprendre"});
    session->publish([](PlayerViewModel::State& s) {
        s.isCapturePaused = false;
        s.isInHistoryMode = true;
        s.segmentHistory = {playerShotSegment("Il faisait déjà nuit."), playerShotSegment("On rentre ?"),
                            playerShotSegment("Je crois qu'il va pleuvoir ce soir.")};
        // The middle line of three, at index 1, leaves one to go back to and one to go forward to.
        // It is copied from the history because building it again would give it other ids.
        s.currentSegment = s.segmentHistory[1];
        s.currentHistoryIndex = 1;
    });
    shoot(*view, "player-window-history", {"LIVE"});

    // Starts over, since the old session still carries the history and capture states of the shots
    // above.
    make();
    session->publish(
        [](PlayerViewModel::State& s) { s.captureStatus = PlayerViewModel::CaptureStatus::loadingEngine(); });
    // Checked without processing events: the button has to be disabled as soon as the state
    // arrives, so that a second click cannot ask for another start.
    EXPECT_FALSE(view->listenButton()->isEnabled());
    shoot(*view, "player-window-busy");

    make();
    defaults.setBool("chillModeEnabled", true);
    EXPECT_EQ(view->languageButton()->toolTip(), "Mode Chill (détection automatique)");
    shoot(*view, "player-window-chill");
    // The defaults outlive this view and are read by the shots that follow, so the setting is put
    // back here.
    defaults.setBool("chillModeEnabled", false);

    model->setModelSuggestion(ASRModel::qwen3ASR, false);
    shoot(*view, "player-window-banner", {"Démarrer"});
    // Taken away again so that the banner does not appear behind the menu and the sheets.
    model->setModelSuggestion(std::nullopt, false);

    // The options menu, shot as a window of its own.
    view->rebuildOptionsMenu();
    // A menu that was never popped up has not been given its size yet.
    view->optionsMenu()->adjustSize();
    shoot(*view->optionsMenu(), "player-options-menu");  // its entries are actions, not widgets
    view->optionsMenu()->hide();

    // The stand-in sheets keep the screen's limits (shot with the real ones elsewhere).
    const std::pair<MainPlayerSheet, const char*> sheets[] = {
        {MainPlayerSheet::vocabulary, "player-sheet-vocabulary"},
        {MainPlayerSheet::settings, "player-sheet-settings"},
        {MainPlayerSheet::statistics, "player-sheet-statistics"},
        {MainPlayerSheet::onboarding, "player-sheet-onboarding"},
    };
    // One sheet at a time: each is closed and its events processed before the next opens. The
    // statistics sheet asks for the greatest height, 800, so it is the likeliest to meet the
    // screen's limit.
    for (const auto& [which, name] : sheets) {
        model->setSheet(which, true);
        processEvents();
        QDialog* dialog = view->sheet(which);
        ASSERT_NE(dialog, nullptr) << name;
        // The limit comes from the screen the dialog is really on, which need not be the first
        // one.
        const QRect available = dialog->screen()->availableGeometry();
        EXPECT_LE(dialog->height(), available.height()) << name;
        EXPECT_LE(dialog->width(), available.width()) << name;
        model->setSheet(which, false);
        processEvents();
    }
}

}  // namespace
}  // namespace tessarine::uitest

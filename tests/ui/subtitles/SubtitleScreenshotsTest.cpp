// The subtitle overlay in each of its states and the definition card,
// rendered to <build>/screenshots/subtitles/*.png over a dark stand-in for
// the video, and checked for being drawn, for their texts being laid out,
// and for Japanese and Chinese lines having a glyph for every character.

#include "language/DefinitionPopover.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/ManualMainQueue.h"
#include "subtitles/SubtitleViewModel.h"
#include "ui/QtTestApplication.h"
#include "ui/subtitles/DefinitionCardView.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/subtitles/SubtitleWidgets.h"
#include "support/QtEvents.h"
#include "ui/testing/Screenshot.h"
#include "SubtitleOverlayRig.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QGlyphRun>
#include <QPushButton>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

namespace shots = ui::testing;

using testsupport::subtitleToken;

Segment segmentOf(const std::string& words, const std::string& language) {
    return testsupport::subtitleSegment(words, language);
}

// Glyph runs of `text` in `font` that hold the missing-glyph index 0.
int missingGlyphs(const QString& text, const QFont& font) {
    // QTextLayout has no glyph runs until its lines are made, and createLine() is valid only
    // between beginLayout() and endLayout(). The empty loop lays out line after line until the
    // text is used up.
    QTextLayout layout(text, font);
    layout.beginLayout();
    while (layout.createLine().isValid()) {
    }
    layout.endLayout();
    // Counts glyphs, not runs: a word with two characters the fonts lack gives 2. Qt may split the
    // text into several runs when it falls back to another font, so a glyph found in a fallback
    // font counts as present.
    int missing = 0;
    for (const QGlyphRun& run : layout.glyphRuns())
        for (quint32 glyph : run.glyphIndexes())
            if (glyph == 0) ++missing;
    return missing;
}

// Each test sets the rig's inputs (state, settings, profile, appStatus) and then calls shoot(),
// which shows the overlay, saves its picture and checks it. Within a test the inputs carry over
// from one shot to the next, so the order of the shots matters.
class SubtitleScreenshots : public ::testing::Test, protected uitest::SubtitleOverlayRig {
protected:
    SubtitleScreenshots() {
        // The length is in bytes, not letters: "ton" (3) is easy and "parapluie" (9) is not, while
        // "été" takes 5 bytes in UTF-8 and so is not easy either.
        // ChipsReportHoverAndTapsToTheModel relies on this split.
        isEasy = [](const std::string& word) { return word.size() <= 4; };
    }
    // Qt needs its application object before the first widget is made, so it is fetched before the
    // test body runs.
    void SetUp() override { uitest::application(); }
    // Runs what is still queued while the fixture's members exist; GoogleTest destroys the fixture
    // only after TearDown().
    void TearDown() override { uitest::processEvents(); }

    // The overlay over a dark frame the size of the window's subtitle area.
    void shoot(const QString& name, const QStringList& keyTexts) {
        show(1000, 220, QColor(48, 56, 72));
        const QImage image = shots::render(*frame);
        // Saving needs the folder to exist. mkpath() also succeeds when it is already there, so
        // every shot can call it.
        QDir().mkpath(directory);
        EXPECT_FALSE(shots::save(image, directory, name).isEmpty()) << name.toStdString();
        // The idle and status states are small on the wide frame.
        EXPECT_GT(shots::inkRatio(image), 0.003) << name.toStdString() << " is blank";
        // The problems come back as a list so that a failure prints them all, one to a line. An
        // empty keyTexts asks for no particular text.
        const QStringList problems = shots::layoutProblems(*frame, keyTexts);
        EXPECT_TRUE(problems.isEmpty()) << name.toStdString() << ":\n  " << problems.join("\n  ").toStdString();
        chipCount = static_cast<int>(view->chips().size());
    }

    // Number of chips at the latest shoot(), kept for checks made after it; 0 before the first
    // one.
    int chipCount = 0;
    QString directory = shots::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/subtitles";
};

TEST_F(SubtitleScreenshots, TransitionStatusAndIdleStates) {
    profile.appLanguage = Language::french;
    appStatus.isTransitioning = true;
    appStatus.statusMessage = AppStateService::kStartupMessage;
    shoot("01-starting", {"Démarrage en cours..."});
    appStatus.statusIcon = "power";
    appStatus.statusMessage = AppStateService::kShutdownMessage;
    shoot("02-stopping", {"Fermeture en cours..."});
    // Ends the transition. Without this reset isTransitioning would stay true during the capture
    // statuses below.
    appStatus = AppStatus{};

    state.captureStatus = PlayerViewModel::CaptureStatus::loadingEngine();
    // The expected text is read from the status itself, so a reworded message needs no change
    // here. The optional is dereferenced unchecked: this status must have a message.
    shoot("03-status-loading-engine", {QString::fromStdString(*state.captureStatus.statusMessage())});
    state.captureStatus = PlayerViewModel::CaptureStatus::permissionDenied();
    shoot("04-status-permission-denied", {QString::fromStdString(*state.captureStatus.statusMessage())});
    state.captureStatus = PlayerViewModel::CaptureStatus::error("Le périphérique d'entrée n'est pas Tessarine Audio");
    shoot("05-status-error", {"Tessarine Audio"});

    state.captureStatus = PlayerViewModel::CaptureStatus::idle();
    shoot("06-idle-start-hint", {"Cliquez sur Démarrer pour commencer"});
    // The capture status stays idle; one segment in the history is enough to turn the start hint
    // into "En pause".
    state.segmentHistory.push_back(segmentOf("bonjour", "fr"));
    shoot("07-idle-paused", {"En pause"});

    state.isCapturing = true;
    state.captureStatus = PlayerViewModel::CaptureStatus::capturing();
    settings.streamingPlatform = "youtube";
    shoot("08-listening-youtube", {});
}

// Without a compositing manager the X server shows every pixel the window
// draws at all as opaque, in its colour as drawn (premultiplied), and the
// video elsewhere: the start hint, straight on a light video, keeps its
// letters light and outlined in black, so that it reads there.
TEST_F(SubtitleScreenshots, StartHintWithoutACompositingManager) {
    profile.appLanguage = Language::french;
    state.captureStatus = PlayerViewModel::CaptureStatus::idle();
    show(1000, 220);
    view->setTranslucencyShown(false);
    view->refreshNow();
    uitest::processEvents();
    // Renders the view itself, not the frame around it, so that the alpha of the overlay's own
    // pixels is kept. The conversion makes pixel() return colours already multiplied by alpha,
    // which is what the simulation below needs.
    const QImage drawn = shots::render(*view).convertToFormat(QImage::Format_ARGB32_Premultiplied);
    QImage shown(drawn.size(), QImage::Format_RGB32);
    int light = 0, dark = 0;
    for (int y = 0; y < drawn.height(); ++y)
        for (int x = 0; x < drawn.width(); ++x) {
            const QRgb pixel = drawn.pixel(x, y);
            // A pixel the overlay leaves untouched shows the light video. It skips the counting,
            // because its grey of 235 would otherwise pass as a light letter.
            if (qAlpha(pixel) == 0) {
                shown.setPixel(x, y, qRgb(235, 235, 235));
                continue;
            }
            // Drops the alpha but keeps the premultiplied colour: white at half opacity is stored
            // as about (128, 128, 128) and is shown as that mid grey, which counts as neither
            // light nor dark.
            const QRgb opaque = qRgb(qRed(pixel), qGreen(pixel), qBlue(pixel));
            shown.setPixel(x, y, opaque);
            const int grey = qGray(opaque);
            if (grey >= 200) ++light;
            if (grey <= 40) ++dark;
        }
    QDir().mkpath(directory);
    EXPECT_FALSE(shots::save(shown, directory, "06-idle-start-hint-without-compositor").isEmpty());
    EXPECT_GT(light, 200) << "the hint's letters are not light";
    // The outline is measured against the letters: with 300 light pixels, more than 150 dark ones
    // are needed.
    EXPECT_GT(dark, light / 2) << "the hint's letters have no dark outline";
}

TEST_F(SubtitleScreenshots, FrenchCueWithItsTranslationAndAChipPerLevel) {
    Segment cue = segmentOf("", "fr");
    cue.originalText = "Il coûte les yeux de la tête, franchement incroyable";
    // One entry for each of the nine words of the cue, with two words left without a level.
    const std::optional<CEFRLevel> levels[] = {CEFRLevel::a1, CEFRLevel::a2, CEFRLevel::b1, std::nullopt, CEFRLevel::b2,
                                               CEFRLevel::c1, std::nullopt,  CEFRLevel::c2, CEFRLevel::c1};
    std::istringstream in(cue.originalText);
    int i = 0;
    // Words are counted from 0, so the flag is set on 2 to 6, "les yeux de la tête,". The comma
    // stays in its token because the text is split at white space alone.
    for (std::string w; in >> w; ++i) cue.tokens.push_back(subtitleToken(w, levels[i % 9], i >= 2 && i <= 6));
    cue.translatedText = "It costs an arm and a leg, honestly incredible";
    cue.alignedTranslations = std::vector<std::string>{"It", "costs"};
    // One default-made idiom is enough for the "1 idiom(s) detected" text, which needs the count
    // and no content.
    cue.idioms.resize(1);
    state.currentSegment = cue;
    state.previousSegment = segmentOf("On est allés au marché ce matin", "fr");
    state.isCapturing = true;
    state.isCapturePaused = true;
    state.upcomingWords = {"et", "puis"};
    shoot("10-french-cue-paused-with-translation", {"It costs an arm and a leg", "1 idiom(s) detected"});
    // A lower bound, 9 here, so that chips beyond the cue's own words do not fail the check.
    EXPECT_GE(chipCount, static_cast<int>(cue.tokens.size()));

    // Capture is still paused from the shot before; with automatic translation off, the button has
    // to appear.
    settings.translationOnPause = false;
    shoot("11-manual-translate-button", {"Traduire la phrase"});

    state.isCapturePaused = false;
    state.liveTranslation = "It costs an arm and a leg";
    // Eighteen words to come after a cue of nine, so that the overlay has far more text to place
    // than in the shots before.
    state.upcomingWords = {"et",   "puis",  "après",    "on",   "est", "rentrés", "à",  "la",       "maison",
                           "pour", "dîner", "ensemble", "avec", "les", "enfants", "du", "quartier", "voisin"};
    settings.cueMaxLines = 3;
    shoot("12-french-cue-live-with-upcoming-words", {"It costs an arm and a leg"});
}

TEST_F(SubtitleScreenshots, JapaneseAndChineseLinesHaveEveryGlyph) {
    // The words are already separated by spaces, which these scripts do not normally write, so
    // that the segment can be cut into tokens.
    const std::pair<const char*, const char*> lines[] = {
        {"ja", "今日 は とても 暑い ですね"},
        {"zh", "我们 今天 去 公园 散步 吧"},
    };
    for (const auto& [language, text] : lines) {
        Segment cue = segmentOf(text, language);
        // Falls inside both lines, which have 5 and 6 words.
        cue.lineBreakIndex = 3;
        state.currentSegment = cue;
        state.isCapturing = true;
        settings.cueLineWidth = "standard";
        // Checked token by token, in the font chosen for the language, so that a failure names the
        // word that lacks a glyph.
        for (const ClickableToken& t : cue.tokens)
            EXPECT_EQ(missingGlyphs(QString::fromStdString(t.text), subtitleFont(23, QFont::DemiBold, language)), 0)
                << language << " " << t.text;
        shoot(QString("13-cue-%1").arg(language), {});
    }
    // Korean has no line in the loop above; its font family is checked by name alone.
    EXPECT_EQ(cjkFamily("ja"), "Noto Sans CJK JP");
    EXPECT_EQ(cjkFamily("zh"), "Noto Sans CJK SC");
    EXPECT_EQ(cjkFamily("ko"), "Noto Sans CJK KR");
}

TEST_F(SubtitleScreenshots, RollingLineWrapsUnderSeveralLines) {
    timed = false;
    profile.targetLanguage = Language::english;
    settings.maxSubtitleLines = 2;
    // The text has 21 words, under this limit of 30, so it is the width and not the word count
    // that has to break the line.
    settings.wordsPerLine = 30;
    state.currentSegment = segmentOf(
        "so what we are going to do today is look at how the rolling line wraps its words over two rows", "en");
    state.isCapturing = true;
    shoot("14-rolling-line-two-rows", {"ENGLISH"});
}

TEST_F(SubtitleScreenshots, DefinitionCardAndItsAddButton) {
    // The queue and the process runner are handed to the popover's dependencies and are declared
    // before the card, so they are destroyed after it.
    tessarine::testing::ManualMainQueue queue;
    tessarine::testing::FakeProcessRunner processes;
    // The text keeps its comma while the lemma has none; the checks below expect "tête" both on
    // the card and in the spoken word.
    ClickableToken word = subtitleToken("tête,", CEFRLevel::a2);
    word.lemma = "tête";
    word.phonetic = "tɛt";
    int adds = 0;
    auto model = std::make_unique<DefinitionPopover>(
        word, DefinitionPopover::Context{"Il coûte les yeux de la Tête, franchement.", "It costs an arm and a leg."},
        [&adds] { ++adds; }, DefinitionPopover::Dependencies{queue, processes, [](auto answer) { answer({"fr-fr"}); }});
    // The first translation becomes the main one, "head", and the others are joined into "aussi :
    // mind · top".
    model->setEntry(LexiconEntry{{"head", "mind", "top"}, PartOfSpeech::noun, std::nullopt, {}, {}});
    // The card asks for this through a lambda that captures it by reference, so the test can
    // change the answer later.
    bool inVocabulary = false;
    DefinitionCardView card(std::move(model), {[] { return Language::french; }, [&] { return inVocabulary; }, nullptr});
    card.show();
    uitest::processEvents();
    QDir().mkpath(directory);
    QImage image = shots::render(card);
    EXPECT_FALSE(shots::save(image, directory, "20-definition-card").isEmpty());
    EXPECT_GT(shots::inkRatio(image), 0.01);
    EXPECT_TRUE(shots::layoutProblems(card, {"tête", "head", "aussi : mind · top", "Nom · niveau A2",
                                             "Ajouter au vocabulaire", "It costs an arm and a leg."})
                    .isEmpty());
    EXPECT_EQ(card.width(), 320);

    card.speakButton()->click();
    EXPECT_TRUE(card.model().isPlayingAudio());
    // Asserted, not just expected, because the next line indexes the first launch.
    ASSERT_EQ(processes.launches().size(), 1u);
    EXPECT_EQ(processes.launches()[0].back(), "tête");
    card.addButton()->click();
    EXPECT_EQ(adds, 1);

    inVocabulary = true;
    // Changing the variable does not redraw the card; the refresh makes it ask again, and the add
    // button is then disabled.
    card.refresh();
    uitest::processEvents();
    EXPECT_FALSE(card.addButton()->isEnabled());
    image = shots::render(card);
    EXPECT_FALSE(shots::save(image, directory, "21-definition-card-in-vocabulary").isEmpty());
    EXPECT_TRUE(shots::layoutProblems(card, {"Dans ton vocabulaire"}).isEmpty());
    // Moves the manual queue's clock on by 1.6 s without waiting, after which the card no longer
    // counts as playing.
    queue.advance(seconds(1.6));
    EXPECT_FALSE(card.model().isPlayingAudio());
}

TEST_F(SubtitleScreenshots, ACardRedrawnWhileItsButtonIsHeldKeepsTheClick) {
    tessarine::testing::ManualMainQueue queue;
    tessarine::testing::FakeProcessRunner processes;
    int adds = 0;
    auto model = std::make_unique<DefinitionPopover>(
        subtitleToken("pluie", CEFRLevel::a2), std::nullopt, [&adds] { ++adds; },
        DefinitionPopover::Dependencies{queue, processes, [](auto answer) { answer({"fr-fr"}); }});
    DefinitionCardView card(std::move(model), {[] { return Language::french; }, [] { return false; }, nullptr});
    card.show();
    uitest::processEvents();
    QPushButton* add = card.addButton();
    const QPointF centre = QRectF(add->rect()).center();
    // The last two button arguments are the button that changed and the buttons now down. A press
    // has the left one in both; the release below has none left down.
    QMouseEvent press(QEvent::MouseButtonPress, centre, add->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(add, &press);
    // The dictionary answers while the button is down.
    card.model().setEntry(LexiconEntry{{"rain"}, PartOfSpeech::noun, std::nullopt, {}, {}});
    // Gives a queued redraw its chance to run while the button is held. Replacing the button at
    // this point would lose the click.
    uitest::processEvents();
    // Asserted because the release is sent through this same pointer, which must still be the
    // card's button.
    ASSERT_EQ(card.addButton(), add) << "the held button stays";
    QMouseEvent release(QEvent::MouseButtonRelease, centre, add->mapToGlobal(centre), Qt::LeftButton, Qt::NoButton,
                        Qt::NoModifier);
    QApplication::sendEvent(add, &release);
    EXPECT_EQ(adds, 1);
    uitest::processEvents();
    // The old pointer is compared and no longer dereferenced, since the redraw may have deleted
    // that button.
    EXPECT_NE(card.addButton(), add) << "redrawn once released";
    EXPECT_TRUE(testing::layoutProblems(card, {"rain"}).isEmpty());
}

TEST_F(SubtitleScreenshots, ChipsReportHoverAndTapsToTheModel) {
    Segment cue = segmentOf("prends ton parapluie", "fr");
    state.currentSegment = cue;
    state.isCapturing = true;
    publish();
    // A view of its own over the rig's model, so the test works directly on the chips without the
    // dark frame.
    SubtitleView view(model, nullptr);
    view.resize(1000, 220);
    view.show();
    view.refreshNow();
    const auto chips = view.chips();
    QStringList shown;
    for (auto* c : chips) shown << QString::fromStdString(c->token().text);
    // The chips are indexed below, so the test stops here if there are not three, and the message
    // lists the ones found.
    ASSERT_EQ(chips.size(), 3) << shown.join(",").toStdString();
    EXPECT_EQ(chips[0]->cursor().shape(), Qt::PointingHandCursor);
    EXPECT_LT(chips[1]->appearance().opacity, 1) << "an easy word is dimmed while listening";
    EXPECT_EQ(chips[2]->appearance().opacity, 1) << "a difficult one stands out";
    const QPointF centre = QRectF(chips[1]->rect()).center();
    QMouseEvent press(QEvent::MouseButtonPress, centre, chips[1]->mapToGlobal(centre), Qt::LeftButton, Qt::LeftButton,
                      Qt::NoModifier);
    QApplication::sendEvent(chips[1], &press);
    EXPECT_TRUE(chips[1]->isPressed());
    EXPECT_EQ(chips[1]->appearance().scale, 0.95);
    EXPECT_FALSE(state.showDefinitionFor) << "the tap comes after the press";
    // The release is the chip's own 0.1 s timer on Qt's event loop.
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return state.showDefinitionFor.has_value(); }));
    // Compared by id, so the model must hold the very token tapped, not just one with the same
    // text.
    EXPECT_EQ(state.showDefinitionFor->id, cue.tokens[1].id);
}

}  // namespace
}  // namespace tessarine::ui

// The overlay as the learner sees it: the translation line across the
// overlay's width at its natural height, up to two lines and elided beyond
// them; the rows of a rolling line never sliced; and clicks on words that
// always reach the model once, whatever is redrawn while they are pressed.

#include "platform/testing/ManualMainQueue.h"
#include "subtitles/SubtitleViewModel.h"
#include "support/QtEvents.h"
#include "ui/QtTestApplication.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/subtitles/SubtitleWidgets.h"
#include "ui/testing/Screenshot.h"

#include <QApplication>
#include <QMouseEvent>
#include <QPointer>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <set>
#include <sstream>

namespace tessarine::ui {
namespace {

ClickableToken overlayToken(std::string text) {
    ClickableToken t;
    t.id = Uuid::random();
    t.lemma = text;
    t.text = std::move(text);
    return t;
}

Segment overlaySegment(const std::string& words, const std::string& language = "fr") {
    Segment s;
    s.id = Uuid::random();
    s.originalText = words;
    s.language = language;
    std::istringstream in(words);
    for (std::string w; in >> w;) s.tokens.push_back(overlayToken(w));
    return s;
}

// `count` characters of `sample` repeated (cut at a character, spaces kept).
QString textOfLength(const QString& sample, int count) {
    QString text;
    while (text.size() < count) text += sample;
    return text.left(count).trimmed();
}

// How many lines `text` takes in `font` at `width`.
int wrappedLines(const QString& text, const QFont& font, int width) {
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// Whether some ancestor up to `root` cuts `widget` off.
bool isCutOff(const QWidget* widget, const QWidget* root) {
    for (const QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        const QRect mine(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
        if (!ancestor->rect().adjusted(-1, -1, 1, 1).contains(mine)) return true;
        if (ancestor == root) break;
    }
    return false;
}

class SubtitleOverlayLayout : public ::testing::Test {
protected:
    SubtitleOverlayLayout() : model(actions(), 1000, 220) {}

    SubtitleViewModel::Actions actions() {
        SubtitleViewModel::Actions a;
        a.showDefinitionFor = [this](std::optional<ClickableToken> t) {
            if (t) taps.push_back(t->id);
            state.showDefinitionFor = std::move(t);
        };
        a.segmentContainingToken = [this](const ClickableToken&) { return state.currentSegment; };
        a.isDifficult = [](const std::string&, Language, double) { return true; };
        return a;
    }
    void SetUp() override { uitest::application(); }
    void TearDown() override { uitest::processEvents(); }

    void publish() {
        SubtitleViewModel::Inputs inputs;
        inputs.player = &state;
        inputs.usesTimedPipeline = timed;
        inputs.historyTranslations = &historyTranslations;
        inputs.profile = profile;
        model.setInputs(inputs);
        model.setSettings(settings);
    }

    // The overlay at `width` × `height`, drawn.
    SubtitleView& show(int width, int height = 220) {
        publish();
        frame = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(frame.get());
        layout->setContentsMargins(0, 0, 0, 0);
        view = new SubtitleView(model, nullptr);
        layout->addWidget(view);
        frame->resize(width, height);
        frame->show();
        view->refreshNow();
        uitest::processEvents();
        view->refreshNow();
        uitest::processEvents();
        return *view;
    }
    void redraw() {
        publish();
        view->refreshNow();
        frame->layout()->activate();
    }

    PlayerViewModel::State state;
    bool timed = true;
    std::map<Uuid, std::string> historyTranslations;
    UserProfile profile;
    SubtitleDisplaySettings settings;
    SubtitleViewModel model;
    std::vector<Uuid> taps;
    std::unique_ptr<QWidget> frame;
    SubtitleView* view = nullptr;
};

// ---- The translation line ---------------------------------------------------------

struct TranslationCase {
    int width;
    int characters;
    const char* script;
    const char* sample;
};

TEST_F(SubtitleOverlayLayout, TranslationLineSpansTheOverlayAtItsNaturalHeightAndElidesBeyondTwoLines) {
    const char* latin = "the morning rain was falling again and nobody was surprised ";
    const char* arabic = "كان المطر يتساقط مرة أخرى ولم يتفاجأ أحد ";
    const char* hebrew = "הגשם ירד שוב בבוקר ואף אחד לא הופתע ";
    const char* chinese = "早上的雨又下起来了没有人感到惊讶";
    const std::vector<TranslationCase> cases = {
        {500, 10, "latin", latin},    {500, 60, "latin", latin},    {500, 125, "latin", latin},
        {500, 200, "latin", latin},   {800, 60, "latin", latin},    {800, 125, "latin", latin},
        {1280, 125, "latin", latin},  {1280, 200, "latin", latin},  {2560, 200, "latin", latin},
        {2560, 10, "latin", latin},   {800, 125, "arabic", arabic}, {500, 200, "hebrew", hebrew},
        {800, 60, "chinese", chinese}, {500, 125, "chinese", chinese},
    };
    state.isCapturing = true;
    for (const TranslationCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " px, " + std::to_string(c.characters) + " " + c.script);
        const QString text = textOfLength(QString::fromUtf8(c.sample), c.characters);
        state.currentSegment = overlaySegment("il pleut");
        state.liveTranslation = text.toStdString();
        show(c.width);
        auto* line = uitest::findWidget<TranslationLineView>(frame.get());
        ASSERT_TRUE(line);
        EXPECT_EQ(line->text(), text);

        // The room inside the overlay: its padding and the block's.
        const int room = c.width - 32 - 36;
        const int lines = wrappedLines(text, line->font(), room);
        if (lines > 1) {
            EXPECT_GE(line->width(), room - 2) << "a line that wraps takes the overlay's width";
        } else {
            EXPECT_EQ(line->shownLines().size(), 1) << "a line that fits is drawn on one line";
        }
        EXPECT_LE(line->width(), room + 1);
        const QStringList shown = line->shownLines();
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_LE(shown.size(), TranslationLineView::kMaxLines);
        EXPECT_EQ(shown.size(), std::min(lines, TranslationLineView::kMaxLines));
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "its natural height, never cut";
        EXPECT_LE(line->height(), line->heightForWidth(line->width()) + 1);
        if (lines > TranslationLineView::kMaxLines) {
            EXPECT_TRUE(shown.last().endsWith(QChar(0x2026))) << shown.last().toStdString();
            QString drawn = shown.join(QLatin1Char(' '));
            drawn.chop(1);
            QString plain = text;
            plain.replace(QLatin1Char(' '), QString());
            drawn.replace(QLatin1Char(' '), QString());
            EXPECT_TRUE(plain.startsWith(drawn)) << "what is drawn is the text's beginning";
        } else {
            EXPECT_FALSE(shown.last().endsWith(QChar(0x2026)));
        }
        const QStringList problems = testing::layoutProblems(*frame, {});
        EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
        EXPECT_FALSE(isCutOff(line, frame.get()));
    }
}

// ---- Nothing cut off ---------------------------------------------------------------------

struct ClipCase {
    int width;
    const char* language;
    const char* words;
    std::int64_t cueMaxLines;
};

TEST_F(SubtitleOverlayLayout, NoWordOrTextIsCutOffAtAnyWidthOrScript) {
    const char* latin = "we walked along the quiet river until the evening came and then we went home together";
    const char* japanese = "今日 は とても 暑い ですね 明日 も 晴れる でしょう か 本当に 楽しみ です";
    const char* arabic = "كان المطر يتساقط مرة أخرى في الصباح ولم يتفاجأ أحد من ذلك";
    const char* hebrew = "הגשם ירד שוב בבוקר ואף אחד לא הופתע מזה בכלל היום";
    const std::vector<ClipCase> cases = {
        {460, "en", latin, 2},  {460, "ja", japanese, 2}, {460, "ar", arabic, 3}, {460, "he", hebrew, 2},
        {760, "en", latin, 3},  {1240, "ja", japanese, 3}, {1880, "ar", arabic, 2}, {2520, "en", latin, 3},
    };
    state.isCapturing = true;
    for (const ClipCase& c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + " px, " + c.language + ", " + std::to_string(c.cueMaxLines) + " lines");
        settings.cueMaxLines = c.cueMaxLines;
        state.previousSegment = overlaySegment("on est allés au marché ce matin");
        Segment cue = overlaySegment(c.words, c.language);
        cue.lineBreakIndex = static_cast<std::int64_t>(cue.tokens.size() / 2);
        state.currentSegment = cue;
        state.upcomingWords = {"and", "then", "some", "more", "words", "came", "after", "those"};
        state.liveTranslation = "a translation that is long enough to need more than one line at narrow widths";
        show(c.width, 320);
        for (WordChipView* chip : view->chips()) {
            if (chip->width() == 0) continue;
            EXPECT_FALSE(isCutOff(chip, view)) << chip->token().text;
        }
        const QStringList problems = testing::layoutProblems(*frame, {});
        EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
    }
}

// ---- The rolling line ----------------------------------------------------------------

TEST_F(SubtitleOverlayLayout, RollingLineRowsAreNeverSlicedAndTheNewestWordsStay) {
    timed = false;
    state.isCapturing = true;
    settings.wordsPerLine = 40;
    std::string words;
    for (int i = 0; i < 40; ++i) words += (i ? " " : "") + std::string(i % 3 ? "parfois" : "mot") + std::to_string(i);
    for (const std::int64_t rows : {2, 3}) {
        for (const int width : {500, 1000}) {
            SCOPED_TRACE(std::to_string(rows) + " rows at " + std::to_string(width));
            settings.maxSubtitleLines = rows;
            state.currentSegment = overlaySegment(words);
            show(width, 40 + static_cast<int>(rows) * 60);
            std::set<int> rowTops;
            bool lastShown = false;
            for (WordChipView* chip : view->chips()) {
                if (chip->width() == 0) continue;
                rowTops.insert(chip->mapTo(view, QPoint(0, 0)).y());
                EXPECT_FALSE(isCutOff(chip, view)) << chip->token().text;
                EXPECT_EQ(chip->height(), chip->sizeHint().height()) << chip->token().text;
                lastShown = lastShown || chip->token().id == state.currentSegment->tokens.back().id;
            }
            EXPECT_LE(static_cast<std::int64_t>(rowTops.size()), rows);
            EXPECT_GE(rowTops.size(), 2u);
            EXPECT_TRUE(lastShown) << "the newest word is drawn";
        }
    }
}

// ---- Clicks ---------------------------------------------------------------------------

enum class Redraw { upcomingWords, newCue, statusChange };

struct ClickCase {
    Redraw redraw;
    // Real time between the press and the redraw; the tap is due 100 ms
    // after the press.
    int delayMs;
};

TEST_F(SubtitleOverlayLayout, APressAlwaysReachesTheModelOnceWhateverIsRedrawnMeanwhile) {
    const std::vector<ClickCase> cases = {
        {Redraw::upcomingWords, 0}, {Redraw::upcomingWords, 30}, {Redraw::upcomingWords, 90},
        {Redraw::upcomingWords, 150}, {Redraw::newCue, 0},        {Redraw::newCue, 60},
        {Redraw::newCue, 150},        {Redraw::statusChange, 0},  {Redraw::statusChange, 90},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.redraw)) + " after " + std::to_string(c.delayMs) + " ms");
        taps.clear();
        state = PlayerViewModel::State{};
        state.isCapturing = true;
        state.currentSegment = overlaySegment("prends ton parapluie ce soir");
        state.upcomingWords = {"il", "va"};
        show(1000);
        const auto chips = view->chips();
        ASSERT_GE(chips.size(), 3);
        QPointer<WordChipView> pressed = chips[2];
        const Uuid word = pressed->token().id;
        const QPointF centre = QRectF(pressed->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, centre, pressed->mapToGlobal(centre), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pressed, &press);
        if (c.delayMs > 0) testsupport::runQtEventsUntil([] { return false; }, std::chrono::milliseconds(c.delayMs));

        switch (c.redraw) {
            case Redraw::upcomingWords: state.upcomingWords = {"il", "va", "pleuvoir", "fort"}; break;
            case Redraw::newCue:
                state.previousSegment = state.currentSegment;
                state.currentSegment = overlaySegment("la nuit tombe vite");
                break;
            case Redraw::statusChange:
                state.isLiveTranslating = true;
                state.captureStatus = PlayerViewModel::CaptureStatus::capturing();
                break;
        }
        redraw();
        if (c.redraw != Redraw::newCue) {
            EXPECT_TRUE(pressed) << "the chip under the pointer is kept";
            EXPECT_TRUE(view->chips().contains(pressed.data()));
            EXPECT_EQ(view->chipsMadeLastBuild(), 0);
        }
        if (pressed) {
            QMouseEvent release(QEvent::MouseButtonRelease, centre, pressed->mapToGlobal(centre), Qt::LeftButton,
                                Qt::NoButton, Qt::NoModifier);
            QApplication::sendEvent(pressed, &release);
        }
        ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return !taps.empty(); }, std::chrono::seconds(2)));
        // Long enough for a second tap, were there one.
        testsupport::runQtEventsUntil([] { return false; }, std::chrono::milliseconds(150));
        ASSERT_EQ(taps.size(), 1u);
        EXPECT_EQ(taps.front(), word);
    }
}

TEST_F(SubtitleOverlayLayout, AWordDrawnAgainKeepsItsChipAndItsHover) {
    state.isCapturing = true;
    state.currentSegment = overlaySegment("prends ton parapluie");
    show(1000);
    const auto before = view->chips();
    ASSERT_EQ(before.size(), 3);
    model.hover(before[1]->token(), true);
    state.upcomingWords = {"ce", "soir"};
    redraw();
    const auto after = view->chips();
    EXPECT_EQ(after, before) << "the same chips, in the same order";
    EXPECT_EQ(view->chipsMadeLastBuild(), 0);
    EXPECT_TRUE(after[1]->appearance().scale > 1.0) << "the hovered chip is still lifted";
    // A new cue makes new chips for its own words only.
    state.previousSegment = state.currentSegment;
    state.currentSegment = overlaySegment("il va pleuvoir");
    redraw();
    EXPECT_EQ(view->chipsMadeLastBuild(), static_cast<int>(view->chips().size()));
}

}  // namespace
}  // namespace tessarine::ui

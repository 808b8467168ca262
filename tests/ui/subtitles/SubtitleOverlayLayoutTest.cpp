// The overlay as the learner sees it: the translation line across the
// overlay's width at its natural height, up to two lines and elided beyond
// them; the rows of a rolling line never sliced; and clicks on words that
// always reach the model once, whatever is redrawn while they are pressed.

#include "language/DefinitionPopover.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/ManualMainQueue.h"
#include "subtitles/SubtitleViewModel.h"
#include "support/QtEvents.h"
#include "ui/QtTestApplication.h"
#include "ui/subtitles/DefinitionCardView.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/subtitles/SubtitleWidgets.h"
#include "ui/testing/Screenshot.h"
#include "SubtitleOverlayRig.h"

#include <QApplication>
#include <QDir>
#include <QMouseEvent>
#include <QPointer>
#include <QTextLayout>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <functional>
#include <set>
#include <sstream>

namespace tessarine::ui {
namespace {

// Tests that give only words get a French cue; those that run over kScripts pass each script's own
// language code. Words are separated by spaces, and each becomes one token: "prends ton parapluie"
// gives the three chips a later test counts on.
Segment overlaySegment(const std::string& words, const std::string& language = "fr") {
    return testsupport::subtitleSegment(words, language);
}

// `count` characters of `sample` repeated (cut at a character, spaces kept).
QString textOfLength(const QString& sample, int count) {
    // Repeats the sample past `count`, then cuts it back. `sample` must not be empty, or the loop
    // never ends for a positive count. Trimming comes last, so the result can be shorter than
    // asked: the Latin sample is 60 characters with its closing space, so a count of 60 gives 59.
    // A cut may fall inside a word: 10 gives "the mornin".
    QString text;
    while (text.size() < count) text += sample;
    return text.left(count).trimmed();
}

// How many lines `text` takes in `font` at `width`.
int wrappedLines(const QString& text, const QFont& font, int width) {
    // An independent count to hold the view's own line breaking against. The option must be set
    // before the layout begins, and it lets a word wider than `width` break inside itself instead
    // of running past the edge.
    QTextLayout layout(text, font);
    QTextOption option;
    option.setWrapMode(QTextOption::WrapAtWordBoundaryOrAnywhere);
    layout.setTextOption(option);
    layout.beginLayout();
    int lines = 0;
    for (QTextLine line = layout.createLine(); line.isValid(); line = layout.createLine()) {
        // Giving the line its width is what decides how much text it takes; the next createLine()
        // goes on from there and returns an invalid line once the text is used up.
        line.setLineWidth(width);
        ++lines;
    }
    layout.endLayout();
    return lines;
}

// Whether some ancestor up to `root` cuts `widget` off.
bool isCutOff(const QWidget* widget, const QWidget* root) {
    // Checks each ancestor in turn, since a widget may fit its parent and still be clipped further
    // up. The loop ends after `root` itself is checked; a widget without a parent counts as not
    // cut off.
    for (const QWidget* ancestor = widget->parentWidget(); ancestor; ancestor = ancestor->parentWidget()) {
        // The widget's rectangle in the ancestor's coordinates, with one pixel of tolerance on
        // each side for rounding: a chip that starts at x = -1 passes, one at x = -2 is cut off.
        const QRect mine(widget->mapTo(ancestor, QPoint(0, 0)), widget->size());
        if (!ancestor->rect().adjusted(-1, -1, 1, 1).contains(mine)) return true;
        if (ancestor == root) break;
    }
    return false;
}

// Declared early because the fixture's signature names it; a reference is enough there, and the
// full type follows beside the table of scripts.
struct Script;

// The rig is a base class, so test bodies write `state`, `settings`, `profile` and `timed`
// directly and then call show() or redraw(), which publish them to the model. Nothing written
// reaches the view before one of those calls. Each test gets a fresh fixture, but cases looped
// over within one test share it, so what one case leaves behind is still there for the next.
class SubtitleOverlayLayout : public ::testing::Test, protected uitest::SubtitleOverlayRig {
protected:
    // Runs after the rig is constructed but before the test body. That order works because the rig
    // makes its first widget in show(), not in its constructor.
    void SetUp() override { uitest::application(); }
    // Runs while the frame and the model still exist, as the fixture's members are destroyed after
    // TearDown(); events still queued are handled with their targets alive.
    void TearDown() override { uitest::processEvents(); }

    // Draws the overlay `prepare` sets up for every script, overlay width and
    // height, with and without a translation line: nothing of it cut off.
    void expectNothingCutOff(const std::string& what, const std::function<void(const Script&)>& prepare);
};

// ---- The translation line ---------------------------------------------------------

struct TranslationCase {
    int width;
    // The length before trimming, so the text drawn can be a character shorter.
    int characters;
    const char* script;
    const char* sample;
};

// For each case the expected number of lines is worked out from the text, the view's own font and
// the room in the overlay, then compared with what the view says it drew. No line count is written
// into the table, so the test holds whichever font the machine supplies.
TEST_F(SubtitleOverlayLayout, TranslationLineSpansTheOverlayAtItsNaturalHeightAndElidesBeyondTwoLines) {
    const char* latin = "the morning rain was falling again and nobody was surprised ";
    const char* arabic = "كان المطر يتساقط مرة أخرى ولم يتفاجأ أحد ";
    const char* hebrew = "הגשם ירד שוב בבוקר ואף אחד לא הופתע ";
    const char* chinese = "早上的雨又下起来了没有人感到惊讶";
    const std::vector<TranslationCase> cases = {
        {500, 10, "latin", latin},     {500, 60, "latin", latin},      {500, 125, "latin", latin},
        {500, 200, "latin", latin},    {800, 60, "latin", latin},      {800, 125, "latin", latin},
        {1280, 125, "latin", latin},   {1280, 200, "latin", latin},    {2560, 200, "latin", latin},
        {2560, 10, "latin", latin},    {800, 125, "arabic", arabic},   {500, 200, "hebrew", hebrew},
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
        // An overlay 500 wide leaves 500 - 32 - 36 = 432 for the text. A change to either padding
        // in the view has to be made in `room` as well, or the expected count is off.
        const int lines = wrappedLines(text, line->font(), room);
        // Only text that wraps has to fill the room; a short one may be narrower. The margins of
        // two pixels below and one above absorb rounding of text widths.
        if (lines > 1) {
            EXPECT_GE(line->width(), room - 2) << "a line that wraps takes the overlay's width";
        } else {
            EXPECT_EQ(line->shownLines().size(), 1) << "a line that fits is drawn on one line";
        }
        EXPECT_LE(line->width(), room + 1);
        const QStringList shown = line->shownLines();
        // Stops the case here if nothing was drawn, because the checks below read shown.last().
        ASSERT_FALSE(shown.isEmpty());
        EXPECT_LE(shown.size(), TranslationLineView::kMaxLines);
        // Text that needs five lines is expected to show kMaxLines of them, and text that needs
        // one shows one; together with the upper limit this also catches a view that elides too
        // early.
        EXPECT_EQ(shown.size(), std::min(lines, TranslationLineView::kMaxLines));
        // With the next check, this pins the height to what the view asks for at its actual width,
        // give or take one pixel: neither squeezed nor stretched by the layout.
        EXPECT_GE(line->height(), line->heightForWidth(line->width())) << "its natural height, never cut";
        EXPECT_LE(line->height(), line->heightForWidth(line->width()) + 1);
        if (lines > TranslationLineView::kMaxLines) {
            EXPECT_TRUE(shown.last().endsWith(QChar(0x2026))) << shown.last().toStdString();
            // The last character, the ellipsis, is removed before comparing. Spaces are dropped on
            // both sides because join() puts one at the line break even where the text has none,
            // as in Chinese, and wrapping may have swallowed one that was there.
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

// Everything of the overlay that `root` draws, cut off by none of its
// ancestors up to `root`: the chips at their natural size, the texts with
// the room they need (layoutProblems) and the block inside the overlay.
QStringList cutOffParts(SubtitleView& view, QWidget& root) {
    // Returns readable messages rather than a bool, so a failing combination names the chip at
    // fault; an empty list means that nothing was found.
    QStringList problems = testing::layoutProblems(root, {});
    for (WordChipView* chip : view.chips()) {
        if (chip->width() == 0) continue;  // a rolling line's word that gave way
        if (isCutOff(chip, &root)) problems << "chip cut off: " + QString::fromStdString(chip->token().text);
        // Its natural size; a word wider than its whole row takes the row's width.
        const QSize natural = chip->sizeHint();
        // The height must match the hint exactly, while the width may be capped by the row: a chip
        // that asks for 600 in a row of 424 is expected at 424, and at 600 in a row of 900.
        if (chip->height() != natural.height() ||
            chip->width() != std::min(natural.width(), chip->parentWidget()->width()))
            problems << "chip squeezed: " + QString::fromStdString(chip->token().text);
    }
    // findChildren() goes through all descendants, so the filter keeps the view's direct children.
    // Hidden ones are skipped, since a part that is not shown may keep a stale geometry.
    for (QWidget* child : view.findChildren<QWidget*>()) {
        if (child->isVisibleTo(&root) && child->parentWidget() == &view && isCutOff(child, &root))
            problems << QStringLiteral("a part of the overlay is cut off by its frame");
    }
    return problems;
}

// One row of the table. `words` is split at spaces into tokens, so the Japanese text is spaced by
// hand. The Arabic and Hebrew rows have a translation in the same script, although `native` is
// English, so that the translation line holds right-to-left text too.
struct Script {
    const char* name;
    const char* language;
    const char* words;
    const char* translation;
    Language native;
};

const Script kScripts[] = {
    {"latin", "en", "we walked along the quiet river until the evening came and then we went home together",
     "nous avons marché le long de la rivière tranquille jusqu'au soir puis nous sommes rentrés ensemble",
     Language::french},
    {"cjk", "ja", "今日 は とても 暑い ですね 明日 も 晴れる でしょう か 本当に 楽しみ です",
     "今天非常热明天也会是晴天吗真的很期待我们一起去海边散步吧", Language::chinese},
    {"arabic", "ar", "كان المطر يتساقط مرة أخرى في الصباح ولم يتفاجأ أحد من ذلك",
     "كان المطر يتساقط مرة أخرى في الصباح الباكر ولم يتفاجأ أحد من ذلك على الإطلاق", Language::english},
    {"latin, one long word", "de", "der Donaudampfschifffahrtsgesellschaftskapitänsmützenhalter wartet am Ufer",
     "the holder of the cap of the captain of the Danube steamship company waits on the bank", Language::english},
    {"hebrew", "he", "הגשם ירד שוב בבוקר ואף אחד לא הופתע מזה בכלל היום",
     "הגשם ירד שוב בבוקר המוקדם ואף אחד לא הופתע מזה בכלל היום או אתמול", Language::english},
};

// The overlay's widths in windows 500, 800, 1280, 1920 and 2560 wide (the
// subtitle area's padding taken off).
const int kOverlayWidths[] = {460, 760, 1240, 1880, 2520};

// The smallest window (120 high, the control bar's room kept) leaves the
// overlay 60; 400 gives room for every optional line.
const int kOverlayHeights[] = {60, 400};

void SubtitleOverlayLayout::expectNothingCutOff(const std::string& what,
                                                const std::function<void(const Script&)>& prepare) {
    // Five scripts, five widths, two heights and two translation states make 100 drawings for each
    // call, each in a new frame.
    for (const Script& script : kScripts) {
        for (const int width : kOverlayWidths) {
            for (const int height : kOverlayHeights) {
                for (const bool translated : {false, true}) {
                    SCOPED_TRACE(what + ", " + script.name + ", " + std::to_string(width) + " x " +
                                 std::to_string(height) + (translated ? ", translated" : ""));
                    profile.nativeLanguage = script.native;
                    prepare(script);
                    // Set after `prepare`, so the caller cannot override it, and before show(),
                    // which publishes the state. The empty string clears the translation left by
                    // the previous round.
                    state.liveTranslation = translated ? script.translation : "";
                    show(width, height);
                    // At a height of 60 the overlay may need more than it is given; the frame must
                    // then grow rather than press the view below its minimum.
                    EXPECT_GE(view->height(), view->minimumHeight());
                    const QStringList problems = cutOffParts(*view, *frame);
                    EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
                }
            }
        }
    }
}

TEST_F(SubtitleOverlayLayout, NothingIsCutOffAtAnyLineCountWidthHeightOrScript) {
    state.isCapturing = true;
    // One line, two lines, and two lines with the extra line of upcoming words.
    for (const int lines : {1, 2, 3}) {
        // One and two lines both run with a limit of 2; only the third round raises it to 3,
        // together with the upcoming words that are to fill the extra line.
        settings.cueMaxLines = lines == 3 ? 3 : 2;
        expectNothingCutOff(std::to_string(lines) + " lines", [&](const Script& script) {
            state.previousSegment = overlaySegment("on est allés au marché ce matin");
            Segment cue = overlaySegment(script.words, script.language);
            if (lines == 1) cue.tokens.resize(3);
            // Breaks the cue in its middle, after any shortening: the English cue has 16 words and
            // gets index 8. Computed before resize(), the index could lie beyond the last token.
            cue.lineBreakIndex = static_cast<std::int64_t>(cue.tokens.size() / 2);
            state.currentSegment = cue;
            state.upcomingWords = lines == 3 ? std::vector<std::string>{"and",  "then",  "some",  "more", "words",
                                                                        "came", "after", "those", "ones", "too"}
                                             : std::vector<std::string>{};
        });
    }
}

TEST_F(SubtitleOverlayLayout, NothingOfARollingLineIsCutOffAtAnyRowCountWidthHeightOrScript) {
    // Without timing the cue is drawn as a rolling line, whose older words may give way;
    // cutOffParts() skips those chips by their zero width.
    timed = false;
    state.isCapturing = true;
    // More than the longest script's 16 words, so that the rows and the width decide what is
    // shown, not this limit.
    settings.wordsPerLine = 40;
    for (const std::int64_t rows : {1, 2, 3}) {
        settings.maxSubtitleLines = rows;
        expectNothingCutOff(std::to_string(rows) + " rows", [&](const Script& script) {
            state.currentSegment = overlaySegment(script.words, script.language);
        });
    }
}

// The states without a cue need their room too: the start-up mascot with
// its message and spinner, a status with its symbol, the idle mascot.
TEST_F(SubtitleOverlayLayout, TheOtherStatesAreNotCutOffInTheSmallestWindow) {
    for (const int width : {460, 1240}) {
        SCOPED_TRACE(width);
        // Clears what the previous width left behind; further down it is reset again, because a
        // status still in transition would stand in the way of the error.
        appStatus = AppStatus{};
        appStatus.isTransitioning = true;
        appStatus.statusMessage = AppStateService::kStartupMessage;
        show(width, 60);
        // The second cutOffParts() is evaluated only if the check fails, to build the message.
        EXPECT_TRUE(cutOffParts(*view, *frame).isEmpty()) << cutOffParts(*view, *frame).join("\n").toStdString();
        appStatus = AppStatus{};
        state.captureStatus = PlayerViewModel::CaptureStatus::error(
            "Le périphérique d'entrée n'est pas Tessarine Audio : choisissez-le dans les réglages du son");
        show(width, 60);
        EXPECT_TRUE(cutOffParts(*view, *frame).isEmpty()) << cutOffParts(*view, *frame).join("\n").toStdString();
        state.captureStatus = PlayerViewModel::CaptureStatus::idle();
        show(width, 60);
        EXPECT_TRUE(cutOffParts(*view, *frame).isEmpty()) << cutOffParts(*view, *frame).join("\n").toStdString();
    }
}

// ---- The word card ---------------------------------------------------------------------

struct CardCase {
    const char* script;
    const char* word;
    const char* phonetic;
    std::vector<std::string> glosses;
    // Null when the word has none; it is turned into an empty optional for the entry.
    const char* romanization;
    const char* sentence;
    const char* translation;
};

TEST_F(SubtitleOverlayLayout, TheWordCardCutsOffNothingInAnyScript) {
    const std::vector<CardCase> cases = {
        {"latin",
         "Donaudampfschifffahrtsgesellschaftskapitän",
         "ˈdoːnaʊ̯ˌdampfʃɪffaːɐ̯tsɡəˌzɛlʃaftskapiˌtɛːn",
         {"captain of the Danube steamship company", "skipper", "master of a river steamer on the Danube"},
         nullptr,
         "Der Donaudampfschifffahrtsgesellschaftskapitän stand am Ufer und wartete auf das letzte Schiff des Tages",
         "The captain of the Danube steamship company stood on the bank waiting for the day's last ship"},
        {"cjk",
         "図書館",
         "としょかん",
         {"bibliothèque municipale du quartier", "salle de lecture"},
         "toshokan",
         "明日の午後は駅前の新しい図書館で一緒に勉強しませんかと友達に誘われました",
         "Un ami m'a proposé d'étudier ensemble demain après-midi à la nouvelle bibliothèque devant la gare"},
        {"arabic",
         "المكتبة",
         "al-maktaba",
         {"la bibliothèque", "la librairie"},
         nullptr,
         "ذهبنا إلى المكتبة الكبيرة في وسط المدينة لنقرأ الكتب الجديدة معا",
         "Nous sommes allés à la grande bibliothèque du centre-ville pour lire ensemble les nouveaux livres"},
        {"hebrew",
         "הספרייה",
         "ha-sifriya",
         {"la bibliothèque"},
         nullptr,
         "הלכנו לספרייה הגדולה במרכז העיר כדי לקרוא יחד את הספרים החדשים",
         "Nous sommes allés à la grande bibliothèque du centre-ville pour lire les nouveaux livres"},
    };
    // Declared outside the loop, so both outlive every card and the popover that card takes over.
    tessarine::testing::ManualMainQueue queue;
    tessarine::testing::FakeProcessRunner processes;
    for (const CardCase& c : cases) {
        SCOPED_TRACE(c.script);
        ClickableToken word = testsupport::subtitleToken(c.word, CEFRLevel::c1);
        word.phonetic = c.phonetic;
        auto popover = std::make_unique<DefinitionPopover>(
            word, DefinitionPopover::Context{c.sentence, std::string(c.translation)}, [] {},
            DefinitionPopover::Dependencies{queue, processes, [](auto answer) { answer({}); }});
        // Hands over the entry directly and before the view is built, so the card has its glosses
        // from the first layout and the test waits for no lookup.
        popover->setEntry(LexiconEntry{c.glosses,
                                       PartOfSpeech::noun,
                                       c.romanization ? std::optional<std::string>(c.romanization) : std::nullopt,
                                       {},
                                       {}});
        DefinitionCardView card(std::move(popover), {[] { return Language::german; }, [] { return false; }, nullptr});
        card.show();
        uitest::processEvents();
        EXPECT_EQ(card.width(), 320);
        const QStringList problems = testing::layoutProblems(card, {});
        EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
        // The height the layout needs at the card's fixed width, margins included. A long gloss or
        // sentence wraps at 320, and a card sized without regard to that would clip its last
        // lines.
        EXPECT_GE(card.height(), card.layout()->totalHeightForWidth(card.width()));
        // The picture is for looking at; the test itself only requires that saving returns a
        // non-empty result. mkpath() also succeeds if the directory is already there.
        const QString directory = testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/subtitles";
        QDir().mkpath(directory);
        EXPECT_FALSE(
            testing::save(testing::render(card), directory, QString("22-definition-card-") + c.script).isEmpty());
    }
}

// ---- The rolling line ----------------------------------------------------------------

TEST_F(SubtitleOverlayLayout, RollingLineRowsAreNeverSlicedAndTheNewestWordsStay) {
    timed = false;
    state.isCapturing = true;
    settings.wordsPerLine = 40;
    std::string words;
    // Gives "mot0 parfois1 parfois2 mot3" and so on up to 39: short and long words mixed, so rows
    // break at uneven places, and a number that tells each word apart in a failure message.
    for (int i = 0; i < 40; ++i) words += (i ? " " : "") + std::string(i % 3 ? "parfois" : "mot") + std::to_string(i);
    for (const std::int64_t rows : {2, 3}) {
        for (const int width : {500, 1000}) {
            SCOPED_TRACE(std::to_string(rows) + " rows at " + std::to_string(width));
            settings.maxSubtitleLines = rows;
            state.currentSegment = overlaySegment(words);
            // The height follows the rows, 160 for two and 220 for three.
            show(width, 40 + static_cast<int>(rows) * 60);
            std::set<int> rowTops;
            bool lastShown = false;
            for (WordChipView* chip : view->chips()) {
                if (chip->width() == 0) continue;
                // Chips of one row share their top edge, so the number of distinct tops is the
                // number of rows drawn. It must be at least two as well, or the line never wrapped
                // and the test proved nothing.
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
        {Redraw::upcomingWords, 0},   {Redraw::upcomingWords, 30}, {Redraw::upcomingWords, 90},
        {Redraw::upcomingWords, 150}, {Redraw::newCue, 0},         {Redraw::newCue, 60},
        {Redraw::newCue, 150},        {Redraw::statusChange, 0},   {Redraw::statusChange, 90},
    };
    for (const ClickCase& c : cases) {
        SCOPED_TRACE(std::to_string(static_cast<int>(c.redraw)) + " after " + std::to_string(c.delayMs) + " ms");
        // The rig is shared by all cases. Old taps would satisfy the wait below at once, and the
        // fresh state also drops the definition request that the previous tap stored in it.
        taps.clear();
        state = PlayerViewModel::State{};
        state.isCapturing = true;
        state.currentSegment = overlaySegment("prends ton parapluie ce soir");
        state.upcomingWords = {"il", "va"};
        show(1000);
        const auto chips = view->chips();
        ASSERT_GE(chips.size(), 3);
        // A redraw may delete the chip, and QPointer then turns null instead of dangling. The
        // word's id is copied now for the same reason, to compare with the tap later.
        QPointer<WordChipView> pressed = chips[2];
        const Uuid word = pressed->token().id;
        const QPointF centre = QRectF(pressed->rect()).center();
        QMouseEvent press(QEvent::MouseButtonPress, centre, pressed->mapToGlobal(centre), Qt::LeftButton,
                          Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(pressed, &press);
        // The condition is never true, so events and timers run for the whole delay. With 0 no
        // events run at all between the press and the redraw.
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
        // A chip replaced by a new cue gets no release, so there the tap has to come from the
        // press alone.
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
    // Compares pointers, so it holds only for the same widgets in the same order. It also shows
    // that upcoming words add no entries to chips().
    EXPECT_EQ(after, before) << "the same chips, in the same order";
    EXPECT_EQ(view->chipsMadeLastBuild(), 0);
    EXPECT_TRUE(after[1]->appearance().scale > 1.0) << "the hovered chip is still lifted";
    // A new cue makes new chips for its own words only.
    state.previousSegment = state.currentSegment;
    state.currentSegment = overlaySegment("il va pleuvoir");
    redraw();
    // As many chips made as there are in the view: none was carried over from the old cue.
    EXPECT_EQ(view->chipsMadeLastBuild(), static_cast<int>(view->chips().size()));
}

}  // namespace
}  // namespace tessarine::ui

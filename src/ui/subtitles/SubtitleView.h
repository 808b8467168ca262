#pragma once
// The subtitle overlay: draws what its view model answers (the start-up or
// shutdown transition, the current cue or rolling line with its translation
// and badges, a capture status, or the idle line), bottom-aligned in the
// area it is given. It reports the heights it measured back to the model,
// and draws again when they change what fits. Word chips report the
// pointer and clicks to the model; the definition card of the word the
// coordinator names opens on its chip, made by `cardFactory`.
//
// refresh() draws again; the owner calls it when the model's inputs or
// settings changed (several calls in one turn of the event loop draw once).
// A word drawn before and again, at the same size, keeps its chip (the one
// under the pointer stays under it, a press in progress runs on), and the
// tap that follows a click is the view's own, so a redraw cannot lose it.
// Another state fades in over 0.3 s, a new cue over 0.22 s, and the
// backdrop of the cue block (drawn by the view, under the block) moves to
// the new cue's size over 0.3 s (Motion.h).
//
// The view asks for the height its drawing needs at its width (its minimum
// height): the cue block without the previous line and the extra line,
// which give way where there is no room for them, or the other states'
// content; the window that holds it grows to it, so nothing is cut off.
//
// Main (GUI) thread only.

#include "model/ClickableToken.h"
#include "subtitles/SubtitleViewModel.h"
#include "ui/player/FloatingPlayerWindow.h"

#include <QColor>
#include <QElapsedTimer>
#include <QPointer>
#include <QRectF>
#include <QWidget>

#include <functional>
#include <map>
#include <optional>
#include <utility>

namespace tessarine::ui {

class TranslationLineView;
class WordChipView;

class SubtitleView final : public QWidget, public FloatingContent {
public:
    // Opens the card of `token` on `chip` (a popup that closes on a click
    // outside it); the view closes it when another word's card opens.
    using CardFactory = std::function<QWidget*(const ClickableToken& token, QWidget* chip)>;

    SubtitleView(SubtitleViewModel& model, CardFactory cardFactory, QWidget* parent = nullptr);
    ~SubtitleView() override;

    // Asks for a redraw on the next turn of the event loop.
    void refresh();
    // Redraws now (tests, screenshots, benchmarks).
    void refreshNow();

    SubtitleViewModel& model() { return model_; }
    // The chips drawn now, in drawing order.
    QList<WordChipView*> chips() const;
    QWidget* definitionCard() const { return card_.data(); }
    // How many times the drawing was rebuilt.
    int buildCount() const { return buildCount_; }
    // How many chips the last drawing made anew (the others were kept).
    int chipsMadeLastBuild() const { return chipsMade_; }

    // Where the cue block's backdrop is drawn now (its block's frame at
    // rest, on the way from the last cue's while it moves).
    QRectF backdropRect() const;

    // Without translucency, the lines drawn straight on the video (the
    // idle hint) are opaque, with a dark outline that reads on any picture.
    void setTranslucencyShown(bool shown) override;

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    bool translucencyShown_ = true;
    QWidget* buildTransition();
    QWidget* buildStatus();
    QWidget* buildIdle();
    QWidget* buildSegment(const Segment& segment);
    QWidget* buildCueText(const Segment& segment, bool showOverflow);
    QWidget* buildCueLines(const Segment& segment, bool showOverflow);
    QWidget* chipRow(const std::vector<ClickableToken>& tokens, double fontSize, const std::string& language,
                     double spacing, double opacity = 1.0);
    WordChipView* chip(const ClickableToken& token, double fontSize, const std::string& language);
    void measure(const Segment& segment, SubtitleViewModel::OptionalLines drawn);
    void pressed(const ClickableToken& token);
    // A picture of `widget` fades out (and shrinks) where it was.
    void fadeOutPicture(QWidget* widget, bool shrinks = false, double seconds = 0.22);
    void hovered(const ClickableToken& token, bool entered);
    void followDefinition();
    // The height the drawing needs at the view's width.
    int neededHeight() const;
    void startBackdropMotion(const QRectF& from);

    SubtitleViewModel& model_;
    CardFactory cardFactory_;
    QPointer<QWidget> content_;
    QPointer<QWidget> block_;
    QPointer<QWidget> cueLine_;
    QPointer<QWidget> overflowLine_;
    // The optional lines as drawn (the extra line or its kept space).
    QPointer<QWidget> previousLine_;
    QPointer<QWidget> overflowRow_;
    QColor backdropColour_;
    // The backdrop's way from the last cue's frame (share 1: at rest), and
    // its opacity while the block fades in from another state.
    QRectF backdropFrom_;
    double backdropShare_ = 1;
    double backdropOpacity_ = 1;
    int measuredBlockHeight_ = 0;
    QPointer<QWidget> card_;
    std::optional<Uuid> cardTokenId_;
    // The chips of the drawing, by word and size; those of the last drawing
    // while a new one is built.
    using ChipKey = std::pair<Uuid, int>;
    std::map<ChipKey, QPointer<WordChipView>> drawnChips_;
    std::map<ChipKey, QPointer<WordChipView>> spareChips_;
    bool building_ = false;
    int chipsMade_ = 0;
    // What the last drawing showed, for its motion.
    SubtitleOverlayState drawnState_ = SubtitleOverlayState::idle;
    std::optional<Uuid> drawnSegmentId_;
    QPointer<TranslationLineView> translationLine_;
    std::optional<Uuid> translationSegmentId_;
    bool buttonWasShown_ = false;
    QPointer<QWidget> manualButton_;
    struct Fade {
        enum Kind { none, state, cue } kind = none;
        std::optional<Uuid> segmentId;
        double startShare = 0;  // of the way, at the clock's start
    };
    Fade fade_;
    QElapsedTimer fadeClock_;
    bool refreshPending_ = false;
    int remeasurePasses_ = 0;
    int buildCount_ = 0;
};

}  // namespace tessarine::ui

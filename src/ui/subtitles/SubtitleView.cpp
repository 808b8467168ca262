/*
 * Draws the subtitle overlay by building a fresh widget tree from the view model: a transition, a
 * status, an idle line, or a cue with its word chips. refresh() gathers requests into one
 * refreshNow() on a later turn of the event loop. That call builds the new tree, moves reusable
 * chips into it, starts the fades, follows the definition card and measures the block. The
 * measured heights go back to the model, and its answer about the optional lines can cause a
 * bounded number of further builds. What must outlive a tree, such as the fade clock and the
 * backdrop's place, is kept in the view.
 */
#include "ui/subtitles/SubtitleView.h"

#include "player/Divor.h"
#include "ui/foundation/KeptDropShadow.h"
#include "ui/foundation/Symbol.h"
#include "ui/player/PlayerWidgets.h"
#include "ui/subtitles/Motion.h"
#include "ui/subtitles/SubtitleWidgets.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <cmath>

namespace tessarine::ui {
namespace {

Divor::Expression expressionOf(OverlayMascot mascot) {
    switch (mascot) {
        case OverlayMascot::stoked: return Divor::Expression::stoked;
        case OverlayMascot::cruise: return Divor::Expression::cruise;
        case OverlayMascot::wink: return Divor::Expression::wink;
    }
    return Divor::Expression::cruise;
}

// The cue block: the spacing of its stack and its backdrop's corners.
constexpr int kBlockSpacing = 6;
constexpr double kBlockCornerRadius = 12;
// The view's own motions.
constexpr int kBackdropMotionSlot = 1;
// Slots are counted per owner, so these two need only differ from each other and from -1, which
// fadeIn() takes on the widget it fades.
constexpr int kBackdropFadeSlot = 2;
// A cue that takes the place of a status or idle line is read as soon as it
// is drawn: its fade-in starts this far along its ease-in-out curve, where
// the words and their backdrop are at three quarters of full opacity.
constexpr double kLegibleFadeStart = 0.65;

QColor white(double opacity) { return QColor::fromRgbF(1, 1, 1, static_cast<float>(opacity)); }

// QLabel draws plain text in the WindowText colour of its palette, so no style sheet is needed. A
// label made without a parent gets one when it is added to the layout of a widget.
QLabel* label(const QString& text, const QFont& font, QColor colour, QWidget* parent = nullptr) {
    auto* l = new QLabel(text, parent);
    l->setFont(font);
    QPalette palette = l->palette();
    palette.setColor(QPalette::WindowText, colour);
    l->setPalette(palette);
    l->setAttribute(Qt::WA_TranslucentBackground);
    return l;
}

QString joined(const std::vector<std::string>& words) {
    QStringList parts;
    for (const auto& w : words) parts << QString::fromStdString(w);
    return parts.join(QLatin1Char(' '));
}

// A line of text that keeps its end visible when it is too long.
class HeadElidedLabel final : public QLabel {
public:
    // The whole text is kept in full_, because the text shown may be a shortened one. The Ignored
    // policy and the minimum width of 1 keep a long line from widening the block around it: the
    // label takes the width it is given and cuts the text to that.
    HeadElidedLabel(QString text, QWidget* parent = nullptr) : QLabel(parent), full_(std::move(text)) {
        setText(full_);
        setMinimumWidth(1);
        setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Fixed);
    }

protected:
    void resizeEvent(QResizeEvent* event) override {
        QLabel::resizeEvent(event);
        // The contents margins are not room for text: with 16 on each side, a label 300 wide has
        // 268 left. The text is always cut from full_, so a label that grows again gets its words
        // back.
        const int room = contentsRect().width();
        setText(fontMetrics().elidedText(full_, Qt::ElideLeft, room));
    }

private:
    QString full_;
};

// The cue text block: a click outside the chips toggles the full text.
class TapArea final : public QWidget {
public:
    explicit TapArea(std::function<void()> onTap, QWidget* parent = nullptr)
        : QWidget(parent), onTap_(std::move(onTap)) {}

protected:
    // The event is not passed on to QWidget, whose handler would ignore it and so let the press
    // travel to the parent. A press of another button ends here as well, without an effect.
    void mousePressEvent(QMouseEvent* event) override {
        if (event->button() == Qt::LeftButton && onTap_) onTap_();
    }

private:
    std::function<void()> onTap_;
};

// A widget that hands its clicks to its parent (so the window moves).
QWidget* plainBox(QWidget* parent = nullptr) {
    auto* box = new QWidget(parent);
    box->setAttribute(Qt::WA_TranslucentBackground);
    return box;
}

}  // namespace

SubtitleView::SubtitleView(SubtitleViewModel& model, CardFactory cardFactory, QWidget* parent)
    : QWidget(parent), model_(model), cardFactory_(std::move(cardFactory)) {
    setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(this);
    // The platform's default horizontal padding, 8 above and below.
    layout->setContentsMargins(16, 8, 16, 8);
    layout->setSpacing(0);
    // The layout must be in place before this, since refreshNow() adds the built widget to it.
    // This is build 1, and the motions ask for a buildCount_ above 1, so the first drawing starts
    // none.
    refreshNow();
}

SubtitleView::~SubtitleView() {
    // Deleted later and not at once, so that the card's destroyed signal finds this view gone and
    // does not dismiss the definition in the model.
    if (card_) card_->deleteLater();
}

// Several calls within one event, say a new text and a new size, make one rebuild. The count of
// measuring passes starts again only here, so its limit holds for one refresh and not for each
// pass. The timer has this view as its context and dies with it.
void SubtitleView::refresh() {
    if (refreshPending_) return;
    refreshPending_ = true;
    QTimer::singleShot(0, this, [this] {
        remeasurePasses_ = 0;
        refreshNow();
    });
}

void SubtitleView::setTranslucencyShown(bool shown) {
    if (shown == translucencyShown_) return;
    translucencyShown_ = shown;
    refresh();
}

void SubtitleView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    // A rebuild can raise the minimum height and so resize the view, which leads back here. The
    // comparison ends that circle once the model knows the present size.
    if (static_cast<double>(width()) != model_.availableWidth() ||
        static_cast<double>(height()) != model_.availableHeight()) {
        model_.setAvailableSize(width(), height());
        refresh();
    }
}

QList<WordChipView*> SubtitleView::chips() const {
    QList<WordChipView*> found;
    // Only the present tree is searched, so chips left in an old tree that waits for its deletion
    // are not found.
    if (!content_) return found;
    // The chip has no meta-object of its own, so it is told apart by its type.
    for (QWidget* child : content_->findChildren<QWidget*>())
        if (auto* chip = dynamic_cast<WordChipView*>(child)) found.push_back(chip);
    return found;
}

// The order of the steps matters. The old tree stays visible while the new one is built, because
// pictures for the fades are taken from it; it is hidden after that. The card and the measurement
// come last, since they need the new tree in the layout. measure() may call this function again
// from inside it.
void SubtitleView::refreshNow() {
    refreshPending_ = false;
    ++buildCount_;
    chipsMade_ = 0;
    // The chips drawn now may be drawn again; the pointer's comings and
    // goings while they move are not the learner's.
    building_ = true;
    // The last drawing's chips become spares that chip() can take over by key. Those not taken
    // stay in the old tree and are deleted with it.
    spareChips_ = std::exchange(drawnChips_, {});
    QPointer<QWidget> old = content_;
    QPointer<QWidget> oldBlock = block_;
    // Where the backdrop stands now, for a new cue's to move from.
    const QRectF shownBackdrop = oldBlock && oldBlock->isVisible() ? backdropRect() : QRectF();
    // Each builder sets only the pointers of the parts it makes, so one left from the old tree
    // would be measured as if it belonged to the new one. translationLine_ and manualButton_ are
    // left alone: buildSegment() still reads them to see what was on show.
    block_ = nullptr;
    cueLine_ = nullptr;
    overflowLine_ = nullptr;
    previousLine_ = nullptr;
    overflowRow_ = nullptr;

    QWidget* built = nullptr;
    std::optional<Segment> measured;
    SubtitleViewModel::OptionalLines drawn;
    switch (model_.overlayState()) {
        case SubtitleOverlayState::transition: built = buildTransition(); break;
        case SubtitleOverlayState::status: built = buildStatus(); break;
        case SubtitleOverlayState::idle: built = buildIdle(); break;
        case SubtitleOverlayState::segment: {
            // Dereferenced without a check: the segment state must come only with a player that
            // has a current segment.
            const Segment& segment = *model_.inputs().player->currentSegment;
            // Kept for measure(), which files the height under the optional lines this build was
            // made with and then compares them with the model's new answer.
            drawn = model_.optionalLineFit();
            built = buildSegment(segment);
            measured = segment;
            break;
        }
    }
    content_ = built;
    // A new cue replaces the old one with a cross-fade: a picture of the old
    // block fades out where it was while the new one fades in.
    if (oldBlock && oldBlock->isVisible() && isVisible() && model_.overlayState() == SubtitleOverlayState::segment &&
        measured && drawnSegmentId_ && *drawnSegmentId_ != measured->id) {
        // Taken now, while the old block is still visible and a child of this view. A redraw of
        // the same segment does not come here, so a changed translation or hover does not fade the
        // whole block.
        fadeOutPicture(oldBlock);
        // The backdrop goes from the old cue's size to the new one's.
        if (!shownBackdrop.isEmpty()) startBackdropMotion(shownBackdrop);
    }
    if (old) {
        // Hidden at once, because deleteLater() leaves the widget in the layout until the event
        // loop runs, and a hidden widget takes no room there.
        old->hide();
        old->deleteLater();
    }
    // Motion: another state fades in (0.3 s), a new cue replaces the old
    // one with a fade (0.22 s); the first drawing starts at rest.
    const SubtitleOverlayState state = model_.overlayState();
    const std::optional<Uuid> segmentId = measured ? std::optional<Uuid>(measured->id) : std::nullopt;
    // A drawing made again while its fade runs (a new measurement) goes on
    // with the fade where it was.
    if (buildCount_ > 1 && isVisible()) {
        // A change of state wins over a change of segment. From idle to a cue both differ, and the
        // cue then gets the state fade that starts at 0.65.
        if (state != drawnState_) {
            fade_ = {Fade::state, segmentId, state == SubtitleOverlayState::segment ? kLegibleFadeStart : 0.0};
            fadeClock_.start();
        } else if (segmentId != drawnSegmentId_ && block_) {
            fade_ = {Fade::cue, segmentId};
            fadeClock_.start();
        }
    }
    if (fade_.kind != Fade::none && fade_.segmentId == segmentId && fadeClock_.isValid()) {
        // The share is worked out from the clock and not from the running animation, which belongs
        // to the old tree. A state fade that began at 0.65 stands at 0.65 + 0.06 / 0.3 = 0.85
        // after 60 ms, so the new tree's fade begins there and runs for the remaining 0.045 s.
        const double seconds = fade_.kind == Fade::state ? kSegmentChangeSeconds : kCueFadeSeconds;
        const double share = fade_.startShare + static_cast<double>(fadeClock_.elapsed()) / 1000.0 / seconds;
        if (share < 1) {
            fadeIn(fade_.kind == Fade::state ? built : block_.data(), seconds, QEasingCurve::InOutQuad, share);
            // The backdrop, drawn by this view, fades in with its block.
            if (fade_.kind == Fade::state && block_) {
                QPointer<SubtitleView> self(this);
                const QEasingCurve curve(QEasingCurve::InOutQuad);
                // Set before the motion starts, so that the first paint of the backdrop already
                // matches the opacity of its block. The motion then uses the same curve and the
                // same remaining time as fadeIn().
                backdropOpacity_ = curve.valueForProgress(share);
                animate(this, kBackdropFadeSlot, share, 1, seconds * (1 - share), QEasingCurve::Linear,
                        [self, curve](double at) {
                            if (!self) return;
                            self->backdropOpacity_ = at >= 1 ? 1 : curve.valueForProgress(at);
                            self->update();
                        });
            }
        } else {
            // The fade is over; forgetting it keeps later drawings from asking for it again.
            fade_ = {};
        }
    }
    drawnState_ = state;
    drawnSegmentId_ = segmentId;
    spareChips_.clear();
    auto* layout = static_cast<QVBoxLayout*>(this->layout());
    const bool centred = model_.overlayState() != SubtitleOverlayState::segment;
    // A cue sits at the bottom, centred, at the size it asks for. The other states fill the view
    // and centre their content with stretches of their own.
    layout->addWidget(built, centred ? 1 : 0, centred ? Qt::Alignment() : (Qt::AlignBottom | Qt::AlignHCenter));
    built->show();
    // Chips are in their places from here on, so enter and leave events count as the learner's
    // again.
    building_ = false;
    // Only now can the card's anchor be found, because chips() looks through content_.
    followDefinition();
    if (measured) measure(*measured, drawn);
    update();
    // What this drawing needs (a pass made again by measure() has set it).
    if (const int needed = neededHeight(); needed != minimumHeight()) setMinimumHeight(needed);
}

namespace {
// The height of `widget` laid out at `width`.
int heightAt(const QWidget* widget, int width) {
    if (!widget) return 0;
    // A width of 0 means that the widget has not been laid out yet; the size hint then has to do.
    if (widget->hasHeightForWidth() && width > 0) return widget->heightForWidth(width);
    return widget->sizeHint().height();
}
}  // namespace

int SubtitleView::neededHeight() const {
    const QMargins margins = layout()->contentsMargins();
    // At least 1, since a view narrower than its margins would give a negative width.
    const int room = std::max(1, width() - margins.left() - margins.right());
    int height = 0;
    if (block_ && content_ == block_) {
        // As measure() found it.
        height = measuredBlockHeight_;
        // The previous line and the extra line come only with room to spare.
        if (previousLine_) height -= heightAt(previousLine_, previousLine_->width()) + kBlockSpacing;
        if (overflowRow_) height -= overflowRow_->height() + static_cast<int>(SubtitleViewModel::kCueLineSpacing);
    } else if (content_) {
        height = std::max(content_->minimumSizeHint().height(), heightAt(content_, room));
    }
    return std::max(0, height) + margins.top() + margins.bottom();
}

QRectF SubtitleView::backdropRect() const {
    if (!block_ || !block_->isVisible()) return {};
    // The block is laid out directly in this view, so its geometry is in the view's own
    // coordinates. The target is read at each call, so a block that is laid out anew during the
    // motion is still met at its end.
    const QRectF target(block_->geometry());
    if (backdropShare_ >= 1 || backdropFrom_.isEmpty()) return target;
    // Each edge moves by itself: a left edge going from 100 to 60 stands at 90 when the share is
    // 0.25.
    const auto along = [this](double from, double to) { return from + (to - from) * backdropShare_; };
    return QRectF(
        QPointF(along(backdropFrom_.left(), target.left()), along(backdropFrom_.top(), target.top())),
        QPointF(along(backdropFrom_.right(), target.right()), along(backdropFrom_.bottom(), target.bottom())));
}

// `from` is what backdropRect() gave before the rebuild, which may be a place between two cues. A
// cue that arrives during the motion therefore carries on from where the backdrop is seen, without
// a jump.
void SubtitleView::startBackdropMotion(const QRectF& from) {
    backdropFrom_ = from;
    // Set at once, so that a paint before the first step still shows the old place.
    backdropShare_ = 0;
    QPointer<SubtitleView> self(this);
    animate(this, kBackdropMotionSlot, 0, 1, kSegmentChangeSeconds, QEasingCurve::InOutQuad, [self](double share) {
        if (!self) return;
        // Only the room the backdrop sweeps is drawn again.
        const QRectF before = self->backdropRect();
        self->backdropShare_ = share;
        // The old and the new place are joined, so that what the backdrop leaves is cleared too.
        // The extra pixel on each side covers the antialiased edge.
        self->update(before.united(self->backdropRect()).toAlignedRect().adjusted(-1, -1, 1, 1));
    });
}

void SubtitleView::paintEvent(QPaintEvent*) {
    const QRectF box = backdropRect();
    if (box.isEmpty()) return;
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setOpacity(std::clamp(backdropOpacity_, 0.0, 1.0));
    painter.setPen(Qt::NoPen);
    painter.setBrush(backdropColour_);
    // The radius may not pass half the height: a box 16 high gets 8 instead of 12.
    const double radius = std::min(kBlockCornerRadius, box.height() / 2);
    painter.drawRoundedRect(box, radius, radius);
}

namespace {

// A picture that fades out and goes.
class FadingPicture final : public QWidget {
public:
    FadingPicture(QPixmap picture, bool shrinks, QWidget* parent)
        : QWidget(parent), picture_(std::move(picture)), shrinks_(shrinks) {
        // The picture lies over or under live widgets, and clicks have to reach those.
        setAttribute(Qt::WA_TransparentForMouseEvents);
        setAttribute(Qt::WA_TranslucentBackground);
    }
    void setOpacity(double opacity) {
        opacity_ = opacity;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        // One share drives both opacity and scale: at 0.5 a shrinking picture has half its size
        // and half its opacity.
        const double share = std::clamp(opacity_, 0.0, 1.0);
        painter.setOpacity(share);
        if (shrinks_) {
            // Shrinking to nothing about its centre.
            const QPointF centre = QRectF(rect()).center();
            painter.translate(centre);
            painter.scale(share, share);
            painter.translate(-centre);
        }
        // Drawn into the whole rectangle, so a picture grabbed at a higher pixel ratio comes out
        // at its logical size.
        painter.drawPixmap(rect(), picture_);
    }

private:
    QPixmap picture_;
    bool shrinks_;
    double opacity_ = 1;
};

}  // namespace

// The widget is copied into a picture, so it may be deleted right after this call. It must still
// be a descendant of this view, because mapTo() finds its place by going up the parents. The
// picture belongs to the view, stands outside its layout, and deletes itself once its opacity
// reaches 0.
void SubtitleView::fadeOutPicture(QWidget* widget, bool shrinks, double seconds) {
    auto* ghost = new FadingPicture(widget->grab(), shrinks, this);
    ghost->setGeometry(QRect(widget->mapTo(this, QPoint(0, 0)), widget->size()));
    ghost->show();
    // A fading block or line goes beneath the new content; a shrinking one stays on top.
    if (!shrinks) ghost->lower();
    QPointer<FadingPicture> fading(ghost);
    animate(ghost, 0, 1, 0, seconds, QEasingCurve::InOutQuad, [fading](double opacity) {
        if (!fading) return;
        fading->setOpacity(opacity);
        if (opacity <= 0) fading->deleteLater();
    });
}

void SubtitleView::pressed(const ClickableToken& token) {
    // The tap is this view's: the chip may be gone when it comes.
    QPointer<SubtitleView> self(this);
    // kPressDuration is in seconds and the timer takes milliseconds. The token is copied into the
    // closure, so the tap does not depend on the chip that sent it.
    QTimer::singleShot(static_cast<int>(ClickableWordView::kPressDuration * 1000), this, [self, token] {
        if (self) self->model_.tap(token);
    });
}

void SubtitleView::hovered(const ClickableToken& token, bool entered) {
    if (building_) return;
    // When the model reports a change, each chip is asked again and not just the one under the
    // pointer, because the chip that was hovered before has to let go too.
    if (model_.hover(token, entered))
        for (WordChipView* other : chips()) other->setHovered(model_.isHovered(other->token()));
}

void SubtitleView::measure(const Segment& segment, SubtitleViewModel::OptionalLines drawn) {
    if (!block_) return;
    // Lays the new tree out now. Otherwise the widths read below would be those from before the
    // event loop had come round to it.
    layout()->activate();
    bool changed = false;
    if (cueLine_) {
        const int lineHeight = cueLine_->hasHeightForWidth() && cueLine_->width() > 0
                                   ? cueLine_->heightForWidth(cueLine_->width())
                                   : cueLine_->sizeHint().height();
        // The record call stands on the right of |=, so it is made even when `changed` is already
        // true; with || it would be skipped.
        changed |= model_.recordCueLineHeight(lineHeight);
    }
    if (overflowLine_) changed |= model_.recordOverflowLineHeight(overflowLine_->sizeHint().height());
    // The block's natural height at the width it has (its translation line
    // may wrap).
    const int height = block_->hasHeightForWidth() && block_->width() > 0 ? block_->heightForWidth(block_->width())
                                                                          : block_->sizeHint().height();
    measuredBlockHeight_ = height;
    changed |= model_.recordMeasurement(drawn.showPrevious, drawn.showOverflow, segment, height);
    // A new measurement may give or take the room of an optional line.
    if (changed && model_.optionalLineFit() != drawn && remeasurePasses_ < 2) {
        ++remeasurePasses_;
        // The inner call replaces content_ and measuredBlockHeight_, so the outer refreshNow()
        // goes on with the last tree when it works out the minimum height.
        refreshNow();
    }
}

void SubtitleView::followDefinition() {
    const auto* player = model_.inputs().player;
    const std::optional<ClickableToken> wanted = player ? player->showDefinitionFor : std::nullopt;
    if (!wanted) {
        if (card_) card_->close();
        cardTokenId_.reset();
        return;
    }
    // The same word's card stays open through a rebuild; without this each redraw would close it
    // and open another.
    if (card_ && cardTokenId_ == wanted->id) return;
    if (card_) card_->close();
    // Forgotten before the old card is destroyed, so that its destroyed handler sees another id
    // and does not dismiss the definition now wanted.
    cardTokenId_.reset();
    if (!cardFactory_) return;
    WordChipView* anchor = nullptr;
    for (WordChipView* c : chips())
        if (c->token().id == wanted->id) anchor = c;
    QWidget* card = anchor ? cardFactory_(*wanted, anchor) : nullptr;
    if (!card) {
        // The word went with the tap's redraw (a new cue): no card, and no
        // card state left behind, which would send the next cues straight
        // to the history. Once this drawing is done.
        QPointer<SubtitleView> self(this);
        const Uuid id = wanted->id;
        QTimer::singleShot(0, this, [self, id] {
            if (!self) return;
            const auto* player = self->model_.inputs().player;
            // Things may have moved on by the time the timer fires. The definition is dismissed
            // only if the same word is still wanted and still has no card.
            if (player && player->showDefinitionFor && player->showDefinitionFor->id == id && !self->cardTokenId_)
                self->model_.dismissDefinition();
        });
        return;
    }
    card_ = card;
    cardTokenId_ = wanted->id;
    // Closing the card destroys it, so the destroyed signal below also tells of a card that closed
    // itself, and the model learns of it.
    card->setAttribute(Qt::WA_DeleteOnClose);
    const Uuid id = wanted->id;
    QPointer<SubtitleView> self(this);
    QObject::connect(card, &QObject::destroyed, this, [self, id] {
        // A different id means that this view has already closed the card or opened one for
        // another word; the model's state is then not this card's to clear.
        if (!self || self->cardTokenId_ != id) return;
        self->cardTokenId_.reset();
        self->model_.dismissDefinition();
    });
}

WordChipView* SubtitleView::chip(const ClickableToken& token, double fontSize, const std::string& language) {
    // The size is part of the key in whole hundredths, so 17.6 becomes 1760 and small rounding
    // differences do not matter. The same word at another size gets another chip.
    const ChipKey key{token.id, static_cast<int>(std::lround(fontSize * 100))};
    WordChipView* c = nullptr;
    if (auto kept = spareChips_.find(key); kept != spareChips_.end() && kept->second) {
        c = kept->second.data();
        // Taken out of the spares, so that one chip is not handed out twice in a drawing. Adding
        // it to the new layout moves it out of the old tree before that tree is deleted.
        spareChips_.erase(kept);
        // The id is the same, but the rest of the token may have changed since the last drawing.
        c->setToken(token);
    } else {
        ++chipsMade_;
        QPointer<SubtitleView> self(this);
        c = new WordChipView(token, fontSize, language,
                             {[self](const ClickableToken& t, bool entered) {
                                  if (self) self->hovered(t, entered);
                              },
                              [self](const ClickableToken& t) {
                                  if (self) self->pressed(t);
                              }});
    }
    drawnChips_[key] = c;
    // A reused chip still has the look of its last drawing, so its opacity, hover and emphasis are
    // all set again.
    c->setOpacityFactor(1.0);
    c->setHovered(model_.isHovered(token));
    c->setDeemphasized(model_.shouldDeemphasize(token));
    return c;
}

QWidget* SubtitleView::chipRow(const std::vector<ClickableToken>& tokens, double fontSize, const std::string& language,
                               double spacing, double opacity) {
    // A centred line of chips that wraps only when the overlay is too narrow
    // for it, rather than cutting words off.
    auto* row = plainBox();
    auto* layout = new FlowBox(spacing, row);
    layout->setCentred(true);
    for (const ClickableToken& token : tokens) {
        WordChipView* c = chip(token, fontSize, language);
        // Comes after chip(), which has put the factor back to 1.
        c->setOpacityFactor(opacity);
        layout->addWidget(c);
    }
    QSizePolicy policy(QSizePolicy::Preferred, QSizePolicy::Preferred);
    policy.setHeightForWidth(true);
    row->setSizePolicy(policy);
    return row;
}

// ---- The four states -----------------------------------------------------------------

QWidget* SubtitleView::buildTransition() {
    const AppStatus& status = model_.inputs().appStatus;
    auto* box = plainBox();
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(16);
    // This stretch and its twin at the end share the spare height equally and so centre the
    // content.
    layout->addStretch(1);
    layout->addWidget(new DivorView({expressionOf(SubtitleViewModel::transitionExpression(status)), 44}), 0,
                      Qt::AlignHCenter);
    if (status.statusMessage) {
        auto* message =
            label(QString::fromStdString(*status.statusMessage), subtitleFont(16, QFont::Medium), white(0.9));
        message->setAlignment(Qt::AlignCenter);
        layout->addWidget(message);
    }
    // Known progress, a share from 0 to 1, is shown in thousandths: 0.375 sets the bar to 375.
    // Without progress a spinner takes its place.
    if (status.progress) {
        auto* bar = new QProgressBar;
        bar->setRange(0, 1000);
        bar->setValue(static_cast<int>(std::lround(*status.progress * 1000)));
        bar->setTextVisible(false);
        bar->setFixedSize(200, 6);
        layout->addWidget(bar, 0, Qt::AlignHCenter);
    } else {
        layout->addWidget(new SpinnerView(24, white(0.7)), 0, Qt::AlignHCenter);
    }
    layout->addStretch(1);
    return box;
}

QWidget* SubtitleView::buildStatus() {
    // The player is used without a check, so the status state must come only when there is one.
    const auto& status = model_.inputs().player->captureStatus;
    using Kind = PlayerViewModel::CaptureStatus::Kind;
    auto* box = plainBox();
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(12);
    layout->addStretch(1);
    switch (status.kind()) {
        case Kind::permissionDenied:
            layout->addWidget(new SymbolView("mic.slash.fill", 32, color(NamedColor::orange)), 0, Qt::AlignHCenter);
            break;
        case Kind::error:
            layout->addWidget(new SymbolView("exclamationmark.triangle.fill", 32, color(NamedColor::red)), 0,
                              Qt::AlignHCenter);
            break;
        case Kind::captureLost:
            layout->addWidget(new SymbolView("exclamationmark.triangle.fill", 32, color(NamedColor::orange)), 0,
                              Qt::AlignHCenter);
            break;
        // The kinds without a symbol of their own get a spinner.
        default: layout->addWidget(new SpinnerView(24, white(0.8)), 0, Qt::AlignHCenter); break;
    }
    auto* message =
        label(QString::fromStdString(status.statusMessage().value_or("")), subtitleFont(14, QFont::Medium), white(0.8));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    message->setContentsMargins(20, 0, 20, 0);
    layout->addWidget(message);
    layout->addStretch(1);
    return box;
}

QWidget* SubtitleView::buildIdle() {
    auto* box = plainBox();
    auto* layout = new QVBoxLayout(box);
    layout->setSpacing(8);
    layout->addStretch(1);
    // Unlike in the status state, there may be no player here; that counts as not capturing.
    if (model_.inputs().player && model_.inputs().player->isCapturing) {
        QColor backdrop = toQColor(model_.backdropColor());
        auto* pill = new RoundedBackdrop(backdrop, 1000);
        auto* row = new QHBoxLayout(pill);
        row->setContentsMargins(8, 5, 12, 5);
        row->setSpacing(7);
        row->addWidget(new DivorView({Divor::Expression::cruise, 17}));
        const auto ready = model_.readyLine();
        // The label shows rich text, so every piece from the model is escaped; a name with an
        // angle bracket would otherwise be read as markup.
        QString html = QString::fromStdString(ready.readyText).toHtmlEscaped();
        if (ready.preposition && ready.platformName) {
            // The platform is named only when both the preposition and the name are there. The
            // colour is written as #rrggbb, which leaves out its alpha.
            html += QStringLiteral(" ") + QString::fromStdString(*ready.preposition).toHtmlEscaped() +
                    QStringLiteral(" <b style=\"color:%1\">%2</b>")
                        .arg(toQColor(ready.platformColor, Qt::white).name(),
                             QString::fromStdString(*ready.platformName).toHtmlEscaped());
        }
        auto* text = label(html, subtitleFont(12, QFont::Medium), white(0.75));
        text->setTextFormat(Qt::RichText);
        row->addWidget(text);
        row->addWidget(new SymbolView("waveform", 12, white(0.75)));
        layout->addWidget(pill, 0, Qt::AlignHCenter);
    } else {
        layout->addWidget(new DivorView({expressionOf(model_.idleExpression()), 38}), 0, Qt::AlignHCenter);
        auto* text = label(QString::fromStdString(model_.idleText()), subtitleFont(16, QFont::Medium),
                           translucencyShown_ ? white(0.5) : white(0.85));
        text->setAlignment(Qt::AlignCenter);
        if (!translucencyShown_) {
            // The overlay's text shadow (black at 0.85, radius 2, one point
            // down): shown opaque, it outlines the letters. Its blur is kept:
            // the window repaints the text as the pointer moves over the bar.
            auto* shadow = new KeptDropShadowEffect(text);
            shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.85f));
            shadow->setBlurRadius(2);
            shadow->setOffset(0, 1);
            text->setGraphicsEffect(shadow);
        }
        layout->addWidget(text);
    }
    layout->addStretch(1);
    return box;
}

// ---- The segment block ----------------------------------------------------------------------

QWidget* SubtitleView::buildSegment(const Segment& segment) {
    // refreshNow() has just read the same fit into `drawn`, and measure() records the height under
    // that. The two must agree, so nothing may change the model between the two reads.
    const auto lines = model_.optionalLineFit();
    const auto& settings = model_.settings();
    // Its backdrop is drawn by the view, under it, so that it can move from
    // one cue's size to the next one's.
    auto* block = plainBox();
    backdropColour_ = toQColor(model_.backdropColor());
    // Set here so that refreshNow() and neededHeight() can tell a cue from the other states, for
    // which it stays null.
    block_ = block;
    auto* outer = new QVBoxLayout(block);
    outer->setContentsMargins(18, 10, 18, 10);
    auto* stack = plainBox();
    outer->addWidget(stack);
    // The block's shadow (black at 0.85, 1 down): the chips draw it under
    // their words; the translation line carries its own effect. One effect
    // over the whole block would cost most of a frame to draw.
    auto* layout = new QVBoxLayout(stack);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(kBlockSpacing);

    // The language below is read from previousSegment without a check, so the model must give a
    // previous line only when there is a previous segment.
    if (auto previous = model_.previousLine(lines.showPrevious)) {
        QWidget* row = chipRow(*previous, settings.subtitleFontSize * SubtitleViewModel::kPreviousLineScale,
                               model_.inputs().player->previousSegment->language, SubtitleViewModel::kChipSpacing,
                               model_.previousLineOpacity());
        previousLine_ = row;
        layout->addWidget(row);
    }

    // The cue text and its translation, framed while under review.
    const ReviewedCueFrame frame{model_.reviewedCueFrameActive()};
    // Made whether or not the frame is active, so the tree has the same shape in both cases; only
    // the fill, outline and padding differ.
    auto* framed = new RoundedBackdrop(white(frame.fillOpacity()), ReviewedCueFrame::kCornerRadius);
    if (frame.active) framed->setOutline(white(frame.strokeOpacity()), ReviewedCueFrame::kLineWidth);
    auto* framedLayout = new QVBoxLayout(framed);
    framedLayout->setContentsMargins(
        static_cast<int>(frame.horizontalPadding()), static_cast<int>(frame.verticalPadding()),
        static_cast<int>(frame.horizontalPadding()), static_cast<int>(frame.verticalPadding()));
    framedLayout->setSpacing(6);
    framedLayout->addWidget(buildCueText(segment, lines.showOverflow));
    const auto translation = model_.translationLine(segment);
    // The line this segment showed until now fades out when it goes.
    QPointer<TranslationLineView> shownLine =
        translationSegmentId_ == segment.id && drawnSegmentId_ == segment.id ? translationLine_ : nullptr;
    // For another segment shownLine is null: the picture of the whole old block already contains
    // its line, which must not fade twice.
    bool lineKept = false;
    if (translation.shown) {
        // The spinner alone while the first words of the translation are
        // awaited; the line itself takes the whole width of the block.
        if (translation.spinner) {
            auto* row = plainBox();
            auto* rowLayout = new QHBoxLayout(row);
            rowLayout->setContentsMargins(0, 0, 0, 0);
            rowLayout->setSpacing(6);
            rowLayout->addStretch(1);
            rowLayout->addWidget(new SpinnerView(12, white(0.6)));
            rowLayout->addStretch(1);
            framedLayout->addWidget(row);
        }
        if (!translation.text.empty()) {
            const QFont font = subtitleFont(settings.translationFontSize, QFont::Medium,
                                            std::string(rawValue(model_.inputs().profile.nativeLanguage)));
            const QString text = QString::fromStdString(translation.text);
            // The same segment's line is kept: a new text eases in (0.1 s);
            // a line that was not there fades in.
            TranslationLineView* line = translationLine_.data();
            // The font has to match as well, so a changed text size or native language makes a new
            // line. The kept widget moves from the old tree into the new one when it is added to
            // the layout below.
            const bool sameSegment = line && translationSegmentId_ == segment.id && line->font() == font;
            if (sameSegment) {
                line->setText(text);
            } else {
                line = new TranslationLineView(text, font, white(0.92));
                // Only a line that joins a cue already on show fades in by itself. With a new cue
                // it appears as part of the block's own fade.
                if (isVisible() && buildCount_ > 1 && drawnSegmentId_ == segment.id)
                    line->fadeTo(0, 1, kCueFadeSeconds);
            }
            translationLine_ = line;
            translationSegmentId_ = segment.id;
            lineKept = line == shownLine.data();
            framedLayout->addWidget(line);
        }
    }
    // The line that goes is still visible in the old tree, which refreshNow() hides only after the
    // build, so its picture can be taken here. When a font change made a new line, this gives a
    // cross-fade.
    if (shownLine && !lineKept && shownLine->isVisible() && isVisible())
        fadeOutPicture(shownLine, false, kCueFadeSeconds);
    layout->addWidget(framed, 0, Qt::AlignHCenter);

    if (auto badge = model_.idiomBadge(segment)) {
        auto* pill = new RoundedBackdrop(color(NamedColor::yellow, 0.15), 12);
        auto* row = new QHBoxLayout(pill);
        row->setContentsMargins(12, 6, 12, 6);
        row->setSpacing(8);
        row->addWidget(new SymbolView("lightbulb.fill", 12, color(NamedColor::yellow)));
        row->addWidget(
            label(QString::fromStdString(*badge), subtitleFont(12, QFont::Medium), color(NamedColor::yellow, 0.9)));
        layout->addWidget(pill, 0, Qt::AlignHCenter);
    }

    // Each drawing of a cue that needs the button makes a new one. Until that happens
    // manualButton_ is the last drawing's button, from which the leaving picture is taken, and
    // buttonWasShown_ tells a button that is new from one merely drawn again.
    const bool buttonShown = model_.showsManualTranslateButton();
    // It leaves the way it came: fading while it shrinks to nothing.
    if (!buttonShown && manualButton_ && manualButton_->isVisible() && isVisible())
        fadeOutPicture(manualButton_, true, kButtonSeconds);
    if (buttonShown) {
        auto* button = new QPushButton(QString::fromUtf8(ManualPauseTranslateButton::kTitle));
        manualButton_ = button;
        button->setIcon(symbolIcon(ManualPauseTranslateButton::kSymbol));
        button->setFont(subtitleFont(12, QFont::Medium));
        button->setCursor(Qt::PointingHandCursor);
        button->setStyleSheet(
            QStringLiteral("QPushButton { color: white; background: rgba(0, 122, 255, 0.7);"
                           " border: none; border-radius: 12px; padding: 6px 12px; }"));
        QPointer<SubtitleView> self(this);
        QObject::connect(button, &QPushButton::clicked, button, [self] {
            if (self) self->model_.translateDisplayedText();
        });
        layout->addWidget(button, 0, Qt::AlignHCenter);
        // It fades in while growing from nothing about its centre.
        if (!buttonWasShown_ && isVisible() && buildCount_ > 1) {
            // Read before any fixed size is set. From a full size of 120 by 30, a share of 0.5
            // gives 60 by 15; the floor of 1 keeps it from reaching nothing.
            const QSize full = button->sizeHint();
            QPointer<QPushButton> growing(button);
            animate(button, 0, 0, 1, kButtonSeconds, QEasingCurve::InOutQuad, [growing, full](double share) {
                if (!growing) return;
                if (share >= 1) {
                    // setFixedSize() has set both limits, so both are lifted at the end and the
                    // layout decides the size again.
                    growing->setMinimumSize(0, 0);
                    growing->setMaximumSize(QWIDGETSIZE_MAX, QWIDGETSIZE_MAX);
                    return;
                }
                growing->setFixedSize(std::max(1, static_cast<int>(full.width() * share)),
                                      std::max(1, static_cast<int>(full.height() * share)));
            });
            // This runs in slot -1 of the button and the growth in slot 0, so neither replaces the
            // other.
            fadeIn(button, kButtonSeconds);
        }
    }
    buttonWasShown_ = buttonShown;
    return block;
}

QWidget* SubtitleView::buildCueText(const Segment& segment, bool showOverflow) {
    const auto& settings = model_.settings();
    QPointer<SubtitleView> self(this);
    auto* box = new TapArea([self] {
        if (!self) return;
        self->model_.toggleFullText();
        // refresh() waits for the event loop, so the box is not replaced while it is still
        // handling its own press.
        self->refresh();
    });
    box->setAttribute(Qt::WA_TranslucentBackground);
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 6);
    layout->setSpacing(4);
    if (auto header = model_.cueHeader()) {
        const bool chill = settings.chillModeEnabled;
        layout->addWidget(label(QString::fromStdString(*header), subtitleFont(9, QFont::Bold),
                                chill ? color(NamedColor::green, 0.6) : white(0.4)),
                          0, Qt::AlignHCenter);
    }
    // The timed pipeline shows the cue as split lines with the coming words; otherwise the visible
    // words roll through one or more rows.
    if (model_.inputs().usesTimedPipeline) {
        layout->addWidget(buildCueLines(segment, showOverflow));
    } else {
        const auto tokens = model_.visibleTokens(segment);
        const double rowHeight = static_cast<double>(settings.maxSubtitleLines) * SubtitleViewModel::kRollingRowHeight;
        if (settings.maxSubtitleLines == 1) {
            QWidget* row = chipRow(tokens, settings.subtitleFontSize, segment.language, 6);
            // The row keeps this height even with no words in it, so the block does not collapse
            // between them.
            row->setMinimumHeight(static_cast<int>(rowHeight));
            layout->addWidget(row);
        } else {
            // At most that many rows: the earliest words give way, and the
            // box is as high as its rows, so no row is cut.
            auto* flowBox = plainBox();
            auto* flow = new FlowBox(6, flowBox);
            // A setting of 0 or less still gives one row.
            flow->setMaxRows(static_cast<int>(std::max<std::int64_t>(1, settings.maxSubtitleLines)));
            for (const ClickableToken& token : tokens)
                flow->addWidget(chip(token, settings.subtitleFontSize, segment.language));
            layout->addWidget(flowBox);
        }
    }
    return box;
}

QWidget* SubtitleView::buildCueLines(const Segment& segment, bool showOverflow) {
    const auto& settings = model_.settings();
    const auto split = model_.splitLines(segment);
    // The coming words are fitted in behind the last line. If two of five fit there, `fit` has
    // those two and `rest` the other three, which appear only in the extra line.
    const auto upcoming = model_.fitUpcomingWords(split.last());
    const double smallSize = settings.subtitleFontSize * SubtitleViewModel::kUpcomingScale;
    const QFont smallFont = subtitleFont(smallSize, QFont::Normal, segment.language);

    auto* box = plainBox();
    auto* layout = new QVBoxLayout(box);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(static_cast<int>(SubtitleViewModel::kCueLineSpacing));

    const auto lineWithUpcoming = [&](const std::vector<ClickableToken>& tokens) {
        QWidget* row = chipRow(tokens, settings.subtitleFontSize, segment.language, SubtitleViewModel::kChipSpacing);
        if (!upcoming.fit.empty()) {
            // One label for all of them: words not yet spoken are plain text and not chips, so
            // they cannot be clicked.
            auto* words = label(joined(upcoming.fit), smallFont, white(0.5));
            words->setContentsMargins(4, 0, 0, 0);
            row->layout()->addWidget(words);
        }
        return row;
    };
    if (!split.second.empty()) {
        QWidget* first =
            chipRow(split.first, settings.subtitleFontSize, segment.language, SubtitleViewModel::kChipSpacing);
        // measure() takes the height of cueLine_ as that of a cue line. With two lines it is the
        // first, which has no coming words behind it; with one it is the line with them.
        cueLine_ = first;
        layout->addWidget(first);
        layout->addWidget(lineWithUpcoming(split.second));
    } else {
        QWidget* only = lineWithUpcoming(split.first);
        cueLine_ = only;
        layout->addWidget(only);
    }
    if (showOverflow) {
        if (!upcoming.rest.empty()) {
            auto* extra = new HeadElidedLabel(joined(upcoming.rest));
            extra->setFont(smallFont);
            QPalette palette = extra->palette();
            palette.setColor(QPalette::WindowText, white(0.5));
            extra->setPalette(palette);
            extra->setAlignment(Qt::AlignCenter);
            extra->setContentsMargins(16, 0, 16, 0);
            // Fixed from the hint for the smaller font, so that shortening the text changes
            // nothing but its width. neededHeight() reads this height later.
            extra->setFixedHeight(extra->sizeHint().height());
            overflowLine_ = extra;
            overflowRow_ = extra;
            layout->addWidget(extra);
        } else if (model_.reservesOverflowLine()) {
            // An empty strip as high as the extra line, so that the block keeps its height when
            // the line has no words. It is set as overflowRow_, whose height neededHeight() takes
            // off, but not as overflowLine_: measure() would then record an estimate as a measured
            // height.
            auto* space = plainBox();
            space->setFixedHeight(static_cast<int>(std::lround(model_.overflowLineHeightOrEstimate())));
            overflowRow_ = space;
            layout->addWidget(space);
        }
    }
    return box;
}

}  // namespace tessarine::ui

/*
 * Draws one diagnostic step as a card whose widgets are all created in the constructor and later
 * shown, hidden or relabelled. present() stores a copy of the step with two activity flags,
 * setExpanded() stores the user's choice, and both end in redraw(), which derives the whole
 * appearance from those stored values. Since the card keeps its own copy, it can be opened or
 * closed without asking for the step again. Button clicks leave through onFix or through the
 * manual action held in the stored step.
 */
#include "ui/diagnostics/DiagnosticStepView.h"

#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"
#include "ui/player/PlayerWidgets.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QStackedLayout>
#include <QVBoxLayout>

namespace tessarine::ui {

namespace {

// A filled circle behind the status symbol.
class TintedCircle final : public QWidget {
public:
    // The fixed square size is what makes the ellipse drawn over rect() a circle.
    explicit TintedCircle(int size) { setFixedSize(size, size); }
    void setTint(QColor c) {
        tint_ = c;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(tint_);
        p.drawEllipse(rect());
    }

private:
    QColor tint_;
};

// Checking has no symbol because redraw() shows the spinner in its place and skips this lookup.
// The final return covers a value outside the enumeration.
std::string_view statusSymbol(DiagnosticStatus status) {
    switch (status) {
        case DiagnosticStatus::pending: return "circle";
        case DiagnosticStatus::checking: return "";
        case DiagnosticStatus::success: return "checkmark.circle.fill";
        case DiagnosticStatus::warning: return "exclamationmark.triangle.fill";
        case DiagnosticStatus::failed: return "xmark.circle.fill";
    }
    return "circle";
}

}  // namespace

// Maps the tint of a status to a palette colour, with gray as the fallback for a value outside the
// enumeration. redraw() uses the one result for circle, icon and badge, which keeps them in step.
NamedColor namedColor(StatusTint tint) {
    switch (tint) {
        case StatusTint::gray: return NamedColor::gray;
        case StatusTint::blue: return NamedColor::blue;
        case StatusTint::green: return NamedColor::green;
        case StatusTint::orange: return NamedColor::orange;
        case StatusTint::red: return NamedColor::red;
    }
    return NamedColor::gray;
}

// Each part is created here, even those a given step never shows, so redraw() can use the pointers
// without null checks.
DiagnosticStepView::DiagnosticStepView(int stepNumber, QWidget* parent) : QFrame(parent), number_(stepNumber) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(16, 16, 16, 16);
    column->setSpacing(12);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    auto* circle = new TintedCircle(36);
    // Kept as a plain QWidget pointer because the circle's class is local to this source file;
    // redraw() casts it back before setting the tint.
    iconCircle_ = circle;
    auto* stack = new QStackedLayout(circle);
    stack->setStackingMode(QStackedLayout::StackAll);
    icon_ = new SymbolView("circle", 16, color(NamedColor::gray));
    iconSpinner_ = new Spinner(14);
    // Icon and spinner share one centred holder. redraw() shows exactly one of them, so the
    // visible one takes the middle of the circle.
    auto* iconHolder = new QWidget;
    auto* iconLayout = new QHBoxLayout(iconHolder);
    iconLayout->setContentsMargins(0, 0, 0, 0);
    iconLayout->addWidget(icon_, 0, Qt::AlignCenter);
    iconLayout->addWidget(iconSpinner_, 0, Qt::AlignCenter);
    stack->addWidget(iconHolder);
    header->addWidget(circle);

    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title_ = makeText("", TextStyle::headline);
    subtitle_ = makeText("", TextStyle::caption, NamedColor::secondaryText);
    texts->addWidget(title_);
    texts->addWidget(subtitle_);
    header->addLayout(texts, 1);

    badge_ = new QLabel;
    badge_->setFont(ui::font(TextStyle::caption, QFont::Medium));
    badge_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    header->addWidget(badge_, 0, Qt::AlignVCenter);

    chevron_ = new QPushButton;
    chevron_->setFlat(true);
    chevron_->setCursor(Qt::PointingHandCursor);
    chevron_->setIconSize(QSize(12, 12));
    chevron_->setFixedSize(24, 24);
    chevron_->setStyleSheet(QStringLiteral("QPushButton { border: none; background: transparent; }"));
    // The new value is computed at click time from the current state, so the chevron also works
    // after setExpanded() was called from elsewhere.
    connect(chevron_, &QPushButton::clicked, this, [this] { setExpanded(!expanded_); });
    header->addWidget(chevron_);
    column->addLayout(header);

    detail_ = new QWidget;
    auto* detail = new QVBoxLayout(detail_);
    // The left margin of 48 is the 36-pixel circle plus the header's spacing of 12, which lines
    // the details up with the title. Change these numbers together.
    detail->setContentsMargins(48, 0, 0, 0);
    detail->setSpacing(12);
    details_ = makeText("", TextStyle::subheadline, NamedColor::secondaryText);
    detail->addWidget(details_);

    instructions_ = new RoundedBox(color(NamedColor::orange, 0.1), 8, 8);
    auto* heading = makeText("Comment résoudre :", TextStyle::subheadline);
    heading->setFont(ui::font(TextStyle::subheadline, QFont::DemiBold));
    instructions_->column()->addWidget(heading);
    instructionRows_ = new QVBoxLayout;
    instructionRows_->setSpacing(8);
    instructions_->column()->addLayout(instructionRows_);
    detail->addWidget(instructions_);

    remedyRow_ = new QWidget;
    auto* remedies = new QHBoxLayout(remedyRow_);
    remedies->setContentsMargins(0, 0, 0, 0);
    remedies->setSpacing(8);
    fix_ = new ActionButton(ButtonStyle::prominent, ControlSize::regular);
    connect(fix_, &QPushButton::clicked, this, [this] {
        // The callback is read when the click happens, so it may be assigned after construction.
        // Calling an empty std::function would throw, hence the test.
        if (onFix) onFix();
    });
    remedies->addWidget(fix_);
    manual_ = new ActionButton(ButtonStyle::bordered, ControlSize::regular);
    connect(manual_, &QPushButton::clicked, this, [this] {
        // Looks in the stored step at click time, so the button follows the latest present()
        // without being reconnected. Both the action and its function may be absent.
        if (step_.manualAction && step_.manualAction->action) step_.manualAction->action();
    });
    remedies->addWidget(manual_);
    remedies->addStretch(1);
    detail->addWidget(remedyRow_);

    successRow_ = new QWidget;
    auto* success = new QHBoxLayout(successRow_);
    success->setContentsMargins(0, 0, 0, 0);
    smallManual_ = new ActionButton(ButtonStyle::bordered, ControlSize::small);
    connect(smallManual_, &QPushButton::clicked, this, [this] {
        if (step_.manualAction && step_.manualAction->action) step_.manualAction->action();
    });
    success->addWidget(smallManual_);
    success->addStretch(1);
    detail->addWidget(successRow_);
    column->addWidget(detail_);

    // Draws the default step, so the card has a consistent look before the first present().
    redraw();
}

// All three values are stored before the single redraw, so no mixture of old and new state is
// drawn. The expanded flag is left alone, and a card the user opened stays open across updates.
void DiagnosticStepView::present(const DiagnosticStep& step, bool fixing, bool busy) {
    step_ = step;
    fixing_ = fixing;
    busy_ = busy;
    redraw();
}

void DiagnosticStepView::setExpanded(bool expanded) {
    expanded_ = expanded;
    redraw();
}

// Asks whether the detail area was explicitly hidden, not whether it is on screen, so the answer
// is right even while the window itself is not shown.
bool DiagnosticStepView::isDetailShown() const { return !detail_->isHidden(); }

// Safe to repeat: it sets every property from the stored state, whatever was shown before, and
// must set both the on and the off case of each one.
void DiagnosticStepView::redraw() {
    const NamedColor tintName = namedColor(tint(step_.status));
    static_cast<TintedCircle*>(iconCircle_)->setTint(color(tintName, 0.2));
    const bool checking = step_.status == DiagnosticStatus::checking;
    iconSpinner_->setVisible(checking);
    icon_->setVisible(!checking);
    if (!checking) icon_->setSymbol(statusSymbol(step_.status), color(tintName));

    // The number is inserted first and the title second, so a title that contains a percent sign
    // and a digit is not taken for a placeholder. Number 2 gives "Étape 2: " followed by the
    // title.
    title_->setText(QStringLiteral("Étape %1: %2").arg(number_).arg(qstr(step_.title)));
    subtitle_->setText(qstr(step_.subtitle));
    badge_->setText(qstr(label(step_.status)));
    const QColor badgeColor = color(tintName);
    const QColor badgeBackground = color(tintName, 0.15);
    // The colours are written with their alpha channel; the plain hex form would lose it and turn
    // the pale 15% background solid.
    badge_->setStyleSheet(QStringLiteral("QLabel { color: %1; background: %2; border-radius: 8px; padding: 4px 10px; }")
                              .arg(badgeColor.name(QColor::HexArgb), badgeBackground.name(QColor::HexArgb)));
    // The pixmap is rendered for the screen's pixel ratio so that it stays sharp on high-density
    // displays.
    chevron_->setIcon(QIcon(symbolPixmap(expanded_ ? "chevron.up" : "chevron.down", 12,
                                         color(NamedColor::secondaryText), devicePixelRatioF())));

    const bool attention = step_.needsAttention();
    // A step that needs attention shows its details even when collapsed. In that case the chevron
    // changes direction on a click but the area stays open, because the arrow follows expanded_
    // alone.
    detail_->setVisible(expanded_ || attention);
    details_->setVisible(step_.details.has_value());
    details_->setText(qstr(step_.details.value_or("")));

    instructions_->setVisible(attention && step_.instructions && !step_.instructions->empty());
    // The rows are rebuilt on each redraw; without clearing first, the same instructions would be
    // appended again at every update.
    clearLayout(instructionRows_);
    if (step_.instructions) {
        for (const auto& line : *step_.instructions) {
            auto* row = new QHBoxLayout;
            row->setSpacing(8);
            row->addWidget(makeText("•", TextStyle::caption), 0, Qt::AlignTop);
            row->addWidget(makeText(line, TextStyle::caption), 1);
            instructionRows_->addLayout(row);
        }
    }

    // The row needs attention plus at least one remedy, so an empty row never takes up space.
    // Inside it, each button has its own visibility: a step with a manual action but no automatic
    // fix shows just the manual button.
    remedyRow_->setVisible(attention && (step_.canAutoFix || step_.manualAction));
    fix_->setVisible(step_.canAutoFix);
    const std::string fixTitle = step_.autoFixLabel.value_or("Corriger automatiquement");
    // While this card's fix runs, the button keeps its title in the busy form. Enabling depends on
    // busy_ instead, so work on another step disables it as well.
    if (fixing_)
        fix_->setBusyLabel(fixTitle);
    else
        fix_->setLabel("wand.and.stars", fixTitle);
    fix_->setEnabled(!busy_);
    manual_->setVisible(step_.manualAction.has_value());
    if (step_.manualAction) manual_->setLabel(step_.manualAction->icon, step_.manualAction->label);
    manual_->setEnabled(!busy_);

    // This row requires that no attention is needed and the row above requires that it is, so the
    // manual action never appears twice.
    successRow_->setVisible(!attention && step_.status == DiagnosticStatus::success && step_.manualAction);
    if (step_.manualAction) smallManual_->setLabel(step_.manualAction->icon, step_.manualAction->label);
    smallManual_->setEnabled(!busy_);
}

// Paints the rounded background and its thin outline itself, without calling QFrame's painting.
// The fill comes from the palette, so the card follows the application's colours.
void DiagnosticStepView::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 12, 12);
    p.fillPath(shape, palette().color(QPalette::Base));
    p.setPen(QPen(color(NamedColor::gray, 0.2), 1));
    p.drawPath(shape);
}

}  // namespace tessarine::ui

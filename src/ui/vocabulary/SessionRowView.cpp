/*
 * Shows a session as a row and turns its menu choices into the two callbacks given at
 * construction. The constructor builds the widgets once; render() then fills them from the stored
 * session, and runs again after setSession() and at each resize, because the title is shortened to
 * the width at hand. The menu's actions change nothing in the row itself: a new favourite mark
 * appears when setSession() brings it.
 */
#include "ui/vocabulary/SessionRowView.h"

#include "platform/DateFormat.h"
#include "ui/foundation/Style.h"
#include "ui/foundation/Symbol.h"
#include "ui/foundation/Widgets.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QLabel>
#include <QMenu>
#include <QPainter>
#include <QVBoxLayout>

namespace tessarine::ui {

namespace {

// Paints the tinted circle first and lets the base class draw the symbol over it; the fixed 24 ×
// 24 square makes the ellipse a circle.
class CircleSymbol final : public SymbolView {
public:
    CircleSymbol(std::string_view symbol) : SymbolView(symbol, 14, color(NamedColor::blue)) { setFixedSize(24, 24); }

protected:
    void paintEvent(QPaintEvent* event) override {
        QPainter p(this);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(color(NamedColor::blue, 0.1));
        p.drawEllipse(rect());
        // A widget takes one active painter at a time, so this one ends before the base class
        // paints.
        p.end();
        SymbolView::paintEvent(event);
    }
};

}  // namespace

// Both callbacks must be callable: the menu actions invoke them without a check, and an empty
// std::function throws.
SessionRowView::SessionRowView(TranscriptionSession session, std::function<void()> onDelete,
                               std::function<void()> onToggleFavorite, QWidget* parent)
    : QWidget(parent),
      session_(std::move(session)),
      onDelete_(std::move(onDelete)),
      onToggleFavorite_(std::move(onToggleFavorite)) {
    auto* row = new QHBoxLayout(this);
    row->setSpacing(12);
    row->setContentsMargins(0, 4, 0, 4);
    icon_ = new CircleSymbol(sourceSymbol(session_.source));
    row->addWidget(icon_, 0, Qt::AlignVCenter);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* titleLine = new QHBoxLayout;
    title_ = new QLabel;
    QFont titleFont = ui::font(TextStyle::body, QFont::Medium);
    titleFont.setPixelSize(13);
    title_->setFont(titleFont);
    title_->setWordWrap(false);
    // With the Ignored policy the text's own width does not count in the layout. Otherwise a long
    // title would widen the row, and each shortened text would alter the width it was shortened
    // for.
    title_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    titleLine->addWidget(title_, 1);
    star_ = new SymbolView("star.fill", 10, color(NamedColor::yellow));
    titleLine->addWidget(star_);
    column->addLayout(titleLine);
    info_ = makeText("", TextStyle::caption, NamedColor::secondaryText);
    info_->setWordWrap(false);
    column->addWidget(info_);
    row->addLayout(column, 1);
    render();
}

// The views point to string literals, so they stay valid for the whole run.
std::string_view SessionRowView::sourceSymbol(TranscriptionSource source) {
    switch (source) {
        case TranscriptionSource::liveCapture: return "mic.fill";
        case TranscriptionSource::srtImport: return "doc.text.fill";
        case TranscriptionSource::webSubtitle: return "globe";
        case TranscriptionSource::audioFile: return "waveform";
    }
    return "mic.fill";
}

void SessionRowView::setSession(TranscriptionSession session) {
    session_ = std::move(session);
    render();
}

// Asks isHidden() and not isVisible(), which would be false for a starred row whose window is not
// on the screen yet.
bool SessionRowView::showsStar() const { return !star_->isHidden(); }

void SessionRowView::render() {
    icon_->setSymbol(sourceSymbol(session_.source), color(NamedColor::blue));
    star_->setVisible(session_.isFavorite);
    const QString full = qstr(session_.title);
    title_->setToolTip(full);
    // Shortens from the session's full title, not from the label's present text, so a widened row
    // regains its words. The floor applies to very narrow labels: a width of 5 is treated as 20.
    // The tooltip keeps the whole title.
    title_->setText(QFontMetrics(title_->font()).elidedText(full, Qt::ElideRight, std::max(20, title_->width())));
    info_->setText(qstr(session_.formattedDuration() + "   •   " + std::to_string(session_.segments.size()) +
                        " segments   •   " + formatLongDate(session_.createdAt)));
}

void SessionRowView::resizeEvent(QResizeEvent* event) {
    QWidget::resizeEvent(event);
    render();
}

// The actions capture `this`, so the menu must not be used after the row is gone. The caller's
// parent widget owns the menu.
QMenu* SessionRowView::makeContextMenu(QWidget* parent) {
    auto* menu = new QMenu(parent);
    if (session_.isFavorite)
        menu->addAction(symbolIcon("star.slash"), QStringLiteral("Retirer des favoris"),
                        [this] { onToggleFavorite_(); });
    else
        menu->addAction(symbolIcon("star"), QStringLiteral("Ajouter aux favoris"), [this] { onToggleFavorite_(); });
    menu->addSeparator();
    menu->addAction(symbolIcon("trash"), QStringLiteral("Supprimer"), [this] { onDelete_(); });
    return menu;
}

void SessionRowView::contextMenuEvent(QContextMenuEvent* event) {
    QMenu* menu = makeContextMenu(this);
    // popup() returns at once, so the menu has to live on the heap; this attribute frees it on
    // closing, or each right-click would leave one behind until the row is destroyed.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

}  // namespace tessarine::ui

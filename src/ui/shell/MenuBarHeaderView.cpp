/*
 * Draws the tray menu's header at a fixed size: two child labels hold the text, set once in the
 * constructor, and paintEvent() draws the mascot to their left. The view works from its own copy
 * of the header, so a changed header needs a new view.
 */
#include "ui/shell/MenuBarHeaderView.h"

#include "ui/foundation/Style.h"
#include "ui/foundation/Widgets.h"

#include <QPainter>
#include <QSvgRenderer>

namespace tessarine::ui {

namespace {}  // namespace

QString MenuBarHeaderView::mascotPath(const std::string& name) {
    return QStringLiteral(":/mascot/") + qstr(name) + QStringLiteral(".svg");
}

MenuBarHeaderView::MenuBarHeaderView(const MenuBarHeader& header, QWidget* parent)
    : QWidget(parent), header_(header), title_(new QLabel(this)), detail_(new QLabel(this)) {
    setFixedSize(kWidth, kHeight);
    // Frames measured from the bottom edge, as the menu's header is laid out.
    title_->setText(qstr(header.title));
    QFont titleFont = ui::font(TextStyle::body, QFont::DemiBold);
    titleFont.setPixelSize(13);
    title_->setFont(titleFont);
    // Qt's y grows downwards: 48 - 24 - 18 puts the top at 6, and the detail line below starts at
    // 25.
    title_->setGeometry(58, kHeight - 24 - 18, 190, 18);
    detail_->setText(qstr(header.detail));
    QFont detailFont = ui::font(TextStyle::caption);
    detailFont.setPixelSize(11);
    detail_->setFont(detailFont);
    QPalette palette = detail_->palette();
    palette.setColor(QPalette::WindowText, color(NamedColor::secondaryText));
    detail_->setPalette(palette);
    detail_->setGeometry(58, kHeight - 7 - 16, 190, 16);
}

void MenuBarHeaderView::paintEvent(QPaintEvent*) {
    QSvgRenderer picture(mascotPath(header_.mascot));
    // The labels still show; only the mascot's place stays empty.
    if (!picture.isValid()) return;
    const QRectF frame(12, kHeight - 8 - 32, 37, 32);
    QSizeF size = picture.defaultSize();
    if (size.isEmpty()) size = frame.size();
    // A 100 × 100 picture becomes 32 × 32, centred at x 30.5.
    size.scale(frame.size(), Qt::KeepAspectRatio);
    const QRectF target(frame.center().x() - size.width() / 2, frame.center().y() - size.height() / 2, size.width(),
                        size.height());
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    picture.render(&painter, target);
}

}  // namespace tessarine::ui

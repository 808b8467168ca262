#include "ui/foundation/KeptDropShadow.h"

#include <QPainter>
#include <QPixmap>
#include <QTransform>

namespace tessarine::ui {

void KeptDropShadowEffect::draw(QPainter* painter) {
    if (blurRadius() <= 0 && offset().isNull()) {
        drawSource(painter);
        return;
    }
    // As Qt's effect takes it: in the painter's own coordinates, padded to
    // where the shadow reaches. The source is drawn anew (cheap: the
    // widget's own paint); only its blur is kept.
    QPoint at;
    const QPixmap pixmap = sourcePixmap(Qt::DeviceCoordinates, &at, PadToEffectiveBoundingRect);
    if (pixmap.isNull()) return;
    const QImage source = pixmap.toImage();
    if (picture_.isNull() || source != source_ || color() != color_ || blurRadius() != blurRadius_ ||
        offset() != offset_) {
        QImage picture(pixmap.size(), QImage::Format_ARGB32_Premultiplied);
        picture.setDevicePixelRatio(pixmap.devicePixelRatio());
        picture.fill(Qt::transparent);
        {
            // Qt's own drawing of the shadow and the source, at `at` with no
            // world transform: moved by the viewport to this picture's corner.
            QPainter into(&picture);
            constexpr int kSpan = 1 << 16;
            into.setWindow(0, 0, kSpan, kSpan);
            into.setViewport(-at.x(), -at.y(), kSpan, kSpan);
            QGraphicsDropShadowEffect::draw(&into);
        }
        source_ = source;
        picture_ = std::move(picture);
        color_ = color();
        blurRadius_ = blurRadius();
        offset_ = offset();
        ++picturesMade_;
    }
    const QTransform kept = painter->worldTransform();
    painter->setWorldTransform(QTransform());
    painter->drawImage(at, picture_);
    painter->setWorldTransform(kept);
}

void KeptDropShadowEffect::sourceChanged(ChangeFlags flags) {
    // A new source (or one moved to another device) starts afresh; its
    // pictures are compared anyway.
    if (flags & SourceDetached) {
        source_ = QImage();
        picture_ = QImage();
    }
    QGraphicsDropShadowEffect::sourceChanged(flags);
}

}  // namespace tessarine::ui

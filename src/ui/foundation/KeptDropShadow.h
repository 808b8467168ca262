#pragma once
// A drop shadow whose blurred picture is made once and kept while what it
// shadows stays the same. Qt's own effect blurs its source again at every
// paint of the widget, even when nothing in it changed; a widget painted
// again and again (the window around it repainting as the pointer moves
// over its buttons) paid for that blur each time.
//
// Main (GUI) thread only.

#include <QGraphicsDropShadowEffect>
#include <QImage>
#include <QPoint>

namespace tessarine::ui {

class KeptDropShadowEffect : public QGraphicsDropShadowEffect {
public:
    using QGraphicsDropShadowEffect::QGraphicsDropShadowEffect;

    // How many times the shadowed picture was made (not kept).
    int picturesMade() const { return picturesMade_; }

protected:
    void draw(QPainter* painter) override;
    void sourceChanged(ChangeFlags flags) override;

private:
    QImage source_;   // what was shadowed
    QImage picture_;  // it with its shadow, in the source's pixels
    QColor color_;
    qreal blurRadius_ = -1;
    QPointF offset_;
    int picturesMade_ = 0;
};

}  // namespace tessarine::ui

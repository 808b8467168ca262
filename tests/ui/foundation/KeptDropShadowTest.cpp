/*
 * Compares the kept shadow with Qt's own drop shadow and counts how often it really blurs. Both
 * tests build the same panel and label with the effect class as a template parameter, then render
 * them off screen into transparent images. The first test compares the two effects pixel by pixel
 * at three scales. The second paints one label again and again, changing one thing at a time, and
 * reads the effect's count of pictures made after each paint.
 */
#include "ui/foundation/KeptDropShadow.h"

#include "ui/QtTestApplication.h"

#include <QFont>
#include <QImage>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QWidget>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>

namespace tessarine::ui {
namespace {

// A dark panel with a white label under a drop shadow, as the idle text is
// drawn without a compositor.
struct ShadowedText {
    // Owns the label, and through the label its effect. The label pointer below is valid as long
    // as this panel lives, and moving the struct leaves the widgets where they are.
    std::unique_ptr<QWidget> panel = std::make_unique<QWidget>();
    QLabel* label = nullptr;

    // Every setting is the same for both effect classes, so a difference between two pictures can
    // only come from how the effect draws.
    template <typename Effect>
    static ShadowedText make(const QString& text, QSize size = {360, 80}) {
        ShadowedText made;
        made.panel->setAttribute(Qt::WA_TranslucentBackground);
        auto* layout = new QVBoxLayout(made.panel.get());
        layout->setContentsMargins(20, 8, 20, 0);
        made.label = new QLabel(text, made.panel.get());
        QFont font = made.label->font();
        font.setPixelSize(16);
        made.label->setFont(font);
        made.label->setStyleSheet(QStringLiteral("color: rgba(255,255,255,217); background: transparent;"));
        made.label->setAlignment(Qt::AlignCenter);
        auto* shadow = new Effect(made.label);
        shadow->setColor(QColor::fromRgbF(0, 0, 0, 0.85f));
        shadow->setBlurRadius(2);
        shadow->setOffset(0, 1);
        made.label->setGraphicsEffect(shadow);
        layout->addWidget(made.label);
        made.panel->resize(size);
        // The panel is never shown, so its style and layout are applied by hand before the first
        // picture.
        made.panel->ensurePolished();
        if (QLayout* l = made.panel->layout()) l->activate();
        return made;
    }

    QImage picture(qreal ratio) const {
        // A 360 by 80 panel at ratio 1.5 gives 540 by 120 pixels. With the ratio set on the image,
        // the panel still paints in its own units and fills it.
        QImage image((QSizeF(panel->size()) * ratio).toSize(), QImage::Format_ARGB32_Premultiplied);
        image.setDevicePixelRatio(ratio);
        image.fill(Qt::transparent);
        // Without the window background flag the panel's own background stays out, so what the
        // label and its shadow leave bare stays transparent.
        panel->render(&image, QPoint(), QRegion(), QWidget::DrawChildren);
        return image;
    }
};

// The largest difference of one channel between two pictures of one size.
int largestDifference(const QImage& a, const QImage& b) {
    // One known format lets each pixel be read as a QRgb. The loops take their bounds from the
    // first picture, so callers must check that the sizes agree before calling.
    const QImage x = a.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    const QImage y = b.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    int largest = 0;
    for (int row = 0; row < x.height(); ++row) {
        const auto* p = reinterpret_cast<const QRgb*>(x.constScanLine(row));
        const auto* q = reinterpret_cast<const QRgb*>(y.constScanLine(row));
        for (int col = 0; col < x.width(); ++col) {
            largest =
                std::max({largest, std::abs(qAlpha(p[col]) - qAlpha(q[col])), std::abs(qRed(p[col]) - qRed(q[col])),
                          std::abs(qGreen(p[col]) - qGreen(q[col])), std::abs(qBlue(p[col]) - qBlue(q[col]))});
        }
    }
    return largest;
}

int shadowPixels(const QImage& picture) {
    // Dark, partly covering pixels: the shadow around the white letters.
    int count = 0;
    for (int y = 0; y < picture.height(); ++y)
        for (int x = 0; x < picture.width(); ++x) {
            const QColor c = picture.pixelColor(x, y);
            // pixelColor gives the colour without the alpha multiplied in, so a faint edge of a
            // white letter still reads as bright and isn't counted, while a faint black shadow is.
            if (c.alpha() > 0 && c.red() < 60) ++count;
        }
    return count;
}

TEST(KeptDropShadow, DrawsWhatQtsOwnShadowDrawsAtEachScale) {
    uitest::application();
    for (const qreal ratio : {1.0, 2.0, 1.5}) {
        SCOPED_TRACE(ratio);
        const auto qt = ShadowedText::make<QGraphicsDropShadowEffect>(QStringLiteral("Appuyez sur Écouter"));
        const auto kept = ShadowedText::make<KeptDropShadowEffect>(QStringLiteral("Appuyez sur Écouter"));
        const QImage expected = qt.picture(ratio);
        const QImage drawn = kept.picture(ratio);
        ASSERT_EQ(drawn.size(), expected.size());
        // Two pictures without a shadow would agree as well, so the comparison below means
        // something only once Qt's shadow is there.
        ASSERT_GT(shadowPixels(expected), 50) << "Qt's shadow shows";
        // The kept picture is the shadow and the text drawn together, then
        // laid on the panel: one rounding of eight bits apart at most.
        EXPECT_LE(largestDifference(drawn, expected), 1);
        // And drawn again from what was kept, the same.
        EXPECT_EQ(kept.picture(ratio), drawn);
    }
}

TEST(KeptDropShadow, BlursOnlyWhenWhatItShadowsChanges) {
    uitest::application();
    auto text = ShadowedText::make<KeptDropShadowEffect>(QStringLiteral("Appuyez sur Écouter"));
    const auto* effect = static_cast<const KeptDropShadowEffect*>(text.label->graphicsEffect());
    const QImage first = text.picture(1);
    EXPECT_EQ(effect->picturesMade(), 1);
    for (int i = 0; i < 5; ++i) text.picture(1);
    EXPECT_EQ(effect->picturesMade(), 1) << "painted again, unchanged: the blur is kept";

    struct Change {
        const char* what;
        std::function<void(ShadowedText&)> make;
    };
    const Change changes[] = {
        {"another text", [](ShadowedText& t) { t.label->setText(QStringLiteral("Écoute en pause")); }},
        {"another size", [](ShadowedText& t) { t.panel->resize(300, 90); }},
        {"another shadow colour",
         [](ShadowedText& t) {
             static_cast<QGraphicsDropShadowEffect*>(t.label->graphicsEffect())->setColor(Qt::red);
         }},
        {"another offset",
         [](ShadowedText& t) { static_cast<QGraphicsDropShadowEffect*>(t.label->graphicsEffect())->setOffset(1, 2); }},
    };
    // The changes add up on one label, so the count and the picture move along with each round:
    // the first picture is 1, the four changes bring 2 to 5, and the scale change at the end
    // brings 6.
    int made = effect->picturesMade();
    QImage before = first;
    for (const Change& change : changes) {
        SCOPED_TRACE(change.what);
        change.make(text);
        // Nothing is shown, so a new text or size reaches the label's geometry only when the
        // layout is activated here, before the picture.
        if (QLayout* l = text.panel->layout()) l->activate();
        const QImage after = text.picture(1);
        EXPECT_EQ(effect->picturesMade(), made + 1);
        EXPECT_NE(after, before) << "the change shows";
        made = effect->picturesMade();
        before = after;
    }
    // Another scale is another picture of the source.
    text.picture(2);
    // Only the count is checked, since a picture at twice the size differs from the last one
    // anyway.
    EXPECT_EQ(effect->picturesMade(), made + 1);
}

}  // namespace
}  // namespace tessarine::ui

/*
 * Checks that each known symbol name leads to an icon file and draws in the colour asked for, and
 * that an unknown name draws nothing. The drawing checks go through one helper that counts the
 * inked pixels of a pixmap and compares their colour with the tint. Theme names are checked as
 * text only.
 */
#include "ui/foundation/Symbol.h"

#include "ui/QtTestApplication.h"

#include <QFile>
#include <QImage>

#include <gtest/gtest.h>

namespace tessarine::ui {
namespace {

// Pixels with any opacity, and whether all of them carry the tint's colour.
std::pair<int, bool> inkOf(const QPixmap& pixmap, const QColor& tint) {
    // In this format the colour isn't multiplied by the alpha, so it compares directly with the
    // tint.
    const QImage image = pixmap.toImage().convertToFormat(QImage::Format_ARGB32);
    int ink = 0;
    bool tinted = true;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (c.alpha() == 0) continue;
            ++ink;
            // Only nearly opaque pixels are judged: at a low alpha, rounding to eight bits can
            // move the colour by more than the 2 allowed here.
            if (c.alpha() > 200 && (qAbs(c.red() - tint.red()) > 2 || qAbs(c.green() - tint.green()) > 2 ||
                                    qAbs(c.blue() - tint.blue()) > 2)) {
                tinted = false;
            }
        }
    }
    return {ink, tinted};
}

TEST(Symbol, EverySymbolHasItsOwnSvgThatDrawsInTheTint) {
    uitest::application();
    const QColor orange(255, 149, 0);
    for (std::string_view name : knownSymbols()) {
        SCOPED_TRACE(std::string(name));
        const QString path = fallbackIconPath(name);
        ASSERT_TRUE(QFile::exists(path)) << path.toStdString();
        EXPECT_FALSE(QIcon(path).pixmap(24, 24).isNull());
        const auto [ink, tinted] = inkOf(symbolPixmap(name, 24, orange), orange);
        EXPECT_GT(ink, 20) << "draws something";
        // All 576 pixels inked would mean a filled square instead of a shape.
        EXPECT_LT(ink, 24 * 24) << "and not a full square";
        EXPECT_TRUE(tinted);
    }
}

TEST(Symbol, UnknownNamesHaveNoIconAndDrawNothing) {
    EXPECT_TRUE(symbolIcon("no.such.symbol").isNull());
    EXPECT_TRUE(fallbackIconPath("no.such.symbol").isEmpty());
    // This holds for a null pixmap as well as a transparent one, as the loops then have nothing to
    // run over.
    EXPECT_EQ(inkOf(symbolPixmap("no.such.symbol", 16, Qt::red), Qt::red).first, 0);
}

TEST(Symbol, ThemeNamesAreFreedesktopSymbolicNames) {
    EXPECT_EQ(themeIconName("exclamationmark.triangle.fill"), "dialog-warning-symbolic");
    for (std::string_view name : knownSymbols()) {
        const std::string_view theme = themeIconName(name);
        // A symbol may have no theme name; only the names that exist must be symbolic ones.
        if (!theme.empty()) {
            EXPECT_TRUE(theme.ends_with("-symbolic")) << name;
        }
    }
}

}  // namespace
}  // namespace tessarine::ui

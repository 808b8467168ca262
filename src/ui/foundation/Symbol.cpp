/*
 * Turns symbol names into tinted pictures. A name is looked up in a fixed table, which gives a
 * desktop theme icon to try first and a bundled SVG to fall back on. symbolPixmap() paints the
 * icon found at device resolution and recolours it, and SymbolView keeps name, size and tint so
 * that it can draw itself again. A name outside the table raises no error: it passes through as an
 * empty string, a null icon and at last a transparent picture.
 */
#include "ui/foundation/Symbol.h"

#include <QFile>
#include <QPainter>

#include <array>
#include <utility>

namespace tessarine::ui {

namespace {

// An empty themeName means that the bundled SVG is used whatever the desktop theme offers. Both
// views point at string literals, which live as long as the program.
struct SymbolEntry {
    std::string_view symbol;
    std::string_view themeName;
};

// Symbols the windows use, with the closest freedesktop name; every one has
// an SVG of the same name in resources/icons/.
constexpr std::array kSymbols{
    SymbolEntry{"checkmark.circle.fill", "emblem-ok-symbolic"},
    SymbolEntry{"checkmark.circle", "object-select-symbolic"},
    SymbolEntry{"circle", ""},
    SymbolEntry{"xmark.circle.fill", "dialog-error-symbolic"},
    SymbolEntry{"exclamationmark.triangle.fill", "dialog-warning-symbolic"},
    SymbolEntry{"arrow.down.circle", "go-down-symbolic"},
    SymbolEntry{"wand.and.stars", ""},
    SymbolEntry{"hand.raised", ""},
    SymbolEntry{"hand.raised.fill", ""},
    SymbolEntry{"speaker.wave.2", "audio-volume-high-symbolic"},
    SymbolEntry{"link", "insert-link-symbolic"},
    SymbolEntry{"waveform", ""},
    SymbolEntry{"arrow.up.forward.app", ""},
    SymbolEntry{"lightbulb.fill", ""},
    SymbolEntry{"arrow.triangle.2.circlepath", "view-refresh-symbolic"},
    SymbolEntry{"arrow.clockwise", "view-refresh-symbolic"},
    SymbolEntry{"arrow.left", "go-previous-symbolic"},
    SymbolEntry{"cpu.fill", "computer-symbolic"},
    SymbolEntry{"star.fill", "starred-symbolic"},
    SymbolEntry{"power", "system-shutdown-symbolic"},
    SymbolEntry{"gear", "emblem-system-symbolic"},
    SymbolEntry{"info.circle", "dialog-information-symbolic"},
    SymbolEntry{"exclamationmark.circle.fill", "dialog-error-symbolic"},
    SymbolEntry{"checkmark", "object-select-symbolic"},
    SymbolEntry{"airpodspro", ""},
    SymbolEntry{"wave.3.right", "bluetooth-active-symbolic"},
    SymbolEntry{"headphones", "audio-headphones-symbolic"},
    SymbolEntry{"tv", "video-display-symbolic"},
    SymbolEntry{"laptopcomputer.and.arrow.down", ""},
    SymbolEntry{"hifispeaker.fill", "audio-speakers-symbolic"},
    SymbolEntry{"magnifyingglass", "edit-find-symbolic"},
    SymbolEntry{"square.and.arrow.up", "document-send-symbolic"},
    SymbolEntry{"book.closed", ""},
    SymbolEntry{"book", ""},
    SymbolEntry{"book.fill", ""},
    SymbolEntry{"trash", "user-trash-symbolic"},
    SymbolEntry{"chart.line.uptrend.xyaxis", ""},
    SymbolEntry{"clock.fill", ""},
    SymbolEntry{"list.bullet", "view-list-symbolic"},
    SymbolEntry{"flame.fill", ""},
    SymbolEntry{"trophy.fill", ""},
    SymbolEntry{"star", "non-starred-symbolic"},
    SymbolEntry{"star.slash", ""},
    SymbolEntry{"mic.fill", "audio-input-microphone-symbolic"},
    SymbolEntry{"doc.text.fill", "text-x-generic-symbolic"},
    SymbolEntry{"globe", "web-browser-symbolic"},
    // The tray menu's items.
    SymbolEntry{"play.fill", "media-playback-start-symbolic"},
    SymbolEntry{"pause.fill", "media-playback-pause-symbolic"},
    SymbolEntry{"eye", "view-reveal-symbolic"},
    SymbolEntry{"eye.slash", "view-conceal-symbolic"},
    SymbolEntry{"gearshape", "emblem-system-symbolic"},
    SymbolEntry{"play.rectangle", "video-x-generic-symbolic"},
    // The first-launch assistant.
    SymbolEntry{"captions.bubble.fill", ""},
    SymbolEntry{"brain", ""},
    SymbolEntry{"character.book.closed", ""},
    SymbolEntry{"book.closed.fill", ""},
    SymbolEntry{"wifi", "network-wireless-symbolic"},
    SymbolEntry{"lock.shield", ""},
    SymbolEntry{"arrow.down.circle.fill", ""},
    SymbolEntry{"play.circle.fill", ""},
    SymbolEntry{"hand.tap.fill", ""},
    SymbolEntry{"tortoise.fill", ""},
    SymbolEntry{"waveform.badge.magnifyingglass", ""},
    SymbolEntry{"brain.head.profile", ""},
    SymbolEntry{"character.bubble", ""},
    // The settings window.
    SymbolEntry{"person.circle.fill", "avatar-default-symbolic"},
    SymbolEntry{"textformat.size", "format-text-larger-symbolic"},
    SymbolEntry{"chart.bar.fill", ""},
    SymbolEntry{"wrench.and.screwdriver.fill", ""},
    SymbolEntry{"plus.circle.fill", "list-add-symbolic"},
    SymbolEntry{"chevron.up", "pan-up-symbolic"},
    SymbolEntry{"chevron.down", "pan-down-symbolic"},
    SymbolEntry{"xmark.circle", "window-close-symbolic"},
    SymbolEntry{"questionmark.circle", "dialog-question-symbolic"},
    // The player window's control bar.
    SymbolEntry{"backward.fill", "media-seek-backward-symbolic"},
    SymbolEntry{"forward.fill", "media-seek-forward-symbolic"},
    SymbolEntry{"ellipsis", "view-more-horizontal-symbolic"},
    // The diagnostic window and the troubleshooting tab.
    SymbolEntry{"stethoscope", ""},
    SymbolEntry{"chevron.right", "go-next-symbolic"},
    SymbolEntry{"speaker.wave.3", "audio-volume-high-symbolic"},
    SymbolEntry{"bubble.left.and.bubble.right.fill", ""},
    SymbolEntry{"info.circle.fill", "dialog-information-symbolic"},
    SymbolEntry{"desktopcomputer", "computer-symbolic"},
    SymbolEntry{"app.badge", ""},
    SymbolEntry{"exclamationmark.triangle", "dialog-warning-symbolic"},
    SymbolEntry{"doc.on.doc", "edit-copy-symbolic"},
    SymbolEntry{"envelope.fill", "mail-unread-symbolic"},
    SymbolEntry{"playpause", "media-playback-start-symbolic"},
    SymbolEntry{"moon", "weather-clear-night-symbolic"},
    // The subtitle overlay and the definition card.
    SymbolEntry{"mic.slash.fill", "microphone-disabled-symbolic"},
    SymbolEntry{"speaker.wave.2.fill", "audio-volume-medium-symbolic"},
    SymbolEntry{"speaker.wave.3.fill", "audio-volume-high-symbolic"},
    SymbolEntry{"xmark", "window-close-symbolic"},
    SymbolEntry{"exclamationmark.circle", ""},
};

// Scans the table from the start; the first match wins, so a second entry of the same name would
// never be reached. The pointer stays valid because the table is static; it is null for an unknown
// name, which callers have to test.
const SymbolEntry* entry(std::string_view symbolName) {
    for (const auto& e : kSymbols) {
        if (e.symbol == symbolName) return &e;
    }
    return nullptr;
}

}  // namespace

// Lists the names in table order. The views refer to the table's literals, not to the vector, and
// may outlive it.
std::vector<std::string_view> knownSymbols() {
    std::vector<std::string_view> names;
    names.reserve(kSymbols.size());
    for (const auto& e : kSymbols) names.push_back(e.symbol);
    return names;
}

// Empty in two cases: the name is unknown, or it is known but has no theme icon.
// fallbackIconPath() tells them apart, being empty only for an unknown name.
std::string_view themeIconName(std::string_view symbolName) {
    const auto* e = entry(symbolName);
    return e ? e->themeName : std::string_view{};
}

// Builds the Qt resource path from the symbol's own name, not the theme's: "chevron.up" gives
// ":/icons/chevron.up.svg". The length is passed along because a string_view need not end in a
// null character.
QString fallbackIconPath(std::string_view symbolName) {
    if (!entry(symbolName)) return {};
    return QStringLiteral(":/icons/") + QString::fromUtf8(symbolName.data(), static_cast<int>(symbolName.size())) +
           QStringLiteral(".svg");
}

// Prefers the desktop theme's icon over the bundled one. For "chevron.up" it tries
// "pan-up-symbolic" and then the SVG; "circle" has no theme name and goes straight to its SVG.
QIcon symbolIcon(std::string_view symbolName) {
    const auto* e = entry(symbolName);
    if (!e) return {};
    QIcon fallback(fallbackIconPath(symbolName));
    if (e->themeName.empty()) return fallback;
    const QString name = QString::fromUtf8(e->themeName.data(), static_cast<int>(e->themeName.size()));
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name, fallback);
    return fallback;
}

QPixmap symbolPixmap(std::string_view symbolName, int pixels, const QColor& tint, qreal devicePixelRatio) {
    const QIcon icon = symbolIcon(symbolName);
    // The canvas is measured in physical pixels: 10 px at a ratio of 1.5 makes 15. The minimum of
    // 1 avoids a null pixmap, on which no painter could work.
    const int device = qMax(1, qRound(pixels * devicePixelRatio));
    QPixmap canvas(device, device);
    // A new QPixmap has undefined contents, and the tinting below depends on the alpha outside the
    // symbol being zero; otherwise the whole square would take the colour.
    canvas.fill(Qt::transparent);
    // An unknown symbol still yields a valid picture, just with nothing on it.
    if (icon.isNull()) return canvas;
    QPainter painter(&canvas);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    icon.paint(&painter, QRect(0, 0, device, device));
    // Keep the symbol's shape, take the tint's colour.
    painter.setCompositionMode(QPainter::CompositionMode_SourceIn);
    // SourceIn scales the tint by the alpha already on the canvas, so smooth edges stay smooth: a
    // half-covered pixel under a tint of alpha 0.55 ends at about 0.275. The icon's own colours
    // are lost, which makes theme icons and bundled ones look alike.
    painter.fillRect(canvas.rect(), tint);
    // Ended by hand, since the pixmap is altered and returned below and must not have an active
    // painter by then.
    painter.end();
    // Set only after painting. Until here one unit is one physical pixel; with the ratio set
    // earlier, the rectangles above would be scaled a second time, and a 10 px symbol at ratio 2
    // would be painted 40 pixels wide on a canvas of 20.
    canvas.setDevicePixelRatio(devicePixelRatio);
    return canvas;
}

// The widget is a fixed square of `pixels` from the start, so layouts can count on its size even
// when the symbol is unknown and nothing is drawn.
SymbolView::SymbolView(std::string_view symbolName, int pixels, QColor tint, QWidget* parent)
    : QLabel(parent), symbolName_(symbolName), pixels_(pixels), tint_(tint) {
    setAlignment(Qt::AlignCenter);
    setFixedSize(pixels_, pixels_);
    redraw();
}

// Changes name and tint but not the size, so swapping a symbol, as with a chevron that turns, does
// not move the layout around it.
void SymbolView::setSymbol(std::string_view symbolName, QColor tint) {
    symbolName_ = std::string(symbolName);
    tint_ = tint;
    redraw();
}

// Widens the cell without scaling the symbol, which stays centred: a width of 16 for a 10 px
// symbol leaves 3 px on each side. A width below the symbol's size is raised to it, so the symbol
// is never cut off.
void SymbolView::setFrameWidth(int width) { setFixedSize(qMax(width, pixels_), pixels_); }

// Reads the pixel ratio at each call, so the picture is as sharp as the widget's screen allows at
// that moment.
void SymbolView::redraw() { setPixmap(symbolPixmap(symbolName_, pixels_, tint_, devicePixelRatioF())); }

}  // namespace tessarine::ui

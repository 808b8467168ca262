#pragma once
// Symbols by their symbol-image names ("checkmark.circle.fill"). Each name
// maps to a freedesktop icon-theme name, looked up in the desktop's theme
// first, and to one of the program's own small SVGs (resources/icons/) when
// the theme has none. Symbols are monochrome and drawn in a tint colour.
//
// Main (GUI) thread only.

#include "ui/foundation/Style.h"

#include <QColor>
#include <QIcon>
#include <QLabel>
#include <QPixmap>

#include <string>
#include <string_view>
#include <vector>

namespace tessarine::ui {

// The freedesktop icon-theme name of a symbol ("" when the theme naming
// has no match), and the resource path of its own SVG ("" when unknown).
std::string_view themeIconName(std::string_view symbolName);
QString fallbackIconPath(std::string_view symbolName);

// Every symbol name the windows may ask for.
std::vector<std::string_view> knownSymbols();

// The symbol as an icon: the theme's when it has one, else the program's.
// A null icon for an unknown name.
QIcon symbolIcon(std::string_view symbolName);
// The symbol at `pixels` (device-independent), tinted.
QPixmap symbolPixmap(std::string_view symbolName, int pixels, const QColor& tint, qreal devicePixelRatio = 1.0);

// A label that shows one tinted symbol in a fixed square, or a frame of
// `frameWidth` pixels when given, the symbol centred in it.
class SymbolView : public QLabel {
public:
    SymbolView(std::string_view symbolName, int pixels, QColor tint, QWidget* parent = nullptr);
    void setSymbol(std::string_view symbolName, QColor tint);
    void setFrameWidth(int width);
    const std::string& symbolName() const { return symbolName_; }
    const QColor& tint() const { return tint_; }

private:
    void redraw();

    std::string symbolName_;
    int pixels_;
    QColor tint_;
};

}  // namespace tessarine::ui

#pragma once
// The shared look of every window: text styles, named colours and the
// spacing unit. Sizes are in device-independent pixels, one per layout point,
// so a 600 × 500 window holds the layouts as they are designed.
//
// Main (GUI) thread only.

#include <QColor>
#include <QFont>
#include <QStringList>

namespace tessarine::ui {

enum class TextStyle {
    largeTitle,
    title,
    title2,
    title3,
    headline,
    body,
    callout,
    subheadline,
    footnote,
    caption,
    caption2,
};

// The program's own fonts, set once after the QApplication is made: the
// text family is the first installed of kPreferredTextFamilies, else the
// family fontconfig gives for "sans-serif" unless it is an emoji or symbol
// font, else the first installed family that is neither; it becomes the
// application font (13 px) with the colour emoji font behind it, so that
// only emoji are drawn from that one.
void installProgramFonts();
inline constexpr const char* kPreferredTextFamilies[] = {"Noto Sans", "DejaVu Sans", "Liberation Sans", "FreeSans"};
inline constexpr const char* kEmojiFamily = "Noto Color Emoji";
// The text family chosen by installProgramFonts().
QString textFamily();
// The families a text font lists: `first` when given (a CJK family), the
// text family, then the emoji font.
QStringList textFamilies(const QString& first = {});
// Whether `family` is an emoji or symbol font (never a text family).
bool isEmojiOrSymbolFamily(const QString& family);

// The font of a text style; `weight` overrides the style's own weight.
QFont font(TextStyle style);
QFont font(TextStyle style, QFont::Weight weight);
// The style's pixel size; a symbol drawn at a text style takes it too.
int pixelSize(TextStyle style);

enum class NamedColor {
    primaryText,
    secondaryText,
    accent,
    white,
    clear,
    green,
    orange,
    red,
    blue,
    purple,
    yellow,
    gray,
};

// The colour, with `opacity` (0..1) multiplied into its alpha.
QColor color(NamedColor name, double opacity = 1.0);

}  // namespace tessarine::ui

#pragma once
// The shared look of every window: text styles, named colours and the
// spacing unit. Sizes are in device-independent pixels, one per layout point,
// so a 600 × 500 window holds the layouts as they are designed.
//
// Main (GUI) thread only.

#include <QColor>
#include <QFont>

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

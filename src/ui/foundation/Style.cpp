/*
 * Chooses the program's text family and turns style and colour names into concrete fonts and
 * colours. installProgramFonts() has to run before fonts are asked for: it stores the family and
 * sets the application font, which font() then copies and adjusts. Colours of text come from the
 * application palette, the others are fixed.
 */
#include "ui/foundation/Style.h"

#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QPalette>

namespace tessarine::ui {

namespace {

struct StyleMetrics {
    int pixels;
    QFont::Weight weight;
};

StyleMetrics metrics(TextStyle style) {
    switch (style) {
        case TextStyle::largeTitle: return {26, QFont::Normal};
        case TextStyle::title: return {22, QFont::Normal};
        case TextStyle::title2: return {17, QFont::Normal};
        case TextStyle::title3: return {15, QFont::Normal};
        case TextStyle::headline: return {13, QFont::DemiBold};
        case TextStyle::body: return {13, QFont::Normal};
        case TextStyle::callout: return {12, QFont::Normal};
        case TextStyle::subheadline: return {11, QFont::Normal};
        case TextStyle::footnote: return {10, QFont::Normal};
        case TextStyle::caption: return {10, QFont::Normal};
        case TextStyle::caption2: return {10, QFont::Normal};
    }
    // Reached only by a value outside the enumeration, which is then treated as body text.
    return {13, QFont::Normal};
}

// Stays empty until installProgramFonts() has run; textFamily() takes that as a sign to answer
// with the application font's family.
QString& chosenTextFamily() {
    static QString family;
    return family;
}

QString pickTextFamily() {
    const QStringList installed = QFontDatabase::families();
    // The order of the preferred list decides, not that of the installed families.
    for (const char* preferred : kPreferredTextFamilies)
        if (installed.contains(QString::fromUtf8(preferred))) return QString::fromUtf8(preferred);
    // What fontconfig makes of the generic family.
    QFont generic(QStringLiteral("sans-serif"));
    generic.setStyleHint(QFont::SansSerif);
    // QFontInfo names the font actually matched, where the QFont itself would only repeat
    // "sans-serif".
    QString resolved = QFontInfo(generic).family();
    if (!resolved.isEmpty() && !isEmojiOrSymbolFamily(resolved)) return resolved;
    for (const QString& family : QFontDatabase::families(QFontDatabase::Latin))
        if (!isEmojiOrSymbolFamily(family) && !QFontDatabase::isFixedPitch(family)) return family;
    // Last resort when no family passes the tests: the match from above, even if it was turned
    // down.
    return resolved;
}

}  // namespace

bool isEmojiOrSymbolFamily(const QString& family) {
    return family.contains(QStringLiteral("Emoji"), Qt::CaseInsensitive) ||
           family.contains(QStringLiteral("Symbol"), Qt::CaseInsensitive) ||
           family.contains(QStringLiteral("Dingbat"), Qt::CaseInsensitive);
}

void installProgramFonts() {
    // Has to precede textFamilies(), which reads the choice through textFamily() and would
    // otherwise list the family of the previous application font.
    chosenTextFamily() = pickTextFamily();
    QFont base;
    base.setFamilies(textFamilies());
    base.setPixelSize(13);
    QApplication::setFont(base);
}

QString textFamily() {
    if (chosenTextFamily().isEmpty()) return QApplication::font().family();
    return chosenTextFamily();
}

QStringList textFamilies(const QString& first) {
    QStringList families;
    if (!first.isEmpty()) families << first;
    families << textFamily() << QString::fromUtf8(kEmojiFamily);
    return families;
}

int pixelSize(TextStyle style) { return metrics(style).pixels; }

QFont font(TextStyle style) { return font(style, metrics(style).weight); }

// Starts from the application font so that its family list, with the emoji font behind the text
// family, carries over; only size and weight are replaced.
QFont font(TextStyle style, QFont::Weight weight) {
    QFont f = QApplication::font();
    f.setPixelSize(metrics(style).pixels);
    f.setWeight(weight);
    return f;
}

// Reads the palette at each call, so a colour kept by the caller does not follow a later palette
// change.
QColor color(NamedColor name, double opacity) {
    QColor c;
    switch (name) {
        case NamedColor::primaryText: c = QApplication::palette().color(QPalette::WindowText); break;
        case NamedColor::secondaryText: {
            c = QApplication::palette().color(QPalette::WindowText);
            c.setAlphaF(0.55f);
            break;
        }
        case NamedColor::accent: c = QColor(0, 122, 255); break;
        case NamedColor::white: c = QColor(255, 255, 255); break;
        case NamedColor::clear: c = QColor(0, 0, 0, 0); break;
        case NamedColor::green: c = QColor(52, 199, 89); break;
        case NamedColor::orange: c = QColor(255, 149, 0); break;
        case NamedColor::red: c = QColor(255, 59, 48); break;
        case NamedColor::blue: c = QColor(0, 122, 255); break;
        case NamedColor::purple: c = QColor(175, 82, 222); break;
        case NamedColor::yellow: c = QColor(255, 204, 0); break;
        case NamedColor::gray: c = QColor(142, 142, 147); break;
    }
    // Multiplies instead of replacing, so a colour's own transparency counts: secondaryText at
    // opacity 0.5 gets 0.55 × 0.5 = 0.275, and clear stays invisible at any opacity.
    c.setAlphaF(static_cast<float>(c.alphaF() * opacity));
    return c;
}

}  // namespace tessarine::ui

#pragma once
// The pieces the subtitle overlay and the definition card are drawn with:
// the subtitle fonts (Noto Sans CJK JP, SC or KR first for Japanese, Chinese
// and Korean lines, so that Han characters take their language's forms), a
// word chip over the chip's looks, the wrapping row of a rolling line, a
// spinner and a rounded backdrop.
//
// Main (GUI) thread only.

#include "model/ClickableToken.h"
#include "model/Color.h"
#include "subtitles/ClickableWordView.h"

#include <QColor>
#include <QFont>
#include <QLabel>
#include <QLayout>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine::ui {

// The program's text font (installProgramFonts) at `pixelSize` and
// `weight`, with the CJK family of the line's language (a language code)
// first when it has one, and the emoji font last.
QFont subtitleFont(double pixelSize, QFont::Weight weight, std::string_view language = {});
// The CJK family for "ja", "zh" and "ko"; empty for the others.
QString cjkFamily(std::string_view language);

QColor toQColor(const Color& color, QColor fallback = Qt::black);
QColor toQColor(const ChipColor& color);

// One clickable word: its text coloured by level, lifted under the pointer
// with its glow, shrunk for 0.1 s after a click, faded and blurred when
// dimmed, outlined when part of an idiom. The lift and the press move on
// springs, the dimming eases in and out (appearance() is the look at rest,
// drawnAppearance() the one drawn now). The pointing-hand cursor shows
// over it. A click is handed to the host at once (`onPress`); the host owns
// the tap that follows 0.1 s later, so that a redraw that drops or moves
// this chip in the meantime cannot lose it.
class WordChipView final : public QWidget {
public:
    struct Callbacks {
        std::function<void(const ClickableToken& token, bool entered)> onHover;
        std::function<void(const ClickableToken& token)> onPress;
    };

    WordChipView(ClickableToken token, double fontSize, std::string language, Callbacks callbacks,
                 QWidget* parent = nullptr);

    // The same word drawn again (its id unchanged): new level, idiom mark
    // or translation.
    void setToken(ClickableToken token);
    void setHovered(bool hovered);
    void setDeemphasized(bool deemphasized);
    // Multiplied into the chip's own opacity (the previous line's fading).
    void setOpacityFactor(double factor);
    const ClickableToken& token() const { return token_; }
    bool isPressed() const { return isPressed_; }
    ClickableWordAppearance appearance() const;
    ClickableWordAppearance drawnAppearance() const;

    QSize sizeHint() const override { return natural_; }
    QSize minimumSizeHint() const override { return natural_; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;

private:
    void updateEffect();
    void moved();
    // The word's size at rest, padding and the room for its lift included.
    QSize naturalSize() const;

    ClickableToken token_;
    double fontSize_;
    QString text_;
    std::string language_;
    Callbacks callbacks_;
    bool isHovered_ = false;
    bool isPressed_ = false;
    bool isDeemphasized_ = false;
    double opacityFactor_ = 1.0;
    // The animated share of each state, 0 to 1 (a spring overshoots).
    double hover_ = 0;
    double press_ = 0;
    double dim_ = 0;
    QFont font_;
    QSize natural_;
};

// Children in wrapping rows (FlowLayout's arrangement). With a row limit
// the earliest children give way (drawn at no size) so that the latest fill
// the rows; the box is always as high as the rows it shows. A child wider
// than the whole row sits alone in it at the row's width (a word chip then
// draws its word smaller, whole).
class FlowBox final : public QLayout {
public:
    explicit FlowBox(double spacing, QWidget* parent = nullptr);
    ~FlowBox() override;

    // 0: no limit.
    void setMaxRows(int rows);
    // Each row centred across the width, its children centred in its
    // height (a line of words that wraps only when it has no room).
    void setCentred(bool centred);
    // The first child shown at `width`.
    std::size_t firstShown(int width) const;

    void addItem(QLayoutItem* item) override;
    int count() const override { return static_cast<int>(items_.size()); }
    QLayoutItem* itemAt(int index) const override;
    QLayoutItem* takeAt(int index) override;
    QSize sizeHint() const override;
    QSize minimumSize() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;
    void setGeometry(const QRect& rect) override;

private:
    double spacing_;
    int maxRows_ = 0;
    bool centred_ = false;
    std::vector<QLayoutItem*> items_;
};

// The translation line: the text centred across the width it is given,
// wrapped onto at most `maxLines` lines with the text beyond the last one
// elided at its end, and as high as the lines it draws (never cut). A
// label, so that it reads as text to tests and assistive tools; it draws
// its own lines with the overlay's text shadow.
class TranslationLineView final : public QLabel {
public:
    static constexpr int kMaxLines = 2;

    TranslationLineView(const QString& text, const QFont& font, QColor colour, QWidget* parent = nullptr);

    // A new text eases in (0.1 s).
    void setText(const QString& text);
    // Fades the line from `from` to `to` over `seconds`.
    void fadeTo(double from, double to, double seconds);

    // The lines drawn at `width`, the last one elided when text is left over.
    QStringList linesAt(int width) const;
    QStringList shownLines() const { return linesAt(contentsRect().width()); }

    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;
    bool hasHeightForWidth() const override { return true; }
    int heightForWidth(int width) const override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor colour_;
    double fade_ = 1;
};

// A circular indeterminate indicator in one tint.
class SpinnerView final : public QWidget {
public:
    SpinnerView(int diameter, QColor tint, QWidget* parent = nullptr);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor tint_;
    int step_ = 0;
    QTimer timer_;
};

// A widget whose background is a filled (and optionally outlined) rounded
// rectangle; radius at least half the height makes a capsule.
class RoundedBackdrop final : public QWidget {
public:
    explicit RoundedBackdrop(QColor fill, double radius, QWidget* parent = nullptr);
    void setOutline(QColor outline, double width);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor fill_;
    double radius_;
    QColor outline_ = Qt::transparent;
    double outlineWidth_ = 0;
};

}  // namespace tessarine::ui

#pragma once
// The building blocks the windows are made of: styled texts, dividers,
// rounded boxes, scrolling columns, a spinning progress indicator and the
// buttons with a symbol and a busy state.
//
// Main (GUI) thread only.

#include "ui/foundation/Style.h"

#include <QFrame>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>

#include <string>
#include <string_view>

class QBoxLayout;
class QVBoxLayout;

namespace tessarine::ui {

QString qstr(std::string_view text);

// A word-wrapping plain-text label in a text style and colour.
QLabel* makeText(std::string_view text, TextStyle style, NamedColor color = NamedColor::primaryText,
                 Qt::Alignment alignment = Qt::AlignLeft | Qt::AlignVCenter, QWidget* parent = nullptr);
void setTextColor(QLabel* label, const QColor& color);

// A thin horizontal line across the column.
QFrame* makeDivider(QWidget* parent = nullptr);

// Margins on the given edges.
QMargins edges(int top, int leading, int bottom, int trailing);

// A box with a tinted background and rounded corners; its content is a
// column (`layout()`), padded on all sides.
class RoundedBox : public QFrame {
public:
    static constexpr int defaultPadding = 16;

    RoundedBox(QColor background, int cornerRadius, int spacing, QWidget* parent = nullptr,
               int padding = defaultPadding);
    QVBoxLayout* column() const { return column_; }
    void setBackground(QColor background);

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    QColor background_;
    int radius_;
    QVBoxLayout* column_;
};

// A column inside a vertical scroll area that fills the available width.
class ScrollColumn : public QScrollArea {
public:
    ScrollColumn(int spacing, QMargins margins, QWidget* parent = nullptr);
    QVBoxLayout* column() const { return column_; }
    QWidget* content() const { return content_; }

private:
    QWidget* content_;
    QVBoxLayout* column_;
};

// `text` in `font` and `color`, centred in a picture of `size` (in Qt's
// units) at `devicePixelRatio`, made once and kept (Qt's pixmap cache). An
// emoji (a flag) is a compressed colour bitmap in its font, decoded again
// each time it is drawn as text: text that is drawn often goes through this.
QPixmap textPicture(const QString& text, const QFont& font, const QColor& color, const QSize& size,
                    qreal devicePixelRatio = 1.0);

// The spinner's picture at one moment (`phase` 0..7).
QPixmap spinnerPixmap(int pixels, const QColor& color, int phase, qreal devicePixelRatio = 1.0);

// A spinning progress indicator; turns while it is visible.
class Spinner : public QWidget {
public:
    explicit Spinner(int pixels, QWidget* parent = nullptr);
    QSize sizeHint() const override;

protected:
    void paintEvent(QPaintEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    int pixels_;
    int phase_ = 0;
    QTimer timer_;
};

enum class ButtonStyle { prominent, bordered, plain };
enum class ControlSize { small, regular, large };

// A push button in one of the styles, with an optional leading symbol, that
// can show a spinner in place of its symbol while work runs.
class ActionButton : public QPushButton {
public:
    ActionButton(ButtonStyle style, ControlSize size, QWidget* parent = nullptr);

    // Idle content: the symbol (may be empty) and the title.
    void setLabel(std::string_view symbolName, std::string_view title);
    // Busy content: a spinner scaled to 0.8 and the title.
    void setBusyLabel(std::string_view title);
    bool isBusy() const { return busy_; }
    // Stretches the button to the column's width.
    void setFullWidth(bool fullWidth);

protected:
    void changeEvent(QEvent* event) override;

private:
    void applyStyle();
    void redrawIcon();
    QColor contentColor() const;

    ButtonStyle style_;
    ControlSize size_;
    std::string symbol_;
    bool busy_ = false;
    int phase_ = 0;
    QTimer spin_;
};

}  // namespace tessarine::ui

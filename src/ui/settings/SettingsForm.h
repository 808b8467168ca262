#pragma once
// Pieces the settings tabs share: a grouped form (sections with a header, a
// rounded box of rows and a footer, in a scrolling column), a small tinted
// badge, a host that keeps a tab's view model alive as long as its view,
// and the placement of a sheet inside its parent's screen.
//
// Main (GUI) thread only.

#include "ui/foundation/Style.h"
#include "ui/foundation/Widgets.h"

#include <QDialog>
#include <QLabel>
#include <QVBoxLayout>
#include <QWidget>

#include <functional>
#include <memory>
#include <string_view>

namespace tessarine::ui {

// One section of a grouped form: its rows go into `rows()`.
class FormSection : public QWidget {
public:
    FormSection(std::string_view header, std::string_view footer, QWidget* parent = nullptr);
    QVBoxLayout* rows() const { return rows_; }
    // A thin line between two rows.
    void addSeparator();

private:
    QVBoxLayout* rows_;
};

// A widget whose whole rectangle takes a click (its children included).
class ClickArea : public QWidget {
public:
    explicit ClickArea(std::function<void()> onClick, QWidget* parent = nullptr);
    void click() { onClick_(); }

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    std::function<void()> onClick_;
};

// A label on one line, as wide as its text.
QLabel* oneLine(QLabel* label);

// Text on a rounded tint, sized to its text.
QLabel* makeBadge(std::string_view text, TextStyle style, QFont::Weight weight, QColor textColor, QColor background,
                  int horizontalPadding, int verticalPadding);

// Keeps `model` alive while its view exists; the view goes first.
template <typename Model>
class ModelHost : public QWidget {
public:
    ModelHost(std::unique_ptr<Model> model, const std::function<QWidget*(Model&)>& makeView, QWidget* parent = nullptr)
        : QWidget(parent), model_(std::move(model)) {
        auto* layout = new QVBoxLayout(this);
        layout->setContentsMargins(0, 0, 0, 0);
        view_ = makeView(*model_);
        layout->addWidget(view_);
    }
    ~ModelHost() override { delete view_; }
    Model& model() const { return *model_; }
    QWidget* view() const { return view_; }

private:
    std::unique_ptr<Model> model_;
    QWidget* view_ = nullptr;
};

// A sheet over `parent`: window-modal, centred on the parent's window, kept
// inside the available area of the parent's screen.
void placeSheet(QDialog& sheet, QWidget* parent);

// Puts a top-level window where it can be seen: kept where it is when its
// frame lies inside a screen's available area, else centred on the primary
// screen's (shrunk to nothing larger than that area).
void placeOnVisibleScreen(QWidget& window);

}  // namespace tessarine::ui

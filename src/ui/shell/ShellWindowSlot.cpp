/*
 * Builds a titled top-level window around content from a factory, closing the previous one first;
 * QPointers track both, so they read as null once Qt has destroyed the widgets.
 */
#include "ui/shell/ShellWindowSlot.h"

#include <QGuiApplication>
#include <QScreen>
#include <QVBoxLayout>

namespace tessarine::ui {

ShellWindowSlot::ShellWindowSlot(QString title, QSize size, ContentFactory makeContent)
    : title_(std::move(title)), size_(size), makeContent_(std::move(makeContent)) {}

// The window has no parent, so the slot frees it; deleting null is harmless.
ShellWindowSlot::~ShellWindowSlot() { delete window_.data(); }

QWidget* ShellWindowSlot::open() {
    if (window_) {
        window_->close();
        // Deletion waits for the event loop, so the old content still exists while makeContent_
        // builds the new one.
        window_->deleteLater();
        window_ = nullptr;
    }
    auto* window =
        new QWidget(nullptr, Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint |
                                 Qt::WindowMinimizeButtonHint | Qt::WindowMaximizeButtonHint);
    window->setWindowTitle(title_);
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    QWidget* content = makeContent_ ? makeContent_() : nullptr;
    // An empty factory or a null result gives a blank window.
    if (!content) content = new QWidget;
    layout->addWidget(content);
    window->resize(size_);
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame(QPoint(0, 0), size_);
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window_ = window;
    content_ = content;
    window->show();
    window->raise();
    window->activateWindow();
    return window;
}

}  // namespace tessarine::ui

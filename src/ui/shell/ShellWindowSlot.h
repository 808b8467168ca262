#pragma once
// A normal titled window that the shell opens from its menu ("Réglages",
// "Mon vocabulaire"): closable, minimisable and resizable, around one
// content view made anew at each opening, centred on the screen, raised
// and activated. Each opening closes the window opened before it, so one
// window of the kind stays.
//
// Main (GUI) thread only.

#include <QPointer>
#include <QSize>
#include <QString>
#include <QWidget>

#include <functional>

namespace tessarine::ui {

class ShellWindowSlot {
public:
    using ContentFactory = std::function<QWidget*()>;

    ShellWindowSlot(QString title, QSize size, ContentFactory makeContent);
    ~ShellWindowSlot();
    ShellWindowSlot(const ShellWindowSlot&) = delete;
    ShellWindowSlot& operator=(const ShellWindowSlot&) = delete;

    // Closes the previous window and opens a new one; returns it.
    QWidget* open();
    // The window last opened, while it exists.
    QWidget* window() const { return window_.data(); }
    QWidget* content() const { return content_.data(); }

private:
    QString title_;
    QSize size_;
    ContentFactory makeContent_;
    QPointer<QWidget> window_;
    QPointer<QWidget> content_;
};

}  // namespace tessarine::ui

#pragma once
// An alert that follows a view model's flag: shown while the flag is true,
// with a title, a message and one button of the cancel role that only
// dismisses it. Closing it by the learner reports back (the view model then
// clears its flag); clearing the flag first closes it without a report.
//
// The alert is window-modal and never blocks the caller.
// Main (GUI) thread only.

#include <QMessageBox>
#include <QPointer>
#include <QString>

#include <functional>

class QWidget;

namespace tessarine::ui {

// A new alert box, not yet shown: the title is its main text in the
// headline font (many desktops draw no title bar on a dialog attached to
// its parent, so the window title alone would never be seen), the message
// under it; both plain text. Every alert of the program is made here.
QMessageBox* makeAlertBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message);

class Alert {
public:
    Alert() = default;
    ~Alert();
    Alert(const Alert&) = delete;
    Alert& operator=(const Alert&) = delete;

    // Shows, updates or closes the alert to match `shown`.
    void sync(QWidget* parent, bool shown, const QString& title, const QString& message, const QString& buttonTitle,
              std::function<void()> dismissed);
    // The open alert, or null.
    QMessageBox* box() const { return box_.data(); }
    bool isShown() const { return !box_.isNull(); }

private:
    void close();

    QPointer<QMessageBox> box_;
};

}  // namespace tessarine::ui

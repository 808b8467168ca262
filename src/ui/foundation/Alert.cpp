/*
 * Builds plain-text message boxes and keeps one of them in step with a flag. sync() opens, updates
 * or closes it, while box_ tells which box is current: it is emptied before a box goes away, by
 * either route.
 */
#include "ui/foundation/Alert.h"

#include "ui/foundation/Style.h"

#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace tessarine::ui {

QMessageBox* makeAlertBox(QWidget* parent, QMessageBox::Icon icon, const QString& title, const QString& message) {
    auto* box = new QMessageBox(parent);
    box->setIcon(icon);
    box->setWindowTitle(title);
    box->setTextFormat(Qt::PlainText);
    box->setText(title);
    box->setInformativeText(message);
    // Qt creates this label only when an informative text is set, so the lookup has to follow
    // setInformativeText().
    if (auto* informative = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_informativelabel"))) {
        informative->setTextFormat(Qt::PlainText);
    }
    if (auto* text = box->findChild<QLabel*>(QStringLiteral("qt_msgbox_label"))) {
        text->setFont(font(TextStyle::headline));
    }
    return box;
}

Alert::~Alert() { close(); }

// Disconnects before closing, since close() would otherwise emit finished and report a dismissal
// nobody made. The destructor relies on this too: the handler captures `this`.
void Alert::close() {
    if (!box_) return;
    QMessageBox* box = box_.data();
    box_.clear();
    box->disconnect();
    box->close();
    box->deleteLater();
}

void Alert::sync(QWidget* parent, bool shown, const QString& title, const QString& message, const QString& buttonTitle,
                 std::function<void()> dismissed) {
    if (!shown) {
        close();
        return;
    }
    // A box already open keeps the button and callback it was opened with; only its texts follow.
    if (box_) {
        if (box_->text() != title || box_->informativeText() != message) {
            box_->setText(title);
            box_->setInformativeText(message);
        }
        return;
    }
    auto* box = makeAlertBox(parent, QMessageBox::NoIcon, title, message);
    box->setWindowModality(Qt::WindowModal);
    QPushButton* button = box->addButton(buttonTitle, QMessageBox::RejectRole);
    box->setDefaultButton(button);
    box->setEscapeButton(button);
    box_ = box;
    QObject::connect(box, &QMessageBox::finished, box, [this, box, dismissed = std::move(dismissed)](int) {
        if (box_ != box) return;
        // Released before the callback runs, so that the callback may call sync() and open a new
        // box.
        box_.clear();
        box->deleteLater();
        if (dismissed) dismissed();
    });
    box->open();
}

}  // namespace tessarine::ui

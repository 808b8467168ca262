/*
 * Puts UTF-8 text on the application's clipboard, checking the calling thread first and emptying
 * the old contents before the new text.
 */
#include "platform/qtwidgets/QtClipboard.h"

#include <QClipboard>
#include <QGuiApplication>

namespace tessarine {

void QtClipboard::setText(std::string_view text) {
    mainThread_.check();
    QClipboard* clipboard = QGuiApplication::clipboard();
    clipboard->clear();
    clipboard->setText(QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())));
}

}  // namespace tessarine

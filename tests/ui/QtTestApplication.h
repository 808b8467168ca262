#pragma once
// The one QApplication of the widget tests, made before the first test
// runs (on the offscreen platform unless QT_QPA_PLATFORM says otherwise),
// with a fixed style and font so that screenshots look the same everywhere.

#include <QWidget>

class QApplication;

namespace tessarine::uitest {

QApplication& application();
// Runs the Qt events that are waiting (posted calls, deferred deletes).
void processEvents();

// The first widget under `root` (itself included) that is a `Widget`. Our
// views carry no Q_OBJECT, so QObject::findChild cannot tell them apart: it
// would return the first QWidget of any kind.
template <typename Widget>
Widget* findWidget(QWidget* root) {
    if (root == nullptr) return nullptr;
    if (auto* found = dynamic_cast<Widget*>(root)) return found;
    for (QWidget* child : root->findChildren<QWidget*>()) {
        if (auto* found = dynamic_cast<Widget*>(child)) return found;
    }
    return nullptr;
}

}  // namespace tessarine::uitest

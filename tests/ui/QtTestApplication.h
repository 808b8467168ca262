#pragma once
// The one QApplication of the widget tests, made before the first test
// runs (on the offscreen platform unless QT_QPA_PLATFORM says otherwise),
// with a fixed style and the program's own fonts, so that screenshots show
// what the program draws.

#include <QWidget>

#include <functional>

class QApplication;

namespace tessarine::testing {
class ManualMainQueue;
}

namespace tessarine::uitest {

QApplication& application();
// Runs the Qt events that are waiting (posted calls, deferred deletes).
void processEvents();

// Runs what is due on `queue` and lets Qt catch up, three turns, without
// moving time.
void settle(testing::ManualMainQueue& queue);
// Moves `queue`'s clock by `s` seconds (running what falls due), then lets
// Qt catch up.
void advance(testing::ManualMainQueue& queue, double s);
// Runs `queue` (moving its clock 50 ms a turn, for tickers) and Qt's events
// until `done` holds; work of other threads is waited for, at most a
// minute: on a machine running the whole suite two tests a core, a
// recognizer's or translator's thread can be kept from a core for seconds.
bool runUntil(testing::ManualMainQueue& queue, const std::function<bool()>& done);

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

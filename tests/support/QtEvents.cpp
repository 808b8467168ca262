/*
 * Gives a windowless test its Qt application and runs that application's events in short turns
 * until a condition holds or time runs out.
 */
#include "support/QtEvents.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <thread>

namespace tessarine::testsupport {

void ensureQtCoreApplication() {
    if (QCoreApplication::instance()) return;
    // Static because QCoreApplication keeps a reference to argc and uses argv for as long as it
    // lives.
    static int argc = 1;
    static char name[] = "tessarine-tests";
    static char* argv[] = {name, nullptr};
    static QCoreApplication application(argc, argv);
}

bool runQtEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        // Checked before the deadline, so even a zero limit gives one turn of events and one look.
        if (done()) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        // Waiting on another connection's messages, not on a timer.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

}  // namespace tessarine::testsupport

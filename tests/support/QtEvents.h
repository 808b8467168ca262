#pragma once
// A QCoreApplication for tests of the Qt-based platform parts that need no
// windows (D-Bus), and a way to let its events run until something happened
// in another connection or process. Linked from tessarine_test_support_qt.

#include <chrono>
#include <functional>

namespace tessarine::testsupport {

// Makes the one QCoreApplication of the test program on first call.
void ensureQtCoreApplication();

// Runs Qt events until `done` holds or `limit` has passed; whether it holds.
bool runQtEventsUntil(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30));

}  // namespace tessarine::testsupport

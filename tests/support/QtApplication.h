#pragma once
// The Qt application object the Qt Network calls need, made once per test
// process on the thread that runs the tests and never destroyed.

#include <QCoreApplication>

namespace tessarine::testsupport {

inline void ensureQtApplication() {
    static int argc = 1;
    static char name[] = "speech_gpu_tests";
    static char* argv[] = {name, nullptr};
    // Kept to the end of the process: destroying it among the static objects
    // would outlive parts of Qt it uses.
    if (!QCoreApplication::instance()) new QCoreApplication(argc, argv);
}

}  // namespace tessarine::testsupport

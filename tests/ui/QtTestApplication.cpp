/*
 * Holds the single QApplication of the test run and drives two queues for the tests: Qt's events
 * and the hand-driven ManualMainQueue. A gtest environment creates the application in SetUp and
 * deletes it in TearDown, so application() can be called only between the two. settle, advance and
 * runUntil run the manual queue first and Qt after it, so events posted by queued work are handled
 * in the same call.
 */
#include "QtTestApplication.h"

#include "platform/testing/ManualMainQueue.h"
#include "ui/foundation/Style.h"

#include <QApplication>
#include <QCoreApplication>
#include <QEvent>
#include <QStyleFactory>

#include <chrono>
#include <thread>

#include <gtest/gtest.h>

namespace tessarine::uitest {

namespace {

QApplication* instance = nullptr;

class QtEnvironment final : public ::testing::Environment {
public:
    void SetUp() override {
        if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
        // QApplication keeps references to argc and argv, so both must outlive SetUp.
        static int argc = 1;
        static char name[] = "ui_tests";
        static char* argv[] = {name, nullptr};
        instance = new QApplication(argc, argv);
        QApplication::setStyle(QStyleFactory::create(QStringLiteral("Fusion")));
        // The program's own fonts, so that what the tests see is what a
        // learner sees.
        ui::installProgramFonts();
    }
    void TearDown() override {
        processEvents();
        delete instance;
        instance = nullptr;
    }
};

[[maybe_unused]] ::testing::Environment* const environment = ::testing::AddGlobalTestEnvironment(new QtEnvironment);

}  // namespace

QApplication& application() { return *instance; }

void processEvents() {
    for (int i = 0; i < 3; ++i) {
        // Outside a running event loop processEvents() leaves deferred deletes alone, so they are
        // sent here; the repeated rounds catch events that earlier ones post.
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QCoreApplication::processEvents();
    }
}

void settle(testing::ManualMainQueue& queue) {
    for (int i = 0; i < 3; ++i) {
        queue.runPending();
        processEvents();
    }
}

void advance(testing::ManualMainQueue& queue, double s) {
    queue.advance(seconds(s));
    processEvents();
}

bool runUntil(testing::ManualMainQueue& queue, const std::function<bool()>& done) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        queue.runPending();
        QApplication::processEvents();
        if (done()) return true;
        queue.advance(seconds(0.05));
        std::this_thread::yield();
    }
    return done();
}

}  // namespace tessarine::uitest

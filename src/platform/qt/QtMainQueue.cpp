/*
 * Runs tasks on the Qt event loop by sending each one through a QObject that lives on the
 * constructing thread. Delays and timers go through the same post, so a QTimer is created, fired
 * and freed on that thread, whichever thread asked for it.
 */
#include "platform/qt/QtMainQueue.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QObject>
#include <QPointer>
#include <QThread>
#include <QTimer>

#include <atomic>
#include <cmath>

namespace tessarine {

namespace {

// Kept alive by the queued creation step, then by the timer's own connection; the Timer handle
// refers to it only weakly.
struct TimerState {
    std::atomic<bool> cancelled{false};
    QTimer* timer = nullptr;  // touched on the main thread only
    MainQueue::Task task;
};

// Seconds to whole milliseconds: 0.25 gives 250, a negative delay 0, and anything above 2,000,000
// s is held at 2000000000, under the int limit of 2147483647.
int toMilliseconds(Duration d) {
    const double ms = d.count() * 1000.0;
    if (ms <= 0) return 0;
    if (ms > 2.0e9) return 2000000000;
    return static_cast<int>(std::lround(ms));
}

}  // namespace

QtMainQueue::QtMainQueue(const Clock& clock) : clock_(clock), context_(std::make_unique<QObject>()) {}

// Destroying the context drops tasks still queued for it and deletes the timers, which are its
// children.
QtMainQueue::~QtMainQueue() = default;

void QtMainQueue::post(Task task) {
    QMetaObject::invokeMethod(
        context_.get(), [task = std::move(task)] { task(); }, Qt::QueuedConnection);
}

void QtMainQueue::postAfter(Duration delay, Task task) {
    // The delay starts when the main thread reaches the posted step, not at the call.
    QObject* ctx = context_.get();
    post([ctx, delay, task = std::move(task)]() mutable {
        QTimer::singleShot(toMilliseconds(delay), Qt::PreciseTimer, ctx, std::move(task));
    });
}

Timer QtMainQueue::schedule(Duration interval, bool repeats, Task task) {
    auto state = std::make_shared<TimerState>();
    state->task = std::move(task);
    QObject* ctx = context_.get();
    post([ctx, state, interval, repeats] {
        // The handle may already have been cancelled while this step was queued.
        if (state->cancelled) return;
        auto* timer = new QTimer(ctx);
        timer->setTimerType(Qt::PreciseTimer);
        timer->setInterval(toMilliseconds(interval));
        timer->setSingleShot(!repeats);
        QObject::connect(timer, &QTimer::timeout, timer, [state, repeats] {
            // deleteLater, because the timer is still emitting its signal here; the null pointer
            // tells a later cancel that nothing is left to stop.
            if (!repeats && state->timer) {
                state->timer->deleteLater();
                state->timer = nullptr;
            }
            if (!state->cancelled) state->task();
        });
        state->timer = timer;
        timer->start();
    });
    // The context is a child-less QObject owned by this queue; a weak
    // reference to the state is enough for the cancel step.
    std::weak_ptr<TimerState> weak = state;
    QPointer<QObject> guard(ctx);
    return Timer([weak, guard] {
        auto s = weak.lock();
        if (!s) return;
        // The flag silences ticks at once; stopping the timer has to wait for its own thread.
        s->cancelled = true;
        if (!guard) return;
        QMetaObject::invokeMethod(
            guard.data(),
            [s] {
                if (s->timer) {
                    s->timer->stop();
                    s->timer->deleteLater();
                    s->timer = nullptr;
                }
            },
            Qt::QueuedConnection);
    });
}

bool QtMainQueue::isMainThread() const { return QThread::currentThread() == context_->thread(); }

}  // namespace tessarine

#include "app/AppTermination.h"

#include "model/LocalizedStatusTexts.h"

#include <QKeyEvent>
#include <QKeySequence>
#include <QObject>

namespace tessarine {

namespace {

// True when `start` called its completion within `limit`.
Async<bool> withinTimeLimit(MainQueue& queue, Duration limit, std::function<void(std::function<void()>)> start) {
    Signal<bool> finished;
    queue.postAfter(limit, [finished]() mutable { finished.set(false); });
    start([finished]() mutable { finished.set(true); });
    co_return co_await finished.wait();
}

// True when `work` ended within `limit`; past it, `work` is destroyed where
// it waits (what it awaited goes on without it).
Async<bool> withinTimeLimit(MainQueue& queue, Duration limit, Async<void> work) {
    Signal<bool> finished;
    queue.postAfter(limit, [finished]() mutable { finished.set(false); });
    // The signal is set from the work's last step, which touches nothing of
    // it afterwards: the work may be destroyed by the waiter it resumes.
    work.start([finished]() mutable { finished.set(true); });
    co_return co_await finished.wait();
}

// Ctrl+Q in any window asks for the termination.
class QuitShortcutFilter final : public QObject {
public:
    explicit QuitShortcutFilter(std::function<void()> quit) : quit_(std::move(quit)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::KeyPress) {
            auto* key = static_cast<QKeyEvent*>(event);
            const bool ctrlQ =
                key->key() == Qt::Key_Q && (key->modifiers() & ~Qt::KeypadModifier) == Qt::ControlModifier;
            if (ctrlQ || key->matches(QKeySequence::Quit)) {
                if (!key->isAutoRepeat()) quit_();
                return true;
            }
        }
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> quit_;
};

}  // namespace

AppTermination::AppTermination(Dependencies dependencies) : deps_(std::move(dependencies)) {}

AppTermination::~AppTermination() {
    mainThread_.check();
    alive_.reset();
    termination_.reset();
    quitShortcut_.reset();
}

void AppTermination::requestTermination() {
    mainThread_.check();
    if (terminating_ || terminated_) return;
    terminating_ = true;
    deps_.appState.beginShutdown();
    deps_.appState.setStatusMessage(localizedGoodbye(deps_.vocabulary));
    termination_ = std::make_unique<Async<void>>(terminationTask());
    termination_->start([] {});
}

Async<void> AppTermination::terminationTask() {
    MainQueue& queue = deps_.mainQueue;
    Sleep delay(queue, kTerminationDelay);
    co_await delay;
    if (deps_.finishSession) {
        const bool finished = co_await withinTimeLimit(queue, kSessionFinishTimeLimit, deps_.finishSession);
        if (!finished)
            deps_.log.line("⚠️ AppDelegate: The capture session did not finish within 5 s; quitting anyway");
    }
    // Saved and announced before the restore: with a sound server that no
    // longer answers, the exit deadline ends the process before the audio
    // worker's last call has returned.
    applicationWillTerminate();
    if (deps_.armExitDeadline) deps_.armExitDeadline(kRestoreTimeLimit + kExitGrace);
    Async<void> restore = deps_.audio.restoreOriginalAudioDevice();
    const bool restored = co_await withinTimeLimit(queue, kRestoreTimeLimit, std::move(restore));
    if (!restored) deps_.log.line(kRestoreTimeoutLine);
    quitApplication();
}

void AppTermination::terminateImmediately() {
    mainThread_.check();
    if (terminated_) return;
    terminating_ = true;
    if (deps_.saveSessionNow) deps_.saveSessionNow();
    applicationWillTerminate();
    quitApplication();
}

void AppTermination::quitApplication() {
    if (quitAsked_) return;
    quitAsked_ = true;
    if (deps_.quitApplication) deps_.quitApplication();
}

void AppTermination::applicationWillTerminate() {
    mainThread_.check();
    if (terminated_) return;
    terminated_ = true;
    if (deps_.stopLaunch) deps_.stopLaunch();
    deps_.playerLink.publishState(false);
    deps_.learnerData.saveAll();
}

void AppTermination::saveForSessionEnd() {
    mainThread_.check();
    if (terminated_) return;
    if (deps_.saveSessionNow) deps_.saveSessionNow();
    deps_.learnerData.saveAll();
}

void AppTermination::installQuitShortcut(QObject& application) {
    mainThread_.check();
    WeakAlive alive = alive_.weak();
    quitShortcut_ = std::make_unique<QuitShortcutFilter>([this, alive] {
        if (!alive.expired()) requestTermination();
    });
    application.installEventFilter(quitShortcut_.get());
}

}  // namespace tessarine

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
    // From here nothing of the launch runs: no status over the goodbye, no
    // queued command, no announcement that we run.
    if (deps_.stopLaunch) deps_.stopLaunch();
    deps_.appState.beginShutdown();
    deps_.appState.setStatusMessage(localizedGoodbye(deps_.vocabulary));
    termination_ = std::make_unique<Async<void>>(terminationTask());
    termination_->start([] {});
}

Async<void> AppTermination::terminationTask() {
    MainQueue& queue = deps_.mainQueue;
    Sleep delay(queue, kTerminationDelay);
    co_await delay;
    // After each wait: an immediate end meanwhile has done the rest.
    if (endedImmediately_) co_return;
    if (deps_.finishSession) {
        const bool finished = co_await withinTimeLimit(queue, kSessionFinishTimeLimit, deps_.finishSession);
        if (endedImmediately_) co_return;
        if (!finished)
            deps_.log.line("⚠️ AppDelegate: The capture session did not finish within 5 s; quitting anyway");
    }
    // Saved and announced before the restore: with a sound server that no
    // longer answers, the exit deadline ends the process before the audio
    // worker's last call has returned.
    applicationWillTerminate();
    if (deps_.armExitDeadline) deps_.armExitDeadline(kRestoreTurnLimit + kRestoreTimeLimit + kExitGrace);
    co_await restoreDevices();
    if (!endedImmediately_) quitApplication();
}

Async<void> AppTermination::restoreDevices() {
    MainQueue& queue = deps_.mainQueue;
    // The restore's limit counts from its own start, not from its place in
    // the queue of audio operations (the launch's were dropped; a learner's
    // change asked for before may still run).
    Signal<bool> turn;
    Signal<bool> finished;
    queue.postAfter(kRestoreTurnLimit, [turn]() mutable { turn.set(false); });
    Async<void> restore = deps_.audio.restoreOriginalAudioDevice([turn]() mutable { turn.set(true); });
    // Set from the restore's last step, which touches nothing of it
    // afterwards: the restore may be destroyed by the waiter it resumes.
    restore.start([finished]() mutable { finished.set(true); });
    const bool started = co_await turn.wait();
    if (endedImmediately_) co_return;
    if (!started) {
        deps_.log.line(kRestoreTurnTimeoutLine);
        co_return;
    }
    if (finished.isSet()) co_return;
    deps_.log.line(kRestoreStartLine);
    if (deps_.armExitDeadline) deps_.armExitDeadline(kRestoreTimeLimit + kExitGrace);
    queue.postAfter(kRestoreTimeLimit, [finished]() mutable { finished.set(false); });
    // Past the limit the restore is destroyed where it waits (what it
    // awaited goes on without it).
    const bool restored = co_await finished.wait();
    if (!restored && !endedImmediately_) deps_.log.line(kRestoreTimeoutLine);
}

void AppTermination::terminateImmediately() {
    mainThread_.check();
    if (endedImmediately_) return;
    endedImmediately_ = true;
    terminating_ = true;
    if (!terminated_) {
        applicationWillTerminate();
    } else if (deps_.saveSessionNow) {
        // Saved at the final stage already: what was added since, and the
        // store's writes finished.
        deps_.saveSessionNow();
    }
    // Whatever still runs (a restore, a capture stop, the teardown) holds
    // the end no longer than this.
    if (deps_.armExitDeadline) deps_.armExitDeadline(kExitGrace);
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
    // The open recording as it stands, whether the capture stopped in time
    // or not (a stop that never answers must not cost the transcript).
    if (deps_.saveSessionNow) deps_.saveSessionNow();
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

/*
 * Decides at launch whether the audio setup window comes before the main start, and owns that
 * window while it is open. The stored flag has to be read before the gate runs, since the gate
 * looks only at the member copy. Both gate paths end in startMainExperience, directly or through
 * the continue button, while a window reopened by notification just closes. Deferred callbacks
 * hold a weak reference to alive_ and return early once it has expired.
 */
#include "app/AudioSetupHost.h"

#include "ui/audio/TessarineAudioSetupView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QScreen>
#include <QVBoxLayout>

namespace tessarine {

namespace {

// A top-level window that tells its host when it closes.
class SetupWindow final : public QWidget {
public:
    explicit SetupWindow(std::function<void(QWidget*)> onClose) : onClose_(std::move(onClose)) {}

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (onClose_) {
            // Moved out before the call, so a second close event finds no callback and the host is
            // told once.
            auto onClose = std::move(onClose_);
            onClose_ = nullptr;
            onClose(this);
        }
    }

private:
    std::function<void(QWidget*)> onClose_;
};

}  // namespace

AudioSetupHost::AudioSetupHost(Dependencies dependencies, std::function<void()> mainExperience)
    : dependencies_(std::move(dependencies)), mainExperience_(std::move(mainExperience)) {
    std::weak_ptr<bool> alive = alive_;
    MainQueue& queue = dependencies_.window.mainQueue;
    // The work is posted, not done inside the notification; the new window appears only when the
    // refresh has called back.
    reopenObserver_ = dependencies_.notifications.addObserver(reopenNotification, [this, alive, &queue](const auto&) {
        queue.post([this, alive] {
            if (alive.expired()) return;
            closeSetupWindow();
            dependencies_.window.manager.refreshStatus([this, alive] {
                if (alive.expired()) return;
                showAudioSetupWindow();
            });
        });
    });
}

AudioSetupHost::~AudioSetupHost() {
    reopenObserver_.reset();
    statusTimer_.cancel();
    // Expired before the window closes, so its close callback returns early and does not enter
    // windowWillClose on a host being destroyed.
    alive_.reset();
    if (window_) {
        QWidget* window = window_.data();
        window_.clear();
        window->close();
    }
}

void AudioSetupHost::applicationDidFinishLaunching() {
    hasCompletedAudioDriverSetup_ =
        dependencies_.window.defaults.boolValue(hasCompletedAudioDriverSetupKey).value_or(false);
}

void AudioSetupHost::proceedAfterOnboarding() {
    std::weak_ptr<bool> alive = alive_;
    MainQueue& queue = dependencies_.window.mainQueue;
    if (hasCompletedAudioDriverSetup_ || dependencies_.window.defaults.boolForKey(skipAudioSetupOnLaunchKey)) {
        dependencies_.log.line(hasCompletedAudioDriverSetup_
                                   ? "✅ AudioSetupHost: Audio setup already completed, starting directly"
                                   : "⏭️ AudioSetupHost: Audio setup skipped at launch, starting directly");
        queue.post([this, alive] {
            if (!alive.expired()) startMainExperience();
        });
        return;
    }
    // Liveness is checked twice, after the delay and after the refresh, because the host may go
    // during either wait.
    queue.postAfter(openDelay, [this, alive] {
        if (alive.expired()) return;
        dependencies_.window.manager.refreshStatus([this, alive] {
            if (!alive.expired()) showAudioSetupWindowWithTimer();
        });
    });
}

// With `withDelegate` false the close callback does nothing; window_ still becomes null, as a
// QPointer, once WA_DeleteOnClose has deleted the widget.
QWidget* AudioSetupHost::makeWindow(std::function<void()> onContinue, bool withDelegate) {
    std::weak_ptr<bool> alive = alive_;
    auto* window = new SetupWindow([this, alive, withDelegate](QWidget* closing) {
        if (alive.expired() || !withDelegate) return;
        windowWillClose(closing);
    });
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint |
                           Qt::WindowStaysOnTopHint);
    window->setWindowTitle(QString::fromUtf8(windowTitle));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(new ui::TessarineAudioSetupView(dependencies_.window, std::move(onContinue)));
    // Sized before centring, because the position is computed from the frame's size.
    window->setFixedSize(TessarineAudioSetupViewModel::width, TessarineAudioSetupViewModel::height);
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    return window;
}

void AudioSetupHost::showAudioSetupWindowWithTimer() {
    statusTimer_.cancel();
    closeSetupWindow();
    std::weak_ptr<bool> alive = alive_;
    MainQueue& queue = dependencies_.window.mainQueue;
    window_ = makeWindow(
        [this, alive, &queue] {
            // Posted so that the button's callback returns before startMainExperience closes the
            // window it belongs to.
            queue.post([this, alive] {
                if (!alive.expired()) startMainExperience();
            });
        },
        true);
    window_->show();
    window_->raise();
    window_->activateWindow();
    startStatusCheckTimer();
}

void AudioSetupHost::showAudioSetupWindow() {
    closeSetupWindow();
    std::weak_ptr<bool> alive = alive_;
    window_ = makeWindow(
        [this, alive] {
            if (!alive.expired()) closeSetupWindow();
        },
        false);
    window_->show();
    window_->raise();
    window_->activateWindow();
}

void AudioSetupHost::startStatusCheckTimer() {
    std::weak_ptr<bool> alive = alive_;
    MainQueue& queue = dependencies_.window.mainQueue;
    statusTimer_ = queue.schedule(statusCheckInterval, true, [this, alive, &queue] {
        if (alive.expired()) return;
        queue.post([this, alive] {
            if (!alive.expired()) dependencies_.window.manager.refreshStatus({});
        });
    });
}

// window_ is cleared before close(), so the close callback already sees no tracked window and a
// nested call returns at once.
void AudioSetupHost::closeSetupWindow() {
    if (!window_) return;
    QWidget* window = window_.data();
    window_.clear();
    window->close();  // deleted once the current event is done
}

void AudioSetupHost::windowWillClose(QWidget* window) {
    // Ignores a window only when another one is tracked by now. After closeSetupWindow window_ is
    // null, so the test fails and the timer is still cancelled.
    if (window != window_.data() && window_) return;
    statusTimer_.cancel();
    window_.clear();
}

// On the direct path no window is open and the close is a no-op. The flag is stored before
// mainExperience_ runs, so it is already set for whatever that starts.
void AudioSetupHost::startMainExperience() {
    closeSetupWindow();
    dependencies_.window.defaults.setBool(hasCompletedAudioDriverSetupKey, true);
    hasCompletedAudioDriverSetup_ = true;
    if (mainExperience_) mainExperience_();
}

}  // namespace tessarine

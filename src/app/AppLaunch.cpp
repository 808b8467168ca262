/*
 * Takes the application from process start to a usable player window, through a chain of gates in
 * which each step either starts the next or opens a window whose callback does.
 * applicationDidFinishLaunching() checks for the player, then come the first-launch assistant, the
 * audio setup and startMainExperience(), which hands over to the coroutine mainStartTask(). Two
 * guards run through it all: callbacks hold a weak alive_ token and do nothing once the object is
 * gone, and stopped_, set by stop(), keeps later steps from running. setupWindow_ and
 * statusCheckTimer_ are shared by the first setup and the repair window, so opening one closes the
 * other.
 */
#include "app/AppLaunch.h"

#include "model/LocalizedStatusTexts.h"
#include "model/PlayerRequiredViewModel.h"
#include "ui/audio/TessarineAudioSetupView.h"
#include "ui/foundation/Alert.h"
#include "ui/shell/PlayerRequiredView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

namespace tessarine {

namespace {

// A top-level window of the launch: tells its holder when it closes, and
// keeps what its content is made of (a view model) for as long as it lives.
class ShellWindow final : public QWidget {
public:
    explicit ShellWindow(std::function<void(QWidget*)> onClose) : onClose_(std::move(onClose)) {}
    // Without this body the members would go first and QWidget would delete the children
    // afterwards, so a view would outlive the view model it refers to.
    ~ShellWindow() override {
        // The content goes before what it shows.
        delete layout();
        // A copy, because deleting a child takes it out of the list that children() refers to.
        const QObjectList content = children();
        for (QObject* child : content) {
            if (child->isWidgetType()) delete child;
        }
        kept_.reset();
    }
    // A shared_ptr<void> still destroys the object as its real type, so a window can keep any view
    // model without knowing its class.
    void keep(std::shared_ptr<void> object) { kept_ = std::move(object); }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (onClose_) {
            // Moved out before the call, so the handler runs at most once even if the window gets
            // a second close event. The member is set to null because a moved-from std::function
            // has no specified content.
            auto onClose = std::move(onClose_);
            onClose_ = nullptr;
            onClose(this);
        }
    }

private:
    std::function<void(QWidget*)> onClose_;
    std::shared_ptr<void> kept_;
};

// The layout makes the window the parent of `content`, which is deleted with it. The window itself
// has no parent: the caller must release it or set WA_DeleteOnClose.
ShellWindow* makeWindow(const char* title, QWidget* content, QSize size, std::function<void(QWidget*)> onClose) {
    auto* window = new ShellWindow(std::move(onClose));
    window->setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowCloseButtonHint);
    window->setWindowTitle(QString::fromUtf8(title));
    auto* layout = new QVBoxLayout(window);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(content);
    window->resize(size);
    return window;
}

// Centred on the primary screen, in front, with the focus.
void present(QWidget* window) {
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        QRect frame = window->frameGeometry();
        frame.moveCenter(screen->availableGeometry().center());
        window->move(frame.topLeft());
    }
    window->show();
    window->raise();
    window->activateWindow();
}

// Deletion waits for the event loop because the callers run inside a callback of the window's own
// content; deleting at once would destroy objects that are still on the call stack. Null is
// accepted, for a window that has already gone.
void closeAndRelease(QWidget* window) {
    if (window == nullptr) return;
    window->close();
    window->deleteLater();
}

// Turns the callback of selectEngine into something a coroutine can await. The callback holds a
// copy of the signal, and setting that copy wakes the wait on the local one.
Async<void> selectEngine(PlayerLink::SpeechModels& speech, ASRModel model) {
    Signal<bool> done;
    speech.selectEngine(model, [done]() mutable { done.set(true); });
    co_await done.wait();
}

}  // namespace

const AudioAlert& AppLaunch::driverMissingAlert() {
    static const AudioAlert alert{
        .messageText = "Driver audio non détecté",
        .informativeText =
            "Le driver Tessarine Audio n'est pas installé. Veuillez aller dans Réglages > Dépannage pour l'installer."};
    return alert;
}

const AudioAlert& AppLaunch::routingFailedAlert() {
    static const AudioAlert alert{
        .messageText = "Configuration audio requise",
        .informativeText =
            "Tessarine n'a pas pu activer automatiquement le routage audio. Veuillez configurer "
            "manuellement dans Réglages > Dépannage."};
    return alert;
}

std::string AppLaunch::preloadStatus(ASRModel model) {
    if (model == ASRModel::parakeetV3) return "Préchargement du modèle Parakeet V3...";
    return "Préchargement du modèle " + std::string(modelName(model)) + "...";
}

AppLaunch::AlertPresenter AppLaunch::messageBoxPresenter() {
    return [](const AudioAlert& alert, std::function<void(bool)> done) {
        auto* box = ui::makeAlertBox(nullptr, QMessageBox::Warning, QString::fromUtf8(alert.messageText),
                                     QString::fromUtf8(alert.informativeText));
        QPushButton* open = box->addButton(QString::fromUtf8(kOpenTroubleshooting), QMessageBox::AcceptRole);
        box->addButton(QString::fromUtf8(kLater), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        box->setWindowModality(Qt::ApplicationModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        auto answered = std::make_shared<bool>(false);
        // `answered` is shared with the closing function returned below, so `done` is called at
        // most once. Only the troubleshooting button answers true; the other button or closing the
        // box answers false.
        QObject::connect(box, &QMessageBox::finished, box, [box, open, done, answered](int) {
            if (*answered) return;
            *answered = true;
            done(box->clickedButton() == open);
        });
        box->show();
        box->raise();
        box->activateWindow();
        // Closes the box without an answer: the flag is set first, so the `finished` signal that
        // close() causes returns early and `done` is not called. The QPointer covers a box that
        // has already deleted itself.
        return [box = QPointer<QMessageBox>(box), answered] {
            if (box.isNull() || *answered) return;
            *answered = true;
            box->close();
        };
    };
}

AppLaunch::AppLaunch(Dependencies dependencies) : deps_(std::move(dependencies)) {
    // Filled in here so that presentAlert() can call it without a check.
    if (!deps_.presentAlert) deps_.presentAlert = messageBoxPresenter();
}

// The token expires first, so tasks still in the queue find nothing to do. The main start is
// dropped before the windows and the tray item, and each window pointer is cleared before its
// window is deleted, so nothing reached during the deletion finds a half-destroyed window.
AppLaunch::~AppLaunch() {
    mainThread_.check();
    alive_.reset();
    observers_.clear();
    statusCheckTimer_.cancel();
    mainStart_.reset();
    for (QPointer<QWidget>* window : {&setupWindow_, &playerRequiredWindow_, &onboardingWindow_}) {
        QWidget* widget = window->data();
        window->clear();
        delete widget;
    }
    menuBarItem_.reset();
}

void AppLaunch::applicationDidFinishLaunching() {
    mainThread_.check();
    // No dock here: closing the last window never ends the program.
    if (QCoreApplication::instance() != nullptr && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    deps_.playerLink.start();
    if (deps_.startUpdater) deps_.startUpdater();
    if (deps_.makeMenuBarItem) menuBarItem_ = deps_.makeMenuBarItem();

    UserDefaults& defaults = deps_.defaults;
    // Runs once per set of defaults: a stored 22 becomes 8, while 10 or a missing value stays as
    // it is. The flag is set in each case, so a 22 chosen after this launch is kept.
    if (!defaults.boolForKey(kWordsPerLineMigratedKey)) {
        if (defaults.intValue(kWordsPerLineKey) == std::optional<std::int64_t>(22))
            defaults.setInt(kWordsPerLineKey, 8);
        defaults.setBool(kWordsPerLineMigratedKey, true);
    }

    // "ResizeWindow" is observed by the floating window's host itself.
    observers_.push_back(deps_.notifications.addObserver(kReopenAudioDriverSetup,
                                                         [this](const Notification&) { reopenAudioDriverSetup(); }));

    // Read before the gates, which decide by these members; later steps update the member together
    // with the stored value.
    hasCompletedOnboarding_ = defaults.boolForKey(kHasCompletedOnboardingKey);
    hasCompletedAudioDriverSetup_ = defaults.boolForKey(kHasCompletedAudioDriverSetupKey);

    if (!deps_.playerLink.isInstalled()) {
        WeakAlive alive = alive_.weak();
        // The view below refers to this view model, so the window keeps it alive. The launch
        // pauses here until the gate's callback closes the window and goes on with
        // proceedAfterGate().
        auto viewModel = std::make_shared<PlayerRequiredViewModel>(deps_.playerLink.gateDependencies([this, alive] {
            if (alive.expired()) return;
            QWidget* gate = playerRequiredWindow_.data();
            playerRequiredWindow_.clear();
            closeAndRelease(gate);
            proceedAfterGate();
        }));
        auto* view = new ui::PlayerRequiredView(*viewModel);
        ShellWindow* window = makeWindow(kGateWindowTitle, view, QSize(ui::PlayerRequiredView::kWidth, 420), {});
        window->keep(viewModel);
        playerRequiredWindow_ = window;
        present(window);
        return;
    }
    proceedAfterGate();
}

// Reached directly or from the gate window's callback, possibly long after the launch began, hence
// the check for a stop in between.
void AppLaunch::proceedAfterGate() {
    if (stopped_) return;
    if (hasCompletedOnboarding_) {
        proceedAfterOnboarding();
    } else if (deps_.makeOnboardingView) {
        showOnboardingWindow();
    } else {
        // No assistant yet: the gate is passed and nothing is recorded.
        proceedAfterOnboarding();
    }
}

void AppLaunch::showOnboardingWindow() {
    WeakAlive alive = alive_.weak();
    // Shared, so that all copies of the callback see the same flag and a second call cannot start
    // the next gate again.
    auto completed = std::make_shared<bool>(false);
    QWidget* content = deps_.makeOnboardingView([this, alive, completed] {
        if (*completed) return;
        *completed = true;
        deps_.defaults.setBool(kHasCompletedOnboardingKey, true);
        if (alive.expired()) return;
        hasCompletedOnboarding_ = true;
        QWidget* window = onboardingWindow_.data();
        onboardingWindow_.clear();
        closeAndRelease(window);
        proceedAfterOnboarding();
    });
    ShellWindow* window = makeWindow(kOnboardingWindowTitle, content, QSize(600, 650), {});
    onboardingWindow_ = window;
    present(window);
}

void AppLaunch::proceedAfterOnboarding() {
    mainThread_.check();
    if (stopped_) return;
    WeakAlive alive = alive_.weak();
    MainQueue& queue = deps_.mainQueue;
    // Either the completed setup or the skip setting leads straight to the main start. It is
    // posted, not called, so that a caller such as the assistant's callback can return first.
    if (hasCompletedAudioDriverSetup_ || deps_.defaults.boolForKey(kSkipAudioSetupOnLaunchKey)) {
        deps_.log.line(hasCompletedAudioDriverSetup_
                           ? "✅ AppDelegate: Audio setup already completed, starting directly"
                           : "⏭️ AppDelegate: Audio setup skipped at launch, starting directly");
        queue.post([this, alive] {
            if (!alive.expired()) startMainExperience();
        });
        return;
    }
    // The window is opened only after the delay and once the status refresh has called back. A
    // stop during either wait is caught in showAudioSetupWindowWithTimer().
    queue.postAfter(kAudioSetupOpenDelay, [this, alive] {
        if (alive.expired()) return;
        deps_.audio.refreshStatus([this, alive] {
            if (!alive.expired()) showAudioSetupWindowWithTimer();
        });
    });
}

// `withDelegate` decides whether closing the window is reported to windowWillClose(), which stops
// the status timer. The window deletes itself on closing, so holders need a QPointer.
QWidget* AppLaunch::makeAudioSetupWindow(std::function<void()> onContinue, bool withDelegate) {
    WeakAlive alive = alive_.weak();
    auto* content = new ui::TessarineAudioSetupView(deps_.audioSetupWindow, std::move(onContinue));
    ShellWindow* window = makeWindow(kAudioSetupWindowTitle, content,
                                     QSize(TessarineAudioSetupViewModel::width, TessarineAudioSetupViewModel::height),
                                     [this, alive, withDelegate](QWidget* closing) {
                                         if (alive.expired() || !withDelegate) return;
                                         windowWillClose(closing);
                                     });
    window->setAttribute(Qt::WA_DeleteOnClose);
    // Set before the window is shown, since changing the flags of a visible widget hides it.
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    window->setFixedSize(TessarineAudioSetupViewModel::width, TessarineAudioSetupViewModel::height);
    return window;
}

// Anything left from an earlier setup window is cleared away first, so one window and its timer
// are current at a time. Continuing leads to the main start, which closes this window itself.
void AppLaunch::showAudioSetupWindowWithTimer() {
    mainThread_.check();
    if (stopped_) return;
    statusCheckTimer_.cancel();
    closeSetupWindow();
    WeakAlive alive = alive_.weak();
    MainQueue& queue = deps_.mainQueue;
    // The queue is captured by reference on its own, so the callback can post without touching
    // `this`; the posted task then checks the token.
    setupWindow_ = makeAudioSetupWindow(
        [this, alive, &queue] {
            queue.post([this, alive] {
                if (!alive.expired()) startMainExperience();
            });
        },
        true);
    present(setupWindow_.data());
    startStatusCheckTimer();
}

// The same content as in the launch, but continuing only closes the window: no status timer is
// started and the main start is not asked for.
void AppLaunch::showAudioSetupWindow() {
    mainThread_.check();
    if (stopped_) return;
    closeSetupWindow();
    WeakAlive alive = alive_.weak();
    setupWindow_ = makeAudioSetupWindow(
        [this, alive] {
            if (!alive.expired()) closeSetupWindow();
        },
        false);
    present(setupWindow_.data());
}

void AppLaunch::startStatusCheckTimer() {
    mainThread_.check();
    WeakAlive alive = alive_.weak();
    MainQueue& queue = deps_.mainQueue;
    // Each tick posts the refresh as a task of its own, and the token is checked again there
    // because the object may go between the two. The empty callback means that nothing waits for
    // the result.
    statusCheckTimer_ = queue.schedule(kStatusCheckInterval, true, [this, alive, &queue] {
        if (alive.expired()) return;
        queue.post([this, alive] {
            if (!alive.expired()) deps_.audio.refreshStatus({});
        });
    });
}

// Closes the current window at once but opens the new one only after a refresh, so none is shown
// in between. It runs on the notification as well as on a direct call; after stop() the last step
// opens nothing.
void AppLaunch::reopenAudioDriverSetup() {
    mainThread_.check();
    closeSetupWindow();
    WeakAlive alive = alive_.weak();
    deps_.mainQueue.post([this, alive] {
        if (alive.expired()) return;
        deps_.audio.refreshStatus([this, alive] {
            if (!alive.expired()) showAudioSetupWindow();
        });
    });
}

// The pointer is taken into a local first, because the close handler may clear setupWindow_ while
// close() is still running.
void AppLaunch::closeSetupWindow() {
    if (!setupWindow_) return;
    QWidget* window = setupWindow_.data();
    window->close();  // its close handler stops the timer; deleted once the event is done
    setupWindow_.clear();
}

// A window that is no longer the current one is ignored, so its late closing cannot stop the timer
// of its successor.
void AppLaunch::windowWillClose(QWidget* window) {
    if (window != setupWindow_.data()) return;
    statusCheckTimer_.cancel();
    setupWindow_.clear();
}

// Takes effect once. stopped_ is set before anything is cancelled, so a step resumed by the
// cancelling sees it and ends.
void AppLaunch::stop() {
    mainThread_.check();
    if (stopped_) return;
    stopped_ = true;
    observers_.clear();
    statusCheckTimer_.cancel();
    // The restore at exit goes next among the audio operations. A main
    // start that awaited one of them, or an alert, is left where it waits.
    deps_.audio.cancelLaunchOperations();
    // Taken out of the member before the call, so it cannot be used twice. With the message box
    // presenter the alert closes unanswered, and the main start stays suspended in presentAlert().
    if (auto closeAlert = std::move(closeAlert_)) {
        closeAlert_ = nullptr;
        closeAlert();
    }
}

// mainStartBegun_ is never reset, so the start runs once per object, whichever of the setup
// window, the direct path or an outside call comes first. The window and the vocabulary are ready
// before the coroutine begins.
void AppLaunch::startMainExperience() {
    mainThread_.check();
    if (mainStartBegun_ || stopped_) return;
    mainStartBegun_ = true;
    AppStateService& state = deps_.appState;
    state.beginStartup();
    state.setStatusMessage("Préparation de Tessarine...");
    state.setProgress(std::nullopt);
    closeSetupWindow();
    // Recorded however the start was reached, also after a skipped setup, so the next launch takes
    // the direct path.
    deps_.defaults.setBool(kHasCompletedAudioDriverSetupKey, true);
    hasCompletedAudioDriverSetup_ = true;
    deps_.vocabulary.reload();
    if (!menuBarItem_ && deps_.makeMenuBarItem) menuBarItem_ = deps_.makeMenuBarItem();
    showPlayerWindow();
    // Held in a member because the coroutine outlasts this call: it is suspended at each wait and
    // resumed from callbacks.
    mainStart_ = std::make_unique<Async<void>>(mainStartTask());
    mainStart_->start([] {});
}

// Makes new content on each call. A missing hook and a hook that returns null both give an empty
// widget.
void AppLaunch::showPlayerWindow() {
    mainThread_.check();
    QWidget* content = deps_.makePlayerContent ? deps_.makePlayerContent() : nullptr;
    if (content == nullptr) content = new QWidget();
    deps_.playerWindows.showPlayerWindow(content);
}

// `alert` is a reference used by a coroutine, so it must outlive the wait; the callers pass the
// static alerts. closeAlert_ is set only while the alert is open, which is how stop() knows
// whether there is one to close.
Async<bool> AppLaunch::presentAlert(const AudioAlert& alert) {
    Signal<bool> answer;
    closeAlert_ =
        deps_.presentAlert(alert, [answer](bool openTroubleshooting) mutable { answer.set(openTroubleshooting); });
    const bool openTroubleshooting = co_await answer.wait();
    closeAlert_ = nullptr;
    co_return openTroubleshooting;
}

Async<void> AppLaunch::mainStartTask() {
    AppStateService& state = deps_.appState;
    auto status = [&state](std::string text) {
        state.setStatusMessage(std::move(text));
        state.setProgress(std::nullopt);
    };
    // Past each wait: once the termination has begun (stop()), nothing more
    // of the start runs.
    status("Configuration audio en cours...");
    const AutoActivationResult result = co_await deps_.audio.checkAutoActivation();
    if (stopped_) co_return;
    // Stays null when no alert is needed. An audio problem never ends the start: a missing driver
    // or a failed activation only adds an alert, and the engine is loaded afterwards all the same.
    const AudioAlert* alert = nullptr;
    if (result == AutoActivationResult::alreadyRouted) {
        deps_.log.line("✅ Audio routing already active");
        status("Chargement du moteur de reconnaissance...");
    } else if (result == AutoActivationResult::needsActivation) {
        status("Activation du routage audio...");
        const std::optional<DriverError> error = co_await deps_.audio.autoActivate();
        if (stopped_) co_return;
        if (!error) {
            status("Chargement du moteur de reconnaissance...");
        } else {
            deps_.log.line("⚠️ Auto-activation failed: " + error->description());
            alert = &routingFailedAlert();
        }
    } else if (result == AutoActivationResult::driverMissing) {
        deps_.log.line("❌ Tessarine Audio driver not installed");
        alert = &driverMissingAlert();
    } else {
        // The check itself failed: logged only, the start goes on.
        deps_.log.line("❌ Audio setup error: " + result.errorText);
    }
    if (alert != nullptr) {
        const bool openTroubleshooting = co_await presentAlert(*alert);
        if (stopped_) co_return;
        // Goes through the notification to reopenAudioDriverSetup(), which only posts its work, so
        // the start carries on and the setup window appears alongside it.
        if (openTroubleshooting) deps_.notifications.post(kReopenAudioDriverSetup);
    }

    const ASRModel model = deps_.speech.selectedEngineType();
    status(preloadStatus(model));
    co_await selectEngine(deps_.speech, model);
    if (stopped_) co_return;

    // The greeting is made from the vocabulary that startMainExperience() reloaded, so that reload
    // must come earlier.
    status(localizedReadyGreeting(deps_.vocabulary));
    Sleep greeting(deps_.mainQueue, kReadyGreetingTime);
    co_await greeting;
    if (stopped_) co_return;

    // The transition ends before `ready` runs the queued commands, so they meet a finished start.
    // The state is published last, and not at all if one of those commands has led to stop().
    state.endTransition();
    if (deps_.ready) deps_.ready();
    // A queued `quit` has begun the termination.
    if (stopped_) co_return;
    deps_.playerLink.publishState(true);
}

}  // namespace tessarine

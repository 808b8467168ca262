#include "app/AppDelegate.h"

#include "model/CaptureNotifications.h"
#include "model/LocalizedStatusTexts.h"
#include "model/PlayerRequiredViewModel.h"
#include "model/StreamingPlatform.h"
#include "ui/audio/TessarineAudioSetupView.h"
#include "ui/foundation/Alert.h"
#include "ui/shell/PlayerRequiredView.h"

#include <QApplication>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QKeySequence>
#include <QMessageBox>
#include <QPushButton>
#include <QScreen>
#include <QVBoxLayout>

#include <nlohmann/json.hpp>

#include <type_traits>

namespace tessarine {

namespace {

// A top-level window of the launch: tells its holder when it closes, and
// keeps what its content is made of (a view model) for as long as it lives.
class ShellWindow final : public QWidget {
public:
    explicit ShellWindow(std::function<void(QWidget*)> onClose) : onClose_(std::move(onClose)) {}
    ~ShellWindow() override {
        // The content goes before what it shows.
        delete layout();
        const QObjectList content = children();
        for (QObject* child : content) {
            if (child->isWidgetType()) delete child;
        }
        kept_.reset();
    }
    void keep(std::shared_ptr<void> object) { kept_ = std::move(object); }

protected:
    void closeEvent(QCloseEvent* event) override {
        QWidget::closeEvent(event);
        if (onClose_) {
            auto onClose = std::move(onClose_);
            onClose_ = nullptr;
            onClose(this);
        }
    }

private:
    std::function<void(QWidget*)> onClose_;
    std::shared_ptr<void> kept_;
};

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

void closeAndRelease(QWidget* window) {
    if (window == nullptr) return;
    window->close();
    window->deleteLater();
}

Async<AutoActivationResult> checkAutoActivation(LaunchAudio& audio) {
    Signal<AutoActivationResult> result;
    audio.checkAutoActivation([result](AutoActivationResult value) mutable { result.set(value); });
    co_return co_await result.wait();
}

Async<std::optional<DriverError>> autoActivate(LaunchAudio& audio) {
    Signal<std::optional<DriverError>> result;
    audio.autoActivate([result](std::optional<DriverError> error) mutable { result.set(std::move(error)); });
    co_return co_await result.wait();
}

Async<void> selectEngine(PlayerLink::SpeechModels& speech, ASRModel model) {
    Signal<bool> done;
    speech.selectEngine(model, [done]() mutable { done.set(true); });
    co_await done.wait();
}

// True when `start` called its completion within `limit`.
Async<bool> withinTimeLimit(MainQueue& queue, Duration limit, std::function<void(std::function<void()>)> start) {
    Signal<bool> finished;
    queue.postAfter(limit, [finished]() mutable { finished.set(false); });
    start([finished]() mutable { finished.set(true); });
    co_return co_await finished.wait();
}

template <class... Handlers>
struct Overloaded : Handlers... {
    using Handlers::operator()...;
};
template <class... Handlers>
Overloaded(Handlers...) -> Overloaded<Handlers...>;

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

const AudioAlert& AppDelegate::driverMissingAlert() {
    static const AudioAlert alert{
        "Driver audio non détecté",
        "Le driver Tessarine Audio n'est pas installé. Veuillez aller dans Réglages > Dépannage pour l'installer."};
    return alert;
}

const AudioAlert& AppDelegate::routingFailedAlert() {
    static const AudioAlert alert{"Configuration audio requise",
                                  "Tessarine n'a pas pu activer automatiquement le routage audio. Veuillez configurer "
                                  "manuellement dans Réglages > Dépannage."};
    return alert;
}

std::string AppDelegate::preloadStatus(ASRModel model) {
    if (model == ASRModel::parakeetV3) return "Préchargement du modèle Parakeet V3...";
    return "Préchargement du modèle " + std::string(modelName(model)) + "...";
}

AppDelegate::AlertPresenter AppDelegate::messageBoxPresenter() {
    return [](const AudioAlert& alert, std::function<void(bool)> done) {
        auto* box = ui::makeAlertBox(nullptr, QMessageBox::Warning, QString::fromUtf8(alert.messageText),
                                     QString::fromUtf8(alert.informativeText));
        QPushButton* open = box->addButton(QString::fromUtf8(kOpenTroubleshooting), QMessageBox::AcceptRole);
        box->addButton(QString::fromUtf8(kLater), QMessageBox::RejectRole);
        box->setDefaultButton(open);
        box->setWindowModality(Qt::ApplicationModal);
        box->setAttribute(Qt::WA_DeleteOnClose);
        auto answered = std::make_shared<bool>(false);
        QObject::connect(box, &QMessageBox::finished, box, [box, open, done, answered](int) {
            if (*answered) return;
            *answered = true;
            done(box->clickedButton() == open);
        });
        box->show();
        box->raise();
        box->activateWindow();
    };
}

AppDelegate::AppDelegate(Dependencies dependencies, Hooks hooks)
    : deps_(std::move(dependencies)), hooks_(std::move(hooks)) {
    if (!deps_.presentAlert) deps_.presentAlert = messageBoxPresenter();
}

AppDelegate::~AppDelegate() {
    alive_.reset();
    observers_.clear();
    statusCheckTimer_.cancel();
    mainStart_.reset();
    termination_.reset();
    quitShortcut_.reset();
    for (QPointer<QWidget>* window : {&setupWindow_, &playerRequiredWindow_, &onboardingWindow_}) {
        QWidget* widget = window->data();
        window->clear();
        delete widget;
    }
    menuBarItem_.reset();
}

void AppDelegate::runTask(std::unique_ptr<Async<void>>& slot, Async<void> task) {
    slot = std::make_unique<Async<void>>(std::move(task));
    slot->start([] {});
}

// ---- Launch -------------------------------------------------------------------

void AppDelegate::applicationDidFinishLaunching() {
    // No dock here: closing the last window never ends the program.
    if (QCoreApplication::instance() != nullptr && qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
        QGuiApplication::setQuitOnLastWindowClosed(false);
    }
    deps_.playerLink.start();
    if (hooks_.startUpdater) hooks_.startUpdater();
    if (hooks_.makeMenuBarItem) menuBarItem_ = hooks_.makeMenuBarItem();

    UserDefaults& defaults = deps_.defaults;
    if (!defaults.boolForKey(kWordsPerLineMigratedKey)) {
        if (defaults.intValue(kWordsPerLineKey) == std::optional<std::int64_t>(22))
            defaults.setInt(kWordsPerLineKey, 8);
        defaults.setBool(kWordsPerLineMigratedKey, true);
    }

    // "ResizeWindow" is observed by the floating window's host itself.
    observers_.push_back(deps_.notifications.addObserver(kReopenAudioDriverSetup,
                                                         [this](const Notification&) { reopenAudioDriverSetup(); }));

    hasCompletedOnboarding_ = defaults.boolForKey(kHasCompletedOnboardingKey);
    hasCompletedAudioDriverSetup_ = defaults.boolForKey(kHasCompletedAudioDriverSetupKey);

    if (!deps_.playerLink.isInstalled()) {
        WeakAlive alive = alive_.weak();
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

void AppDelegate::proceedAfterGate() {
    if (hasCompletedOnboarding_) {
        proceedAfterOnboarding();
    } else if (hooks_.makeOnboardingView) {
        showOnboardingWindow();
    } else {
        // No assistant yet: the gate is passed and nothing is recorded.
        proceedAfterOnboarding();
    }
}

void AppDelegate::showOnboardingWindow() {
    WeakAlive alive = alive_.weak();
    auto completed = std::make_shared<bool>(false);
    QWidget* content = hooks_.makeOnboardingView([this, alive, completed] {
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

void AppDelegate::proceedAfterOnboarding() {
    WeakAlive alive = alive_.weak();
    MainQueue& queue = deps_.mainQueue;
    if (hasCompletedAudioDriverSetup_ || deps_.defaults.boolForKey(kSkipAudioSetupOnLaunchKey)) {
        deps_.log.line(hasCompletedAudioDriverSetup_
                           ? "✅ AppDelegate: Audio setup already completed, starting directly"
                           : "⏭️ AppDelegate: Audio setup skipped at launch, starting directly");
        queue.post([this, alive] {
            if (!alive.expired()) startMainExperience();
        });
        return;
    }
    queue.postAfter(kAudioSetupOpenDelay, [this, alive] {
        if (alive.expired()) return;
        deps_.audio.refreshStatus([this, alive] {
            if (!alive.expired()) showAudioSetupWindowWithTimer();
        });
    });
}

QWidget* AppDelegate::makeAudioSetupWindow(std::function<void()> onContinue, bool withDelegate) {
    WeakAlive alive = alive_.weak();
    auto* content = new ui::TessarineAudioSetupView(deps_.audioSetupWindow, std::move(onContinue));
    ShellWindow* window = makeWindow(kAudioSetupWindowTitle, content,
                                     QSize(TessarineAudioSetupViewModel::width, TessarineAudioSetupViewModel::height),
                                     [this, alive, withDelegate](QWidget* closing) {
                                         if (alive.expired() || !withDelegate) return;
                                         windowWillClose(closing);
                                     });
    window->setAttribute(Qt::WA_DeleteOnClose);
    window->setWindowFlag(Qt::WindowStaysOnTopHint);
    window->setFixedSize(TessarineAudioSetupViewModel::width, TessarineAudioSetupViewModel::height);
    return window;
}

void AppDelegate::showAudioSetupWindowWithTimer() {
    statusCheckTimer_.cancel();
    closeSetupWindow();
    WeakAlive alive = alive_.weak();
    MainQueue& queue = deps_.mainQueue;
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

void AppDelegate::showAudioSetupWindow() {
    closeSetupWindow();
    WeakAlive alive = alive_.weak();
    setupWindow_ = makeAudioSetupWindow(
        [this, alive] {
            if (!alive.expired()) closeSetupWindow();
        },
        false);
    present(setupWindow_.data());
}

void AppDelegate::startStatusCheckTimer() {
    WeakAlive alive = alive_.weak();
    MainQueue& queue = deps_.mainQueue;
    statusCheckTimer_ = queue.schedule(kStatusCheckInterval, true, [this, alive, &queue] {
        if (alive.expired()) return;
        queue.post([this, alive] {
            if (!alive.expired()) deps_.audio.refreshStatus({});
        });
    });
}

void AppDelegate::reopenAudioDriverSetup() {
    closeSetupWindow();
    WeakAlive alive = alive_.weak();
    deps_.mainQueue.post([this, alive] {
        if (alive.expired()) return;
        deps_.audio.refreshStatus([this, alive] {
            if (!alive.expired()) showAudioSetupWindow();
        });
    });
}

void AppDelegate::closeSetupWindow() {
    if (!setupWindow_) return;
    QWidget* window = setupWindow_.data();
    window->close();  // its close handler stops the timer; deleted once the event is done
    setupWindow_.clear();
}

void AppDelegate::windowWillClose(QWidget* window) {
    if (window != setupWindow_.data()) return;
    statusCheckTimer_.cancel();
    setupWindow_.clear();
}

void AppDelegate::startMainExperience() {
    if (mainStartBegun_) return;
    mainStartBegun_ = true;
    AppStateService& state = deps_.appState;
    state.beginStartup();
    state.setStatusMessage("Préparation de Tessarine...");
    state.setProgress(std::nullopt);
    closeSetupWindow();
    deps_.defaults.setBool(kHasCompletedAudioDriverSetupKey, true);
    hasCompletedAudioDriverSetup_ = true;
    deps_.vocabulary.reload();
    if (!menuBarItem_ && hooks_.makeMenuBarItem) menuBarItem_ = hooks_.makeMenuBarItem();
    showPlayerWindow();
    runTask(mainStart_, mainStartTask());
}

void AppDelegate::showPlayerWindow() {
    QWidget* content = hooks_.makePlayerContent ? hooks_.makePlayerContent() : nullptr;
    if (content == nullptr) content = new QWidget();
    deps_.playerWindows.showPlayerWindow(content);
}

Async<bool> AppDelegate::presentAlert(const AudioAlert& alert) {
    Signal<bool> answer;
    deps_.presentAlert(alert, [answer](bool openTroubleshooting) mutable { answer.set(openTroubleshooting); });
    co_return co_await answer.wait();
}

Async<void> AppDelegate::mainStartTask() {
    AppStateService& state = deps_.appState;
    auto status = [&state](std::string text) {
        state.setStatusMessage(std::move(text));
        state.setProgress(std::nullopt);
    };
    status("Configuration audio en cours...");
    const AutoActivationResult result = co_await checkAutoActivation(deps_.audio);
    const AudioAlert* alert = nullptr;
    if (result == AutoActivationResult::alreadyRouted) {
        deps_.log.line("✅ Audio routing already active");
        status("Chargement du moteur de reconnaissance...");
    } else if (result == AutoActivationResult::needsActivation) {
        status("Activation du routage audio...");
        const std::optional<DriverError> error = co_await autoActivate(deps_.audio);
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
        if (openTroubleshooting) deps_.notifications.post(kReopenAudioDriverSetup);
    }

    const ASRModel model = deps_.speech.selectedEngineType();
    status(preloadStatus(model));
    co_await selectEngine(deps_.speech, model);

    status(localizedReadyGreeting(deps_.vocabulary));
    Sleep greeting(deps_.mainQueue, kReadyGreetingTime);
    co_await greeting;

    state.endTransition();
    isReadyForCommands_ = true;
    std::deque<AIRemoteCommand> commands;
    commands.swap(pendingCommands_);
    deps_.log.line("✅ AppDelegate: Ready for commands");
    for (const AIRemoteCommand& command : commands) handleRemoteCommand(command);
    deps_.playerLink.publishState(true);
}

// ---- Commands -------------------------------------------------------------------

void AppDelegate::openURLs(const std::vector<std::string>& urls) {
    for (const std::string& url : urls) {
        std::optional<AIRemoteCommand> command = AIRemoteCommand::parse(url);
        if (!command) {
            deps_.log.line("⚠️ Lien ignoré : " + url);
            continue;
        }
        if (isReadyForCommands_) {
            handleRemoteCommand(*command);
            continue;
        }
        if (pendingCommands_.size() >= kMaxPendingCommands) {
            deps_.log.line("⚠️ AppDelegate: " + std::to_string(kMaxPendingCommands) +
                           " commands already wait for the start; dropped the oldest (" +
                           std::string(pendingCommands_.front().word()) + ")");
            pendingCommands_.pop_front();
        }
        pendingCommands_.push_back(std::move(*command));
    }
}

void AppDelegate::revealPlayerWindow() {
    if (!menuBarItem_) return;
    ui::FloatingPlayerWindow* window = findPlayerWindow();
    if (window == nullptr || window->isVisible()) return;
    const bool withoutActivating = window->testAttribute(Qt::WA_ShowWithoutActivating);
    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
    window->show();
    window->raise();
    window->setAttribute(Qt::WA_ShowWithoutActivating, withoutActivating);
    deps_.playerLink.publishState(true);
}

void AppDelegate::postCapture(std::optional<bool> start) {
    deps_.notifications.post(capture_notifications::kToggleCapture, {}, capture_notifications::toggleUserInfo(start));
}

void AppDelegate::handleRemoteCommand(const AIRemoteCommand& command) {
    std::visit(Overloaded{
                   [this](const AIRemoteCommand::Model& c) {
                       if (!menuBarItem_) return;
                       WeakAlive alive = alive_.weak();
                       const ASRModel model = c.model;
                       deps_.mainQueue.post([this, alive, model] {
                           if (!alive.expired()) deps_.playerLink.selectModel(model);
                       });
                   },
                   [this](const AIRemoteCommand::Install& c) {
                       revealPlayerWindow();
                       deps_.playerLink.installModel(c.model);
                   },
                   [this](const AIRemoteCommand::Watch& c) {
                       deps_.defaults.setString(kStreamingPlatformKey, std::string(rawValue(c.platform)));
                       deps_.defaults.setString(kPlaybackLayoutKey, std::string(rawValue(c.layout)));
                       deps_.playerWindows.setCompanionOverlayRect(std::nullopt);
                       revealPlayerWindow();
                       deps_.playerWindows.placeOverlayWindow(c.platform, c.layout);
                       if (c.start) handleRemoteCommand(AIRemoteCommand::Start{});
                   },
                   [this](const AIRemoteCommand::Overlay& c) {
                       deps_.defaults.setString(kStreamingPlatformKey,
                                                std::string(rawValue(StreamingPlatform::tessarinePlayer)));
                       deps_.defaults.setString(kPlaybackLayoutKey, std::string(rawValue(PlaybackLayout::windowed)));
                       deps_.playerWindows.setCompanionOverlayRect(c.rect);
                       revealPlayerWindow();
                       deps_.playerWindows.placeOverlayWindow(StreamingPlatform::tessarinePlayer,
                                                              PlaybackLayout::windowed);
                       if (c.start) handleRemoteCommand(AIRemoteCommand::Start{});
                   },
                   [this](const AIRemoteCommand::Start&) { postCapture(true); },
                   [this](const AIRemoteCommand::Stop&) { postCapture(false); },
                   [this](const AIRemoteCommand::Toggle&) { postCapture(std::nullopt); },
                   [this](const AIRemoteCommand::Show&) { revealPlayerWindow(); },
                   [this](const AIRemoteCommand::Hide&) {
                       if (!menuBarItem_) return;
                       ui::FloatingPlayerWindow* window = findPlayerWindow();
                       if (window == nullptr || !window->isVisible()) return;
                       window->hide();
                       deps_.playerLink.publishState(true);
                   },
                   [this](const AIRemoteCommand::Settings&) {
                       if (menuBarItem_) menuBarItem_->openSettings();
                   },
                   [this](const AIRemoteCommand::Vocabulary&) {
                       if (menuBarItem_) menuBarItem_->openVocabulary();
                   },
                   [this](const AIRemoteCommand::Quit&) { requestTermination(); },
                   [this](const AIRemoteCommand::Update&) {
                       if (hooks_.checkForUpdates) hooks_.checkForUpdates();
                   },
               },
               command.value());
}

// ---- Termination ------------------------------------------------------------------

void AppDelegate::requestTermination() {
    if (terminating_ || terminated_) return;
    terminating_ = true;
    deps_.appState.beginShutdown();
    deps_.appState.setStatusMessage(localizedGoodbye(deps_.vocabulary));
    runTask(termination_, terminationTask());
}

Async<void> AppDelegate::terminationTask() {
    MainQueue& queue = deps_.mainQueue;
    Sleep delay(queue, kTerminationDelay);
    co_await delay;
    if (hooks_.finishSession) {
        const bool finished = co_await withinTimeLimit(queue, kSessionFinishTimeLimit, hooks_.finishSession);
        if (!finished)
            deps_.log.line("⚠️ AppDelegate: The capture session did not finish within 5 s; quitting anyway");
    }
    // Saved and announced before the restore: with a sound server that no
    // longer answers, the exit deadline ends the process before the audio
    // worker's last call has returned.
    applicationWillTerminate();
    if (hooks_.armExitDeadline) hooks_.armExitDeadline(kRestoreTimeLimit + kExitGrace);
    LaunchAudio& audio = deps_.audio;
    const bool restored = co_await withinTimeLimit(queue, kRestoreTimeLimit, [&audio](std::function<void()> done) {
        audio.restoreOriginalAudioDevice(std::move(done));
    });
    if (!restored) deps_.log.line(kRestoreTimeoutLine);
    quitApplication();
}

void AppDelegate::terminateImmediately() {
    if (terminated_) return;
    terminating_ = true;
    if (hooks_.saveSessionNow) hooks_.saveSessionNow();
    applicationWillTerminate();
    quitApplication();
}

void AppDelegate::quitApplication() {
    if (quitAsked_) return;
    quitAsked_ = true;
    if (hooks_.quitApplication) hooks_.quitApplication();
}

void AppDelegate::applicationWillTerminate() {
    if (terminated_) return;
    terminated_ = true;
    observers_.clear();
    statusCheckTimer_.cancel();
    deps_.playerLink.publishState(false);
    deps_.learnerData.saveAll();
}

void AppDelegate::saveForSessionEnd() {
    if (terminated_) return;
    if (hooks_.saveSessionNow) hooks_.saveSessionNow();
    deps_.learnerData.saveAll();
}

void AppDelegate::installQuitShortcut(QObject& application) {
    WeakAlive alive = alive_.weak();
    quitShortcut_ = std::make_unique<QuitShortcutFilter>([this, alive] {
        if (!alive.expired()) requestTermination();
    });
    application.installEventFilter(quitShortcut_.get());
}

}  // namespace tessarine

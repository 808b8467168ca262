/*
 * Keeps a tray item in step with the capture state, the learner language, the speech model and the
 * companion link, and carries out what its menu asks for. Changes reach it as notifications,
 * handled as they are posted, or as subscriptions, which are turned into main-queue tasks. Either
 * way they end in updateStatusItem() for the tooltip and refreshMenu() for the menu, both of which
 * do nothing while the item is hidden. Clicks come back from the presenter through perform().
 * install() starts all of this and remove() undoes it, after which install() may be called again.
 */
#include "app/MenuBarController.h"

#include "model/CaptureNotifications.h"
#include "model/RawValueEnum.h"

#include <nlohmann/json.hpp>

#include <utility>

namespace tessarine {

// alive_ is a shared cell holding this. Queued tasks keep a weak reference to it, so they can tell
// whether the controller still exists when their turn comes.
MenuBarController::MenuBarController(Dependencies dependencies)
    : deps_(std::move(dependencies)), alive_(std::make_shared<MenuBarController*>(this)) {}

// The cell is cleared before the teardown, so a task that runs from here on finds null and does
// nothing.
MenuBarController::~MenuBarController() {
    *alive_ = nullptr;
    remove();
}

// Runs the task on a later main-queue turn, or drops it if the controller has gone by then. The
// task gets the controller as an argument and should use that, not a captured this, which the
// check does not cover.
void MenuBarController::postTask(std::function<void(MenuBarController&)> task) {
    std::weak_ptr<MenuBarController*> weak = alive_;
    deps_.mainQueue.post([weak, task = std::move(task)] {
        if (auto alive = weak.lock(); alive && *alive) task(**alive);
    });
}

void MenuBarController::install() {
    if (installed_) return;
    installed_ = true;
    // These handlers hold a plain this, so remove() has to replace them with empty ones before the
    // controller goes.
    deps_.presenter.setHandlers({
        [this] { rebuildMenu(); },
        [this](MenuBarAction action, const std::string& argument) { perform(action, argument); },
        [this] { refreshMenu(); },
    });
    captureObserver_ = deps_.notifications.addObserver(
        capture_notifications::kCaptureStatusChanged,
        [this](const Notification& notification) { captureStatusChanged(notification); });
    pauseObserver_ = deps_.notifications.addObserver(
        capture_notifications::kCapturePauseChanged,
        [this](const Notification& notification) { capturePauseChanged(notification); });

    // The companion's hostsMenu: the current value first, then each change,
    // equal values once, each on the next main-queue turn.
    const bool current = deps_.link.hostsMenu();
    // The value was read above, but it is applied only on a later turn. If the subscription
    // reports the same value as well, hostsMenuChanged() ignores the second delivery.
    postTask([current](MenuBarController& self) { self.hostsMenuChanged(current); });
    cancellables_.push_back(deps_.link.subscribeHostsMenu([this](const bool& hostsMenu) {
        postTask([hostsMenu](MenuBarController& self) { self.hostsMenuChanged(hostsMenu); });
    }));

    // Every later assignment of the model, an equal one included.
    if (deps_.engine.subscribeSelectedModel) {
        // The model passed in is not used: state() reads the current one when the task runs.
        cancellables_.push_back(deps_.engine.subscribeSelectedModel([this](ASRModel) {
            postTask([](MenuBarController& self) {
                self.deps_.link.publishState(true);
                self.refreshMenu();
            });
        }));
    }

    // Each change of the learner language (not its current value, nor the
    // same language set again).
    watchedLanguage_ = deps_.vocabulary.userProfile().targetLanguage;
    // The subscription reports the whole profile, so a change to another field also arrives here.
    // The comparison with watchedLanguage_ filters those out, and it is made inside the task so
    // that queued changes are compared in order.
    cancellables_.push_back(deps_.vocabulary.subscribeToProfile([this](const UserProfile& profile) {
        // Copied now, because the profile reference may no longer be valid when the task runs.
        const Language language = profile.targetLanguage;
        postTask([language](MenuBarController& self) {
            if (self.watchedLanguage_ == language) return;
            self.watchedLanguage_ = language;
            self.deps_.link.publishState(true);
            self.updateStatusItem();
            self.refreshMenu();
        });
    }));

    // Not announced; shown in the menu's companion item.
    cancellables_.push_back(deps_.link.subscribeIsInstalled(
        [this](const bool&) { postTask([](MenuBarController& self) { self.refreshMenu(); }); }));
}

// Tasks already queued can still run after this. hostsMenuChanged() checks installed_ for that
// reason, so a late delivery cannot bring the item back.
void MenuBarController::remove() {
    if (!installed_) return;
    installed_ = false;
    captureObserver_.reset();
    pauseObserver_.reset();
    cancellables_.clear();
    // Forgotten so that the first value after another install() is applied even if it equals the
    // last one seen here.
    deliveredHostsMenu_.reset();
    setStatusItemVisible(false);
    deps_.presenter.setHandlers({});
}

void MenuBarController::hostsMenuChanged(bool hostsMenu) {
    // An empty deliveredHostsMenu_ equals neither true nor false, so the first delivery gets
    // through whatever its value.
    if (!installed_ || deliveredHostsMenu_ == hostsMenu) return;
    deliveredHostsMenu_ = hostsMenu;
    setStatusItemVisible(!hostsMenu);
}

void MenuBarController::setStatusItemVisible(bool visible) {
    if (visible) {
        if (statusItemShown_) return;
        // Set before the calls below, since updateStatusItem() returns at once while the item is
        // marked as hidden. The menu and tooltip are handed over before show(), so the item
        // appears complete.
        statusItemShown_ = true;
        lastMenu_.reset();
        rebuildMenu();
        updateStatusItem();
        deps_.presenter.show();
    } else {
        if (!statusItemShown_) return;
        statusItemShown_ = false;
        deps_.presenter.remove();
    }
}

void MenuBarController::updateStatusItem() {
    if (!statusItemShown_) return;
    deps_.presenter.setToolTip(
        MenuBarMenuModel::toolTip(deps_.vocabulary.userProfile().targetLanguage, isCapturing_, isPaused_));
}

void MenuBarController::captureStatusChanged(const Notification& notification) {
    // Empty when the notification carries no usable state; the flags then stay as they were.
    const auto capturing = capture_notifications::announcedCaptureState(notification.userInfo);
    if (!capturing) return;
    isCapturing_ = *capturing;
    // A start or a stop ends any pause.
    isPaused_ = false;
    updateStatusItem();
    refreshMenu();
}

void MenuBarController::capturePauseChanged(const Notification& notification) {
    const auto paused = capture_notifications::announcedPauseState(notification.userInfo);
    if (!paused) return;
    isPaused_ = *paused;
    updateStatusItem();
    refreshMenu();
}

MenuBarState MenuBarController::state() const {
    MenuBarState state;
    state.isCapturing = isCapturing_;
    // capturePauseChanged() stores a pause even when nothing is being captured, so the flag is
    // masked here and the menu sees a pause only during a capture.
    state.isPaused = isCapturing_ && isPaused_;
    if (deps_.subtitles.isVisible) state.subtitlesVisible = deps_.subtitles.isVisible();
    state.targetLanguage = deps_.vocabulary.userProfile().targetLanguage;
    state.selectedModel = deps_.engine.selectedModel ? deps_.engine.selectedModel() : ASRModel::parakeetV3;
    state.availableModels = deps_.link.availableModels(state.targetLanguage);
    state.isPlayerInstalled = deps_.link.isInstalled();
    return state;
}

// Hands the menu over even if it is unchanged, unlike refreshMenu(). It also records it in
// lastMenu_, so the next refresh compares against what the presenter really has.
void MenuBarController::rebuildMenu() {
    lastMenu_ = MenuBarMenuModel::menu(state());
    deps_.presenter.setMenu(*lastMenu_);
}

void MenuBarController::refreshMenu() {
    if (!statusItemShown_) return;
    MenuBarMenu menu = MenuBarMenuModel::menu(state());
    if (lastMenu_ == menu) return;
    lastMenu_ = std::move(menu);
    deps_.presenter.setMenu(*lastMenu_);
}

void MenuBarController::perform(MenuBarAction action, const std::string& argument) {
    switch (action) {
        case MenuBarAction::none: return;
        case MenuBarAction::toggleCapture: return toggleCapture();
        case MenuBarAction::toggleSubtitles: return toggleSubtitles();
        case MenuBarAction::selectModel: return selectModel(argument);
        case MenuBarAction::openSettings: return openSettings();
        case MenuBarAction::openVocabulary: return openVocabulary();
        case MenuBarAction::openPlayer: return openPlayer();
        case MenuBarAction::quit: return quit();
    }
}

void MenuBarController::toggleCapture() {
    // A paused capture gets the resume notification and not the toggle. isPaused_ is not changed
    // here; it follows when the pause change is announced.
    if (isCapturing_ && isPaused_) {
        deps_.notifications.post(capture_notifications::kResumeCapture);
        return;
    }
    deps_.notifications.post(capture_notifications::kToggleCapture, {},
                             capture_notifications::toggleUserInfo(std::nullopt));
}

void MenuBarController::toggleSubtitles() {
    const std::optional<bool> visible = deps_.subtitles.isVisible ? deps_.subtitles.isVisible() : std::nullopt;
    // Without a subtitle window this asks for true, but setSubtitlesVisible() then finds no
    // current state and returns, so nothing happens.
    setSubtitlesVisible(visible ? !*visible : true);
}

void MenuBarController::setSubtitlesVisible(bool visible) {
    const std::optional<bool> current = deps_.subtitles.isVisible ? deps_.subtitles.isVisible() : std::nullopt;
    // Returning when the visibility already matches also avoids telling the companion about a
    // change that did not take place.
    if (!current || *current == visible) return;
    if (deps_.subtitles.setVisible) deps_.subtitles.setVisible(visible);
    deps_.link.publishState(true);
    refreshMenu();
}

void MenuBarController::selectModel(const std::string& rawValue) {
    const auto model = fromRawValue<ASRModel>(rawValue);
    if (!model) return;
    const ASRModel chosen = *model;
    // Posted, so the selection runs after the menu's handler has returned. The menu is refreshed
    // by the model subscription made in install(), not here.
    postTask([chosen](MenuBarController& self) { self.deps_.link.selectModel(chosen); });
}

void MenuBarController::openSettings() {
    if (deps_.openSettingsWindow) deps_.openSettingsWindow();
}

void MenuBarController::openVocabulary() {
    if (deps_.openVocabularyWindow) deps_.openVocabularyWindow();
}

void MenuBarController::openPlayer() { deps_.link.openPlayer(); }

void MenuBarController::quit() {
    if (deps_.terminate) deps_.terminate();
}

}  // namespace tessarine

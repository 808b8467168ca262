#pragma once
// The program's permanent presence on screen: the tray item with its
// tooltip and its menu (model/MenuBarMenu.h, drawn by a MenuBarPresenter),
// the actions behind the menu's items, and the opening of the settings and
// vocabulary windows. The item is shown while the companion player does
// not host our menu in its own interface, and removed while it does.
//
// The menu is made again from the current state each time it is about to
// open, and also whenever the state it shows changes, since some tray
// hosts open it without asking first.
//
// It also tells the companion player the state again after every
// assignment of the speech model (an equal one included) and after every
// change of the learner language.
//
// Main (GUI) thread only. Construction only stores the dependencies;
// install() starts the observations and shows the item on the next turn of
// the main queue.

#include "app/MenuBarMenuModel.h"
#include "app/PlayerLink.h"
#include "learner/VocabularyRepository.h"
#include "model/ASRModel.h"
#include "model/Language.h"
#include "model/MenuBarMenu.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/Observable.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class MenuBarController {
public:
    // The speech-engine manager's selected model and its assignments.
    struct SpeechEngine {
        std::function<ASRModel()> selectedModel;
        std::function<Subscription(std::function<void(ASRModel)>)> subscribeSelectedModel;
    };
    // The floating subtitle window.
    struct SubtitlesWindow {
        // Whether it is visible; none while there is no such window.
        std::function<std::optional<bool>()> isVisible;
        // Shows it in front without activating the program, or hides it.
        std::function<void(bool visible)> setVisible;
    };
    struct Dependencies {
        PlayerLink& link;
        VocabularyRepository& vocabulary;
        NotificationCenter& notifications;
        MainQueue& mainQueue;
        MenuBarPresenter& presenter;
        SpeechEngine engine;
        SubtitlesWindow subtitles;
        // The "Réglages" window (on its engines tab) and the "Mon
        // vocabulaire" window, each replacing the previous one of its kind.
        std::function<void()> openSettingsWindow;
        std::function<void()> openVocabularyWindow;
        // Asks the program to terminate.
        std::function<void()> terminate;
    };

    explicit MenuBarController(Dependencies dependencies);
    ~MenuBarController();
    MenuBarController(const MenuBarController&) = delete;
    MenuBarController& operator=(const MenuBarController&) = delete;

    // Observes "CaptureStatusChanged", the companion's hostsMenu (its current
    // value first, on the next main-queue turn), the model assignments and
    // the learner language. Once; later calls do nothing.
    void install();
    // Ends the observations and removes the item (termination).
    void remove();

    // Shows the item (with its menu, icon and tooltip) or removes it.
    void setStatusItemVisible(bool visible);
    bool isStatusItemVisible() const { return statusItemShown_; }
    // Sets the item's tooltip from the current state.
    void updateStatusItem();
    // Observer of "CaptureStatusChanged": a Boolean "isCapturing" is kept and
    // shown; anything else changes nothing.
    void captureStatusChanged(const Notification& notification);
    bool isCapturing() const { return isCapturing_; }
    // Observer of "CapturePauseChanged": a Boolean "isPaused" is kept and
    // shown while capturing.
    void capturePauseChanged(const Notification& notification);

    // The state the menu shows, read now.
    MenuBarState state() const;
    // Makes the menu from the current state and hands it to the presenter.
    void rebuildMenu();

    // What the menu's items do.
    void perform(MenuBarAction action, const std::string& argument);
    // Starts or stops listening; resumes it while paused.
    void toggleCapture();
    void toggleSubtitles();
    void setSubtitlesVisible(bool visible);
    // A model's raw value; an unknown one does nothing.
    void selectModel(const std::string& rawValue);
    void openSettings();
    void openVocabulary();
    void openPlayer();
    void quit();

private:
    void hostsMenuChanged(bool hostsMenu);
    // Hands the menu to the presenter when it differs from the last one.
    void refreshMenu();
    void postTask(std::function<void(MenuBarController&)> task);

    Dependencies deps_;
    bool isCapturing_ = false;
    bool isPaused_ = false;
    bool installed_ = false;
    bool statusItemShown_ = false;
    std::optional<bool> deliveredHostsMenu_;
    std::optional<Language> watchedLanguage_;
    std::optional<MenuBarMenu> lastMenu_;
    NotificationCenter::Token captureObserver_;
    NotificationCenter::Token pauseObserver_;
    std::vector<Subscription> cancellables_;
    std::shared_ptr<MenuBarController*> alive_;
};

}  // namespace tessarine

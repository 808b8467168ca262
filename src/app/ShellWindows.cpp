/*
 * Builds the program's settings and vocabulary windows, the tray and the menu controller on first
 * request, then returns the same objects. The controller joins them: it presents through the tray,
 * reads the selected engine, looks up the floating window and opens the other windows through
 * closures on this object. Window contents come from factories handed to the slots. The functions
 * defined here check the main thread, except the constructor.
 */
#include "app/ShellWindows.h"

#include "app/AppServices.h"
#include "app/PlayerWindowHost.h"
#include "app/SettingsWindowContent.h"
#include "ui/shell/MenuBarTray.h"
#include "ui/shell/ShellWindowSlot.h"
#include "ui/shell/VocabularyWindowContent.h"

#include <QCoreApplication>

#include <cstdio>

namespace tessarine {

ShellWindows::ShellWindows(AppServices& services) : services_(services) {}

ShellWindows::~ShellWindows() {
    mainThread_.check();
    // The controller refers to the tray, and its closures to this object, so it has to go while
    // both are still whole.
    menuBarController_.reset();
}

void ShellWindows::requestTermination() {
    mainThread_.check();
    // The request is read at each call, so one set after the menu was built still takes effect.
    if (terminationRequest_)
        terminationRequest_();
    else
        QCoreApplication::quit();
}

ui::ShellWindowSlot& ShellWindows::settingsWindow() {
    mainThread_.check();
    // Only the slot is made here; its content comes from the factory it is given. Later calls
    // return the same slot.
    if (!settingsWindow_) {
        settingsWindow_ =
            std::make_unique<ui::ShellWindowSlot>(QStringLiteral("Réglages"), QSize(700, 640),
                                                  [this]() -> QWidget* { return makeSettingsContent("engines"); });
    }
    return *settingsWindow_;
}

QWidget* ShellWindows::makeSettingsContent(std::string_view tab) {
    mainThread_.check();
    // A given factory receives the tab name. The program's own view below does not use it and
    // starts on its engines tab.
    if (settingsContent_) return settingsContent_(tab);
    // Made once and kept as a member, because each settings content built here holds a pointer to
    // it: the window's and the player sheet's share one checker.
    if (!settingsUpdateChecker_) settingsUpdateChecker_ = std::make_unique<AppUpdaterChecker>(services_.appUpdater());
    return makeSettingsWindowContent(services_, programSettingsWindowParts(services_, *settingsUpdateChecker_));
}

ui::ShellWindowSlot& ShellWindows::vocabularyWindow() {
    mainThread_.check();
    if (!vocabularyWindow_) {
        // A local reference lets the factory capture the services alone and not this object.
        AppServices& services = services_;
        vocabularyWindow_ = std::make_unique<ui::ShellWindowSlot>(
            QStringLiteral("Mon vocabulaire"), QSize(600, 500), [&services]() -> QWidget* {
                return new ui::VocabularyWindowContent(services.vocabularyRepository(), services.mainQueue(),
                                                       services.vocabularyExporter());
            });
    }
    return *vocabularyWindow_;
}

ui::MenuBarTray& ShellWindows::menuBarTray() {
    mainThread_.check();
    if (!menuBarTray_) {
        menuBarTray_ = std::make_unique<ui::MenuBarTray>(ui::MenuBarTray::programIcon());
        // Which of the tray and the menu window holds the menu, on the
        // console as the window platform is.
        menuBarTray_->setWindowSystem(&services_.windowSystem());
        menuBarTray_->setAnnouncer([](const std::string& line) { std::fprintf(stderr, "%s\n", line.c_str()); });
    }
    return *menuBarTray_;
}

MenuBarController& ShellWindows::menuBarController() {
    mainThread_.check();
    if (menuBarController_) return *menuBarController_;
    ASREngineManager* engines = &services_.engineManager();
    MenuBarController::SpeechEngine engine{
        .selectedModel = [engines] { return engines->selectedEngineType(); },
        .subscribeSelectedModel =
            [engines](std::function<void(ASRModel)> handler) {
                // The engine manager reports the model by const reference while the menu's handler
                // takes it by value; the inner closure adapts one to the other and owns the
                // handler.
                return engines->subscribeSelectedEngineType(
                    [handler = std::move(handler)](const ASRModel& model) { handler(model); });
            },
    };
    MenuBarController::SubtitlesWindow subtitles{
        .isVisible = []() -> std::optional<bool> {
            // Looked up at each call instead of kept, so a replaced or deleted player window
            // leaves no stale pointer. No window gives nullopt, which the menu can tell from a
            // hidden one (false).
            const auto* window = findPlayerWindow();
            if (!window) return std::nullopt;
            return window->isVisible();
        },
        .setVisible =
            [](bool visible) {
                auto* window = findPlayerWindow();
                if (!window) return;
                if (visible) {
                    // Set before show(), which reads it: the subtitles then appear without taking
                    // the focus from the window in use. raise() brings them to the front.
                    window->setAttribute(Qt::WA_ShowWithoutActivating, true);
                    window->show();
                    window->raise();
                } else {
                    window->hide();
                }
            },
    };
    // Asking for the tray here builds it if needed, so it exists before the controller that
    // presents through it. The settings and vocabulary slots are made only when their entries are
    // first used.
    menuBarController_ = std::make_unique<MenuBarController>(MenuBarController::Dependencies{
        .link = services_.playerLink(),
        .vocabulary = services_.vocabularyRepository(),
        .notifications = services_.notifications(),
        .mainQueue = services_.mainQueue(),
        .presenter = menuBarTray(),
        .engine = std::move(engine),
        .subtitles = std::move(subtitles),
        .openSettingsWindow = [this] { settingsWindow().open(); },
        .openVocabularyWindow = [this] { vocabularyWindow().open(); },
        .terminate = [this] { requestTermination(); },
    });
    return *menuBarController_;
}

}  // namespace tessarine

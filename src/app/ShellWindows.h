#pragma once
// The hosts of the program's own windows beside the floating one: the
// "Réglages" window, the "Mon vocabulaire" window, and the tray item with
// its menu, which opens them and asks for the termination. Each is built on
// first use from the shared services, which must outlive this.
//
// Main (GUI) thread only.

#include "app/MenuBarController.h"
#include "platform/ThreadChecker.h"

#include <functional>
#include <memory>
#include <string_view>

class QWidget;

namespace tessarine {

class AppServices;
class UpdateChecker;
namespace ui {
class MenuBarTray;
class ShellWindowSlot;
}  // namespace ui

class ShellWindows {
public:
    explicit ShellWindows(AppServices& services);
    ~ShellWindows();
    ShellWindows(const ShellWindows&) = delete;
    ShellWindows& operator=(const ShellWindows&) = delete;

    // The content of the "Réglages" window for its first tab (the menu asks
    // for "engines"); the program's six-tab settings view unless another
    // is given.
    using SettingsContentFactory = std::function<QWidget*(std::string_view tab)>;
    void setSettingsContentFactory(SettingsContentFactory factory) { settingsContent_ = std::move(factory); }
    // What "Quitter Tessarine AI" asks for; quits the event loop until set.
    void setTerminationRequest(std::function<void()> request) { terminationRequest_ = std::move(request); }
    // Asks for the termination set above (the quit entries use it).
    void requestTermination();

    ui::ShellWindowSlot& settingsWindow();
    ui::ShellWindowSlot& vocabularyWindow();
    // The content of the "Réglages" window on `tab` (the window's and the
    // player window's settings sheet).
    QWidget* makeSettingsContent(std::string_view tab);

    // The tray item and its menu, for the launch sequence to install(); the
    // Qt tray (or its stand-in window) that draws it.
    MenuBarController& menuBarController();
    ui::MenuBarTray& menuBarTray();

private:
    AppServices& services_;
    SettingsContentFactory settingsContent_;
    std::function<void()> terminationRequest_;
    std::unique_ptr<UpdateChecker> settingsUpdateChecker_;
    std::unique_ptr<ui::ShellWindowSlot> settingsWindow_;
    std::unique_ptr<ui::ShellWindowSlot> vocabularyWindow_;
    std::unique_ptr<ui::MenuBarTray> menuBarTray_;
    // Goes first: it watches the link, the engines and the store.
    std::unique_ptr<MenuBarController> menuBarController_;
    ThreadChecker mainThread_;
};

}  // namespace tessarine

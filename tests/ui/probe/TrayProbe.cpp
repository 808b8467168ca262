// Shows the tray item on whatever display and session bus it is given, for
// the tray tests: a French learner's menu ("--capturing": while listening).
// Reports on standard output, one line each: "mode tray" or "mode window"
// once shown, "aboutToShow" when the menu is about to open, "chosen <n>
// <argument>" for a chosen item (n: the action's number). Runs until stopped.

#include "app/MenuBarMenuModel.h"
#include "ui/shell/MenuBarTray.h"

#include <QApplication>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    using namespace tessarine;
    QApplication application(argc, argv);
    bool capturing = false;
    for (int i = 1; i < argc; ++i) capturing = capturing || std::strcmp(argv[i], "--capturing") == 0;

    MenuBarState state;
    state.isCapturing = capturing;
    state.targetLanguage = Language::french;
    state.availableModels = {ASRModel::parakeetV3};
    state.isPlayerInstalled = true;

    ui::MenuBarTray tray(ui::MenuBarTray::programIcon());
    tray.setHandlers({[&] {
                          std::printf("aboutToShow\n");
                          std::fflush(stdout);
                          tray.setMenu(MenuBarMenuModel::menu(state));
                      },
                      [](MenuBarAction action, const std::string& argument) {
                          std::printf("chosen %d %s\n", static_cast<int>(action), argument.c_str());
                          std::fflush(stdout);
                      },
                      {}});
    tray.setMenu(MenuBarMenuModel::menu(state));
    tray.setToolTip(MenuBarMenuModel::toolTip(state.targetLanguage, capturing));
    tray.show();
    std::printf("mode %s\n", tray.mode() == ui::MenuBarTray::Mode::tray ? "tray" : "window");
    std::fflush(stdout);
    return application.exec();
}

// Shows the tray item on whatever display and session bus it is given, for
// the tray tests: a French learner's menu ("--capturing": while listening).
// Reports on standard output, one line each: "mode tray" or "mode window"
// once shown, "aboutToShow" when the menu is about to open, "chosen <n>
// <argument>" for a chosen item (n: the action's number), and the item's own
// console lines (which of the tray and the window holds the menu). SIGUSR1
// toggles the listening state, as a start or pause of the subtitles does.
// Runs until stopped.

#include "app/MenuBarMenuModel.h"
#include "ui/shell/MenuBarTray.h"

#include <QApplication>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <cstring>

#include <sys/socket.h>
#include <unistd.h>

namespace {

int toggleSignalPipe[2] = {-1, -1};

void onToggleSignal(int) {
    const char byte = 1;
    if (::write(toggleSignalPipe[1], &byte, 1) < 0) {
        // Nothing to be done from a signal handler.
    }
}

}  // namespace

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
    tray.setAnnouncer([](const std::string& line) {
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
    });
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, toggleSignalPipe) != 0) return 1;
    std::signal(SIGUSR1, onToggleSignal);
    QSocketNotifier toggles(toggleSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&toggles, &QSocketNotifier::activated, [&] {
        char byte = 0;
        if (::read(toggleSignalPipe[0], &byte, 1) != 1) return;
        state.isCapturing = !state.isCapturing;
        tray.setMenu(MenuBarMenuModel::menu(state));
        std::printf("capturing %d\n", state.isCapturing ? 1 : 0);
        std::fflush(stdout);
    });
    tray.setMenu(MenuBarMenuModel::menu(state));
    tray.setToolTip(MenuBarMenuModel::toolTip(state.targetLanguage, capturing));
    tray.show();
    std::printf("mode %s\n", tray.mode() == ui::MenuBarTray::Mode::tray ? "tray" : "window");
    std::fflush(stdout);
    return application.exec();
}

// tessarine-floating-window-probe: shows the floating player window, with
// its status line, on the display Qt is given (the X11 tests start it on a
// private X server), then reports on its standard output, once the window is
// on screen and in the window list:
//   window <native id>
//   own <number of this process's windows in the list>
//   front <x> <y> <width> <height>     (or "front none")
// and stays until it is terminated.

#include "app/PlayerWindowHost.h"
#include "app/WindowPlatform.h"
#include "model/AppStateService.h"
#include "ui/player/AppStatusView.h"

#include <QApplication>
#include <QTimer>
#include <QWindow>

#include <cstdio>

#include <unistd.h>

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    tessarine::MemoryUserDefaults defaults;
    tessarine::NotificationCenter notifications;
    const auto windowSystem = tessarine::makeWindowSystem();
    tessarine::AppStateService status;
    status.beginStartup();
    tessarine::PlayerWindowHost host({defaults, notifications, *windowSystem, ::getpid()});
    host.showPlayerWindow(new tessarine::ui::AppStatusView(status));

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        tessarine::ui::FloatingPlayerWindow* window = host.playerWindow();
        if (window == nullptr || window->windowHandle() == nullptr || !window->windowHandle()->isExposed()) return;
        const auto listed = windowSystem->onScreenWindows();
        if (!listed) return;
        int own = 0;
        for (const auto& entry : *listed) own += entry.processId == ::getpid() ? 1 : 0;
        if (own == 0) return;
        poll.stop();
        std::printf("window %llu\nown %d\n", static_cast<unsigned long long>(window->winId()), own);
        if (const auto front = host.frontWindowRect()) {
            std::printf("front %g %g %g %g\n", front->x(), front->y(), front->width(), front->height());
        } else {
            std::printf("front none\n");
        }
        std::fflush(stdout);
    });
    poll.start(50);
    return QApplication::exec();
}

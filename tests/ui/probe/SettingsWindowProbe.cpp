// tessarine-settings-window-probe <commands>: opens the "Réglages" window as
// the tray menu does, over the program's own services, on the display Qt is
// given (the X11 tests start it on a private X server), and then runs the
// commands written, one a line, to the named pipe <commands>:
//   tab <name>       shows the tab as a click on its button does
//   scroll           turns the mouse wheel down, then up, over the tab's
//                    scrolling column
//   reopen           opens the window again, as the menu does
//   vocabulary       opens the "Mon vocabulaire" window, as the menu does
//   layout           checks the sections' titles against their boxes
//   grab <png>       writes what the screen shows of the window
// Once the window is on the screen it prints "font <the text family>" and
// "ready <native window>";
// after each command, once its events have run and the X server has seen
// its requests, "done <command>", preceded, for `layout`, by a line
// "overlap …" for each title that a box covers or that has no room.

#include "app/AppServices.h"
#include "app/ShellWindows.h"
#include "ui/foundation/Style.h"
#include "ui/settings/MainSettingsView.h"
#include "ui/shell/ShellWindowSlot.h"
#include "ui/testing/Screenshot.h"

#include <QApplication>
#include <QFontInfo>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QSocketNotifier>
#include <QTimer>
#include <QWheelEvent>
#include <QWindow>

#include <cstdio>
#include <string>

#include <fcntl.h>
#include <unistd.h>

namespace {

using namespace tessarine;

void say(const std::string& line) {
    std::printf("%s\n", line.c_str());
    std::fflush(stdout);
}

// Runs what the command left to do (layouts, deferred deletions, queued
// shows) and waits until the X server has taken every request made so far.
void settle() {
    for (int i = 0; i < 5; ++i) {
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        QApplication::processEvents();
    }
    QGuiApplication::sync();
}

ui::MainSettingsView* settingsView(ShellWindows& windows) {
    QWidget* window = windows.settingsWindow().window();
    if (!window) return nullptr;
    // (No meta-object of its own: findChild cannot tell it apart.)
    for (QWidget* widget : window->findChildren<QWidget*>())
        if (auto* view = dynamic_cast<ui::MainSettingsView*>(widget)) return view;
    return nullptr;
}

// The tab's scrolling column: the largest scroll area in its content.
QScrollArea* scrollingColumn(ui::MainSettingsView& view) {
    QScrollArea* best = nullptr;
    if (!view.content()) return nullptr;
    for (auto* area : view.content()->findChildren<QScrollArea*>()) {
        if (!area->isVisible()) continue;
        if (!best || area->height() > best->height()) best = area;
    }
    return best;
}

void wheel(QWidget* target, int delta) {
    const QPointF at(8, target->height() / 2.0);  // the margin, off any control
    QWheelEvent event(at, target->mapToGlobal(at), QPoint(), QPoint(0, delta), Qt::NoButton, Qt::NoModifier,
                      Qt::NoScrollPhase, false);
    QApplication::sendEvent(target, &event);
}

void run(ShellWindows& windows, const std::string& line) {
    const auto space = line.find(' ');
    const std::string verb = line.substr(0, space);
    const std::string argument = space == std::string::npos ? std::string() : line.substr(space + 1);
    ui::MainSettingsView* view = settingsView(windows);
    if (verb == "tab" && view) {
        for (SettingsTab tab : kAllSettingsTabs)
            if (rawValue(tab) == argument) view->tabButton(tab)->click();
    } else if (verb == "scroll" && view) {
        if (QScrollArea* area = scrollingColumn(*view)) {
            for (int i = 0; i < 6; ++i) {
                wheel(area->viewport(), -120);
                settle();
            }
            for (int i = 0; i < 6; ++i) {
                wheel(area->viewport(), 120);
                settle();
            }
        }
    } else if (verb == "reopen") {
        windows.settingsWindow().open();
    } else if (verb == "vocabulary") {
        windows.vocabularyWindow().open();
    } else if (verb == "layout" && view) {
        settle();
        for (const QString& problem : ui::testing::sectionOverlaps(*view)) say("overlap " + problem.toStdString());
    } else if (verb == "grab" && view) {
        QWidget* window = view->window();
        QScreen* screen = window->screen();
        screen->grabWindow(window->winId()).save(QString::fromStdString(argument), "PNG");
    }
    settle();
    say("done " + line);
}

}  // namespace

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarine AI"));
    QApplication::setQuitOnLastWindowClosed(false);
    ui::installProgramFonts();
    if (argc < 2) {
        std::fprintf(stderr, "usage: tessarine-settings-window-probe <command pipe>\n");
        return 2;
    }
    // Read and write: the pipe never reports its end while the test has not
    // opened it yet or between two of its writes.
    const int commands = ::open(argv[1], O_RDWR | O_NONBLOCK | O_CLOEXEC);
    if (commands < 0) {
        std::perror("tessarine-settings-window-probe: open");
        return 2;
    }

    AppServices services;
    ShellWindows windows(services);
    windows.settingsWindow().open();

    std::string pending;
    QSocketNotifier notifier(commands, QSocketNotifier::Read);
    notifier.setEnabled(false);
    QObject::connect(&notifier, &QSocketNotifier::activated, [&] {
        char buffer[512];
        for (;;) {
            const ssize_t got = ::read(commands, buffer, sizeof buffer);
            if (got <= 0) break;
            pending.append(buffer, static_cast<std::size_t>(got));
        }
        for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
            const std::string line = pending.substr(0, end);
            pending.erase(0, end + 1);
            if (!line.empty()) run(windows, line);
        }
    });

    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        QWidget* window = windows.settingsWindow().window();
        if (!window || !window->windowHandle() || !window->windowHandle()->isExposed()) return;
        poll.stop();
        settle();
        say("font " + QFontInfo(QApplication::font()).family().toStdString());
        say("ready " + std::to_string(window->winId()));
        notifier.setEnabled(true);
    });
    poll.start(20);
    return QApplication::exec();
}

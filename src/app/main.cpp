// tessarine-ai: the program entry.
//
// The application shell (tray item, player window, companion link) is not
// assembled yet. What runs now is its audio gate: the audio setup window on
// the user's real sound server, opened as at first launch, and then the
// preload of the stored speech engine, which may download its model on the
// first run. A launch whose audio setup is already done starts the preload
// at once and opens the window as a request to reopen it would.
//
// Until the preload has started, closing the last window ends the program;
// from then on it keeps running, with no window, until it is interrupted
// (Ctrl+C) or terminated, which ends it cleanly.

#include "app/AppServices.h"
#include "app/AudioSetupHost.h"
#include "app/WindowPlatform.h"
#include "model/ASRModel.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <string>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read on the main thread.
int quitSignalPipe[2] = {-1, -1};

void onQuitSignal(int) {
    const char byte = 1;
    if (::write(quitSignalPipe[1], &byte, 1) < 0) {
        // Nothing can be done from here.
    }
}

// SIGINT and SIGTERM quit the event loop, so that the services are torn
// down in order; a second signal ends the program at once.
void installQuitSignals() {
    struct sigaction action {};
    action.sa_handler = onQuitSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND | SA_RESTART;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
}

void preloadSpeechEngine(tessarine::AppServices& services) {
    services.log().line("Préchargement du modèle Parakeet V3...");
    tessarine::ASREngineManager& manager = services.engineManager();
    manager.selectEngine(manager.selectedEngineType(), [&services] {
        const tessarine::ASREngineManager& manager = services.engineManager();
        const std::string name(tessarine::displayName(manager.selectedEngineType()));
        if (manager.isEngineReady()) {
            services.log().line("✅ Tessarine: speech engine ready (" + name + ")");
        } else {
            services.log().line("⚠️ Tessarine: speech engine not ready (" + name + "): " +
                                manager.errorMessage().value_or("unknown reason"));
        }
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The floating window stays on top and places itself only on X11.
    tessarine::preferX11OnWayland();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarine AI"));
    QApplication::setDesktopFileName(QStringLiteral("tessarine-ai"));

    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitSignalPipe) != 0) return 1;
    QSocketNotifier quitNotifier(quitSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, [] {
        char byte = 0;
        if (::read(quitSignalPipe[0], &byte, 1) < 0) {
            // The quit goes ahead anyway.
        }
        QApplication::quit();
    });
    installQuitSignals();

    tessarine::AppServices services;
    bool setupWindowShown = false;
    bool preloadStarted = false;

    // The continue button closes the setup window before the main start
    // runs, so whether to quit is decided once that start has had its turn.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, [&] {
        services.mainQueue().post([&] {
            if (!preloadStarted) QApplication::quit();
        });
    });

    tessarine::AudioSetupHost host(
        {{services.audioManager(), services.mainQueue(), services.defaults(), services.systemInformation(),
          [&services] { return services.detectGPUTier(); }},
         services.notifications(),
         services.log()},
        [&] {
            if (!setupWindowShown) {
                // Nothing else to show yet: show the setup window anyway.
                setupWindowShown = true;
                services.notifications().post(tessarine::AudioSetupHost::reopenNotification);
            }
            if (preloadStarted) return;
            preloadStarted = true;
            preloadSpeechEngine(services);
        });
    host.applicationDidFinishLaunching();
    setupWindowShown = !host.hasCompletedAudioDriverSetup() &&
                       !services.defaults().boolForKey(tessarine::AudioSetupHost::skipAudioSetupOnLaunchKey);
    host.proceedAfterOnboarding();
    const int status = QApplication::exec();
    ::close(quitSignalPipe[0]);
    ::close(quitSignalPipe[1]);
    return status;
}

// tessarine-ai: the program entry.
//
// The application shell (tray item, player window, companion link) is not
// assembled yet. What runs now is its audio gate, the audio setup window on
// the user's real sound server, shown when the setup is not done yet; then
// the main road: the routing check that makes the virtual device the
// capture input, the preload of the stored speech engine (which may
// download its model on the first run), and the floating subtitle window
// with the live subtitles and their listen and stop buttons.
//
// Interrupting (Ctrl+C), terminating or closing the subtitle window stops
// the capture, saves the open recording and the learner's data, and ends
// the program cleanly.

#include "app/AppServices.h"
#include "app/AudioSetupHost.h"
#include "app/LiveSubtitlesContent.h"
#include "app/PlayerWindowHost.h"
#include "app/WindowPlatform.h"
#include "model/ASRModel.h"

#include <QApplication>
#include <QIcon>
#include <QSocketNotifier>

#include <csignal>
#include <cstdint>
#include <functional>
#include <memory>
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

// The routing check of the main start: makes the virtual device the capture
// input when the routing is not in place yet; then `next`.
void activateRouting(tessarine::AppServices& services, std::function<void()> next) {
    tessarine::TessarineAudioManager& audio = services.audioManager();
    audio.checkAutoActivation([&audio, next = std::move(next)](tessarine::AutoActivationResult result) {
        if (result != tessarine::AutoActivationResult::needsActivation) {
            next();
            return;
        }
        audio.autoActivate([next](auto&&...) { next(); });
    });
}

}  // namespace

int main(int argc, char** argv) {
    // The floating window stays on top and places itself only on X11.
    tessarine::preferX11OnWayland();
    QApplication application(argc, argv);
    QApplication::setApplicationName(QStringLiteral("Tessarine AI"));
    QApplication::setDesktopFileName(QStringLiteral("tessarine-ai"));

    std::function<void()> quit = [] { QApplication::quit(); };
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, quitSignalPipe) != 0) return 1;
    QSocketNotifier quitNotifier(quitSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, [&quit] {
        char byte = 0;
        if (::read(quitSignalPipe[0], &byte, 1) < 0) {
            // The quit goes ahead anyway.
        }
        quit();
    });
    installQuitSignals();

    tessarine::AppServices services;
    bool preloadStarted = false;
    // The floating subtitle window and its content, from the main start on.
    std::unique_ptr<tessarine::LiveSubtitlesContent> liveSubtitles;
    std::unique_ptr<tessarine::PlayerWindowHost> playerWindowHost;
    // Ctrl+C, SIGTERM or closing the window: the capture stops, the open
    // recording and the learner's data are saved, then the program ends.
    quit = [&] {
        if (!liveSubtitles) {
            QApplication::quit();
            return;
        }
        liveSubtitles->prepareForQuit([] { QApplication::quit(); });
    };

    // The continue button closes the setup window before the main start
    // runs, so whether to quit is decided once that start has had its turn.
    QApplication::setQuitOnLastWindowClosed(false);
    QObject::connect(&application, &QGuiApplication::lastWindowClosed, [&] {
        services.mainQueue().post([&] {
            if (!preloadStarted || liveSubtitles) quit();
        });
    });

    tessarine::AudioSetupHost host(
        {{services.audioManager(), services.mainQueue(), services.defaults(), services.systemInformation(),
          [&services] { return services.detectGPUTier(); }},
         services.notifications(),
         services.log()},
        [&] {
            if (preloadStarted) return;
            preloadStarted = true;
            // The main road: the routing check, the preload, the floating
            // subtitle window.
            activateRouting(services, [&] {
                preloadSpeechEngine(services);
                liveSubtitles = std::make_unique<tessarine::LiveSubtitlesContent>(services);
                playerWindowHost = std::make_unique<tessarine::PlayerWindowHost>(tessarine::PlayerWindowHost::Dependencies{
                    services.defaults(), services.notifications(), services.windowSystem(),
                    static_cast<std::int64_t>(::getpid())});
                playerWindowHost->showPlayerWindow(liveSubtitles->contentView());
            });
        });
    host.applicationDidFinishLaunching();
    host.proceedAfterOnboarding();
    const int status = QApplication::exec();
    // The window goes before the content that fills it.
    playerWindowHost.reset();
    liveSubtitles.reset();
    ::close(quitSignalPipe[0]);
    ::close(quitSignalPipe[1]);
    return status;
}

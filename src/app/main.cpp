// tessarine-ai: the program entry.
//
//   tessarine-ai [tessarine-ai:URL ...]
//
// One instance runs per user. The first start takes the instance lock before
// anything of the learner's is opened, listens for later starts, builds the
// services and runs the application delegate's launch; a later start hands
// its URLs (none: "tessarine-ai://show") to the running instance and exits 0.
//
// Every way of ending runs the delegate's termination: the tray menu, Ctrl+Q,
// the `quit` command, SIGTERM, SIGINT, SIGHUP and the end of the desktop
// session. A second signal saves at once and ends with status 0, at any
// point of the termination (within AppDelegate::kExitGrace); a third one
// ends the process as the system would. A signal before the services are
// built (while the window system or a running instance is reached) ends
// the start at once with status 0: nothing of the learner's is open yet.

#include "app/AppDelegate.h"
#include "app/AppServices.h"
#include "app/AppUpdater.h"
#include "app/LiveSubtitlesContent.h"
#include "app/MainPlayerWindowContent.h"
#include "app/MenuBarController.h"
#include "app/OnboardingHost.h"
#include "app/PlayerWindowHost.h"
#include "app/ShellWindows.h"
#include "app/UnsavedWriteAlert.h"
#include "app/WindowPlatform.h"
#include "learner/LearnerDataSaver.h"
#include "platform/localsocket/LocalInstanceChannel.h"
#include "ui/foundation/Style.h"
#include "ui/shell/MenuBarTray.h"
#include "ui/shell/ReachableWindows.h"

#include <QApplication>
#include <QSessionManager>
#include <QSocketNotifier>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <thread>
#include <memory>
#include <string>
#include <vector>

#include <sys/socket.h>
#include <unistd.h>

namespace {

// Written by the signal handler, read on the main thread.
int quitSignalPipe[2] = {-1, -1};

// Set by the first signal once the services are built; read before the
// launch.
volatile std::sig_atomic_t quitSignalArrived = 0;

void onQuitSignal(int) {
    quitSignalArrived = 1;
    const char byte = 1;
    if (::write(quitSignalPipe[1], &byte, 1) < 0) {
        // Nothing can be done from here.
    }
}

// Until the services are built nothing needs saving or giving back, and
// the window system or a running instance may hold the start: it ends here.
void onQuitSignalBeforeTheServices(int) { ::_exit(0); }

void installQuitSignals(void (*handler)(int)) {
    struct sigaction action {};
    action.sa_handler = handler;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

// The URLs this start was given (Qt has taken its own options out).
std::vector<std::string> launchURLs() {
    std::vector<std::string> urls;
    const QStringList arguments = QCoreApplication::arguments();
    for (qsizetype i = 1; i < arguments.size(); ++i) urls.push_back(arguments[i].toStdString());
    return urls;
}

// Set once the event loop has ended; read by the exit deadline's thread.
std::atomic<bool> eventLoopEnded{false};

// The deadline holds for the whole exit: also a teardown that waits for a
// call to a sound server that no longer answers (the audio operations'
// worker ends its running call within its time limit, but a walk of the
// devices is several of them) ends there. Armed again, the earliest end
// wins (each arming has its own thread).
void armExitDeadline(tessarine::Duration limit) {
    std::thread([limit] {
        std::this_thread::sleep_for(limit);
        if (!eventLoopEnded.load()) {
            std::fprintf(stderr, "%s\n", tessarine::AppDelegate::kRestoreTimeoutLine);
            std::fflush(stderr);
        }
        ::_exit(0);
    }).detach();
}

// The tray item and its menu, installed for as long as this lives.
class TrayItem final : public tessarine::TrayItemHost {
public:
    explicit TrayItem(tessarine::MenuBarController& controller) : controller_(controller) { controller_.install(); }
    ~TrayItem() override { controller_.remove(); }
    void openSettings() override { controller_.openSettings(); }
    void openVocabulary() override { controller_.openVocabulary(); }

private:
    tessarine::MenuBarController& controller_;
};

}  // namespace

int main(int argc, char** argv) {
    // First of all: a start asked to end in its first moments ends with
    // status 0, not as the system would end it.
    installQuitSignals(onQuitSignalBeforeTheServices);
    // The floating window stays on top and places itself only on X11.
    tessarine::preferX11OnWayland();
    QApplication application(argc, argv);
    tessarine::announcePlatform();
    QApplication::setApplicationName(QStringLiteral("Tessarine AI"));
    QApplication::setDesktopFileName(QStringLiteral("tessarine-ai"));
    QApplication::setQuitOnLastWindowClosed(false);
    tessarine::ui::installProgramFonts();

    std::vector<std::string> urls = launchURLs();

    // One instance: before any store is opened.
    tessarine::StderrLog startLog;
    const std::filesystem::path instanceFolder = tessarine::LocalInstanceChannel::defaultFolder();
    std::unique_ptr<tessarine::LocalInstanceChannel> channel;
    try {
        channel = tessarine::LocalInstanceChannel::acquire(instanceFolder, startLog);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "❌ Tessarine: cannot take the instance lock: %s\n", error.what());
        return 1;
    }
    if (!channel) {
        if (urls.empty()) urls.push_back("tessarine-ai://show");
        std::string error;
        std::size_t handed = 0;
        if (!tessarine::LocalInstanceChannel::handOver(instanceFolder, urls, std::chrono::seconds(5), error, &handed)) {
            std::fprintf(stderr, "❌ Tessarine: cannot reach the running instance: %s\n", error.c_str());
            std::fprintf(stderr, "❌ Tessarine: %s\n",
                         tessarine::LocalInstanceChannel::handOverCount(handed, urls.size()).c_str());
            return 1;
        }
        if (!error.empty()) std::fprintf(stderr, "⚠️ Tessarine: %s\n", error.c_str());
        return 0;
    }

    // A later start that goes before reading the answer must not end this one.
    std::signal(SIGPIPE, SIG_IGN);
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, quitSignalPipe) != 0) return 1;
    // From here a signal runs the termination (the launch stops where it is).
    installQuitSignals(onQuitSignal);

    tessarine::AppServices services;
    services.followInterfaceLanguage();
    // The settings and vocabulary windows and the tray item: after the
    // services they show, so they go first.
    tessarine::ShellWindows shellWindows(services);
    // The program's own windows open whole, with the focus, above the
    // floating subtitle window and the menu window while they are active.
    tessarine::ui::ReachableWindows reachableWindows(services.windowSystem());
    // A settings change that could not be written is told over the window
    // where the learner made it: the active one, else the floating window.
    std::unique_ptr<tessarine::UnsavedWriteAlert> unsavedSettingsAlert;
    if (tessarine::UnsavedWrite* unsaved = services.defaults().unsavedWrite()) {
        unsavedSettingsAlert = std::make_unique<tessarine::UnsavedWriteAlert>(
            *unsaved, services.mainQueue(),
            []() -> QWidget* {
                if (QWidget* active = QApplication::activeWindow()) return active;
                return tessarine::findPlayerWindow();
            },
            tessarine::UnsavedWriteAlert::kSettingsTitle, &tessarine::UnsavedWriteAlert::settingsMessage);
    }
    tessarine::LearnerDataSaver learnerData(services.vocabularyRepository(), services.wordTracker(), services.log());
    // The floating window's live subtitles, made at the main start; they go
    // after the window that shows them.
    std::unique_ptr<tessarine::LiveSubtitlesContent> liveSubtitles;
    tessarine::ManagerLaunchAudio launchAudio(services.audioManager());
    tessarine::PlayerWindowHost playerWindows({
        .defaults = services.defaults(),
        .notifications = services.notifications(),
        .windowSystem = services.windowSystem(),
        .processId = static_cast<std::int64_t>(::getpid()),
        .windowsPlaceThemselves = tessarine::windowsPlaceThemselves(),
    });

    tessarine::AppDelegate::Hooks hooks;
    // The tray item and its menu.
    hooks.makeMenuBarItem = [&shellWindows] { return std::make_unique<TrayItem>(shellWindows.menuBarController()); };
    hooks.startUpdater = [&services] { services.appUpdater(); };
    hooks.checkForUpdates = [&services] { services.appUpdater().checkForUpdates(); };
    // The first-launch assistant.
    hooks.makeOnboardingView = [&services](std::function<void()> onComplete) -> QWidget* {
        return tessarine::makeOnboardingAssistant(services, std::move(onComplete)).release();
    };
    // The floating window's content: the player window around the live
    // subtitles; its right click opens the tray menu.
    hooks.makePlayerContent = [&services, &shellWindows, &liveSubtitles, &playerWindows]() -> QWidget* {
        if (!liveSubtitles) {
            liveSubtitles = std::make_unique<tessarine::LiveSubtitlesContent>(services);
            // The delegate's termination saves the profile and the word encounters.
            liveSubtitles->setSavesLearnerDataAtQuit(false);
        }
        services.mainQueue().post([&shellWindows] {
            if (auto* window = tessarine::findPlayerWindow()) shellWindows.menuBarTray().attachSubtitlesWindow(window);
        });
        return tessarine::makeProgramPlayerContent(services, shellWindows, *liveSubtitles, playerWindows);
    };
    hooks.finishSession = [&liveSubtitles](std::function<void()> done) {
        if (liveSubtitles) {
            liveSubtitles->prepareForQuit(std::move(done));
        } else {
            done();
        }
    };
    hooks.saveSessionNow = [&liveSubtitles] {
        if (liveSubtitles) liveSubtitles->playerViewModel().saveRecordingBeforeQuit();
    };
    hooks.quitApplication = [] { QCoreApplication::exit(0); };
    // The sessions are written before the deadline can end the process; only
    // the live subtitles make the session store, so without them there is
    // nothing to wait for (and no store to read at quit).
    hooks.armExitDeadline = [&services, &liveSubtitles](tessarine::Duration limit) {
        if (liveSubtitles) services.transcriptionRepository().flush();
        armExitDeadline(limit);
    };

    tessarine::AppDelegate delegate(
        {
            .mainQueue = services.mainQueue(),
            .defaults = services.defaults(),
            .notifications = services.notifications(),
            .log = services.log(),
            .appState = services.appState(),
            .audio = launchAudio,
            .audioSetupWindow =
                {
                    .manager = services.audioManager(),
                    .mainQueue = services.mainQueue(),
                    .defaults = services.defaults(),
                    .system = services.systemInformation(),
                    .detectGPUTier = [&services] { return services.detectGPUTier(); },
                },
            .playerLink = services.playerLink(),
            .speech = services.playerLinkSpeech(),
            .vocabulary = services.vocabularyRepository(),
            .learnerData = learnerData,
            .playerWindows = playerWindows,
            .presentAlert = tessarine::AppDelegate::messageBoxPresenter(),
        },
        std::move(hooks));

    // "Quitter Tessarine AI" in the tray menu.
    shellWindows.setTerminationRequest([&delegate] { delegate.requestTermination(); });

    int signalsReceived = 0;
    QSocketNotifier quitNotifier(quitSignalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitNotifier, &QSocketNotifier::activated, [&] {
        char byte = 0;
        if (::read(quitSignalPipe[0], &byte, 1) < 0) {
            // The termination goes ahead anyway.
        }
        if (++signalsReceived == 1) {
            delegate.requestTermination();
        } else {
            installQuitSignals(SIG_DFL);
            delegate.terminateImmediately();
        }
    });
    // The session ends: save first (the program may be killed), then end
    // as any termination does.
    QObject::connect(&application, &QGuiApplication::commitDataRequest, [&](QSessionManager&) {
        delegate.saveForSessionEnd();
        delegate.requestTermination();
    });
    // Whatever ends the event loop, the final stage has run.
    QObject::connect(&application, &QCoreApplication::aboutToQuit, [&] { delegate.applicationWillTerminate(); });
    delegate.installQuitShortcut(application);

    // A signal while the services were built: nothing of the launch runs.
    if (quitSignalArrived) return 0;
    channel->setHandler([&delegate](const std::vector<std::string>& handed) { delegate.openURLs(handed); });
    delegate.applicationDidFinishLaunching();
    if (!urls.empty()) delegate.openURLs(urls);

    const int status = QApplication::exec();
    eventLoopEnded = true;
    ::close(quitSignalPipe[0]);
    ::close(quitSignalPipe[1]);
    return status;
}

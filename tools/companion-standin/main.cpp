// tessarine-companion-standin [--bus-address ADDRESS] [--shared-folder DIR] [--send-url URL]
//
// Runs until terminated (SIGTERM, SIGINT). --send-url hands a "tessarine-ai:"
// URL to the desktop (gio open, no shell) once the name is owned.

#include "CompanionStandIn.h"

#include "learner/SharedVocabularyFile.h"
#include "platform/Log.h"
#include "platform/dbus/QtDBusCrossAppBus.h"

#include <QCoreApplication>
#include <QProcess>
#include <QSocketNotifier>
#include <QString>
#include <QStringList>

#include <csignal>
#include <cstdio>
#include <optional>
#include <string>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler writes to end 0 and the event loop watches end 1. Both stay -1 until socketpair()
// succeeds, and the handlers are installed only after that.
int signalSockets[2] = {-1, -1};

// Restricted to write(), which is async-signal-safe; Qt calls are not, so quitting is left to the
// event loop.
void onSignal(int) {
    const char byte = 1;
    [[maybe_unused]] const auto written = ::write(signalSockets[0], &byte, 1);
}

}  // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    std::optional<std::string> address;
    std::optional<std::string> sharedFolder;
    std::optional<std::string> url;
    const QStringList args = app.arguments();
    for (int i = 1; i < args.size(); ++i) {
        const QString& arg = args[i];
        // An option given last has no value and falls through to the usage text: with "--send-url"
        // alone, i is 1 and size is 2, so 2 < 2 is false.
        const bool hasValue = i + 1 < args.size();
        if (arg == "--bus-address" && hasValue)
            address = args[++i].toStdString();
        else if (arg == "--shared-folder" && hasValue)
            sharedFolder = args[++i].toStdString();
        else if (arg == "--send-url" && hasValue)
            url = args[++i].toStdString();
        else {
            std::fprintf(stderr, "usage: %s [--bus-address A] [--shared-folder DIR] [--send-url URL]\n", argv[0]);
            return 2;
        }
    }

    tessarine::StderrLog log;
    tessarine::QtDBusCrossAppBus bus(log, address);
    if (!bus.isConnected()) return 1;
    const std::filesystem::path folder = sharedFolder
                                             ? std::filesystem::path(*sharedFolder)
                                             : tessarine::SharedVocabularyFile::Locations::standard().sharedFolder;
    tessarine::standin::CompanionStandIn companion(bus, folder, log);
    // Owning the name comes before posting state or folding the inbox, so a second instance exits
    // without doing either.
    if (!bus.requestName(tessarine::standin::CompanionStandIn::kBusName)) {
        log.line("companion stand-in: the companion's bus name is taken; another companion runs");
        return 1;
    }
    companion.postPlayerState();
    companion.foldInbox();

    if (url) {
        // Searching backwards from position 0 can match only at the start, making this a prefix
        // test. A refused URL or failed launch is logged and the companion keeps running.
        if (url->rfind("tessarine-ai:", 0) != 0) {
            log.line("companion stand-in: only tessarine-ai: URLs are sent");
        } else if (!QProcess::startDetached(QStringLiteral("gio"),
                                            {QStringLiteral("open"), QString::fromStdString(*url)})) {
            log.line("companion stand-in: gio could not be started");
        }
    }

    // If this fails, no handlers are installed and both signals keep their default action, which
    // ends the process.
    if (::socketpair(AF_UNIX, SOCK_STREAM, 0, signalSockets) == 0) {
        auto* notifier = new QSocketNotifier(signalSockets[1], QSocketNotifier::Read, &app);
        QObject::connect(notifier, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });
        // Installed once the notifier is connected. A signal arriving before exec() leaves its
        // byte in the socket, so the loop still quits when it starts.
        std::signal(SIGTERM, onSignal);
        std::signal(SIGINT, onSignal);
    }
    return app.exec();
}

#include "app/PlayerLinkAdapters.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QStandardPaths>
#include <QString>
#include <QUrl>

#include <cerrno>
#include <mutex>
#include <thread>

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessarine {

// Whether the opener still takes reports; shared with the threads that wait
// for `xdg-open`.
struct DesktopUrlOpener::Reports {
    std::mutex mutex;
    bool open = true;
};

namespace {

// What `xdg-open` wrote, as one line of at most 300 bytes.
std::string reasonLine(std::string text, int status) {
    for (char& c : text) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    while (!text.empty() && text.front() == ' ') text.erase(text.begin());
    if (text.size() > 300) text = text.substr(0, 297) + "...";
    if (text.empty()) text = "xdg-open a échoué (code " + std::to_string(status) + ")";
    return text;
}

}  // namespace

DesktopUrlOpener::DesktopUrlOpener() : reports_(std::make_shared<Reports>()) {}

DesktopUrlOpener::~DesktopUrlOpener() {
    const std::lock_guard lock(reports_->mutex);
    reports_->open = false;
}

void DesktopUrlOpener::openUrl(const std::string& url, std::function<void(const std::string& reason)> failed) {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("xdg-open"));
    int pipe[2] = {-1, -1};
    if (program.isEmpty() || QCoreApplication::instance() == nullptr || ::pipe2(pipe, O_CLOEXEC) != 0) {
        if (!openUrl(url) && failed) failed({});
        return;
    }
    // Its error output comes here (and goes on to the console); the rest
    // goes where the program's own goes.
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe[1], STDERR_FILENO);
    const std::string path = program.toStdString();
    std::string argument = url;
    char* argv[] = {const_cast<char*>("xdg-open"), argument.data(), nullptr};
    pid_t pid = -1;
    const int spawned = ::posix_spawn(&pid, path.c_str(), &actions, nullptr, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe[1]);
    if (spawned != 0) {
        ::close(pipe[0]);
        if (!openUrl(url) && failed) failed({});
        return;
    }
    // `xdg-open` may run for as long as the browser it starts; the thread
    // waits for it without holding anything of the program, and is left
    // behind at exit (the browser goes on).
    std::thread([reports = reports_, pid, readEnd = pipe[0], failed = std::move(failed)]() mutable {
        std::string written;
        char buffer[4096];
        for (;;) {
            const ssize_t n = ::read(readEnd, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) break;
            if (::write(STDERR_FILENO, buffer, static_cast<std::size_t>(n)) < 0) {
                // The console is gone: only the report is kept.
            }
            if (written.size() < 4096) written.append(buffer, static_cast<std::size_t>(n));
        }
        ::close(readEnd);
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
        const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        if (code == 0 || !failed) return;
        const std::lock_guard lock(reports->mutex);
        if (!reports->open) return;
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [failed = std::move(failed), reason = reasonLine(std::move(written), code)] { failed(reason); },
            Qt::QueuedConnection);
    }).detach();
}

bool EngineSpeechModels::isDownloaded(ASRModel model) const {
    const auto engine = gpuEngines_.mlxEngine(model);
    return engine && engine->isDownloaded();
}

bool EngineSpeechModels::isDownloadingModel(ASRModel model) const {
    const auto engine = gpuEngines_.mlxEngine(model);
    return engine && engine->isDownloadingModel();
}

void EngineSpeechModels::download(ASRModel model, DownloadCompletion completion) {
    const auto engine = gpuEngines_.mlxEngine(model);
    if (!engine) return;
    engine->download([completion = std::move(completion)](const std::optional<ASREngineError>& error) {
        if (!completion) return;
        if (error)
            completion(error->description());
        else
            completion(std::nullopt);
    });
}

bool DesktopUrlOpener::openUrl(const std::string& url) {
    return QDesktopServices::openUrl(QUrl(QString::fromStdString(url)));
}

}  // namespace tessarine

/*
 * Translates texts through a chain of Apertium programs that stay running between texts. parseMode
 * turns a mode's shell line into argument lists, the constructor starts one process for each and
 * links them, and translate sends an escaped block ended by a NUL and takes the answer up to the
 * next NUL. Bytes read beyond an answer wait in pending_, and late_ counts answers still owed to
 * texts that timed out. Once stop() has run, after a failure or at destruction, translate only
 * throws.
 */
#include "platform/apertium/ApertiumPipeline.h"

#include "platform/TranslationBackend.h"
#include "platform/Text.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace tessarine {

namespace {

// The programs of Debian's Apertium pairs that take -z and answer each
// NUL-ended block as soon as it is read.
constexpr std::array<std::string_view, 11> kNullFlushPrograms{
    "lt-proc",
    "apertium-tagger",
    "apertium-pretransfer",
    "apertium-posttransfer",
    "apertium-transfer",
    "apertium-interchunk",
    "apertium-postchunk",
    "lrx-proc",
    "cg-proc",
    "lsx-proc",
    "apertium-anaphora",
};

// The characters with a meaning in Apertium's stream format.
constexpr std::string_view kReserved = "\\^$/@<>[]{}~";

// Setting -1 makes a second close do nothing, so stop() may run again in the destructor after a
// failure.
void closeFd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

}  // namespace

std::string_view ApertiumPipeline::trimmed(std::string_view text) { return text::trimmed(text, " \t\r\n"); }

// No shell is run, so whatever would need one gives none. For example, "lt-proc '/a b.bin' |
// apertium-transfer $1 x" becomes {lt-proc, -z, /a b.bin} and {apertium-transfer, -z, -n, x}.
std::optional<std::vector<ApertiumPipeline::Stage>> ApertiumPipeline::parseMode(std::string_view modeText) {
    std::vector<Stage> stages(1);
    std::string word;
    bool inWord = false;
    // inWord is kept apart from word so that an empty quoted argument still counts as one.
    auto endWord = [&] {
        if (!inWord) return;
        if (word == "$1")
            stages.back().push_back("-n");
        else if (word != "$2")  // the tagger's option: none
            stages.back().push_back(word);
        word.clear();
        inWord = false;
    };
    for (std::size_t i = 0; i < modeText.size(); ++i) {
        const char c = modeText[i];
        if (c == '\'') {
            const auto end = modeText.find('\'', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            // The word is not ended here, so quoted and bare parts that touch join as in a shell:
            // a'b c'd is the one argument "ab cd".
            word.append(modeText.substr(i + 1, end - i - 1));
            inWord = true;
            i = end;
        } else if (c == '"') {
            const auto end = modeText.find('"', i + 1);
            if (end == std::string_view::npos) return std::nullopt;
            const auto inside = modeText.substr(i + 1, end - i - 1);
            // A shell still expands these characters inside double quotes, so the text could not
            // be taken literally.
            if (inside.find_first_of("$`\\") != std::string_view::npos) return std::nullopt;
            word.append(inside);
            inWord = true;
            i = end;
        } else if (c == ' ' || c == '\t' || c == '\n' || c == '\r') {
            endWord();
        } else if (c == '|') {
            endWord();
            // Refuses a leading or doubled "|". With the same check after the loop, every stage
            // has a program at index 0, which the code below relies on.
            if (stages.back().empty()) return std::nullopt;
            stages.emplace_back();
        } else if (std::string_view(";&<>`()\\*?").find(c) != std::string_view::npos) {
            return std::nullopt;  // shell syntax beyond a plain pipeline
        } else {
            word += c;
            inWord = true;
        }
    }
    endWord();
    if (stages.back().empty()) return std::nullopt;
    for (auto& stage : stages) {
        if (stage[0].find('$') != std::string::npos) return std::nullopt;
        bool hasNullFlush = false;
        for (const auto& argument : stage) hasNullFlush = hasNullFlush || argument == "-z";
        // Placed right behind the program's name, ahead of its file arguments.
        if (!hasNullFlush) stage.insert(stage.begin() + 1, "-z");
    }
    return stages;
}

// One program that does not answer at each NUL would hold back the whole chain, so all must be
// known. Only the file name is compared: "/usr/bin/lt-proc" counts as "lt-proc".
bool ApertiumPipeline::canKeepRunning(const std::vector<Stage>& stages) {
    if (stages.empty()) return false;
    for (const auto& stage : stages) {
        const std::string program = std::filesystem::path(stage.at(0)).filename().string();
        bool known = false;
        for (auto p : kNullFlushPrograms) known = known || p == program;
        if (!known) return false;
    }
    return true;
}

// A NUL inside the text would end the block early and bring two answers for one text, so it
// becomes a space, as line breaks do. "a/b" becomes "a\/b".
std::string ApertiumPipeline::escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 8);
    for (char c : text) {
        if (c == '\n' || c == '\r' || c == '\0') {
            out += ' ';
            continue;
        }
        if (kReserved.find(c) != std::string_view::npos) out += '\\';
        out += c;
    }
    return out;
}

// Drops each escaping backslash and keeps the character behind it, even another backslash. A lone
// backslash at the end stays.
std::string ApertiumPipeline::unescaped(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\\' && i + 1 < text.size()) ++i;
        out += text[i];
    }
    return out;
}

ApertiumPipeline::ApertiumPipeline(std::string name, const std::vector<Stage>& stages, const ProcessRunner& processes)
    : name_(std::move(name)) {
    if (stages.empty()) throw TranslationBackendError("Apertium " + name_ + ": its mode has no programs");
    // The ends that face this process are sockets, so that a write to a
    // stage that has ended fails with EPIPE instead of raising SIGPIPE.
    int inputPair[2];
    int outputPair[2];
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, inputPair) != 0)
        throw TranslationBackendError("Apertium " + name_ + ": could not connect to its programs");
    if (::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, outputPair) != 0) {
        ::close(inputPair[0]);
        ::close(inputPair[1]);
        throw TranslationBackendError("Apertium " + name_ + ": could not connect to its programs");
    }
    input_ = inputPair[0];
    output_ = outputPair[0];
    running_ = true;
    // Moves along the chain: after each stage it is the read end of the pipe that the stage writes
    // to.
    int previous = inputPair[1];  // the stage's standard input
    const int lastOutput = outputPair[1];
    std::string failure;
    for (std::size_t i = 0; i < stages.size() && failure.empty(); ++i) {
        const auto program = processes.findExecutable(stages[i][0]);
        int next[2] = {-1, -1};
        const bool last = i + 1 == stages.size();
        if (!program) {
            failure = stages[i][0] + " is not installed";
        } else if (!last && ::pipe2(next, O_CLOEXEC) != 0) {
            failure = "could not connect its programs";
        } else {
            const int stageOutput = last ? lastOutput : next[1];
            posix_spawn_file_actions_t actions;
            posix_spawnattr_t attributes;
            posix_spawn_file_actions_init(&actions);
            posix_spawnattr_init(&attributes);
            // The copies made by dup2 do not carry the close-on-exec flag, so they stay open in
            // the program.
            posix_spawn_file_actions_adddup2(&actions, previous, STDIN_FILENO);
            posix_spawn_file_actions_adddup2(&actions, stageOutput, STDOUT_FILENO);
            posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
            // Nothing else of this process: a stage holding another
            // pipeline's pipe would keep that pipeline from ending.
            posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);
            sigset_t all, none;
            sigfillset(&all);
            sigemptyset(&none);
            // Ignored signals and the signal mask would otherwise be inherited by the program; it
            // starts with default handling and nothing blocked.
            posix_spawnattr_setsigdefault(&attributes, &all);
            posix_spawnattr_setsigmask(&attributes, &none);
            posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
            std::vector<std::string> argv = stages[i];
            // posix_spawn does not search PATH, so the path found above is passed. cArgv points
            // into argv's strings, which must stay unchanged until the call.
            argv[0] = program->string();
            std::vector<char*> cArgv;
            cArgv.reserve(argv.size() + 1);
            for (auto& a : argv) cArgv.push_back(a.data());
            cArgv.push_back(nullptr);
            pid_t pid = -1;
            const int rc = ::posix_spawn(&pid, cArgv[0], &actions, &attributes, cArgv.data(), environ);
            posix_spawn_file_actions_destroy(&actions);
            posix_spawnattr_destroy(&attributes);
            if (rc != 0)
                failure = stages[i][0] + " could not be started";
            else
                pids_.push_back(pid);
        }
        ::close(previous);
        // This is -1 after the last stage. The write end is closed here too, since the next stage
        // sees the end of its input only once no process holds that end.
        previous = next[0];
        if (next[1] >= 0) ::close(next[1]);
    }
    if (previous >= 0 && previous != inputPair[1]) ::close(previous);
    ::close(lastOutput);
    if (!failure.empty()) {
        // The destructor does not run for an object whose constructor throws, so the stages
        // already started are ended here.
        stop();
        throw TranslationBackendError("Apertium " + name_ + ": " + failure);
    }
}

ApertiumPipeline::~ApertiumPipeline() { stop(); }

void ApertiumPipeline::stop() {
    closeFd(input_);
    closeFd(output_);
    // All are killed before the first wait, so no wait depends on a stage that is still running.
    // Reaping them leaves no zombies, and clearing pids_ keeps a reused process number from being
    // killed later.
    for (int pid : pids_) ::kill(pid, SIGKILL);
    for (int pid : pids_) {
        int status = 0;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }
    pids_.clear();
    running_ = false;
    pending_.clear();
    late_ = 0;
}

// The one deadline covers both the overdue answers and this text's own.
std::string ApertiumPipeline::translate(std::string_view text, std::chrono::steady_clock::time_point deadline) {
    if (!running_) throw TranslationBackendError("Apertium " + name_ + " has stopped");
    // The answers of texts whose time ran out while the programs were still
    // starting come first.
    for (; late_ > 0; --late_) {
        // An empty block sends nothing and only reads one answer, which is dropped. If this throws
        // on a timeout, late_ is not lowered and the next call waits for the same answer.
        exchange({}, deadline);
        answered_ = true;
    }
    // A line break before the NUL: without it the first stage holds the
    // text's last word back until more input comes.
    std::string block = escaped(text);
    block += '\n';
    block += '\0';
    const std::string answer = exchange(block, deadline);
    // From now on the programs count as loaded, and a timeout stops them instead of being put down
    // to a slow start.
    answered_ = true;
    // Line breaks become spaces, and a run of spaces one.
    std::string result;
    for (char c : unescaped(answer)) {
        if (c == '\n' || c == '\r' || c == '\t') c = ' ';
        if (c == ' ' && !result.empty() && result.back() == ' ') continue;
        result += c;
    }
    // Also removes the space that came from the line break added to the block.
    return std::string(trimmed(result));
}

// Sends the block and returns one answer without its NUL. On failure it throws, and the pipeline
// is stopped except while it is still starting.
std::string ApertiumPipeline::exchange(std::string_view block, std::chrono::steady_clock::time_point deadline) {
    // Written and read together: a long text's answer may fill the output
    // before the whole text is in.
    std::size_t written = 0;
    std::string answer = std::move(pending_);
    pending_.clear();
    std::size_t end;
    // NULs before any text close no answer: some programs add one of their
    // own at the end of a block.
    auto dropLeadingNuls = [&answer] { answer.erase(0, std::min(answer.find_first_not_of('\0'), answer.size())); };
    dropLeadingNuls();
    // Done only when an answer is complete and the whole block has been sent.
    while ((end = answer.find('\0')) == std::string::npos || written < block.size()) {
        if (end != std::string::npos) {
            // An answer before the whole text went in: the pipeline is out of step.
            stop();
            throw TranslationBackendError("Apertium " + name_ + " answered out of turn");
        }
        const auto now = std::chrono::steady_clock::now();
        // Rounded up, so that 0.3 ms left waits 1 ms; rounded down, poll would get 0 and the loop
        // would spin until the deadline.
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - now);
        if (now >= deadline) {
            // A block sent only in part cannot be kept, as the next text would run on from its
            // middle.
            if (!answered_ && written == block.size()) {
                // Still starting (a large dictionary takes seconds to load):
                // kept, its answer dropped when it comes.
                pending_ = std::move(answer);
                // An empty block was itself waiting for an answer already counted. If a first text
                // times out, late_ is 1; if the next call times out on that same answer, it stays
                // 1 and the second text is never sent.
                if (!block.empty()) ++late_;
            } else {
                stop();
            }
            throw TranslationBackendError("Apertium " + name_ + " did not answer in time");
        }
        pollfd fds[2] = {{output_, POLLIN, 0}, {input_, POLLOUT, 0}};
        // The input is watched only while there is something to send: a writable socket would
        // otherwise end every poll at once.
        const int ready = ::poll(fds, written < block.size() ? 2 : 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) continue;  // the deadline test above ends it
        if (written < block.size() && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            // Sends just what fits. A blocking send could wait for ever on a stage that is itself
            // waiting for its output to be read here.
            const auto n = ::send(input_, block.data() + written, block.size() - written, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n < 0 && (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK)) continue;
            if (n <= 0) {
                stop();
                throw TranslationBackendError("Apertium " + name_ + " has stopped");
            }
            written += static_cast<std::size_t>(n);
        }
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            char buffer[4096];
            const auto n = ::read(output_, buffer, sizeof buffer);
            if (n < 0 && errno == EINTR) continue;
            // 0 means that the output was closed at the other end, so no answer can come any more.
            if (n <= 0) {
                stop();
                throw TranslationBackendError("Apertium " + name_ + " has stopped");
            }
            answer.append(buffer, static_cast<std::size_t>(n));
            dropLeadingNuls();
        }
    }
    // Taken before the resize below cuts it off: these bytes belong to the next exchange.
    pending_ = answer.substr(end + 1);
    answer.resize(end);
    return answer;
}

}  // namespace tessarine

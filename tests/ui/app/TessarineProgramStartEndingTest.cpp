// Ending the program while it starts, on the program itself: a `quit` link
// while the main start waits on the "Driver audio non détecté" alert (no
// virtual device on the private sound server), and a quit signal in the
// start's first moments, while the window system is reached (a display
// whose server takes the connection and never answers) or as soon as the
// program takes signals at all. Each ends the program with status 0.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/QtTestApplication.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::waitUntil;

constexpr const char* kStartedSettings = R"({"hasCompletedOnboarding": true, "hasCompletedAudioDriverSetup": true})";

// The signals a process catches (SigCgt of /proc/<pid>/status).
std::uint64_t caughtSignals(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind("SigCgt:", 0) == 0) return std::stoull(line.substr(7), nullptr, 16);
    }
    return 0;
}

bool catches(pid_t pid, int signal) { return (caughtSignals(pid) >> (signal - 1)) & 1u; }

// An X display whose server takes connections and never answers them: a
// client blocks in its connection's set-up.
class SilentDisplay {
public:
    SilentDisplay() {
        for (int number = 900; number < 1000; ++number) {
            const std::string path = "/tmp/.X11-unix/X" + std::to_string(number);
            if (std::filesystem::exists(path) || std::filesystem::exists("/tmp/.X" + std::to_string(number) + "-lock"))
                continue;
            std::filesystem::create_directories("/tmp/.X11-unix");
            fd_ = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
            sockaddr_un address{};
            address.sun_family = AF_UNIX;
            std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
            if (::bind(fd_, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 && ::listen(fd_, 4) == 0) {
                path_ = path;
                name_ = ":" + std::to_string(number);
                return;
            }
            ::close(fd_);
            fd_ = -1;
        }
        throw std::runtime_error("no free display number between :900 and :999");
    }
    ~SilentDisplay() {
        if (fd_ >= 0) ::close(fd_);
        if (!path_.empty()) std::filesystem::remove(path_);
    }
    SilentDisplay(const SilentDisplay&) = delete;
    SilentDisplay& operator=(const SilentDisplay&) = delete;

    const std::string& name() const { return name_; }
    // A client waits to be taken.
    bool isReached() const {
        pollfd p{fd_, POLLIN, 0};
        return ::poll(&p, 1, 0) > 0;
    }

private:
    int fd_ = -1;
    std::string path_;
    std::string name_;
};

class TessarineProgramStartEnding : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing()) GTEST_SKIP() << *missing;
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>();
        rig->writeSettings(kStartedSettings);
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::unique_ptr<ProgramOnX11Rig> rig;
};

// The link used to wait in the queue for the end of the start, so that the
// program went on for as long as the alert was left open.
TEST_F(TessarineProgramStartEnding, AQuitLinkWhileTheDriverAlertIsOpenEndsWithStatusZero) {
    // No virtual device: the main start finds the driver missing.
    rig->startProgram();
    std::vector<std::uint32_t> alerts;
    ASSERT_TRUE(waitUntil(
        [&] {
            alerts = rig->windowsTitled(AppDelegate::driverMissingAlert().messageText);
            return !alerts.empty() || !rig->program()->isRunning();
        },
        40s))
        << rig->output();
    ASSERT_FALSE(alerts.empty()) << rig->output();

    const auto quit =
        testsupport::runProcess({rig->programFile().string(), "tessarine-ai://quit"}, rig->environment(), 30s);
    EXPECT_TRUE(quit.succeeded()) << quit.output;
    const int status =
        rig->waitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(AppDelegate::kLongestEnding * 4));
    EXPECT_EQ(status, 0) << rig->output();
    EXPECT_EQ(rig->output().find("✅ AppDelegate: Ready for commands"), std::string::npos) << rig->output();
}

// Ten thousand links in one start to the running program: the handover
// used to give up after 5 s in all ("the instance did not answer in time",
// status 1), however well the program answered each batch.
TEST_F(TessarineProgramStartEnding, TenThousandLinksFromOneStartAllReachTheRunningProgram) {
    rig->sound().loadTessarineDevices();
    rig->startProgram();
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart))
        << rig->output();
    std::vector<std::string> argv{rig->programFile().string()};
    for (int i = 0; i < 10000; ++i) argv.push_back(i % 2 == 0 ? "tessarine-ai://hide" : "tessarine-ai://show");
    // Some 15 ms a link on a busy machine, 45 ms with two suites beside it:
    // minutes in all.
    const auto flood = testsupport::runProcess(argv, rig->environment(), 660s);
    EXPECT_TRUE(flood.succeeded()) << flood.output;
    EXPECT_EQ(flood.output.find("cannot reach the running instance"), std::string::npos) << flood.output;
    ASSERT_TRUE(rig->program()->isRunning()) << rig->output();
    ::kill(rig->program()->pid(), SIGTERM);
    EXPECT_EQ(rig->waitForExit(std::chrono::duration_cast<std::chrono::milliseconds>(AppDelegate::kLongestEnding * 4)),
              0)
        << rig->output();
}

// The quit handlers used to be installed after the window system and the
// instance lock: a signal before ended the process as the system would
// (status 143 or 130).
enum class EarlyStage { reachingTheWindowSystem, takingSignals };

struct EarlySignal {
    const char* name;
    EarlyStage stage;
    int signal;
};

void PrintTo(const EarlySignal& c, std::ostream* out) { *out << c.name; }

class TessarineProgramEarlySignal : public TessarineProgramStartEnding,
                                    public ::testing::WithParamInterface<EarlySignal> {};

TEST_P(TessarineProgramEarlySignal, EndsTheStartWithStatusZero) {
    const EarlySignal c = GetParam();
    testsupport::Environment environment = rig->environment();
    std::optional<SilentDisplay> silent;
    if (c.stage == EarlyStage::reachingTheWindowSystem) {
        silent.emplace();
        environment.emplace_back("DISPLAY", silent->name());
    }
    testsupport::ChildProcess program({rig->programFile().string()}, environment, rig->root() / "early.log");
    if (silent) {
        ASSERT_TRUE(waitUntil([&] { return silent->isReached() || !program.isRunning(); }, 40s));
    } else {
        ASSERT_TRUE(waitUntil([&] { return catches(program.pid(), c.signal) || !program.isRunning(); }, 40s, 1ms));
    }
    ASSERT_TRUE(program.isRunning()) << "ended before the signal";
    ::kill(program.pid(), c.signal);
    ASSERT_TRUE(waitUntil([&] { return !program.isRunning(); }, 40s)) << "still running";
    std::ifstream log(rig->root() / "early.log");
    std::stringstream text;
    text << log.rdbuf();
    EXPECT_EQ(program.stop(1s), 0) << text.str();
}

INSTANTIATE_TEST_SUITE_P(
    Stages, TessarineProgramEarlySignal,
    ::testing::Values(EarlySignal{"SigtermWhileReachingTheWindowSystem", EarlyStage::reachingTheWindowSystem, SIGTERM},
                      EarlySignal{"SigintWhileReachingTheWindowSystem", EarlyStage::reachingTheWindowSystem, SIGINT},
                      EarlySignal{"SighupWhileReachingTheWindowSystem", EarlyStage::reachingTheWindowSystem, SIGHUP},
                      EarlySignal{"SigtermAsSoonAsItTakesSignals", EarlyStage::takingSignals, SIGTERM}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine

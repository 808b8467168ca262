// The program itself, run as a process in a temporary home and runtime
// folder, on a private session bus and a private PulseAudio daemon, on Qt's
// offscreen platform: one instance per user with its URLs handed over by
// later starts, the main start's audio routing, and the termination on
// SIGTERM (the learner's data saved, "running" false announced, the
// learner's output given back) also when the sound server no longer answers.
// Its desktop entry, as scripts/install-desktop-entry installs it, is
// checked with desktop-file-validate.

#include "app/PlayerLink.h"
#include "platform/dbus/QtDBusCrossAppBus.h"
#include "platform/Text.h"
#include "platform/testing/CapturingLog.h"
#include "support/ChildProcess.h"
#include "support/PrivateSessionBus.h"
#include "support/PulseAudioDaemon.h"
#include "support/QtEvents.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using programJson = nlohmann::json;
using testsupport::ChildProcess;
using testsupport::PrivateSessionBus;
using testsupport::PulseAudioDaemon;
using testsupport::runQtEventsUntil;

// A file that is missing or can't be opened reads as an empty string, without an error. Waits rely
// on this: they may poll a program's log before the program has created it.
std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// pactl ends its answer with a newline, so a device name compared without this trim would differ
// from the bare name.
std::string trimmed(const std::string& text) { return std::string(text::trimmedEnd(text, "\n ")); }

// The test process plays the companion on the private bus, and the programs under test are child
// processes. A test therefore judges a program from outside: by its log file, its announced
// states, its exit status and the devices left on the sound server.
class TessarineProgram : public ::testing::Test {
protected:
    // The bus and the daemon come first because environment() reads the addresses of both. A skip
    // returns before they exist, and TearDown still runs after it.
    void SetUp() override {
        if (const auto missing = PrivateSessionBus::missingProgram()) GTEST_SKIP() << *missing;
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        uitest::application();
        bus = std::make_unique<PrivateSessionBus>();
        daemon = std::make_unique<PulseAudioDaemon>();
        daemon->loadTessarineDevices();
        // The learner's microphone is the default input before the start.
        daemon->loadModule("module-null-sink", "sink_name=mic sink_properties=\"device.description='Microphone'\"");
        // PulseAudio gives a sink a monitor source named after it, so the sink "mic" yields
        // "mic.monitor". The tests expect this exact name back after a termination.
        daemon->setDefaultSource("mic.monitor");

        // These are the folders that environment() names. They must exist before the files below
        // are written, since an ofstream creates no folder and would fail without a word.
        for (const char* folder : {"home", "data/applications", "config/tessarine", "cache", "runtime", "system"}) {
            std::filesystem::create_directories(root / folder);
        }
        ::chmod((root / "runtime").c_str(), 0700);
        // The companion is installed; the first-launch assistant and the audio
        // setup were done before; the engine is one whose model is not on
        // disk, so its load fails at once.
        std::ofstream(root / "data/applications" / PlayerLink::kCompanionDesktopEntry)
            << "[Desktop Entry]\nType=Application\nName=Tessarine Player\nExec=true\n";
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before a program can read it.
        std::ofstream(root / "config/tessarine/settings.json") << programJson{
            {"hasCompletedOnboarding", true},
            {"hasCompletedAudioDriverSetup", true},
            {"selectedASREngine", "qwen3-asr-0.6b-mlx-8bit"}}.dump();

        companion = std::make_unique<QtDBusCrossAppBus>(log, bus->address());
        ASSERT_TRUE(companion->isConnected());
        // The observer is in place before the first program starts, so the states it announces
        // during its start are collected too.
        stateObserver = companion->observe(
            PlayerLink::kAIState,
            [this](const std::string&, const programJson& info, const std::string&) { states.push_back(info); });
    }
    // The programs are stopped while the bus and the daemon still live. A daemon held by SIGSTOP
    // is then continued, because a stopped process doesn't act on a SIGTERM until it runs again.
    // The daemon pointer is null when SetUp skipped early.
    void TearDown() override {
        for (auto& process : processes) process->stop(3s);
        processes.clear();
        if (daemon && daemonStopped) ::kill(daemonPid(), SIGCONT);
    }

    // Every folder lies under the temporary root, which keeps the learner's real settings and data
    // out of the test. It may be called only once the bus and the daemon exist.
    testsupport::Environment environment() const {
        return {{"HOME", (root / "home").string()},
                {"XDG_DATA_HOME", (root / "data").string()},
                {"XDG_CONFIG_HOME", (root / "config").string()},
                {"XDG_CACHE_HOME", (root / "cache").string()},
                {"XDG_RUNTIME_DIR", (root / "runtime").string()},
                {"XDG_DATA_DIRS", (root / "system").string()},
                {"DBUS_SESSION_BUS_ADDRESS", bus->address()},
                {"PULSE_SERVER", daemon->serverAddress()},
                {"QT_QPA_PLATFORM", "offscreen"}};
    }
    std::filesystem::path outputOf(std::size_t index) const {
        return root / ("program-" + std::to_string(index) + ".log");
    }

    // Starts the first instance and waits for the end of its main start.
    ChildProcess& startInstance() {
        // The index is taken before the push, so the first program logs to program-0.log and a
        // second one in the same test to program-1.log.
        const std::size_t index = processes.size();
        processes.push_back(std::make_unique<ChildProcess>(std::vector<std::string>{TESSARINE_PROGRAM}, environment(),
                                                           outputOf(index)));
        // From here output() and waitForLine() read the new program's log. Otherwise the "Ready"
        // line of an earlier instance would end the wait below at once.
        current = index;
        // A non-fatal check, because GoogleTest's ASSERT macros need a function that returns void.
        // After a timeout the test goes on and shows its further failures.
        EXPECT_TRUE(waitForLine("✅ AppDelegate: Ready for commands", 120s)) << output();
        // The reference stays valid when later starts enlarge the vector: only the owning pointers
        // move, not the processes.
        return *processes.back();
    }
    std::string output() const { return readFile(outputOf(current)); }
    // The whole log is searched at each poll, so a line written before the call counts as well. A
    // test that waits twice needs a different text each time, hence the numbered "nope" links.
    bool waitForLine(const std::string& line, std::chrono::milliseconds limit) {
        return runQtEventsUntil([&] { return output().find(line) != std::string::npos; }, limit);
    }
    // A later start with these arguments; its exit status.
    testsupport::ProcessResult laterStart(std::vector<std::string> urls) {
        std::vector<std::string> argv{TESSARINE_PROGRAM};
        argv.insert(argv.end(), urls.begin(), urls.end());
        // The later start runs on another thread so that this one can keep handling Qt events, and
        // with them the companion's bus traffic, until the result is there.
        auto result =
            std::async(std::launch::async, [this, argv] { return testsupport::runProcess(argv, environment(), 30s); });
        // 60 s leaves room beyond the 30 s limit given to the process itself, and get() below
        // would wait for whatever remains.
        runQtEventsUntil([&] { return result.wait_for(0s) == std::future_status::ready; }, 60s);
        return result.get();
    }
    std::string pactl(const std::string& what) { return trimmed(daemon->runClient({"pactl", what}).output); }
    std::string sinks() { return daemon->runClient({"pactl", "list", "short", "sinks"}).output; }
    pid_t daemonPid() const { return daemon->pid(); }
    // Only the last state counts. With no state yet, or a last one without "running", the answer
    // is false, so silence never passes for an announced stop.
    bool announcedStopped() const { return !states.empty() && states.back().value("running", true) == false; }

    // Members are destroyed in reverse order: the programs, then the observer before its
    // connection, then the daemon and the bus, and this folder last, when its users are gone.
    testsupport::TempDir root;
    testing::CapturingLog log;
    std::unique_ptr<PrivateSessionBus> bus;
    std::unique_ptr<PulseAudioDaemon> daemon;
    std::unique_ptr<QtDBusCrossAppBus> companion;
    Subscription stateObserver;
    std::vector<programJson> states;
    std::vector<std::unique_ptr<ChildProcess>> processes;
    std::size_t current = 0;
    // Set by the test that sends SIGSTOP to the daemon, so that TearDown knows to continue it.
    bool daemonStopped = false;
};

TEST_F(TessarineProgram, ALaterStartHandsItsURLsOverInOrderAndExits) {
    startInstance();
    const auto result = laterStart({"tessarine-ai://nope-1", "tessarine-ai://nope-2", "tessarine-ai://hide",
                                    "https://example.com", "tessarine-ai://nope-3"});
    EXPECT_EQ(result.exitCode, 0) << result.output;
    // The last link's line is awaited before the log is read once for the order of the earlier
    // ones.
    ASSERT_TRUE(waitForLine("⚠️ Lien ignoré : tessarine-ai://nope-3", 30s)) << output();
    const std::string text = output();
    const auto first = text.find("⚠️ Lien ignoré : tessarine-ai://nope-1");
    const auto second = text.find("⚠️ Lien ignoré : tessarine-ai://nope-2");
    const auto third = text.find("⚠️ Lien ignoré : https://example.com");
    ASSERT_NE(first, std::string::npos);
    EXPECT_LT(first, second);
    EXPECT_LT(second, third);
    // The default is the opposite of what is awaited: a state without "subtitlesVisible" counts as
    // visible here and as hidden in the check after the plain start, so a missing key satisfies
    // neither.
    EXPECT_TRUE(runQtEventsUntil(
        [&] { return !states.empty() && states.back().value("subtitlesVisible", true) == false; }, 30s))
        << "hide ran";

    // Without URLs a later start asks to show the window.
    EXPECT_EQ(laterStart({}).exitCode, 0);
    EXPECT_TRUE(runQtEventsUntil(
        [&] { return !states.empty() && states.back().value("subtitlesVisible", false) == true; }, 30s));

    // A client that sends a megabyte is cut off; the instance takes the next start.
    {
        // A bare socket takes the place of a later start here, since the program's own client
        // can't be made to send such bytes.
        const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
        sockaddr_un address{};
        address.sun_family = AF_UNIX;
        const std::string path = (root / "runtime/tessarine-ai/instance.socket").string();
        // The address was zeroed and the copy leaves its last byte alone, so the path stays
        // terminated.
        std::strncpy(address.sun_path, path.c_str(), sizeof(address.sun_path) - 1);
        ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
        std::string bytes(4, '\x7f');
        bytes.append(std::size_t{1} << 20, 'x');
        // send() can block once the socket's buffer is full, so it runs beside the wait for the
        // log line. MSG_NOSIGNAL turns the cut-off into an error return; a SIGPIPE would end the
        // test process.
        auto sending =
            std::async(std::launch::async, [&] { return ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL); });
        EXPECT_TRUE(waitForLine("⚠️ LocalInstanceChannel: Cut off a connection that sent a URL of", 30s));
        // The sending thread uses fd and bytes by reference, so it must be done before the socket
        // is closed and both go out of scope.
        sending.wait();
        ::close(fd);
    }
    EXPECT_EQ(laterStart({"tessarine-ai://nope-4"}).exitCode, 0);
    EXPECT_TRUE(waitForLine("⚠️ Lien ignoré : tessarine-ai://nope-4", 30s));
}

// SIGKILL can't be caught, so the first instance has no chance to remove its socket.
TEST_F(TessarineProgram, AKilledInstancesSocketIsReplacedByTheNextStart) {
    ChildProcess& first = startInstance();
    ::kill(first.pid(), SIGKILL);
    first.stop(1s);
    // The leftover file is the condition under test: without it the second start would have
    // nothing to replace.
    ASSERT_TRUE(std::filesystem::exists(root / "runtime/tessarine-ai/instance.socket"));
    startInstance();
    EXPECT_EQ(laterStart({"tessarine-ai://nope-after-kill"}).exitCode, 0);
    // output() now reads the second program's log, so this line proves that the new instance took
    // the link, not just that the client exited with 0.
    EXPECT_TRUE(waitForLine("⚠️ Lien ignoré : tessarine-ai://nope-after-kill", 30s)) << output();
}

TEST_F(TessarineProgram, TheMainStartRoutesAndSigtermSavesAnnouncesAndGivesTheOutputBack) {
    ChildProcess& program = startInstance();
    // The devices are checked before the signal as well. Without that, the checks at the end would
    // also pass for a program that never routed anything.
    EXPECT_EQ(pactl("get-default-source"), PulseAudioDaemon::kVirtualSource) << "the virtual device is the input";
    EXPECT_NE(pactl("get-default-sink"), PulseAudioDaemon::kSpeakersSink) << "the multi-output plays";
    EXPECT_NE(sinks().find("com.tessarine.multioutput."), std::string::npos) << sinks();

    // What plays to the default output comes back from the default input.
    if (testsupport::findExecutable("sox") && testsupport::findExecutable("parecord")) {
        const auto tone = root / "tone.wav";
        const auto recorded = root / "recorded.raw";
        ASSERT_TRUE(testsupport::runProcess({"sox", "-n", "-r", "48000", "-c", "2", "-b", "16", tone.string(), "synth",
                                             "1.5", "sine", "440", "vol", "0.5"})
                        .succeeded());
        {
            // The recorder starts before the tone and is stopped after it. The inner block ends
            // its life before the recording is read.
            ChildProcess recorder({"parecord", "--device=" + pactl("get-default-source"), "--raw", "--format=s16le",
                                   "--rate=16000", "--channels=1", recorded.string()},
                                  daemon->clientEnvironment(), root / "parecord.log");
            daemon->play(tone, pactl("get-default-sink"));
            recorder.stop(1s);
        }
        const std::string samples = readFile(recorded);
        int loudest = 0;
        // Two bytes make one sample, and the i + 1 bound leaves out a lone last byte if the
        // recording was cut in the middle of a sample.
        for (std::size_t i = 0; i + 1 < samples.size(); i += 2) {
            // The low byte comes first: B8 0B gives 0x0BB8, or 3000, and 48 F4 gives 0xF448, or
            // -3000 as a signed 16-bit value. Without the unsigned casts a low byte of 0x80 or
            // more would be sign-extended and overwrite the high byte.
            const auto sample = static_cast<std::int16_t>(static_cast<unsigned char>(samples[i]) |
                                                          (static_cast<unsigned char>(samples[i + 1]) << 8));
            loudest = std::max(loudest, std::abs(static_cast<int>(sample)));
        }
        // A sine at volume 0.5 peaks near 16384 of 32767, so 3000 allows for much loss on the way
        // and is still far from silence.
        EXPECT_GT(loudest, 3000) << samples.size() << " bytes recorded";
    }

    ::kill(program.pid(), SIGTERM);
    // Events keep running during the wait, so the state announced on the way out can still reach
    // the companion.
    EXPECT_TRUE(runQtEventsUntil([&] { return !program.isRunning(); }, 30s)) << output();
    EXPECT_EQ(program.stop(1s), 0);
    EXPECT_TRUE(announcedStopped());
    const std::string text = output();
    EXPECT_NE(text.find("📋 VocabularyRepository: Saved user profile"), std::string::npos) << text;
    EXPECT_NE(text.find("word encounters to disk"), std::string::npos) << text;
    // parse() throws on an empty or broken file, so this also fails the test if the termination
    // left the settings half written.
    const programJson settings = programJson::parse(readFile(root / "config/tessarine/settings.json"));
    EXPECT_TRUE(settings.contains("tessarine_user_profile"));
    EXPECT_EQ(pactl("get-default-sink"), PulseAudioDaemon::kSpeakersSink) << "the learner's output is back";
    EXPECT_EQ(pactl("get-default-source"), "mic.monitor") << "the learner's input is back";
    EXPECT_EQ(sinks().find("com.tessarine.multioutput."), std::string::npos) << sinks();
}

// A stopped daemon keeps its sockets open and answers nothing, so a request to it hangs. A killed
// one would make the requests fail quickly and never reach the time limit.
TEST_F(TessarineProgram, ATerminationWhoseRestoreNeverAnswersStillEnds) {
    ChildProcess& program = startInstance();
    ::kill(daemonPid(), SIGSTOP);
    daemonStopped = true;
    ::kill(program.pid(), SIGTERM);
    // 0.5 s, then at most 5 s for the restore and the 1 s grace: the
    // program's own limit ends the wait (its line below says so), long
    // before this bound, which only a program waiting on the restore for
    // ever reaches.
    EXPECT_TRUE(runQtEventsUntil([&] { return !program.isRunning(); }, 60s)) << output();
    EXPECT_NE(output().find("⚠️ AppDelegate: The output device was not restored within 5 s; quitting anyway"),
              std::string::npos);
    EXPECT_TRUE(announcedStopped());
    EXPECT_NE(output().find("📋 VocabularyRepository: Saved user profile"), std::string::npos) << output();
}

TEST_F(TessarineProgram, EverySignalRunsTheTerminationAndASecondOneEndsAtOnce) {
    for (const int signal : {SIGINT, SIGHUP}) {
        SCOPED_TRACE(signal);
        // The previous round ended with "running" false. If that state stayed, announcedStopped()
        // would be true before this round's program announced anything.
        states.clear();
        ChildProcess& program = startInstance();
        ::kill(program.pid(), signal);
        EXPECT_TRUE(runQtEventsUntil([&] { return !program.isRunning(); }, 30s)) << output();
        EXPECT_TRUE(announcedStopped());
        EXPECT_NE(output().find("📋 VocabularyRepository: Saved user profile"), std::string::npos) << output();
        // The rounds share one daemon, so devices not given back here would also be the starting
        // point of the next round.
        EXPECT_EQ(pactl("get-default-sink"), PulseAudioDaemon::kSpeakersSink);
        EXPECT_EQ(pactl("get-default-source"), "mic.monitor") << "the learner's input is back";
    }

    // Two signals: saved and ended without the half-second wait and the restore.
    states.clear();
    ChildProcess& program = startInstance();
    ::kill(program.pid(), SIGTERM);
    ::kill(program.pid(), SIGTERM);
    EXPECT_TRUE(runQtEventsUntil([&] { return !program.isRunning(); }, 30s)) << output();
    EXPECT_TRUE(announcedStopped());
    EXPECT_NE(output().find("📋 VocabularyRepository: Saved user profile"), std::string::npos) << output();
}

// The desktop entry as scripts/install-desktop-entry installs it, in a data
// folder whose path an entry can name bare and in one it must quote.
struct EntryFolder {
    // Becomes the end of the test's name, so it may hold only letters and digits.
    const char* name;
    const char* dataFolder;
    // How the folder reads in the entry's quoted Exec line (the entry's own
    // escapes); null when the line names the launcher bare.
    const char* quotedAs;
};

// GoogleTest finds this by argument type and prints the case's name instead of the struct's raw
// bytes.
void PrintTo(const EntryFolder& folder, std::ostream* out) { *out << folder.name; }

// Only the install script and its files are involved, so this fixture does without the bus, the
// daemon and a running program.
class TessarineProgramEntry : public ::testing::TestWithParam<EntryFolder> {};

TEST_P(TessarineProgramEntry, IsValidHandlesTheSchemeAndNamesTheLauncher) {
    const EntryFolder& folder = GetParam();
    testsupport::TempDir home;
    const auto data = home.path() / folder.dataFolder;
    // The script's data and configuration go to the temporary folder, so the learner's own desktop
    // entries and scheme handlers stay as they are.
    const testsupport::Environment environment{{"HOME", (home.path() / "home").string()},
                                               {"XDG_DATA_HOME", data.string()},
                                               {"XDG_CONFIG_HOME", (home.path() / "config").string()}};
    const auto installed = testsupport::runProcess(
        {std::string(TESSARINE_SOURCE_DIR) + "/scripts/install-desktop-entry", TESSARINE_BINARY_DIR}, environment);
    ASSERT_TRUE(installed.succeeded()) << installed.output;

    const auto launcher = data / "tessarine-ai/bin/start-tessarine-ai";
    EXPECT_EQ(::access(launcher.c_str(), X_OK), 0) << launcher;
    const auto entryFile = data / "applications/tessarine-ai.desktop";
    const std::string entry = readFile(entryFile);
    // A quoted Exec line is escaped twice. For the folder my "data" $HOME, quoting puts a
    // backslash before each inner quote and the dollar, and the entry's string rules then double
    // each backslash. Only the data folder's part is escaped here, so the temporary path itself
    // must need no quoting.
    const std::string exec =
        folder.quotedAs
            ? "Exec=\"" + (home.path() / folder.quotedAs / "tessarine-ai/bin/start-tessarine-ai").string() + "\" %u\n"
            : "Exec=" + launcher.string() + " %u\n";
    // The line feeds at both ends make this match a whole line, so neither a TryExec key nor a
    // longer command passes.
    EXPECT_NE(entry.find("\n" + exec), std::string::npos) << entry;
    EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/tessarine-ai;\n"), std::string::npos) << entry;
    EXPECT_NE(readFile(home.path() / "config/mimeapps.list").find("x-scheme-handler/tessarine-ai=tessarine-ai.desktop"),
              std::string::npos)
        << "the entry is the scheme's handler";
    // Both sides are booleans: the script must mention quoting exactly when the folder needs it,
    // and a needless mention fails too.
    EXPECT_EQ(installed.output.find("must quote") != std::string::npos, folder.quotedAs != nullptr) << installed.output;

    // The skip comes last so that the checks above count even on a machine without the validator.
    if (!testsupport::findExecutable("desktop-file-validate")) {
        GTEST_SKIP() << "desktop-file-validate is not installed; scripts/setup installs it (desktop-file-utils)";
    }
    const auto result = testsupport::runProcess({"desktop-file-validate", entryFile.string()});
    EXPECT_TRUE(result.succeeded()) << result.output;
    // The validator can succeed and still print warnings, so its output is checked besides its
    // status.
    EXPECT_EQ(trimmed(result.output), "") << "no warnings either";
}

// The raw string keeps its backslashes as written: each pair stands for two characters in the
// entry file.
INSTANTIATE_TEST_SUITE_P(
    DataFolders, TessarineProgramEntry,
    ::testing::Values(EntryFolder{"Plain", "data", nullptr}, EntryFolder{"WithASpace", "my data", "my data"},
                      EntryFolder{"WithQuotesAndADollar", "my \"data\" $HOME", R"(my \\"data\\" \\$HOME)"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine

/*
 * Checks how the virtual audio device is installed and made: the configuration fragments written
 * for PulseAudio and PipeWire, the commands that restart either server, and the device loaded into
 * a running one. The file tests work in a temporary config home with an unreachable server, and
 * the restart test uses a fake process runner, so neither needs a sound server. The remaining
 * tests start real servers. The largest of them writes the fragment beside a learner's own
 * configuration, restarts PipeWire, plays speech through the device and finally deletes the
 * fragment to see the device go.
 */
#include "platform/pulse/PulseVirtualAudioDriver.h"

#include "platform/Files.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/WavFile.h"
#include "support/PipeWireServer.h"
#include "support/PulseAudioDaemon.h"
#include "support/SpeechFixture.h"
#include "support/TempDir.h"
#include "support/PulseProtocolServer.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <sstream>
#include <thread>

namespace tessarine {
namespace {

using testing::FakeProcessRunner;
using testsupport::PipeWireServer;
using testsupport::PulseAudioDaemon;
using testsupport::PulseProtocolServer;
using testsupport::ScopedEnv;
using testsupport::TempXdgHome;
using ::testing::HasSubstr;

// For tests about files and commands: connecting cannot succeed, so none of them depends on a
// sound server that happens to run on the machine.
pulse::PulseConnectionOptions unreachable() {
    pulse::PulseConnectionOptions options;
    options.server = "unix:/nonexistent/tessarine/native";
    options.timeout = seconds(1);
    return options;
}

class PulseVirtualAudioDriverFiles : public ::testing::Test {
protected:
    // Puts a small system script in the temporary folder, since the driver refuses to write a user
    // script when there is no system script to include.
    void SetUp() override {
        systemScript = xdg.root() / "system.pa";
        std::ofstream(systemScript) << "load-module module-native-protocol-unix\n";
    }
    PulseVirtualAudioDriver driverWith(std::filesystem::path script) {
        return PulseVirtualAudioDriver(processes, unreachable(), std::move(script));
    }
    // PulseAudio reads this file in place of the system's default.pa when it exists. A user script
    // that did not include the system script would therefore drop the whole standard setup.
    std::filesystem::path userScript() const { return xdg.configHome() / "pulse" / "default.pa"; }
    std::string includeOfFragments() const {
        return ".include " + (xdg.configHome() / "pulse" / "default.pa.d").string();
    }

    TempXdgHome xdg;
    FakeProcessRunner processes;
    std::filesystem::path systemScript;
};

TEST_F(PulseVirtualAudioDriverFiles, FragmentsLiveInEachServersFolderOfTheConfigHome) {
    auto driver = driverWith(systemScript);
    EXPECT_EQ(driver.fragmentPath(SoundServerKind::pulseAudio),
              xdg.configHome() / "pulse" / "default.pa.d" / "tessarine-audio.pa");
    EXPECT_EQ(driver.fragmentPath(SoundServerKind::pipeWire),
              xdg.configHome() / "pipewire" / "pipewire.conf.d" / "tessarine-audio.conf");
    {
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(PulseVirtualAudioDriver::configHome(), xdg.root() / ".config") << "not absolute: ignored";
    }
    // Unset and relative values lead to the same fallback, .config under the home folder.
    ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(PulseVirtualAudioDriver::configHome(), xdg.root() / ".config");
}

TEST_F(PulseVirtualAudioDriverFiles, PulseAudioGetsAUserScriptThatReadsTheSystemScriptThenTheFragments) {
    auto driver = driverWith(systemScript);
    // Called twice on purpose: the second call meets the script made by the first and must not add
    // its lines again.
    driver.writeFragment(SoundServerKind::pulseAudio);
    driver.writeFragment(SoundServerKind::pulseAudio);

    EXPECT_EQ(readFile(driver.fragmentPath(SoundServerKind::pulseAudio)),
              PulseVirtualAudioDriver::fragmentText(SoundServerKind::pulseAudio));
    const auto script = readFile(userScript());
    ASSERT_TRUE(script);
    const auto system = script->find(".include " + systemScript.string() + "\n");
    const auto nofail = script->find(".nofail\n");
    const auto fragments = script->find(includeOfFragments() + "\n");
    ASSERT_NE(system, std::string::npos);
    ASSERT_NE(fragments, std::string::npos);
    // .nofail makes PulseAudio carry on past commands that fail. Placed after the system script it
    // leaves that script's error handling alone, and placed before the fragments it keeps a bad or
    // absent fragment from stopping the server.
    EXPECT_LT(system, nofail);
    EXPECT_LT(nofail, fragments);
    // The first and the last match are at the same position only if the include occurs once.
    EXPECT_EQ(fragments, script->rfind(includeOfFragments())) << "once";
}

TEST_F(PulseVirtualAudioDriverFiles, ALearnersOwnUserScriptKeepsItsLinesAndGetsTheIncludeOnce) {
    std::filesystem::create_directories(userScript().parent_path());
    // Since the last line has no newline, text appended as it is would run on from
    // module-echo-cancel and spoil that command. The driver has to end the line first, as the
    // expected text below shows.
    std::ofstream(userScript()) << ".include /etc/pulse/default.pa\nload-module module-echo-cancel";  // no newline
    auto driver = driverWith(systemScript);
    driver.writeFragment(SoundServerKind::pulseAudio);
    driver.writeFragment(SoundServerKind::pulseAudio);
    // An existing script gets only .nofail and the include of the fragments. The system script is
    // not added, because what to include from it is already decided in the learner's own lines.
    EXPECT_EQ(readFile(userScript()),
              ".include /etc/pulse/default.pa\nload-module module-echo-cancel\n"
              "# Added by Tessarine AI: the fragments of default.pa.d.\n.nofail\n" +
                  includeOfFragments() + "\n");
}

TEST_F(PulseVirtualAudioDriverFiles, NothingIsWrittenThatCouldLeaveTheServerWithoutItsConfiguration) {
    // With no system script to include, a new user script would replace the server's configuration
    // with next to nothing. The write is refused as a whole, so neither the script nor the
    // fragment appears.
    auto withoutSystemScript = driverWith(xdg.root() / "missing.pa");
    EXPECT_THROW(withoutSystemScript.writeFragment(SoundServerKind::pulseAudio), FileWriteError);
    EXPECT_FALSE(std::filesystem::exists(userScript()));
    EXPECT_FALSE(std::filesystem::exists(withoutSystemScript.fragmentPath(SoundServerKind::pulseAudio)));

    // A config home with a space in its path is refused for both servers, and before any folder is
    // created.
    ScopedEnv spaced("XDG_CONFIG_HOME", (xdg.root() / "my config").string());
    auto driver = driverWith(systemScript);
    EXPECT_THROW(driver.writeFragment(SoundServerKind::pulseAudio), FileWriteError);
    EXPECT_THROW(driver.writeFragment(SoundServerKind::pipeWire), FileWriteError);
    EXPECT_FALSE(std::filesystem::exists(xdg.root() / "my config"));
}

// The fragment itself is tried on the real PipeWire below.
TEST_F(PulseVirtualAudioDriverFiles, PipeWiresFragmentReplacesAnOlderInstallationsAndLeavesTheLearnersFiles) {
    auto driver = driverWith(systemScript);
    const auto older = PulseVirtualAudioDriver::olderPipeWireFragmentPath();
    EXPECT_EQ(older, xdg.configHome() / "pipewire" / "pipewire-pulse.conf.d" / "tessarine-audio.conf");
    const auto learners = older.parent_path() / "00-learner.conf";
    std::filesystem::create_directories(older.parent_path());
    std::ofstream(older) << "pulse.cmd = [ ]\n";
    // Lies in the same folder as the older fragment, so the removal has to go by file name and
    // must not clear the folder.
    std::ofstream(learners) << "pulse.cmd = [ ]\n";

    driver.writeFragment(SoundServerKind::pipeWire);
    EXPECT_EQ(readFile(driver.fragmentPath(SoundServerKind::pipeWire)),
              PulseVirtualAudioDriver::fragmentText(SoundServerKind::pipeWire));
    // An older fragment left in place could load the device a second time, beside the one the new
    // fragment makes.
    EXPECT_FALSE(std::filesystem::exists(older));
    EXPECT_EQ(readFile(learners), "pulse.cmd = [ ]\n");
    EXPECT_FALSE(std::filesystem::exists(userScript())) << "PipeWire needs no PulseAudio script";
    driver.writeFragment(SoundServerKind::pipeWire);  // again, with nothing to remove
    EXPECT_TRUE(std::filesystem::exists(driver.fragmentPath(SoundServerKind::pipeWire)));
}

TEST(PulseVirtualAudioDriver, RestartGoesThroughTheUsersSystemdWhenTheServerRunsThere) {
    const std::vector<std::string> pulseProbe = {"systemctl", "--user", "--quiet", "is-active", "pulseaudio.service"};
    const std::vector<std::string> pipewireProbe = {"systemctl", "--user", "--quiet", "is-active",
                                                    "pipewire-pulse.service"};
    {
        // No result is set for the probes, and the driver takes the units as active, in contrast
        // to the exit code 3 in the next block.
        FakeProcessRunner processes;
        processes.install("systemctl");
        PulseVirtualAudioDriver driver(processes, unreachable());
        EXPECT_EQ(driver.restartCommands(SoundServerKind::pulseAudio),
                  (std::vector<std::vector<std::string>>{{"systemctl", "--user", "restart", "pulseaudio.service"}}));
        // Both units are named because the fragment lies in the folder read by the pipewire
        // daemon, while PulseAudio clients are served by the separate pipewire-pulse unit.
        EXPECT_EQ(driver.restartCommands(SoundServerKind::pipeWire),
                  (std::vector<std::vector<std::string>>{
                      {"systemctl", "--user", "restart", "pipewire.service", "pipewire-pulse.service"}}));
        // Only the probes were run, one for each call: restartCommands() returns the restart
        // commands and leaves running them to its caller.
        EXPECT_EQ(processes.runs(), (std::vector<std::vector<std::string>>{pulseProbe, pipewireProbe}));
    }
    {
        FakeProcessRunner processes;
        processes.install("systemctl");
        processes.install("pulseaudio");
        // systemctl is-active exits with 3 for a unit that is not active. For PulseAudio the
        // driver then falls back to the server's own program, kill before start; for PipeWire
        // there is no such fallback and the list is empty.
        processes.setResult(pulseProbe, FakeProcessRunner::exited(3));
        processes.setResult(pipewireProbe, FakeProcessRunner::exited(3));
        PulseVirtualAudioDriver driver(processes, unreachable());
        EXPECT_EQ(driver.restartCommands(SoundServerKind::pulseAudio),
                  (std::vector<std::vector<std::string>>{{"pulseaudio", "--kill"}, {"pulseaudio", "--start"}}));
        EXPECT_TRUE(driver.restartCommands(SoundServerKind::pipeWire).empty());
    }
    {
        // With no program installed, not even the probe is run, and an empty list means that there
        // is no way to restart.
        FakeProcessRunner nothing;
        PulseVirtualAudioDriver driver(nothing, unreachable());
        EXPECT_TRUE(driver.restartCommands(SoundServerKind::pulseAudio).empty());
        EXPECT_TRUE(nothing.runs().empty());
    }
}

// The device made in the running server, on either kind of server.
class PulseVirtualAudioDriverOnServer : public ::testing::TestWithParam<PulseProtocolServer::Kind> {
protected:
    void SetUp() override {
        if (auto missing = PulseProtocolServer::missingProgram(GetParam())) GTEST_SKIP() << *missing;
        server = PulseProtocolServer::start(GetParam());
        options.server = server->serverAddress();
        options.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
    }

    std::unique_ptr<PulseProtocolServer> server;
    pulse::PulseConnectionOptions options;
    FakeProcessRunner processes;
};

TEST_P(PulseVirtualAudioDriverOnServer, CreatesBothSidesOfTheDeviceOnceAndTellsTheServer) {
    PulseVirtualAudioDriver driver(processes, options);
    EXPECT_EQ(driver.runningServer(), GetParam() == PulseProtocolServer::Kind::pulseAudio ? SoundServerKind::pulseAudio
                                                                                          : SoundServerKind::pipeWire);
    // The second call finds the device already there and must still report success; the list
    // compared below shows that it added nothing.
    EXPECT_EQ(driver.loadVirtualDevice(), kAudioStatusOK);
    EXPECT_EQ(driver.loadVirtualDevice(), kAudioStatusOK);

    // Both sides are listed when the call returns, on PipeWire too (whose
    // PulseAudio service lists a module's device a moment after the load).
    PulseAudioSystem system(options);
    std::vector<std::pair<std::string, std::string>> devices;
    for (auto id : system.devices().value_or(std::vector<AudioDeviceID>{})) {
        const auto uid = system.deviceUID(id).value_or("?");
        if (uid != "auto_null") devices.emplace_back(uid, system.deviceName(id).value_or("?"));  // PipeWire's stand-in
    }
    EXPECT_EQ(devices, (std::vector<std::pair<std::string, std::string>>{
                           {"tessarine_audio", "Tessarine Audio"}, {"tessarine_audio_input", "Tessarine Audio"}}));

    // Without a server the kind is unknown and loading reports an error status, while the device
    // made above is not involved.
    PulseVirtualAudioDriver nowhere(processes, unreachable());
    EXPECT_FALSE(nowhere.runningServer());
    EXPECT_NE(nowhere.loadVirtualDevice(), kAudioStatusOK);
}

INSTANTIATE_TEST_SUITE_P(Servers, PulseVirtualAudioDriverOnServer,
                         ::testing::Values(PulseProtocolServer::Kind::pulseAudio, PulseProtocolServer::Kind::pipeWire),
                         [](const auto& info) { return std::string(PulseProtocolServer::name(info.param)); });

class PulseVirtualAudioDriverOnPulseAudio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        daemon = std::make_unique<PulseAudioDaemon>();
    }
    std::string modules() { return daemon->runClient({"pactl", "list", "short", "modules"}).output; }

    std::unique_ptr<PulseAudioDaemon> daemon;
};

TEST_F(PulseVirtualAudioDriverOnPulseAudio, TheFragmentsModuleLinesAreAcceptedByTheServer) {
    const auto before = modules();
    std::istringstream lines(PulseVirtualAudioDriver::fragmentText(SoundServerKind::pulseAudio));
    std::string line;
    int loaded = 0;
    while (std::getline(lines, line)) {
        // "load-module " is 12 characters long, so substr(12) starts at the module name, and the
        // first space after that separates the name from its arguments. Other lines of the
        // fragment are passed over.
        if (line.rfind("load-module ", 0) != 0) continue;
        const auto rest = line.substr(12);
        const auto space = rest.find(' ');
        daemon->loadModule(rest.substr(0, space), rest.substr(space + 1));
        ++loaded;
    }
    // Keeps the test from passing when no line matched the prefix. The two modules are the sink
    // and the source remapped from its monitor.
    EXPECT_EQ(loaded, 2);
    const auto sinks = daemon->runClient({"pactl", "list", "sinks"}).output;
    EXPECT_THAT(sinks, HasSubstr("Name: tessarine_audio\n"));
    EXPECT_THAT(sinks, HasSubstr("Description: Tessarine Audio\n"));
    const auto sources = daemon->runClient({"pactl", "list", "sources"}).output;
    EXPECT_THAT(sources, HasSubstr("Name: tessarine_audio_input\n"));
    // The input side takes its sound from the sink's monitor, so what is played to tessarine_audio
    // can be recorded from tessarine_audio_input.
    EXPECT_THAT(sources, HasSubstr("device.master_device = \"tessarine_audio.monitor\""));
}

// The installed fragment on PipeWire's PulseAudio service across a restart
// of the server, beside what the learner has configured: after the restart
// the device is there, once, made by the pipewire daemon from the fragment,
// what is played to it comes back from its input side, and the learner's
// own devices are there too.
struct LearnerConfiguration {
    // Becomes part of the test's name, so it has to be unique and made of characters that gtest
    // accepts there, such as letters and digits.
    const char* name;
    // Files under $XDG_CONFIG_HOME/pipewire and their text.
    std::vector<std::pair<std::string, std::string>> files;
    // The sinks those files make.
    std::vector<std::string> learnersSinks;
};

// gtest finds this by argument-dependent lookup and uses it in messages; without it the parameter
// would be printed as raw bytes.
void PrintTo(const LearnerConfiguration& configuration, std::ostream* out) { *out << configuration.name; }

// A pulse.cmd entry loading a null sink.
std::string learnersNullSink(const std::string& name) {
    // The text passes through two readers after C++. PipeWire's configuration turns \" into a
    // quote, and the module then reads its own quoting. For learner_tv the file holds
    // sink_properties=\"device.description='learner_tv'\" inside the args string. The nofail flag
    // lets the service start even if the module does not load.
    return "    { cmd = \"load-module\" args = \"module-null-sink sink_name=" + name +
           " sink_properties=\\\"device.description='" + name + "'\\\"\" flags = [ \"nofail\" ] }\n";
}

// An object of the pipewire daemon: a null sink.
std::string learnersObject(const std::string& name) {
    // node.name is the name under which the sink is later looked up in sinkNames(), and the
    // Audio/Sink class is what makes it an output.
    return "    { factory = adapter args = { factory.name = support.null-audio-sink node.name = \"" + name +
           "\" media.class = Audio/Sink audio.position = [ FL FR ] } }\n";
}

const std::vector<LearnerConfiguration>& learnerConfigurations() {
    // Built on the first call and kept, so the returned reference stays valid. The file names
    // decide the reading order: 10- sorts before tessarine-audio.conf and zz- after it, which puts
    // the learner's entries on either side of the fragment's.
    static const std::vector<LearnerConfiguration> configurations{
        {"Nothing", {}, {}},
        // The learner's pulse.cmd list, sorted before ours and before the
        // older installation's name.
        {"PulseCommandsSortedFirst",
         {{"pipewire-pulse.conf.d/10-learner.conf",
           "pulse.cmd = [\n" + learnersNullSink("learner_headset") + learnersNullSink("learner_tv") + "]\n"}},
         {"learner_headset", "learner_tv"}},
        // The learner's own objects of the pipewire daemon, before and after
        // ours in the same folder.
        {"PipeWireObjectsAroundOurs",
         {{"pipewire.conf.d/10-learner.conf", "context.objects = [\n" + learnersObject("learner_desk") + "]\n"},
          {"pipewire.conf.d/zz-learner.conf", "context.objects = [\n" + learnersObject("learner_room") + "]\n"}},
         {"learner_desk", "learner_room"}},
        // An installation from before, whose pulse.cmd fragment is replaced.
        {"AnOlderInstallation",
         {{"pipewire-pulse.conf.d/tessarine-audio.conf",
           "pulse.cmd = [\n"
           "    { cmd = \"load-module\" args = \"module-null-sink sink_name=tessarine_audio\" flags = [ \"nofail\" ] }\n"
           "    { cmd = \"load-module\" args = \"module-remap-source source_name=tessarine_audio_input "
           "master=tessarine_audio.monitor\" flags = [ \"nofail\" ] }\n"
           "]\n"}},
         {}},
    };
    return configurations;
}

class PulseVirtualAudioDriverAcrossAPipeWireRestart : public ::testing::TestWithParam<LearnerConfiguration> {
protected:
    void SetUp() override {
        if (auto missing = PipeWireServer::missingProgram()) GTEST_SKIP() << *missing;
        // The files have to be in place before the server is created below, because it reads its
        // configuration when it starts.
        for (const auto& [path, text] : GetParam().files) {
            const auto file = xdg.configHome() / "pipewire" / path;
            std::filesystem::create_directories(file.parent_path());
            std::ofstream(file) << text;
        }
        // The server gets the same config home that the driver writes to; otherwise the fragment
        // would have no effect on it.
        server = std::make_unique<PipeWireServer>(PipeWireServer::Options{.configHome = xdg.configHome()});
        options.server = server->serverAddress();
        options.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
    }
    std::size_t count(const std::vector<std::string>& names, const std::string& name) {
        return static_cast<std::size_t>(std::count(names.begin(), names.end(), name));
    }
    // Plays speech to the virtual sink while recording its input side; the
    // loudest sample recorded. `links`: the graph's links while playing.
    float loudestThroughTheDevice(std::string& links) {
        if (!testsupport::espeakBinary()) ADD_FAILURE() << testsupport::kEspeakMissingMessage;
        testsupport::TempDir dir;
        const auto speech = testsupport::makeSpokenWav(dir.path(), "speech", "Through the virtual device.");
        const auto recorded = dir.path() / "recorded.wav";
        {
            // Started before anything is played, so the beginning of the speech is not missed. The
            // low latency makes the file grow in small steps, which the byte counts below rely on
            // for their timing.
            testsupport::ChildProcess recorder(
                {"parecord", "--device=tessarine_audio_input", "--file-format=wav", "--format=s16le", "--rate=16000",
                 "--channels=1", "--latency-msec=20", recorded.string()},
                server->clientEnvironment(), dir.path() / "parecord.log");
            // 16 kHz, 16 bits, mono: 3200 bytes are 0.1 s.
            auto recordedBytes = [&] {
                // The file may not exist yet when it is first asked for. The error_code overload
                // then gives a size of 0 instead of throwing, and the wait goes on.
                std::error_code ec;
                const auto size = std::filesystem::file_size(recorded, ec);
                return ec ? std::uintmax_t{0} : size;
            };
            // Polls every 20 ms and returns quietly at the deadline; a recording that stayed
            // silent is caught by the caller's loudness check. The first wait is for 44 + 3200 =
            // 3244 bytes, a plain WAV header and 0.1 s of sound, which shows that the recorder is
            // really running.
            auto waitForBytes = [&](std::uintmax_t bytes) {
                // At most a minute: a loaded machine's server can be slow.
                const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
                while (recordedBytes() < bytes && std::chrono::steady_clock::now() < deadline)
                    std::this_thread::sleep_for(std::chrono::milliseconds(20));
            };
            // Played once the recording runs, kept 0.3 s past the end.
            waitForBytes(44 + 3200);
            // Read while the recorder is connected, so that a failure message can show how the
            // graph was wired at that time.
            links = server->runClient({"pw-link", "--links"}).output;
            server->play(speech, "tessarine_audio");
            // The size is read again after play() has returned, so the target is relative to that
            // moment: at 60000 bytes it waits for 69600.
            waitForBytes(recordedBytes() + 3 * 3200);
            // The recorder is stopped before the file is read below, so that it is no longer being
            // written.
            recorder.stop();
        }
        const auto audio = testing::readWavFile(recorded);
        if (!audio) {
            ADD_FAILURE() << "nothing recorded";
            return 0.0f;
        }
        // The peak is taken on absolute values, as a wave's strongest sample may be negative. It
        // stays 0 for pure silence.
        float loudest = 0.0f;
        for (float sample : audio->samples) loudest = std::max(loudest, std::abs(sample));
        return loudest;
    }

    // Declared before server and so destroyed after it: the folder with the server's configuration
    // outlasts the server.
    TempXdgHome xdg;
    std::unique_ptr<PipeWireServer> server;
    pulse::PulseConnectionOptions options;
    FakeProcessRunner processes;
};

TEST_P(PulseVirtualAudioDriverAcrossAPipeWireRestart, TheDeviceComesBackBesideTheLearnersOwn) {
    const auto& learner = GetParam();
    PulseVirtualAudioDriver driver(processes, options);
    ASSERT_EQ(driver.runningServer(), SoundServerKind::pipeWire);
    EXPECT_EQ(driver.fragmentPath(SoundServerKind::pipeWire),
              xdg.configHome() / "pipewire" / "pipewire.conf.d" / "tessarine-audio.conf");
    driver.writeFragment(SoundServerKind::pipeWire);
    // Matters in the AnOlderInstallation case, where SetUp put a file at this path.
    EXPECT_FALSE(std::filesystem::exists(PulseVirtualAudioDriver::olderPipeWireFragmentPath()));
    // Makes the device in the server that is running now; the fragment takes effect only when the
    // server next starts.
    ASSERT_EQ(driver.loadVirtualDevice(), kAudioStatusOK);

    // Ends what loadVirtualDevice() made, so the devices listed from here on come from the
    // configuration files.
    server->restart();
    const auto sinks = server->sinkNames();
    const auto sources = server->sourceNames();
    // Exactly one: 0 would mean that the fragment was not read, and 2 that an older fragment or a
    // loaded module made the device again.
    EXPECT_EQ(count(sinks, "tessarine_audio"), 1u) << server->log();
    EXPECT_EQ(count(sources, "tessarine_audio_input"), 1u);
    for (const auto& own : learner.learnersSinks) EXPECT_EQ(count(sinks, own), 1u) << own;
    // A sink loaded as a module would be listed here with its sink_name argument. One made by the
    // pipewire daemon from the fragment is not, which tells the two origins apart.
    const auto modules = server->runClient({"pactl", "list", "short", "modules"}).output;
    EXPECT_EQ(modules.find("sink_name=tessarine_audio"), std::string::npos) << "made by the fragment:\n" << modules;

    // The rest of the program sees the same device as on PulseAudio.
    PulseAudioSystem system(options);
    std::vector<std::pair<std::string, std::string>> ours;
    for (auto id : system.devices().value_or(std::vector<AudioDeviceID>{})) {
        const auto uid = system.deviceUID(id).value_or("?");
        // The prefix fits both sides of the device and leaves out the learner's sinks.
        if (uid.starts_with("tessarine_audio")) ours.emplace_back(uid, system.deviceName(id).value_or("?"));
    }
    EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{{"tessarine_audio", "Tessarine Audio"},
                                                                      {"tessarine_audio_input", "Tessarine Audio"}}));
    // The device now comes from the fragment and not from a module loaded by this driver, yet the
    // call must recognise it and load nothing.
    EXPECT_EQ(driver.loadVirtualDevice(), kAudioStatusOK);
    EXPECT_EQ(count(server->sinkNames(), "tessarine_audio"), 1u) << "nothing made twice";
    std::string links;
    EXPECT_GT(loudestThroughTheDevice(links), 0.1f) << links;

    // Deleting the fragment removes the device from the next start on.
    std::filesystem::remove(driver.fragmentPath(SoundServerKind::pipeWire));
    server->restart();
    EXPECT_EQ(count(server->sinkNames(), "tessarine_audio"), 0u);
    // The learner's sinks must not depend on the fragment, so they are still there, once each,
    // after it has been deleted.
    for (const auto& own : learner.learnersSinks) EXPECT_EQ(count(server->sinkNames(), own), 1u) << own;
}

INSTANTIATE_TEST_SUITE_P(LearnersConfigurations, PulseVirtualAudioDriverAcrossAPipeWireRestart,
                         ::testing::ValuesIn(learnerConfigurations()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine

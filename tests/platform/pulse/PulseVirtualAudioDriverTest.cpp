#include "platform/pulse/PulseVirtualAudioDriver.h"

#include "platform/Files.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/testing/FakeProcessRunner.h"
#include "support/PulseAudioDaemon.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>

namespace tessarine {
namespace {

using testing::FakeProcessRunner;
using testsupport::PulseAudioDaemon;
using testsupport::ScopedEnv;
using testsupport::TempXdgHome;
using ::testing::HasSubstr;

pulse::PulseConnectionOptions unreachable() {
    pulse::PulseConnectionOptions options;
    options.server = "unix:/nonexistent/tessarine/native";
    options.timeout = seconds(1);
    return options;
}

class PulseVirtualAudioDriverFiles : public ::testing::Test {
protected:
    void SetUp() override {
        systemScript = xdg.root() / "system.pa";
        std::ofstream(systemScript) << "load-module module-native-protocol-unix\n";
    }
    PulseVirtualAudioDriver driverWith(std::filesystem::path script) {
        return PulseVirtualAudioDriver(processes, unreachable(), std::move(script));
    }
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
              xdg.configHome() / "pipewire" / "pipewire-pulse.conf.d" / "tessarine-audio.conf");
    {
        ScopedEnv relative("XDG_CONFIG_HOME", "relative/config");
        EXPECT_EQ(PulseVirtualAudioDriver::configHome(), xdg.root() / ".config") << "not absolute: ignored";
    }
    ScopedEnv unset("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(PulseVirtualAudioDriver::configHome(), xdg.root() / ".config");
}

TEST_F(PulseVirtualAudioDriverFiles, PulseAudioGetsAUserScriptThatReadsTheSystemScriptThenTheFragments) {
    auto driver = driverWith(systemScript);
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
    EXPECT_LT(system, nofail);
    EXPECT_LT(nofail, fragments);
    EXPECT_EQ(fragments, script->rfind(includeOfFragments())) << "once";
}

TEST_F(PulseVirtualAudioDriverFiles, ALearnersOwnUserScriptKeepsItsLinesAndGetsTheIncludeOnce) {
    std::filesystem::create_directories(userScript().parent_path());
    std::ofstream(userScript()) << ".include /etc/pulse/default.pa\nload-module module-echo-cancel";  // no newline
    auto driver = driverWith(systemScript);
    driver.writeFragment(SoundServerKind::pulseAudio);
    driver.writeFragment(SoundServerKind::pulseAudio);
    EXPECT_EQ(readFile(userScript()), ".include /etc/pulse/default.pa\nload-module module-echo-cancel\n"
                                      "# Added by Tessarine AI: the fragments of default.pa.d.\n.nofail\n" +
                                          includeOfFragments() + "\n");
}

TEST_F(PulseVirtualAudioDriverFiles, NothingIsWrittenThatCouldLeaveTheServerWithoutItsConfiguration) {
    auto withoutSystemScript = driverWith(xdg.root() / "missing.pa");
    EXPECT_THROW(withoutSystemScript.writeFragment(SoundServerKind::pulseAudio), FileWriteError);
    EXPECT_FALSE(std::filesystem::exists(userScript()));
    EXPECT_FALSE(std::filesystem::exists(withoutSystemScript.fragmentPath(SoundServerKind::pulseAudio)));

    ScopedEnv spaced("XDG_CONFIG_HOME", (xdg.root() / "my config").string());
    auto driver = driverWith(systemScript);
    EXPECT_THROW(driver.writeFragment(SoundServerKind::pulseAudio), FileWriteError);
    EXPECT_THROW(driver.writeFragment(SoundServerKind::pipeWire), FileWriteError);
    EXPECT_FALSE(std::filesystem::exists(xdg.root() / "my config"));
}

// The args strings of a pulse.cmd list, unescaped.
std::vector<std::string> pulseCommandArguments(const std::string& text) {
    std::vector<std::string> out;
    const std::regex entry(R"re(\{ cmd = "load-module" args = "((?:[^"\\]|\\.)*)" flags = \[ "nofail" \] \})re");
    for (std::sregex_iterator it(text.begin(), text.end(), entry), end; it != end; ++it) {
        std::string value;
        const std::string raw = (*it)[1];
        for (std::size_t i = 0; i < raw.size(); ++i) {
            if (raw[i] == '\\' && i + 1 < raw.size()) ++i;
            value += raw[i];
        }
        out.push_back(value);
    }
    return out;
}

TEST_F(PulseVirtualAudioDriverFiles, PipeWireRunsTheSameModuleCommandsAtItsStart) {
    auto driver = driverWith(systemScript);
    driver.writeFragment(SoundServerKind::pipeWire);
    const auto text = readFile(driver.fragmentPath(SoundServerKind::pipeWire));
    ASSERT_TRUE(text);
    EXPECT_THAT(*text, HasSubstr("pulse.cmd = [\n"));
    EXPECT_EQ(pulseCommandArguments(*text),
              (std::vector<std::string>{"module-null-sink " + PulseVirtualAudioDriver::sinkArguments(),
                                        "module-remap-source " + PulseVirtualAudioDriver::sourceArguments()}));
    EXPECT_FALSE(std::filesystem::exists(userScript())) << "PipeWire needs no PulseAudio script";
}

TEST(PulseVirtualAudioDriver, RestartGoesThroughTheUsersSystemdWhenTheServerRunsThere) {
    const std::vector<std::string> pulseProbe = {"systemctl", "--user", "--quiet", "is-active", "pulseaudio.service"};
    const std::vector<std::string> pipewireProbe = {"systemctl", "--user", "--quiet", "is-active",
                                                    "pipewire-pulse.service"};
    {
        FakeProcessRunner processes;
        processes.install("systemctl");
        PulseVirtualAudioDriver driver(processes, unreachable());
        EXPECT_EQ(driver.restartCommands(SoundServerKind::pulseAudio),
                  (std::vector<std::vector<std::string>>{{"systemctl", "--user", "restart", "pulseaudio.service"}}));
        EXPECT_EQ(driver.restartCommands(SoundServerKind::pipeWire),
                  (std::vector<std::vector<std::string>>{
                      {"systemctl", "--user", "restart", "pipewire.service", "pipewire-pulse.service"}}));
        EXPECT_EQ(processes.runs(), (std::vector<std::vector<std::string>>{pulseProbe, pipewireProbe}));
    }
    {
        FakeProcessRunner processes;
        processes.install("systemctl");
        processes.install("pulseaudio");
        processes.setResult(pulseProbe, FakeProcessRunner::exited(3));
        processes.setResult(pipewireProbe, FakeProcessRunner::exited(3));
        PulseVirtualAudioDriver driver(processes, unreachable());
        EXPECT_EQ(driver.restartCommands(SoundServerKind::pulseAudio),
                  (std::vector<std::vector<std::string>>{{"pulseaudio", "--kill"}, {"pulseaudio", "--start"}}));
        EXPECT_TRUE(driver.restartCommands(SoundServerKind::pipeWire).empty());
    }
    {
        FakeProcessRunner nothing;
        PulseVirtualAudioDriver driver(nothing, unreachable());
        EXPECT_TRUE(driver.restartCommands(SoundServerKind::pulseAudio).empty());
        EXPECT_TRUE(nothing.runs().empty());
    }
}

class PulseVirtualAudioDriverOnPulseAudio : public ::testing::Test {
protected:
    void SetUp() override {
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        daemon = std::make_unique<PulseAudioDaemon>();
        options.server = daemon->serverAddress();
    }
    std::string modules() { return daemon->runClient({"pactl", "list", "short", "modules"}).output; }

    std::unique_ptr<PulseAudioDaemon> daemon;
    pulse::PulseConnectionOptions options;
    FakeProcessRunner processes;
};

TEST_F(PulseVirtualAudioDriverOnPulseAudio, CreatesBothSidesOfTheDeviceOnceAndTellsTheServer) {
    PulseVirtualAudioDriver driver(processes, options);
    EXPECT_EQ(driver.runningServer(), SoundServerKind::pulseAudio);
    EXPECT_EQ(driver.loadVirtualDevice(), kAudioStatusOK);
    EXPECT_EQ(driver.loadVirtualDevice(), kAudioStatusOK);

    PulseAudioSystem system(options);
    std::vector<std::pair<std::string, std::string>> devices;
    for (auto id : system.devices().value_or(std::vector<AudioDeviceID>{}))
        devices.emplace_back(system.deviceUID(id).value_or("?"), system.deviceName(id).value_or("?"));
    EXPECT_EQ(devices, (std::vector<std::pair<std::string, std::string>>{
                           {"tessarine_audio", "Tessarine Audio"}, {"tessarine_audio_input", "Tessarine Audio"}}));

    PulseVirtualAudioDriver nowhere(processes, unreachable());
    EXPECT_FALSE(nowhere.runningServer());
    EXPECT_NE(nowhere.loadVirtualDevice(), kAudioStatusOK);
}

TEST_F(PulseVirtualAudioDriverOnPulseAudio, TheFragmentsModuleLinesAreAcceptedByTheServer) {
    const auto before = modules();
    std::istringstream lines(PulseVirtualAudioDriver::fragmentText(SoundServerKind::pulseAudio));
    std::string line;
    int loaded = 0;
    while (std::getline(lines, line)) {
        if (line.rfind("load-module ", 0) != 0) continue;
        const auto rest = line.substr(12);
        const auto space = rest.find(' ');
        daemon->loadModule(rest.substr(0, space), rest.substr(space + 1));
        ++loaded;
    }
    EXPECT_EQ(loaded, 2);
    const auto sinks = daemon->runClient({"pactl", "list", "sinks"}).output;
    EXPECT_THAT(sinks, HasSubstr("Name: tessarine_audio\n"));
    EXPECT_THAT(sinks, HasSubstr("Description: Tessarine Audio\n"));
    const auto sources = daemon->runClient({"pactl", "list", "sources"}).output;
    EXPECT_THAT(sources, HasSubstr("Name: tessarine_audio_input\n"));
    EXPECT_THAT(sources, HasSubstr("device.master_device = \"tessarine_audio.monitor\""));
}

}  // namespace
}  // namespace tessarine

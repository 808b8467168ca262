// The learner's speakers and microphone are given back, on every machine and
// every sound server: the program itself on a private X server and a private
// sound server, on machines with one output, with two outputs and the
// second as the default, and with two outputs and a microphone as the
// default input. The first launch goes through the audio setup window
// ("Installer le driver", "Configurer maintenant", "Continuer", clicked on
// the screen), speech played to the default output reaches the capture
// (the synthetic model's words come up), then SIGTERM; a second launch
// routes again at its main start and ends with the menu's "Quitter
// Tessarine AI". After each end the default sink and source are what they
// were before the first launch, and no routing device of ours (combined
// sink, capture aggregate, their loopbacks) is left. The virtual device
// itself stays: it is the installed driver.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/QtTestApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <atomic>
#include <chrono>
#include <csignal>
#include <functional>
#include <thread>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::SoundServer;
using testsupport::PrivateSoundServer;
using testsupport::waitUntil;

// The learner's machine: its devices and defaults, made before anything of
// ours runs.
struct Machine {
    const char* name;
    std::function<void(const SoundServer&)> build;
};

void addOutput(const SoundServer& server, const std::string& name, const std::string& description) {
    server.loadModule("module-null-sink",
                      "sink_name=" + name + " sink_properties=\"device.description='" + description + "'\"");
}

const std::vector<Machine>& machines() {
    static const std::vector<Machine> all{
        {"OneOutput",
         [](const SoundServer& s) {
             addOutput(s, "speakers", "Speakers");
             s.setDefaultSink("speakers");
         }},
        {"TwoOutputsTheSecondDefault",
         [](const SoundServer& s) {
             addOutput(s, "speakers", "Speakers");
             addOutput(s, "hdmi", "HDMI");
             s.setDefaultSink("hdmi");
         }},
        // The microphone: a source of its own, not a monitor, as a sound
        // card's capture shows.
        {"TwoOutputsAndAMicrophone",
         [](const SoundServer& s) {
             addOutput(s, "speakers", "Speakers");
             addOutput(s, "hdmi", "HDMI");
             s.loadMicrophone("microphone", "Built-in Microphone");
             s.setDefaultSink("speakers");
             s.setDefaultSource("microphone");
         }},
    };
    return all;
}

struct Row {
    const PrivateSoundServer* server;
    const Machine* machine;
};

void PrintTo(const Row& row, std::ostream* out) { *out << row.server->name << "/" << row.machine->name; }

std::vector<Row> rows() {
    std::vector<Row> all;
    for (const PrivateSoundServer& server : testsupport::privateSoundServers())
        for (const Machine& machine : machines()) all.push_back({&server, &machine});
    return all;
}

class TessarineProgramSoundDevices : public ::testing::TestWithParam<Row> {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing(*GetParam().server, true)) GTEST_SKIP() << *missing;
        uitest::application();
        try {
            ProgramOnX11Rig::writeSpeech(speech(), "hello there my friend how are you");
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{.sound = GetParam().server});
        GetParam().machine->build(rig->sound());
        sinkBefore = rig->sound().defaultSink();
        sourceBefore = rig->sound().defaultSource();
        ASSERT_FALSE(sinkBefore.empty());
        ASSERT_FALSE(sourceBefore.empty());

        // Past the first-launch assistant, the audio setup not yet done, the
        // on-device transducer chosen.
        rig->installSyntheticSpeechModel();
        rig->writeSettings(nlohmann::json{
            {AppDelegate::kHasCompletedOnboardingKey, true},
            {"selectedASREngine",
             "parakeet-v3"}}.dump());
        rig->stubProcessesOnPath();
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::filesystem::path speech() const { return speechFolder / "speech.wav"; }

    // Clicks the window's prominent button once it is drawn, at the end of
    // its screen when `scrolled`.
    void clickButton(std::uint32_t window, const char* what, bool scrolled = false) {
        std::optional<std::string> problem;
        const bool clicked = waitUntil(
            [&] {
                if (scrolled) rig->scrollDown(window);
                problem = rig->clickProminentButton(window);
                return !problem;
            },
            60s, 300ms);
        ASSERT_TRUE(clicked) << what << ": " << problem.value_or("") << "\n" << rig->output();
    }

    // The window's pixels as drawn now; none when it is gone or not viewable.
    std::optional<std::vector<std::uint32_t>> drawn(std::uint32_t window) {
        const auto frame = rig->display().frame(window);
        if (!frame || !rig->display().isViewable(window)) return std::nullopt;
        auto pixels = rig->display().grabPixels(frame->x, frame->y, frame->width, frame->height);
        if (pixels.rgb.empty()) return std::nullopt;
        return std::move(pixels.rgb);
    }
    // The window's screen once it is drawn and no longer changes.
    std::vector<std::uint32_t> steadyScreen(std::uint32_t window) {
        const auto shown =
            testsupport::waitUntilSteady<std::vector<std::uint32_t>>([&] { return drawn(window); }, 60s, 200ms, 5);
        EXPECT_TRUE(shown) << "the audio setup window is not drawn:\n" << rig->output();
        return shown.value_or(std::vector<std::uint32_t>{});
    }
    // Waits until the window shows another screen than `before`, drawn and
    // no longer changing (a screen that replaces another is clicked only
    // once it is there: the one it replaces may show an enabled button too).
    void waitForAnotherScreen(std::uint32_t window, const std::vector<std::uint32_t>& before, const char* what) {
        const auto shown = testsupport::waitUntilSteady<std::vector<std::uint32_t>>(
            [&]() -> std::optional<std::vector<std::uint32_t>> {
                auto now = drawn(window);
                if (now && *now == before) return std::nullopt;
                return now;
            },
            60s, 200ms, 5);
        ASSERT_TRUE(shown) << what << " does not replace the screen before:\n" << rig->output();
    }

    // What was there before the first launch, and nothing of our routing.
    void expectGivenBack(const char* after) {
        SCOPED_TRACE(after);
        const SoundServer& sound = rig->sound();
        EXPECT_EQ(sound.defaultSink(), sinkBefore) << rig->output();
        EXPECT_EQ(sound.defaultSource(), sourceBefore) << rig->output();
        const std::string modules = sound.modules();
        EXPECT_EQ(modules.find("module-combine-sink"), std::string::npos) << modules;
        EXPECT_EQ(modules.find("module-loopback"), std::string::npos) << modules;
        EXPECT_EQ(sound.sinks().find("com.tessarine."), std::string::npos) << sound.sinks();
    }

    testsupport::TempDir speechFolder;
    std::unique_ptr<ProgramOnX11Rig> rig;
    std::string sinkBefore;
    std::string sourceBefore;
};

TEST_P(TessarineProgramSoundDevices, AreGivenBackAfterTheFirstSetupAndAfterALaterLaunch) {
    // The first launch: the audio setup window, clicked through.
    rig->startProgram();
    std::vector<std::uint32_t> setup;
    ASSERT_TRUE(waitUntil(
        [&] {
            setup = rig->windowsTitled(AppDelegate::kAudioSetupWindowTitle);
            return !setup.empty() || !rig->program()->isRunning();
        },
        30s))
        << rig->output();
    ASSERT_EQ(setup.size(), 1u) << rig->output();
    const auto installScreen = steadyScreen(setup.front());
    clickButton(setup.front(), "Installer le driver");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig->waitForOutput("✅ Driver reinstallation complete!", 30s)) << rig->output();
    // The running server made the device: it is not restarted under the
    // learner.
    EXPECT_THAT(rig->stubbedCalls(), ::testing::Not(::testing::Contains("pulseaudio --kill")));
    EXPECT_TRUE(rig->waitForOutput("ℹ️ The running sound server made the device: no restart", 30s))
        << rig->output();
    waitForAnotherScreen(setup.front(), installScreen, "the configuration screen");
    if (HasFatalFailure()) return;
    const auto configureScreen = steadyScreen(setup.front());
    clickButton(setup.front(), "Configurer maintenant");
    if (HasFatalFailure()) return;
    ASSERT_TRUE(rig->waitForOutput("✅ Multi-Output set as default output!", 30s)) << rig->output();
    waitForAnotherScreen(setup.front(), configureScreen, "the success screen");
    if (HasFatalFailure()) return;
    // "Continuer" at the end of the success screen (scrolled to): the window
    // closes and the main start goes on. A click that came while the screen
    // was still laid out or scrolled finds no button there; it is made again
    // while the window stays with no start.
    const auto ready = [&] { return rig->output().find("✅ AppDelegate: Ready for commands") != std::string::npos; };
    for (int attempt = 0; attempt < 5 && !ready() && rig->display().isViewable(setup.front()); ++attempt) {
        const auto gone = [&] { return ready() || !rig->display().isViewable(setup.front()); };
        waitUntil(
            [&] {
                if (gone()) return true;
                rig->scrollDown(setup.front());
                return !rig->clickProminentButton(setup.front());
            },
            60s, 300ms);
        waitUntil([&] { return ready() || !rig->display().isViewable(setup.front()); }, 30s, 100ms);
    }
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart))
        << rig->output();
    EXPECT_NE(rig->output().find("✅ Audio routing already active"), std::string::npos) << rig->output();
    EXPECT_EQ(rig->sound().defaultSource(), "tessarine_audio_input") << "the capture input, at once";

    // Speech played to the default output reaches the capture.
    const auto start = testsupport::runProcess({TESSARINE_PROGRAM, "tessarine-ai://start"}, rig->environment(), 20s);
    ASSERT_TRUE(start.succeeded()) << start.output;
    rig->keepTalking(speech());
    EXPECT_TRUE(rig->waitForOutput("📚 Added to history", 60s)) << rig->output() << "\n" << rig->sound().log();
    EXPECT_EQ(rig->output().find("au lieu de Tessarine Audio"), std::string::npos) << rig->output();
    rig->stopTalking();

    ::kill(rig->program()->pid(), SIGTERM);
    EXPECT_EQ(rig->waitForExit(20s), 0) << rig->output();
    expectGivenBack("SIGTERM after the first setup");

    // A later launch: the main start routes again, the menu's quit ends it.
    rig->startProgram();
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart))
        << rig->output();
    EXPECT_NE(rig->output().find("✅ Auto-activation complete"), std::string::npos) << rig->output();
    EXPECT_EQ(rig->sound().defaultSource(), "tessarine_audio_input");
    EXPECT_NE(rig->sound().defaultSink(), sinkBefore) << "routed through the multi-output device";
    ASSERT_TRUE(rig->clickMenuQuitEntry(15s)) << rig->output();
    EXPECT_EQ(rig->waitForExit(20s), 0) << rig->output();
    expectGivenBack("the menu's quit at a later launch");
}

INSTANTIATE_TEST_SUITE_P(Machines, TessarineProgramSoundDevices, ::testing::ValuesIn(rows()), [](const auto& info) {
    return std::string(info.param.server->name) + "_" + info.param.machine->name;
});

}  // namespace
}  // namespace tessarine

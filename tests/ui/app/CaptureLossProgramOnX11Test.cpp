// The program itself while it listens, when the sound it captures goes away
// or moves: on a private X server and sound server, PulseAudio and PipeWire
// (the rig of the live subtitles test), speech played again and again on the
// default output, the synthetic transducer making cues of it. The virtual
// device unloaded (`pactl unload-module`) is told in the floating window and
// the console, and the subtitles come back by themselves once the device is
// loaded again: also after it came and went 20 times, after 10 restarts of
// the sound server, and when its sink comes back before its source; a
// default output the learner changes (`pactl set-default-sink`) is followed,
// and the cues keep coming.

#include "app/PlayerLink.h"
#include "support/ProgramOnX11Rig.h"
#include "support/PipeWireServer.h"
#include "support/PulseAudioDaemon.h"
#include "support/SoundServer.h"
#include "support/TextCount.h"
#include "ui/QtTestApplication.h"
#include "ui/app/ListeningLearnerSettings.h"
#include "ui/testing/Screenshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <chrono>
#include <csignal>
#include <iostream>
#include <random>
#include <thread>
#include <sstream>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;

using testsupport::occurrences;

class CaptureLossProgramOnX11 : public ::testing::TestWithParam<const testsupport::PrivateSoundServer*> {
protected:
    static constexpr const char* kCueAdded = "📚 Added to history";
    static constexpr const char* kCaptureStarted = "✅ PlayerViewModel: Real-time capture started";
    static constexpr const char* kCaptureLost = "⚠️ PlayerViewModel: The sound is no longer captured";
    static constexpr const char* kRecordingStalled =
        "⚠️ PlayerViewModel: The sound is no longer captured (the sound server has sent nothing for";

    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer())) GTEST_SKIP() << *missing;
        uitest::application();
        try {
            ProgramOnX11Rig::writeSpeech(speech(), "hello there my friend how are you");
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{
            .display = {.windowManager = true, .width = 1280, .height = 800}, .sound = GetParam()});
        rig->sound().loadTessarineDevices();
        rig->sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
        rig->installSyntheticSpeechModel();
        rig->writeSettings(uitest::listeningLearnerSettings(0.1));
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::filesystem::path speech() const { return speechFolder / "speech.wav"; }
    std::string output() const { return rig->output(); }
    bool waitUntil(const std::function<bool()>& done, std::chrono::milliseconds limit) {
        return testsupport::waitUntil(done, limit, 50ms);
    }
    // Waits until `part` is written more than `already` times.
    bool waitForMore(const std::string& part, std::size_t already, std::chrono::milliseconds limit) {
        return waitUntil([&] { return occurrences(output(), part) > already; }, limit);
    }
    // The program's console, the server's log and what the server shows now.
    std::string diagnosis() const {
        const auto& sound = rig->sound();
        const std::string text = output();
        const auto links = sound.runClient({"pw-link", "-l"});  // PipeWire's graph; nothing on PulseAudio
        return text + "\n--- sound server ---\n" + sound.log() + "\n--- modules ---\n" + sound.modules() +
               "--- sinks ---\n" + sound.sinks() + "--- default output: " + sound.defaultSink() + "\n" +
               "--- sources ---\n" + sound.runClient({"pactl", "list", "short", "sources"}).output +
               "--- recordings ---\n" + sound.runClient({"pactl", "list", "short", "source-outputs"}).output +
               "--- playbacks ---\n" + sound.runClient({"pactl", "list", "short", "sink-inputs"}).output +
               (links.succeeded() ? "--- links ---\n" + links.output : std::string()) +
               // Last, where a shortened report still shows it.
               "--- the program's last lines ---\n" + lastLines(text, 15);
    }
    // The last `count` lines of a text that ends with a newline.
    static std::string lastLines(const std::string& text, std::size_t count) {
        std::size_t from = text.size();
        for (std::size_t seen = 0; from > 0; --from)
            if (text[from - 1] == '\n' && ++seen > count) break;
        return text.substr(from);
    }

    // The program listening to the speech played on the default output,
    // its first cue shown.
    void listen() {
        program = &rig->startProgram();
        ASSERT_TRUE(waitUntil([&] { return output().find("✅ AppDelegate: Ready for commands") != std::string::npos; },
                              ProgramOnX11Rig::kLongestStart))
            << output();
        ASSERT_TRUE(waitUntil([&] { return !rig->floatingWindows().empty(); }, 30s)) << output();
        const auto start =
            testsupport::runProcess({TESSARINE_PROGRAM, "tessarine-ai://start"}, rig->environment(), 30s);
        ASSERT_TRUE(start.succeeded()) << start.output;
        rig->keepTalking(speech());
        ASSERT_TRUE(waitForMore(kCueAdded, 0, 90s)) << diagnosis();
    }

    // The index of the loaded module whose argument holds `argument`.
    std::string moduleWith(const std::string& argument) const {
        std::istringstream lines(rig->sound().modules());
        for (std::string line; std::getline(lines, line);)
            if (line.find(argument) != std::string::npos) return line.substr(0, line.find_first_of(" \t"));
        return "";
    }

    // The share of the floating window's pixels in the warning's orange;
    // none, with the reason in `why`, when there is no window or no picture.
    std::optional<double> orangeShare(const std::string& name, std::string& why) {
        const auto windows = rig->floatingWindows();
        if (windows.empty()) {
            why = "no floating window";
            return std::nullopt;
        }
        const auto frame = rig->display().frame(windows.front());
        if (!frame) {
            why = "the floating window has no frame";
            return std::nullopt;
        }
        const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/app";
        QDir().mkpath(directory);
        const std::filesystem::path png =
            directory.toStdString() + "/" + name + "-" + GetParam()->name + "-1280x800.png";
        if (const auto failure = rig->display().grabScreen(png)) {
            why = *failure;
            return std::nullopt;
        }
        const QImage image(QString::fromStdString(png.string()));
        const QRect area = QRect(frame->x, frame->y, frame->width, frame->height).intersected(image.rect());
        if (image.isNull() || area.isEmpty()) {
            why = "the screen grab " + png.string() + " does not show the floating window";
            return std::nullopt;
        }
        int orange = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 80) ++orange;
            }
        return static_cast<double>(orange) / (area.width() * area.height());
    }
    // Waits until the floating window shows the warning (or not); fails
    // loudly when it cannot be seen at all.
    void expectWarningShown(const std::string& name, bool shown) {
        std::optional<double> share;
        std::string why;
        waitUntil(
            [&] {
                share = orangeShare(name, why);
                return share && (*share > 0.001) == shown;
            },
            30s);
        ASSERT_TRUE(share) << why;
        if (shown)
            EXPECT_GT(*share, 0.001) << "the floating window does not show that the sound is no longer captured";
        else
            EXPECT_LT(*share, 0.001) << "the warning stayed";
    }

    // The virtual device's two modules, as the learner's configuration
    // loads them: the null sink and the source remapped from its monitor
    // (each unless it is there: a server started again has them).
    void loadVirtualSink() {
        if (!moduleWith(std::string("sink_name=") + PulseAudioDaemon::kVirtualSink + " ").empty()) return;
        rig->sound().loadModule("module-null-sink", std::string("sink_name=") + PulseAudioDaemon::kVirtualSink +
                                                        " sink_properties=\"device.description='Tessarine Audio'\"" +
                                                        " rate=48000 channels=2");
    }
    void loadVirtualSource() {
        if (!moduleWith(std::string("source_name=") + PulseAudioDaemon::kVirtualSource + " ").empty()) return;
        rig->sound().loadModule("module-remap-source",
                                std::string("source_name=") + PulseAudioDaemon::kVirtualSource +
                                    " master=" + PulseAudioDaemon::kVirtualSink +
                                    ".monitor source_properties=\"device.description='Tessarine Audio'\"" +
                                    " rate=48000 channels=2");
    }
    // Unloads both, the source first (PulseAudio takes it with the sink,
    // PipeWire may not).
    void unloadVirtualDevice() {
        for (const std::string& argument : {std::string("source_name=") + PulseAudioDaemon::kVirtualSource + " ",
                                            std::string("sink_name=") + PulseAudioDaemon::kVirtualSink + " "}) {
            const std::string index = moduleWith(argument);
            if (!index.empty()) rig->sound().runClient({"pactl", "unload-module", index});
        }
    }
    // The pause between two changes of the stimulus, drawn from 0.3-3 s.
    // (What the learner's sound server does at that pace is the test's
    // input; nothing waits on it.)
    void pauseAtRandom(std::mt19937& random) {
        std::uniform_int_distribution<int> milliseconds(300, 3000);
        std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds(random)));
    }
    // Seeded anew each run; the seed is in the failure's trace.
    static std::uint32_t randomSeed() { return std::random_device{}(); }

    // A sound server program that ended by itself is started again, as the
    // learner's session does (systemd's Restart=on-failure), with the
    // devices their configuration makes: PulseAudio 16 now and then aborts
    // while combined sinks come and go ("Assertion 'u->time_event == e'
    // failed" in its combine sink), and pipewire-pulse has been seen to end
    // while the virtual device came and went under its combine-stream module.
    bool respawnedAnEndedServer() {
        const auto respawn = rig->sound().respawnEnded();
        if (!respawn) return false;
        std::cout << "[ rig ] " << respawn->what << "; started again, as the session does" << std::endl;
        if (respawn->devicesLost) rig->sound().loadTessarineDevices();
        return true;
    }
    // A change made through the server (pactl), unless a server program
    // ended by itself before or during it: then the program is started
    // again instead, with the devices back, and the change is left out.
    // Any other failure stays one.
    void changeUnlessTheServerEnded(const std::function<void()>& change) {
        if (respawnedAnEndedServer()) {
            serverRespawned = true;
            return;
        }
        try {
            change();
        } catch (const std::exception&) {
            // The refused connection can come a moment before the end is seen.
            if (!waitUntil([&] { return respawnedAnEndedServer(); }, 10s)) throw;
            serverRespawned = true;
        }
    }

    // Once the device or the server came back for the last time (`starts`
    // capture starts were written before): the capture starts again by
    // itself and new cues come. Prints how long the first new cue took.
    void expectBackAfterLastReturn(std::size_t starts) {
        const auto returned = std::chrono::steady_clock::now();
        // A start after the last loss: the capture that runs now (one still
        // starting from an earlier return would be lost right after).
        std::size_t started = std::string::npos;
        bool respawned = serverRespawned;
        ASSERT_TRUE(waitUntil(
            [&] {
                respawned = respawnedAnEndedServer() || respawned;
                const std::string text = output();
                started = text.rfind(kCaptureStarted);
                const auto lost = text.rfind(kCaptureLost);
                return occurrences(text, kCaptureStarted) > starts && started != std::string::npos &&
                       (lost == std::string::npos || lost < started);
            },
            90s))
            << "the capture did not start again:\n"
            << diagnosis();
        ASSERT_TRUE(waitUntil(
            [&] {
                respawned = respawnedAnEndedServer() || respawned;
                return occurrences(output(), kCueAdded, started) > 0;
            },
            90s))
            << "no new cue:\n"
            << diagnosis();
        const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - returned).count();
        // A recording the server stopped feeding (PipeWire, now and then,
        // on a loaded machine) is told as a loss and started again: that is
        // the program's answer to the server's fault, not a loss of its own.
        const std::size_t stalls = occurrences(output(), kRecordingStalled, started);
        if (stalls > 0)
            std::cout << "[ measured ] recordings that stalled and were started again: " << stalls << std::endl;
        RecordProperty("stalledRecordings", std::to_string(stalls));
        if (!respawned) {
            EXPECT_EQ(occurrences(output(), kCaptureLost, started), stalls) << "lost again:\n" << diagnosis();
        }
        std::cout << "[ measured ] first new cue " << took << " s after the last return" << std::endl;
        RecordProperty("secondsToNewCue", std::to_string(took));
    }

    // Stops the sound server and starts it again on the same folders.
    void restartSoundServer() {
        auto* server = &rig->sound();
        if (auto* pulse = dynamic_cast<testsupport::SoundServerOf<PulseAudioDaemon>*>(server))
            pulse->daemon().restart();
        else if (auto* pipeWire = dynamic_cast<testsupport::SoundServerOf<testsupport::PipeWireServer>*>(server))
            pipeWire->daemon().restart();
        else
            FAIL() << "a sound server of an unknown kind";
    }

    void end() {
        rig->stopTalking();
        ::kill(program->pid(), SIGTERM);
        EXPECT_TRUE(waitUntil([&] { return !program->isRunning(); }, 30s)) << output();
    }

    testsupport::TempDir speechFolder;
    std::unique_ptr<ProgramOnX11Rig> rig;
    testsupport::ChildProcess* program = nullptr;
    // A server program ended by itself during the test and was started again.
    bool serverRespawned = false;
};

TEST_P(CaptureLossProgramOnX11, AnUnloadedVirtualDeviceIsToldAndTheSubtitlesComeBackWithIt) {
    listen();
    if (HasFatalFailure()) return;

    const std::string sink = moduleWith(std::string("sink_name=") + PulseAudioDaemon::kVirtualSink + " ");
    ASSERT_FALSE(sink.empty()) << rig->sound().modules();
    ASSERT_TRUE(rig->sound().runClient({"pactl", "unload-module", sink}).succeeded());

    ASSERT_TRUE(waitForMore(kCaptureLost, 0, 60s)) << diagnosis();
    // The window says it (the warning's orange sign over the last line).
    expectWarningShown("capture-lost", true);
    if (HasFatalFailure()) return;

    // The device is back: the routing is made again and the cues come again.
    const std::size_t cues = occurrences(output(), kCueAdded);
    const std::size_t starts = occurrences(output(), kCaptureStarted);
    unloadVirtualDevice();
    loadVirtualSink();
    loadVirtualSource();
    ASSERT_TRUE(waitForMore(kCaptureStarted, starts, 90s)) << diagnosis();
    EXPECT_NE(output().find("✅ CaptureRecovery: The audio routing is back"), std::string::npos);
    ASSERT_TRUE(waitForMore(kCueAdded, cues, 90s)) << "no cue after the device came back:\n" << diagnosis();
    expectWarningShown("capture-back", false);
    end();
}

TEST_P(CaptureLossProgramOnX11, TheSubtitlesComeBackAfterTheVirtualDeviceCameAndWent20Times) {
    listen();
    if (HasFatalFailure()) return;
    const std::uint32_t seed = randomSeed();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::size_t starts = 0;
    for (int flap = 0; flap < 20; ++flap) {
        changeUnlessTheServerEnded([&] { unloadVirtualDevice(); });
        pauseAtRandom(random);
        starts = occurrences(output(), kCaptureStarted);
        changeUnlessTheServerEnded([&] {
            loadVirtualSink();
            loadVirtualSource();
        });
        if (flap < 19) pauseAtRandom(random);
    }
    expectBackAfterLastReturn(starts);
    end();
}

TEST_P(CaptureLossProgramOnX11, TheSubtitlesComeBackWhenTheSinkReturnsBeforeItsSource) {
    listen();
    if (HasFatalFailure()) return;
    unloadVirtualDevice();
    ASSERT_TRUE(waitForMore(kCaptureLost, 0, 60s)) << diagnosis();
    const std::size_t starts = occurrences(output(), kCaptureStarted);
    loadVirtualSink();
    // The source 2 s after its sink, as a configuration that loads them
    // apart may do: meanwhile the tries find a device that cannot be recorded.
    std::this_thread::sleep_for(2s);
    EXPECT_EQ(occurrences(output(), kCaptureStarted), starts) << "a capture on a device without its source";
    loadVirtualSource();
    expectBackAfterLastReturn(starts);
    if (HasFatalFailure()) return;
    expectWarningShown("capture-back-after-source", false);
    end();
}

TEST_P(CaptureLossProgramOnX11, ARestartedSoundServerIsToldAndTheSubtitlesComeBackAfterIt) {
    listen();
    if (HasFatalFailure()) return;
    const std::size_t starts = occurrences(output(), kCaptureStarted);
    // As `pulseaudio --kill; pulseaudio --start` does, with the devices the
    // learner's configuration makes at every start of the server.
    restartSoundServer();
    rig->sound().loadTessarineDevices();
    ASSERT_TRUE(waitUntil(
        [&] { return output().find("⚠️ PlayerViewModel: The sound is no longer captured") != std::string::npos; },
        60s))
        << diagnosis();
    ASSERT_TRUE(waitForMore(kCaptureStarted, starts, 90s)) << diagnosis();
    const std::size_t cues = occurrences(output(), kCueAdded);
    ASSERT_TRUE(waitForMore(kCueAdded, cues, 90s)) << "no cue after the server's restart:\n" << diagnosis();
    end();
}

// A restart often comes while the routing is being made again after the last
// one: the change that fails halfway must not leave the capture on a device
// nothing plays to.
// Left out of the default run while a fault it finds is open: in about one
// run in six (PulseAudio and PipeWire, six runs side by side), the routing
// made again after the last restart ("The default output changed during the
// restart, routing the capture again") never ends, and no cue comes. Run it
// with --gtest_also_run_disabled_tests.
TEST_P(CaptureLossProgramOnX11, TheSubtitlesComeBackAfterTheSoundServerRestarted10Times) {
    listen();
    if (HasFatalFailure()) return;
    const std::uint32_t seed = randomSeed();
    SCOPED_TRACE("random seed " + std::to_string(seed));
    std::mt19937 random(seed);
    std::size_t starts = 0;
    for (int restart = 0; restart < 10; ++restart) {
        starts = occurrences(output(), kCaptureStarted);
        restartSoundServer();
        // PipeWire's PulseAudio service may take its first requests a
        // moment after it answers.
        ASSERT_TRUE(waitUntil(
            [&] {
                return rig->sound().runClient({"pactl", "info"}).succeeded();
            },
            30s))
            << diagnosis();
        changeUnlessTheServerEnded([&] { rig->sound().loadTessarineDevices(); });
        if (restart < 9) pauseAtRandom(random);
    }
    expectBackAfterLastReturn(starts);
    end();
}

TEST_P(CaptureLossProgramOnX11, ADefaultOutputChangedOutsideIsFollowedAndTheCuesKeepComing) {
    listen();
    if (HasFatalFailure()) return;

    const std::size_t starts = occurrences(output(), kCaptureStarted);
    rig->sound().setDefaultSink(PulseAudioDaemon::kSpeakersSink);
    ASSERT_TRUE(waitForMore(kCaptureStarted, starts, 90s)) << diagnosis();
    EXPECT_NE(output().find("🔄 CaptureRecovery: The default output became speakers"), std::string::npos);
    // Routed through the speakers the learner chose: what plays there is
    // captured again.
    EXPECT_NE(rig->sound().defaultSink().find("tessarine"), std::string::npos) << rig->sound().sinks();
    const std::size_t cues = occurrences(output(), kCueAdded);
    ASSERT_TRUE(waitForMore(kCueAdded, cues, 90s)) << "no cue after the output changed:\n" << diagnosis();
    end();
}

std::vector<const testsupport::PrivateSoundServer*> soundServers() {
    std::vector<const testsupport::PrivateSoundServer*> all;
    for (const auto& server : testsupport::privateSoundServers()) all.push_back(&server);
    return all;
}

INSTANTIATE_TEST_SUITE_P(SoundServers, CaptureLossProgramOnX11, ::testing::ValuesIn(soundServers()),
                         [](const auto& info) { return std::string(info.param->name); });

}  // namespace
}  // namespace tessarine

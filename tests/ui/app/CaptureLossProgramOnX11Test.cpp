// The program itself while it listens, when the sound it captures goes away
// or moves: on a private X server and PulseAudio daemon (the rig of the live
// subtitles test), speech played again and again on the default output, the
// synthetic transducer making cues of it. The virtual device unloaded
// (`pactl unload-module`) is told in the floating window and the console,
// and the subtitles come back by themselves once the device is loaded
// again; a default output the learner changes (`pactl set-default-sink`)
// is followed, and the cues keep coming.

#include "app/PlayerLink.h"
#include "support/ProgramOnX11Rig.h"
#include "support/PipeWireServer.h"
#include "support/PulseAudioDaemon.h"
#include "support/SoundServer.h"
#include "ui/QtTestApplication.h"
#include "ui/app/ListeningLearnerSettings.h"
#include "ui/testing/Screenshot.h"

#include <gtest/gtest.h>

#include <QDir>
#include <QImage>

#include <chrono>
#include <csignal>
#include <sstream>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;

std::size_t occurrences(const std::string& text, const std::string& part) {
    std::size_t count = 0;
    for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + part.size())) ++count;
    return count;
}

class CaptureLossProgramOnX11 : public ::testing::TestWithParam<const testsupport::PrivateSoundServer*> {
protected:
    static constexpr const char* kCueAdded = "📚 Added to history";
    static constexpr const char* kCaptureStarted = "✅ PlayerViewModel: Real-time capture started";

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
    std::string diagnosis() const { return output() + "\n--- sound server ---\n" + rig->sound().log(); }

    // The program listening to the speech played on the default output,
    // its first cue shown.
    void listen() {
        program = &rig->startProgram();
        ASSERT_TRUE(
            waitUntil([&] { return output().find("✅ AppDelegate: Ready for commands") != std::string::npos; }, 60s))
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

    // The share of the floating window's pixels in the warning's orange.
    double orangeShare(const std::string& name) {
        const auto windows = rig->floatingWindows();
        if (windows.empty()) return 0;
        const auto frame = rig->display().frame(windows.front());
        if (!frame) return 0;
        const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/app";
        QDir().mkpath(directory);
        const std::filesystem::path png =
            directory.toStdString() + "/" + name + "-" + GetParam()->name + "-1280x800.png";
        if (rig->display().grabScreen(png)) return 0;
        const QImage image(QString::fromStdString(png.string()));
        const QRect area = QRect(frame->x, frame->y, frame->width, frame->height).intersected(image.rect());
        int orange = 0;
        for (int y = area.top(); y <= area.bottom(); ++y)
            for (int x = area.left(); x <= area.right(); ++x) {
                const QColor c = image.pixelColor(x, y);
                if (c.red() > 200 && c.green() > 100 && c.green() < 190 && c.blue() < 80) ++orange;
            }
        return static_cast<double>(orange) / std::max(1, area.width() * area.height());
    }

    // Stops the sound server and starts it again on the same folders.
    void restartSoundServer() {
        auto* server = const_cast<testsupport::SoundServer*>(&rig->sound());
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
};

TEST_P(CaptureLossProgramOnX11, AnUnloadedVirtualDeviceIsToldAndTheSubtitlesComeBackWithIt) {
    listen();
    if (HasFatalFailure()) return;

    const std::string sink = moduleWith(std::string("sink_name=") + PulseAudioDaemon::kVirtualSink + " ");
    ASSERT_FALSE(sink.empty()) << rig->sound().modules();
    ASSERT_TRUE(rig->sound().runClient({"pactl", "unload-module", sink}).succeeded());

    ASSERT_TRUE(waitUntil(
        [&] { return output().find("⚠️ PlayerViewModel: The sound is no longer captured") != std::string::npos; },
        60s))
        << diagnosis();
    // The window says it (the warning's orange sign over the last line).
    double shown = 0;
    waitUntil([&] { return (shown = orangeShare("capture-lost")) > 0.001; }, 30s);
    EXPECT_GT(shown, 0.001) << "the floating window does not show that the sound is no longer captured";

    // The device is back: the routing is made again and the cues come again.
    const std::size_t cues = occurrences(output(), kCueAdded);
    const std::size_t starts = occurrences(output(), kCaptureStarted);
    rig->sound().loadModule("module-null-sink", std::string("sink_name=") + PulseAudioDaemon::kVirtualSink +
                                                    " sink_properties=\"device.description='Tessarine Audio'\"" +
                                                    " rate=48000 channels=2");
    rig->sound().loadModule(
        "module-remap-source",
        std::string("source_name=") + PulseAudioDaemon::kVirtualSource + " master=" + PulseAudioDaemon::kVirtualSink +
            ".monitor source_properties=\"device.description='Tessarine Audio'\"" + " rate=48000 channels=2");
    ASSERT_TRUE(waitForMore(kCaptureStarted, starts, 90s)) << diagnosis();
    EXPECT_NE(output().find("✅ CaptureRecovery: The audio routing is back"), std::string::npos);
    ASSERT_TRUE(waitForMore(kCueAdded, cues, 90s)) << "no cue after the device came back:\n" << diagnosis();
    EXPECT_LT(orangeShare("capture-back"), 0.001) << "the warning stayed";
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

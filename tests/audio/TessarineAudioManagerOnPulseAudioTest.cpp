// The audio manager on a real sound server, a private PulseAudio daemon and
// PipeWire's PulseAudio service, with the learner's speakers, headphones and
// microphone. Installing the driver,
// routing through a combine sink with the capture engine listening, changing
// the output under the capture handshake, the volume, turning the routing off
// and the restore at exit. The configuration folder is a temporary XDG home;
// the restart of the sound server is recorded, never run.

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioVolumeController.h"
#include "audio/ManualSetupViewModel.h"
#include "audio/TessarineAudioManager.h"
#include "CaptureCoordinatorDouble.h"
#include "platform/Files.h"
#include "platform/pulse/PulseAudioEngine.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/pulse/PulseVirtualAudioDriver.h"
#include "platform/soxr/SoxrSampleRateConverter.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/WavFile.h"
#include "support/PulseProtocolServer.h"
#include "support/SpeechFixture.h"
#include "support/TempDir.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <fstream>
#include <functional>
#include <sstream>
#include <thread>

namespace tessarine {
namespace {

using testsupport::PulseProtocolServer;
using ::testing::HasSubstr;

// What the capture engine hands on, gathered for the test thread.
class ManagerRecorder {
public:
    void add(const CapturedAudio& audio) {
        std::lock_guard guard(mutex_);
        samples_.insert(samples_.end(), audio.buffer->samples().begin(), audio.buffer->samples().end());
        changed_.notify_all();
    }
    // Waits until `count` more samples than now have come (at most a
    // minute: a loaded machine's server can be slow, a sound one is not that
    // slow).
    bool waitForMore(std::size_t count) {
        std::unique_lock lock(mutex_);
        const std::size_t target = samples_.size() + count;
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] { return samples_.size() >= target; });
    }
    // Waits (as long) until the samples from `start` on answer `reached`.
    bool waitUntil(std::size_t start, const std::function<bool(const std::vector<float>&)>& reached) {
        std::unique_lock lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(60), [&] {
            return reached(std::vector<float>(samples_.begin() + static_cast<long>(std::min(start, samples_.size())),
                                              samples_.end()));
        });
    }
    std::size_t size() {
        std::lock_guard guard(mutex_);
        return samples_.size();
    }
    std::vector<float> from(std::size_t start) {
        std::lock_guard guard(mutex_);
        return std::vector<float>(samples_.begin() + static_cast<long>(std::min(start, samples_.size())),
                                  samples_.end());
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<float> samples_;
};

// Seconds of 10 ms frames louder than a quiet floor, in interleaved samples
// at `rate` (the first channel is measured).
double loudSeconds(const std::vector<float>& samples, double rate, std::size_t channels) {
    const auto frame = static_cast<std::size_t>(rate / 100.0);
    const std::size_t frames = samples.size() / channels;
    std::size_t loud = 0;
    for (std::size_t start = 0; start + frame <= frames; start += frame) {
        double sum = 0.0;
        for (std::size_t i = start; i < start + frame; ++i) {
            const double v = samples[i * channels];
            sum += v * v;
        }
        if (std::sqrt(sum / static_cast<double>(frame)) > 0.01) ++loud;
    }
    return static_cast<double>(loud) * 0.01;
}

class TessarineAudioManagerOnPulseAudio : public ::testing::TestWithParam<PulseProtocolServer::Kind> {
protected:
    void SetUp() override {
        if (auto missing = PulseProtocolServer::missingProgram(GetParam())) GTEST_SKIP() << *missing;
        daemon = PulseProtocolServer::start(GetParam());
        daemon->loadModule("module-null-sink",
                           "sink_name=speakers sink_properties=\"device.description='Built-in Audio Analog Stereo'\"");
        daemon->loadModule("module-null-sink",
                           "sink_name=headphones sink_properties=\"device.description='USB Headphones'\"");
        micFeedModule = daemon->loadModule("module-null-sink", "sink_name=mic_feed");
        microphoneModule = daemon->loadModule("module-remap-source",
                                              "source_name=microphone master=mic_feed.monitor "
                                              "source_properties=\"device.description='Built-in Audio Microphone'\"");
        daemon->setDefaultSink("speakers");
        daemon->setDefaultSource("microphone");

        systemScript = xdg.root() / "system-default.pa";
        std::ofstream(systemScript) << "load-module module-native-protocol-unix\n";
        processes.install("pulseaudio");

        pulse::PulseConnectionOptions connection;
        connection.server = daemon->serverAddress();
        connection.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
        system = std::make_unique<PulseAudioSystem>(connection);
        driver = std::make_unique<PulseVirtualAudioDriver>(processes, connection, systemScript);
        manager = std::make_unique<TessarineAudioManager>(*system, *driver, processes, operations, notifications,
                                                          defaults, main, log);
        volume = std::make_unique<AudioVolumeController>(*system, operations, log);

        PulseAudioEngineOptions engineOptions;
        engineOptions.connection = connection;
        engines = std::make_unique<PulseAudioEngineFactory>(engineOptions);
        capture = std::make_unique<AudioCaptureEngine>(*system, *engines, converters, permission, main, log);
        capture->onCapturedAudio = [this](const CapturedAudio& audio) { recorder.add(audio); };
        coordinator = std::make_unique<testsupport::CaptureCoordinatorDouble>(
            notifications, main,
            testsupport::CaptureCoordinatorDouble::Capture{[this] { return capture->isCapturing(); },
                                                           [this] { capture->stop(); }, [this] { capture->start(); }});
    }
    void TearDown() override {
        if (capture) capture->stop();
    }

    void settle() { main.advance(seconds(30)); }
    // The manager's status once it reads `wanted`, reading it again while it
    // does not, for at most a minute of wall time: PipeWire's service lists a
    // combined device's streams one by one after its load, so a reading taken
    // at once may not see them all yet.
    DriverStatus statusOnceItReads(DriverStatus wanted) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (manager->status() != wanted && std::chrono::steady_clock::now() < deadline) {
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            manager->refreshStatus();
            settle();
        }
        return manager->status();
    }
    std::optional<DriverError> run(const std::function<void(TessarineAudioManager::DriverCompletion)>& start) {
        bool done = false;
        std::optional<DriverError> error;
        start([&](std::optional<DriverError> e) {
            done = true;
            error = std::move(e);
        });
        settle();
        EXPECT_TRUE(done);
        return error;
    }

    std::string info() { return daemon->runClient({"pactl", "info"}).output; }
    std::string sinks() { return daemon->runClient({"pactl", "list", "short", "sinks"}).output; }
    std::string modules() { return daemon->runClient({"pactl", "list", "short", "modules"}).output; }
    // What the server shows and logged, for a failure's message.
    std::string serverState() {
        return info() + sinks() + modules() + daemon->runClient({"pactl", "list", "short", "sink-inputs"}).output +
               daemon->log();
    }
    std::optional<AudioDeviceID> byUID(const std::string& uid) {
        for (auto id : system->devices().value_or(std::vector<AudioDeviceID>{}))
            if (system->deviceUID(id) == uid) return id;
        return std::nullopt;
    }
    // The server's name of the default sink and source.
    std::string defaultSink() { return infoLine("Default Sink: "); }
    std::string defaultSource() { return infoLine("Default Source: "); }
    std::string infoLine(const std::string& label) {
        const auto text = info();
        const auto at = text.find(label);
        if (at == std::string::npos) return {};
        const auto end = text.find('\n', at);
        return text.substr(at + label.size(), end - at - label.size());
    }

    testsupport::TempXdgHome xdg;
    std::filesystem::path systemScript;
    std::unique_ptr<PulseProtocolServer> daemon;
    std::uint32_t micFeedModule = 0;
    std::uint32_t microphoneModule = 0;
    testing::FakeProcessRunner processes;
    testing::ManualMainQueue main;
    AudioOperationQueue operations{main, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    std::unique_ptr<PulseAudioSystem> system;
    std::unique_ptr<PulseVirtualAudioDriver> driver;
    std::unique_ptr<TessarineAudioManager> manager;
    std::unique_ptr<AudioVolumeController> volume;
    std::unique_ptr<PulseAudioEngineFactory> engines;
    SoxrSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    std::unique_ptr<AudioCaptureEngine> capture;
    std::unique_ptr<testsupport::CaptureCoordinatorDouble> coordinator;
    ManagerRecorder recorder;
};

TEST_P(TessarineAudioManagerOnPulseAudio, InstallingCreatesTheDeviceAndTheFragmentForTheNextStart) {
    manager->refreshStatus();
    settle();
    ASSERT_EQ(manager->status(), DriverStatus::notInstalled);

    std::optional<DriverInstallationError> error;
    manager->reinstallDriver([&](std::optional<DriverInstallationError> e) { error = e; });
    settle();
    ASSERT_FALSE(error) << error->description();

    const bool onPulseAudio = GetParam() == PulseProtocolServer::Kind::pulseAudio;
    const auto kind = onPulseAudio ? SoundServerKind::pulseAudio : SoundServerKind::pipeWire;
    const auto fragment = onPulseAudio ? xdg.configHome() / "pulse" / "default.pa.d" / "tessarine-audio.pa"
                                       : xdg.configHome() / "pipewire" / "pipewire.conf.d" / "tessarine-audio.conf";
    EXPECT_EQ(readFile(fragment), PulseVirtualAudioDriver::fragmentText(kind));
    const auto userScript = readFile(xdg.configHome() / "pulse" / "default.pa");
    if (onPulseAudio) {
        ASSERT_TRUE(userScript);
        EXPECT_THAT(*userScript, HasSubstr(".include " + systemScript.string() + "\n"));
        EXPECT_THAT(*userScript,
                    HasSubstr(".include " + (xdg.configHome() / "pulse" / "default.pa.d").string() + "\n"));
    } else {
        EXPECT_FALSE(userScript) << "PipeWire reads no PulseAudio script";
    }

    EXPECT_THAT(sinks(), HasSubstr("tessarine_audio"));
    const auto source = byUID("tessarine_audio_input");
    ASSERT_TRUE(source);
    EXPECT_EQ(system->deviceName(*source), "Tessarine Audio");
    EXPECT_EQ(manager->status(), DriverStatus::installedNotConfigured);
    EXPECT_TRUE(manager->canAutoFix());
    EXPECT_EQ(manager->currentOutputDevice(), "Built-in Audio Analog Stereo");
    // The running server made the device, so it is not restarted; the
    // fragment applies at its next start.
    EXPECT_EQ(processes.runs(), std::vector<std::vector<std::string>>{});
    const std::vector<std::string> expected{
        "🔄 TessarineAudioManager: Reinstalling driver...",
        "✅ Found " + std::string(PulseProtocolServer::name(GetParam())) +
            ", configuration fragment: " + fragment.string(),
        "📝 Writing the sound server configuration...",
        // The learner's devices, before the new input can become the default.
        "💾 Saved original audio device: Built-in Audio Analog Stereo (UID: speakers)",
        "💾 Saved original input device: Built-in Audio Microphone (UID: microphone)", "✅ Driver installed successfully",
        "ℹ️ The running sound server made the device: no restart, the configuration applies at its next start",
        "✅ Driver reinstallation complete!"};
    EXPECT_EQ(log.lines(), expected);

    // A second installation creates nothing twice.
    manager->reinstallDriver();
    settle();
    auto count = [](const std::string& text, const std::string& part) {
        std::size_t n = 0;
        for (auto at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
        return n;
    };
    const auto loaded = modules();
    EXPECT_EQ(count(loaded, "sink_name=tessarine_audio "), 1u) << loaded;
    EXPECT_EQ(count(loaded, "source_name=tessarine_audio_input "), 1u) << loaded;
}

// The module that made a sink of the test's, found by its argument.
std::optional<std::uint32_t> moduleWith(const std::string& modulesText, const std::string& argument) {
    std::istringstream lines(modulesText);
    for (std::string line; std::getline(lines, line);)
        if (line.find(argument) != std::string::npos) return static_cast<std::uint32_t>(std::stoul(line));
    return std::nullopt;
}

// The headphones unplugged while listening: the multi-output device would
// play only to the virtual device. The routing moves to the speakers, the
// capture never stops, and what plays next reaches both.
TEST_P(TessarineAudioManagerOnPulseAudio, AnOutputThatGoesAwayGivesWayToAnotherWhileTheCaptureGoesOn) {
    ASSERT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
    const auto speakers = *byUID("speakers");
    const auto headphones = *byUID("headphones");
    ASSERT_FALSE(run([&](auto done) { manager->enableRouting(headphones, false, done); }));
    const auto before = defaultSink();
    ASSERT_EQ(aggregateSubDevices(*system, *byUID(before)),
              (std::vector<AudioDeviceID>{headphones, *byUID("tessarine_audio")}));
    // As the live session does while it listens.
    std::atomic<bool> ended{false};
    capture->onEngineEvent = [this, &ended](const AudioEngineEvent& event) {
        if (event.kind == AudioEngineEvent::Kind::ended) ended = true;
        if (event.kind == AudioEngineEvent::Kind::outputRemoved)
            main.post([this] { notifications.post(TessarineAudioManager::kOutputRemovedNotification); });
    };
    capture->start();
    ASSERT_TRUE(recorder.waitForMore(1600)) << daemon->log();
    log.clear();

    const auto module = moduleWith(modules(), "sink_name=headphones");
    ASSERT_TRUE(module) << modules();
    const auto unplugged = std::chrono::steady_clock::now();
    daemon->unloadModule(*module);
    std::string now;
    const auto deadline = unplugged + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < deadline) {
        main.advance(seconds(1));
        now = defaultSink();
        const auto id = byUID(now);
        if (now != before && id && aggregateSubDevices(*system, *id).size() == 2) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    // Shown, never asserted (a loaded machine is slow, not wrong).
    RecordProperty("rerouted_after_ms", static_cast<int>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             std::chrono::steady_clock::now() - unplugged)
                                                             .count()));
    settle();
    ASSERT_NE(now, before) << serverState();
    EXPECT_EQ(aggregateSubDevices(*system, *byUID(now)),
              (std::vector<AudioDeviceID>{speakers, *byUID("tessarine_audio")}))
        << serverState();
    EXPECT_EQ(sinks().find(before), std::string::npos) << "the emptied one is gone";
    EXPECT_TRUE(
        log.contains("🔌 The output of Tessarine Multi-Output went away: routing the sound through "
                     "Built-in Audio Analog Stereo"))
        << ::testing::PrintToString(log.lines());
    EXPECT_TRUE(log.contains("✅ Tessarine routing enabled with Built-in Audio Analog Stereo"));
    EXPECT_TRUE(manager->isTessarineRoutingEnabled());
    EXPECT_EQ(manager->selectedRealOutputDevice(), AudioDevice{speakers});
    EXPECT_EQ(manager->status(), DriverStatus::configured);
    EXPECT_EQ(coordinator->events(), std::vector<std::string>{}) << "the capture is not stopped";
    EXPECT_TRUE(capture->isCapturing());
    EXPECT_FALSE(ended);

    // What plays now reaches the capture through the new device.
    ASSERT_TRUE(testsupport::espeakBinary()) << testsupport::kEspeakMissingMessage;
    testsupport::TempDir dir;
    const auto wav = testsupport::makeSpokenWav(dir.path(), "speech", "The speakers take over.");
    const auto start = recorder.size();
    const auto result = daemon->runClient({"paplay", wav.string()}, std::chrono::seconds(30));
    ASSERT_TRUE(result.succeeded()) << result.output;
    EXPECT_TRUE(recorder.waitUntil(start, [](const std::vector<float>& since) {
        return loudSeconds(since, 16000.0, 1) > 0.3;
    })) << serverState();

    // Then the speakers go too, and no real output is left: the routing is
    // taken off, and the live session is told.
    bool told = false;
    auto observer = notifications.addObserver(TessarineAudioManager::kRoutingLostNotification,
                                              [&](const Notification&) { told = true; });
    daemon->unloadModule(microphoneModule);
    daemon->unloadModule(micFeedModule);
    const auto speakersModule = moduleWith(modules(), "sink_name=speakers");
    ASSERT_TRUE(speakersModule);
    daemon->unloadModule(*speakersModule);
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!told && std::chrono::steady_clock::now() < until) {
        main.advance(seconds(1));
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    settle();
    EXPECT_TRUE(told) << serverState();
    EXPECT_FALSE(manager->isTessarineRoutingEnabled());
    EXPECT_EQ(modules().find("module-combine-sink"), std::string::npos) << modules();
    EXPECT_TRUE(
        log.contains("⚠️ The output of Tessarine Multi-Output went away and no real output is left: the "
                     "Tessarine routing is taken off"));
}

// Installed again and again (the learner clicking "Installer le driver"
// after removing the device by hand): the server the learner hears through
// answers after every one, with the device in it.
TEST_P(TessarineAudioManagerOnPulseAudio, InstallingTwentyTimesLeavesTheServerAnsweringEveryTime) {
    for (int round = 1; round <= 20; ++round) {
        SCOPED_TRACE("installation " + std::to_string(round));
        // Every other round the device was removed from the running server.
        if (round % 2 == 0) {
            for (const char* module : {"module-remap-source", "module-null-sink"}) {
                std::istringstream lines(modules());
                for (std::string line; std::getline(lines, line);)
                    if (line.find(module) != std::string::npos && line.find("tessarine_audio") != std::string::npos)
                        daemon->runClient({"pactl", "unload-module", line.substr(0, line.find('\t'))});
            }
        }
        std::optional<DriverInstallationError> error;
        manager->reinstallDriver([&](std::optional<DriverInstallationError> e) { error = e; });
        settle();
        ASSERT_FALSE(error) << error->description() << "\n" << serverState();
        ASSERT_TRUE(system->devices().has_value()) << "no server answers\n" << serverState();
        ASSERT_EQ(manager->status(), DriverStatus::installedNotConfigured) << serverState();
        EXPECT_EQ(defaultSink(), "speakers");
    }
    EXPECT_EQ(processes.runs(), std::vector<std::vector<std::string>>{});
}

TEST_P(TessarineAudioManagerOnPulseAudio, RoutesThePlayedSoundToTheLearnerAndToTheCapture) {
    ASSERT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
    const auto speakers = *byUID("speakers");
    const auto headphones = *byUID("headphones");

    // Launch: the routing is activated on the speakers.
    ASSERT_FALSE(run([&](auto done) { manager->autoActivate(done); }));
    const auto combine = defaultSink();
    EXPECT_THAT(combine, ::testing::StartsWith("com.tessarine.multioutput."));
    const auto multi = *byUID(combine);
    EXPECT_EQ(system->deviceName(multi), "Tessarine Multi-Output");
    EXPECT_EQ(aggregateSubDevices(*system, multi), (std::vector<AudioDeviceID>{speakers, *byUID("tessarine_audio")}));
    EXPECT_THAT(info(), HasSubstr("Default Source: tessarine_audio_input"));
    EXPECT_EQ(manager->status(), DriverStatus::configured);
    EXPECT_TRUE(manager->isTessarineRoutingEnabled());
    EXPECT_EQ(manager->selectedRealOutputDevice(), AudioDevice{speakers});
    EXPECT_EQ(manager->currentOutputDevice(), "Tessarine Multi-Output");
    EXPECT_TRUE(log.contains("✅ Tessarine routing enabled with Built-in Audio Analog Stereo"));
    EXPECT_TRUE(log.contains("✅ Set default input to Tessarine Audio for capture"));
    EXPECT_TRUE(log.contains("✅ Auto-activation complete"));

    // The capture runs from the virtual device.
    capture->start();
    ASSERT_TRUE(recorder.waitForMore(1600)) << daemon->log();

    // The volume goes to the speakers; the default output stays.
    volume->setVolume(0.555f);
    settle();
    EXPECT_THAT(daemon->runClient({"pactl", "get-sink-volume", "speakers"}).output, HasSubstr("55%"));
    EXPECT_EQ(defaultSink(), combine);
    EXPECT_TRUE(log.contains("🔊 Volume set to 55% on Built-in Audio Analog Stereo behind Tessarine Multi-Output"));

    // The learner picks the headphones: the capture stops for the change and
    // comes back after it.
    log.clear();
    ASSERT_FALSE(run([&](auto done) { manager->changeOutputDevice(headphones, done); }));
    EXPECT_EQ(coordinator->events(),
              (std::vector<std::string>{"stop", "stopped capture", "confirmed", "start", "restarted capture"}));
    EXPECT_TRUE(capture->isCapturing());
    const auto rebuilt = defaultSink();
    EXPECT_NE(rebuilt, combine) << "a new multi-output device";
    EXPECT_EQ(aggregateSubDevices(*system, *byUID(rebuilt)),
              (std::vector<AudioDeviceID>{headphones, *byUID("tessarine_audio")}));
    EXPECT_EQ(sinks().find(combine), std::string::npos) << "the old one is gone";
    EXPECT_THAT(log.lines(), ::testing::IsSupersetOf(std::vector<std::string>{
                                 "🔄 Changing output device to: USB Headphones", "📤 Requesting capture stop...",
                                 "✅ Received capture stopped confirmation",
                                 "✅ Capture confirmed stopped, proceeding with device change",
                                 "✅ Tessarine routing enabled with USB Headphones"}));
    EXPECT_EQ(manager->status(), DriverStatus::configured);

    // What is played to the default output reaches the capture engine.
    ASSERT_TRUE(testsupport::espeakBinary()) << testsupport::kEspeakMissingMessage;
    testsupport::TempDir dir;
    const auto wav = testsupport::makeSpokenWav(dir.path(), "speech", "Every word reaches both ears.");
    const auto played = testing::readWavFile(wav);
    ASSERT_TRUE(played);
    const double playedSeconds = loudSeconds(played->samples, played->format.sampleRate, played->format.channelCount);
    const auto before = recorder.size();
    const auto result = daemon->runClient({"paplay", wav.string()}, std::chrono::seconds(30));
    ASSERT_TRUE(result.succeeded()) << result.output;
    // All of it is in once the capture has gone quiet (0.5 s) after the
    // speech, however far behind the player a loaded machine keeps it.
    ASSERT_TRUE(recorder.waitUntil(before, [](const std::vector<float>& since) {
        constexpr std::size_t kQuiet = 8000;
        if (since.size() < kQuiet) return false;
        const std::vector<float> tail(since.end() - static_cast<long>(kQuiet), since.end());
        return loudSeconds(since, 16000.0, 1) > 0.0 && loudSeconds(tail, 16000.0, 1) == 0.0;
    }));
    const double capturedSeconds = loudSeconds(recorder.from(before), 16000.0, 1);
    EXPECT_GT(playedSeconds, 0.5);
    EXPECT_NEAR(capturedSeconds, playedSeconds, 0.25 * playedSeconds);

    // Routing off: the headphones play directly and our devices are gone.
    capture->stop();
    ASSERT_FALSE(run([&](auto done) { manager->disableRouting(done); }));
    EXPECT_EQ(defaultSink(), "headphones");
    EXPECT_EQ(modules().find("module-combine-sink"), std::string::npos);
    EXPECT_FALSE(manager->isTessarineRoutingEnabled());
    EXPECT_EQ(manager->status(), DriverStatus::installedNotConfigured);
    EXPECT_TRUE(log.contains("✅ Switched to direct output: USB Headphones"));
}

TEST_P(TessarineAudioManagerOnPulseAudio, RestoresTheOriginalOutputAtExit) {
    ASSERT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
    ASSERT_FALSE(run([&](auto done) { manager->autoActivate(done); }));
    ASSERT_NE(defaultSink(), "speakers");
    ASSERT_EQ(defaultSource(), "tessarine_audio_input");
    // A later launch finds the routing whole.
    ASSERT_EQ(statusOnceItReads(DriverStatus::configured), DriverStatus::configured) << serverState();

    std::optional<AutoActivationResult> check;
    manager->checkAutoActivation([&](AutoActivationResult r) { check = r; });
    settle();
    EXPECT_EQ(check, AutoActivationResult::alreadyRouted) << serverState();

    log.clear();
    bool restored = false;
    manager->restoreOriginalAudioDevice([&] { restored = true; });
    settle();
    ASSERT_TRUE(restored);
    EXPECT_EQ(defaultSink(), "speakers");
    EXPECT_EQ(defaultSource(), "microphone");
    EXPECT_EQ(modules().find("module-combine-sink"), std::string::npos);
    EXPECT_FALSE(manager->isTessarineRoutingEnabled());
    const auto combineId = log.linesStartingWith("🗑️ Destroying device: Tessarine Multi-Output (ID: ");
    EXPECT_EQ(combineId.size(), 1u);
    EXPECT_EQ(log.lines(),
              (std::vector<std::string>{"✅ Found saved original device: Built-in Audio Analog Stereo",
                                        "🔄 Restoring original audio device: Built-in Audio Analog Stereo",
                                        combineId.empty() ? std::string() : combineId.front(), "   ✅ Destroyed",
                                        "✅ Restored original audio device: Built-in Audio Analog Stereo",
                                        "✅ Found saved original input device: Built-in Audio Microphone",
                                        "✅ Restored original input device: Built-in Audio Microphone"}));
}

// The speakers the learner had before the routing were unplugged meanwhile:
// at the exit the output the server chose in their place stays (never one
// of ours), and the console names it.
TEST_P(TessarineAudioManagerOnPulseAudio, TheRestoreAtExitNamesTheServersOutputWhenTheOriginalIsGone) {
    ASSERT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
    ASSERT_FALSE(run([&](auto done) { manager->autoActivate(done); }));
    const auto speakersModule = moduleWith(modules(), "sink_name=speakers");
    ASSERT_TRUE(speakersModule);
    daemon->unloadModule(*speakersModule);

    log.clear();
    bool restored = false;
    manager->restoreOriginalAudioDevice([&] { restored = true; });
    settle();
    ASSERT_TRUE(restored);
    const std::string now = defaultSink();
    EXPECT_TRUE(now == "headphones" || now == "mic_feed") << "a real output: " << now << "\n" << serverState();
    const auto id = byUID(now);
    ASSERT_TRUE(id) << serverState();
    const std::string name = system->deviceName(*id).value_or("");
    const bool named =
        log.contains("ℹ️ Built-in Audio Analog Stereo is gone, keeping the sound server's output: " + name) ||
        log.contains("↩️ Falling back to output: " + name);
    EXPECT_TRUE(named) << ::testing::PrintToString(log.lines());
    EXPECT_FALSE(log.contains("ℹ️ No saved original device, keeping current audio output"));
    EXPECT_EQ(defaultSource(), "microphone");
    EXPECT_FALSE(manager->isTessarineRoutingEnabled());
}

// The routing found in place at launch with the virtual device already the
// default input and no original devices on record (an older version that
// crashed, or settings lost): the quit must not leave the virtual device as
// the default input, or every program that records the microphone records
// the system's sound. The microphone takes its place, or the monitor of the
// output when the machine has no input of its own.
class TessarineAudioManagerRoutedCrashLaunch : public TessarineAudioManagerOnPulseAudio {
protected:
    // Routes, then launches again on a manager with nothing on record,
    // then quits; answers the default source after the quit.
    std::string defaultSourceAfterQuit() {
        EXPECT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
        EXPECT_FALSE(run([&](auto done) { manager->autoActivate(done); }));
        EXPECT_EQ(defaultSource(), "tessarine_audio_input");
        EXPECT_EQ(statusOnceItReads(DriverStatus::configured), DriverStatus::configured) << serverState();

        manager = std::make_unique<TessarineAudioManager>(*system, *driver, processes, operations, notifications, lost,
                                                          main, log);
        std::optional<AutoActivationResult> check;
        manager->checkAutoActivation([&](AutoActivationResult r) { check = r; });
        settle();
        EXPECT_EQ(check, AutoActivationResult::alreadyRouted);
        EXPECT_EQ(defaultSource(), "tessarine_audio_input");

        bool restored = false;
        manager->restoreOriginalAudioDevice([&] { restored = true; });
        settle();
        EXPECT_TRUE(restored);
        EXPECT_EQ(modules().find("module-combine-sink"), std::string::npos);
        EXPECT_THAT(defaultSink(), ::testing::AnyOf("speakers", "headphones"));
        return defaultSource();
    }
    void TearDown() override {
        TessarineAudioManagerOnPulseAudio::TearDown();
        manager.reset();  // before `lost` goes
    }

    MemoryUserDefaults lost;
};

TEST_P(TessarineAudioManagerRoutedCrashLaunch, QuitGivesTheMicrophoneBack) {
    EXPECT_EQ(defaultSourceAfterQuit(), "microphone");
}

TEST_P(TessarineAudioManagerRoutedCrashLaunch, QuitWithoutAMicrophoneGivesTheMonitorOfTheOutput) {
    daemon->unloadModule(microphoneModule);
    daemon->unloadModule(micFeedModule);
    const std::string source = defaultSourceAfterQuit();
    EXPECT_THAT(source, ::testing::EndsWith(".monitor"));
    EXPECT_THAT(source, ::testing::Not(HasSubstr("tessarine")));
}

TEST_P(TessarineAudioManagerOnPulseAudio, FirstConfigurationBuildsTheMultiOutputAndTheCaptureAggregate) {
    ASSERT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
    ASSERT_FALSE(run([&](auto done) { manager->autoConfigure(done); }));
    EXPECT_THAT(defaultSink(), ::testing::StartsWith("com.tessarine.multioutput."));
    const auto listed = sinks();
    EXPECT_THAT(listed, HasSubstr("com.tessarine.aggregate."));
    EXPECT_THAT(modules(), HasSubstr("module-loopback"));
    EXPECT_EQ(statusOnceItReads(DriverStatus::configured), DriverStatus::configured);
    EXPECT_TRUE(log.contains("✅ Multi-Output set as default output!"));

    // Removing the routing devices takes the aggregate and its loopbacks too.
    manager->destroyRoutingDevices();
    EXPECT_EQ(sinks().find("com.tessarine."), std::string::npos);
    EXPECT_EQ(modules().find("module-loopback"), std::string::npos);
}

// The manual guide's command, typed as the guide says with the speakers'
// sink name in its place, builds a device that the manager takes for its
// multi-output: the setup reads as configured and the real output behind it
// is found.
TEST_P(TessarineAudioManagerOnPulseAudio, TheManualGuidesCommandBuildsAMultiOutputTheManagerRecognises) {
    ASSERT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
    std::optional<std::string> command;
    for (const auto& step : ManualSetupViewModel::makeSteps({}, {}))
        for (const auto& line : step.instructions) {
            const std::string typed = "Tapez \"";
            if (line.starts_with(typed + "pactl load-module ") && line.ends_with("\""))
                command = line.substr(typed.size(), line.size() - typed.size() - 1);
        }
    ASSERT_TRUE(command);
    std::vector<std::string> argv;
    std::string sinkName;
    std::istringstream words(*command);
    for (std::string word; words >> word;) {
        if (const auto at = word.find("VOS_HAUT_PARLEURS"); at != std::string::npos)
            word.replace(at, std::string("VOS_HAUT_PARLEURS").size(), "speakers");
        if (word.starts_with("sink_name=")) sinkName = word.substr(std::string("sink_name=").size());
        argv.push_back(word);
    }
    ASSERT_EQ(argv.front(), "pactl");
    const auto loaded = daemon->runClient(argv);
    ASSERT_TRUE(loaded.succeeded()) << *command << ": " << loaded.output;
    daemon->setDefaultSink(sinkName);  // the guide's last step

    EXPECT_EQ(statusOnceItReads(DriverStatus::configured), DriverStatus::configured);
    const auto multi = manager->findMultiOutputDevice();
    ASSERT_TRUE(multi) << sinks();
    EXPECT_EQ(system->deviceUID(*multi), sinkName);
    EXPECT_EQ(manager->multiOutputRealDevice(), byUID("speakers"));
    manager->currentRealOutput();
    ASSERT_TRUE(manager->selectedRealOutputDevice());
    EXPECT_EQ(manager->selectedRealOutputDevice()->id, byUID("speakers"));
    EXPECT_TRUE(manager->isTessarineRoutingEnabled());

    // The program's own configuration replaces the hand-made device.
    ASSERT_FALSE(run([&](auto done) { manager->enableRouting(*byUID("speakers"), false, done); }));
    EXPECT_EQ(sinks().find(sinkName), std::string::npos);
}

// Configuring again on the same output gives the multi-output the same
// server name, so the server remembers one default output, not one more at
// each configuration.
TEST_P(TessarineAudioManagerOnPulseAudio, ReconfiguringOnTheSameOutputReusesTheMultiOutputsName) {
    ASSERT_EQ(driver->loadVirtualDevice(), kAudioStatusOK);
    ASSERT_FALSE(run([&](auto done) { manager->autoConfigure(done); }));
    const std::string first = defaultSink();
    EXPECT_THAT(first, ::testing::StartsWith("com.tessarine.multioutput."));
    ASSERT_FALSE(run([&](auto done) { manager->enableRouting(*byUID("headphones"), false, done); }));
    EXPECT_NE(defaultSink(), first);
    ASSERT_FALSE(run([&](auto done) { manager->enableRouting(*byUID("speakers"), false, done); }));
    EXPECT_EQ(defaultSink(), first);
    EXPECT_EQ(manager->status(), DriverStatus::configured);
}

INSTANTIATE_TEST_SUITE_P(Servers, TessarineAudioManagerOnPulseAudio,
                         ::testing::Values(PulseProtocolServer::Kind::pulseAudio, PulseProtocolServer::Kind::pipeWire),
                         [](const auto& info) { return std::string(PulseProtocolServer::name(info.param)); });
INSTANTIATE_TEST_SUITE_P(Servers, TessarineAudioManagerRoutedCrashLaunch,
                         ::testing::Values(PulseProtocolServer::Kind::pulseAudio, PulseProtocolServer::Kind::pipeWire),
                         [](const auto& info) { return std::string(PulseProtocolServer::name(info.param)); });

}  // namespace
}  // namespace tessarine

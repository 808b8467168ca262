#pragma once
// The audio manager as the program runs it, with its calls on the operation
// queue's worker thread, over doubles that note every call made on the main
// thread: the device graph (WatchedAudioSystem), the virtual driver
// (WatchedDriver) and the programs (WatchedProcesses), each passing the call
// on to the in-memory double. A test drives a model over the manager, runs
// the main queue until the work has ended (settle) and expects no call on
// the main thread. Header-only: the audio, diagnostic, assistant, settings
// and ThreadSanitizer tests use it.

#include "audio/AudioOperationQueue.h"
#include "audio/TessarineAudioManager.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessarine::testsupport {

using testing::CapturingLog;
using testing::FakeProcessRunner;
using testing::FakeVirtualAudioDriver;
using testing::InMemoryAudioSystem;
using testing::ManualMainQueue;

// Runs the main queue, moving its clock by small steps, until `condition`
// holds; the worker answers meanwhile. Bounded by a real deadline.
inline bool settle(ManualMainQueue& main, const std::function<bool()>& condition) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        main.runPending();
        if (condition()) return true;
        if (std::chrono::steady_clock::now() > deadline) return false;
        main.advance(seconds(0.05));
        std::this_thread::yield();
    }
}

// A door a call on the worker waits at until the test opens it.
class Gate {
public:
    void pass() {
        std::unique_lock lock(mutex_);
        arrived_ = true;
        changed_.notify_all();
        changed_.wait(lock, [this] { return open_; });
    }
    void waitForArrival() {
        std::unique_lock lock(mutex_);
        changed_.wait(lock, [this] { return arrived_; });
    }
    bool hasArrived() {
        std::lock_guard lock(mutex_);
        return arrived_;
    }
    void open() {
        std::lock_guard lock(mutex_);
        open_ = true;
        changed_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool arrived_ = false;
    bool open_ = false;
};

// The calls that reached a double from the main thread.
class MainThreadCalls {
public:
    void note(const char* what) {
        if (std::this_thread::get_id() != main_) return;
        std::lock_guard lock(mutex_);
        calls_.push_back(what);
    }
    std::vector<std::string> calls() const {
        std::lock_guard lock(mutex_);
        return calls_;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        calls_.clear();
    }

private:
    const std::thread::id main_ = std::this_thread::get_id();
    mutable std::mutex mutex_;
    std::vector<std::string> calls_;
};

class WatchedAudioSystem final : public AudioSystem {
public:
    WatchedAudioSystem(InMemoryAudioSystem& inner, MainThreadCalls& calls) : inner_(inner), calls_(calls) {}

    std::optional<std::vector<AudioDeviceID>> devices() override {
        calls_.note("devices");
        return inner_.devices();
    }
    std::optional<std::string> deviceName(AudioDeviceID d) override {
        calls_.note("deviceName");
        return inner_.deviceName(d);
    }
    std::optional<std::string> deviceUID(AudioDeviceID d) override {
        calls_.note("deviceUID");
        return inner_.deviceUID(d);
    }
    std::optional<std::vector<std::uint32_t>> streamConfiguration(AudioDeviceID d, AudioScope s) override {
        calls_.note("streamConfiguration");
        return inner_.streamConfiguration(d, s);
    }
    std::optional<std::vector<AudioDeviceID>> activeSubDevices(AudioDeviceID d) override {
        calls_.note("activeSubDevices");
        return inner_.activeSubDevices(d);
    }
    std::optional<std::vector<AudioDeviceID>> fullSubDevices(AudioDeviceID d) override {
        calls_.note("fullSubDevices");
        return inner_.fullSubDevices(d);
    }
    bool isCombinedDevice(AudioDeviceID d) override {
        calls_.note("isCombinedDevice");
        return inner_.isCombinedDevice(d);
    }
    std::optional<AudioDeviceID> defaultDevice(AudioScope s) override {
        calls_.note("defaultDevice");
        return inner_.defaultDevice(s);
    }
    AudioStatus setDefaultDevice(AudioScope s, AudioDeviceID d) override {
        calls_.note("setDefaultDevice");
        return inner_.setDefaultDevice(s, d);
    }
    std::optional<AudioDeviceID> deviceWithUID(AudioScope s, const std::string& uid) override {
        calls_.note("deviceWithUID");
        return inner_.deviceWithUID(s, uid);
    }
    std::optional<AudioDeviceID> monitorOf(AudioDeviceID output) override {
        calls_.note("monitorOf");
        return inner_.monitorOf(output);
    }
    AggregateDeviceResult createAggregateDevice(const AggregateDeviceDescription& description) override {
        calls_.note("createAggregateDevice");
        return inner_.createAggregateDevice(description);
    }
    AudioStatus destroyAggregateDevice(AudioDeviceID d) override {
        calls_.note("destroyAggregateDevice");
        return inner_.destroyAggregateDevice(d);
    }
    AudioStatus setOutputVolume(AudioDeviceID d, double volume) override {
        calls_.note("setOutputVolume");
        return inner_.setOutputVolume(d, volume);
    }

private:
    InMemoryAudioSystem& inner_;
    MainThreadCalls& calls_;
};

class WatchedDriver final : public VirtualAudioDriver {
public:
    WatchedDriver(FakeVirtualAudioDriver& inner, MainThreadCalls& calls) : inner_(inner), calls_(calls) {}

    std::optional<SoundServerKind> runningServer() override {
        calls_.note("runningServer");
        if (gate) gate->pass();
        return inner_.runningServer();
    }
    std::filesystem::path fragmentPath(SoundServerKind kind) const override { return inner_.fragmentPath(kind); }
    void writeFragment(SoundServerKind kind) override {
        calls_.note("writeFragment");
        inner_.writeFragment(kind);
    }
    AudioStatus loadVirtualDevice() override {
        calls_.note("loadVirtualDevice");
        return inner_.loadVirtualDevice();
    }
    std::vector<std::vector<std::string>> restartCommands(SoundServerKind kind) override {
        calls_.note("restartCommands");
        return inner_.restartCommands(kind);
    }

    // The server's question waits at the gate when one is set.
    Gate* gate = nullptr;

private:
    FakeVirtualAudioDriver& inner_;
    MainThreadCalls& calls_;
};

// Runs wait at the gate when one is set.
class WatchedProcesses final : public ProcessRunner {
public:
    WatchedProcesses(FakeProcessRunner& inner, MainThreadCalls& calls) : inner_(inner), calls_(calls) {}

    std::optional<std::filesystem::path> findExecutable(const std::string& name) const override {
        return inner_.findExecutable(name);
    }
    tessarine::ProcessResult run(const std::vector<std::string>& argv, Duration timeLimit) override {
        calls_.note("run");
        if (gate) gate->pass();
        return inner_.run(argv, timeLimit);
    }
    bool launch(const std::vector<std::string>& argv) override { return inner_.launch(argv); }
    bool launch(const std::vector<std::string>& argv,
                std::function<void(const tessarine::ProcessResult&)> ended) override {
        return inner_.launch(argv, std::move(ended));
    }

    Gate* gate = nullptr;

private:
    FakeProcessRunner& inner_;
    MainThreadCalls& calls_;
};

// The manager on the worker over the watched doubles: speakers, headphones
// and a microphone, the speakers and the microphone the defaults, the
// virtual device in the server.
struct WatchedAudioRig {
    MainThreadCalls onMain;
    InMemoryAudioSystem graph;
    WatchedAudioSystem system{graph, onMain};
    FakeVirtualAudioDriver fakeDriver{graph};
    WatchedDriver driver{fakeDriver, onMain};
    FakeProcessRunner fakeProcesses;
    WatchedProcesses processes{fakeProcesses, onMain};
    ManualMainQueue main;
    AudioOperationQueue operations{main};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    CapturingLog log;
    std::unique_ptr<TessarineAudioManager> manager = std::make_unique<TessarineAudioManager>(
        system, driver, processes, operations, notifications, defaults, main, log);

    AudioDeviceID speakers = graph.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID headphones = graph.addOutputDevice("USB Headphones", "alsa_output.usb-headphones");
    AudioDeviceID microphone = graph.addInputDevice("Built-in Audio Microphone", "alsa_input.analog-stereo");
    AudioDeviceID virtualSink = graph.addOutputDevice("Tessarine Audio", "tessarine_audio");
    AudioDeviceID virtualSource = graph.addInputDevice("Tessarine Audio", "tessarine_audio_input");

    WatchedAudioRig() {
        graph.setDefault(AudioScope::output, speakers);
        graph.setDefault(AudioScope::input, microphone);
    }
    ~WatchedAudioRig() {
        // The manager goes first, as in the program.
        manager.reset();
    }
    TessarineAudioManager& m() { return *manager; }

    std::optional<DriverError> routeTo(AudioDeviceID output) {
        std::optional<std::optional<DriverError>> result;
        m().enableRouting(output, false, [&](std::optional<DriverError> error) { result = error; });
        EXPECT_TRUE(settle(main, [&] { return result.has_value(); }));
        return result.value_or(DriverError::unexpected("did not end"));
    }
    std::optional<AudioDeviceID> defaultOutput() { return graph.defaultDevice(AudioScope::output); }
    bool isCombinedDefault() {
        const auto output = defaultOutput();
        return output && graph.isCombinedDevice(*output);
    }
};

}  // namespace tessarine::testsupport

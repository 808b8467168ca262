// The audio operations with their calls on the operation queue's worker
// thread, as the program runs them: the queue's hand-over to the worker and
// back, and the audio manager and the volume control over doubles that note
// every call made on the main thread. Also run under ThreadSanitizer.

#include "audio/AudioOperationQueue.h"
#include "audio/AudioVolumeController.h"
#include "audio/TessarineAudioManager.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/RunningAsync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace tessarine {
namespace {

using testing::CapturingLog;
using testing::FakeProcessRunner;
using testing::FakeVirtualAudioDriver;
using testing::InMemoryAudioSystem;
using testing::ManualMainQueue;
using testsupport::RunningAsync;

// Runs the main queue, moving its clock by small steps, until `condition`
// holds; the worker answers meanwhile. Bounded by a real deadline.
bool settle(ManualMainQueue& main, const std::function<bool()>& condition) {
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

// ---- The queue's hand-over -------------------------------------------------------

Async<void> readTwice(AudioOperationQueue& queue, std::vector<std::string>& trace, std::thread::id& workThread,
                      std::thread::id& resumedOn) {
    const int value = co_await queue.offMainThread([&workThread] {
        workThread = std::this_thread::get_id();
        return 7;
    });
    resumedOn = std::this_thread::get_id();
    trace.push_back("got " + std::to_string(value));
    try {
        co_await queue.offMainThread([]() -> int { throw std::runtime_error("refused"); });
    } catch (const std::runtime_error& error) {
        trace.push_back(std::string("caught ") + error.what());
    }
}

TEST(AudioOperationQueueWorker, WorkRunsOnTheWorkerAndItsAnswerComesBackOnTheMainQueue) {
    ManualMainQueue main;
    AudioOperationQueue queue(main);
    std::vector<std::string> trace;
    std::thread::id workThread, resumedOn;
    RunningAsync<void> body(readTwice(queue, trace, workThread, resumedOn));
    ASSERT_TRUE(settle(main, [&] { return body.isFinished(); }));
    body.result();
    EXPECT_NE(workThread, std::this_thread::get_id());
    EXPECT_NE(workThread, std::thread::id());
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_EQ(trace, (std::vector<std::string>{"got 7", "caught refused"}));
}

Async<void> callInTurn(AudioOperationQueue& queue, std::mutex& mutex, std::vector<int>& order, int id) {
    co_await queue.offMainThread([&mutex, &order, id] {
        std::lock_guard lock(mutex);
        order.push_back(id);
    });
}

Async<void> passGate(AudioOperationQueue& queue, Gate& gate, std::atomic<bool>& ended) {
    co_await queue.offMainThread([&gate, &ended] {
        gate.pass();
        ended = true;
    });
}

TEST(AudioOperationQueueWorker, CallsRunInTheOrderAskedAndAGoneBodysCallIsDropped) {
    ManualMainQueue main;
    AudioOperationQueue queue(main);
    Gate gate;
    std::atomic<bool> ended{false};
    std::mutex mutex;
    std::vector<int> order;
    RunningAsync<void> held(passGate(queue, gate, ended));
    gate.waitForArrival();
    RunningAsync<void> first(callInTurn(queue, mutex, order, 1));
    RunningAsync<void> second(callInTurn(queue, mutex, order, 2));
    RunningAsync<void> third(callInTurn(queue, mutex, order, 3));
    second.abandon();
    gate.open();
    ASSERT_TRUE(settle(main, [&] { return held.isFinished() && first.isFinished() && third.isFinished(); }));
    queue.waitForRunningCall();
    std::lock_guard lock(mutex);
    EXPECT_EQ(order, (std::vector<int>{1, 3}));
}

TEST(AudioOperationQueueWorker, WaitingForTheRunningCallReturnsOnceItHasEnded) {
    ManualMainQueue main;
    AudioOperationQueue queue(main);
    Gate gate;
    std::atomic<bool> ended{false};
    RunningAsync<void> held(passGate(queue, gate, ended));
    gate.waitForArrival();
    std::thread opener([&] { gate.open(); });
    queue.waitForRunningCall();
    EXPECT_TRUE(ended.load());
    opener.join();
    // The answer finds its body, which the test then drops unfinished.
    held.abandon();
    main.runPending();
}

// ---- The manager and the volume control -------------------------------------------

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
    ProcessResult run(const std::vector<std::string>& argv, Duration timeLimit) override {
        calls_.note("run");
        if (gate) gate->pass();
        return inner_.run(argv, timeLimit);
    }
    bool launch(const std::vector<std::string>& argv) override { return inner_.launch(argv); }

    Gate* gate = nullptr;

private:
    FakeProcessRunner& inner_;
    MainThreadCalls& calls_;
};

struct WorkerRig {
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
    AudioVolumeController volume{system, operations, log};

    AudioDeviceID speakers = graph.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID headphones = graph.addOutputDevice("USB Headphones", "alsa_output.usb-headphones");
    AudioDeviceID microphone = graph.addInputDevice("Built-in Audio Microphone", "alsa_input.analog-stereo");
    AudioDeviceID virtualSink = graph.addOutputDevice("Tessarine Audio", "tessarine_audio");
    AudioDeviceID virtualSource = graph.addInputDevice("Tessarine Audio", "tessarine_audio_input");

    WorkerRig() {
        graph.setDefault(AudioScope::output, speakers);
        graph.setDefault(AudioScope::input, microphone);
    }
    ~WorkerRig() {
        // The manager and the volume control go first, as in the program.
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

// One operation, started at once; `ended` answers once it is over.
struct OperationCase {
    const char* name;
    std::function<void(WorkerRig&)> before;
    std::function<std::function<bool()>(WorkerRig&)> start;
    std::function<void(WorkerRig&)> check;
};

// Starts an operation that reports through a completion; `ended` holds once
// it was called, with the error it gave.
template <typename Error>
struct Outcome {
    bool ended = false;
    std::optional<Error> error;
    auto completion() {
        return [this](std::optional<Error> e) {
            ended = true;
            error = std::move(e);
        };
    }
};

// Starts an operation with `call`, given the operation's completion; the
// answer holds once it ended without an error.
template <typename Error, typename Call>
std::function<bool()> endsWithoutError(Call call) {
    auto outcome = std::make_shared<Outcome<Error>>();
    call(outcome->completion());
    return [outcome] { return outcome->ended && !outcome->error; };
}

// Starts an operation with `call`, given a callback that notes its end; the
// answer holds once it was called.
template <typename Call>
std::function<bool()> ends(Call call) {
    auto done = std::make_shared<bool>(false);
    call([done] { *done = true; });
    return [done] { return *done; };
}

TEST(AudioManagerOnWorker, EveryOperationTalksToTheServerAndRunsProgramsOffTheMainThread) {
    const std::vector<OperationCase> cases = {
        {"refreshStatus", {},
         [](WorkerRig& r) {
             return ends([&r](auto done) { r.m().refreshStatus(done); });
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.m().status(), DriverStatus::installedNotConfigured);
             EXPECT_EQ(r.m().currentOutputDevice(), "Built-in Audio Analog Stereo");
         }},
        {"currentRealOutput", {},
         [](WorkerRig& r) {
             r.m().currentRealOutput();
             return [&r] { return !r.m().availableOutputDevices().empty(); };
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.m().availableOutputDevices(),
                       (std::vector<AudioDevice>{AudioDevice{r.speakers}, AudioDevice{r.headphones}}));
             EXPECT_EQ(r.m().selectedRealOutputDevice(), AudioDevice{r.speakers});
         }},
        {"enableRouting", {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverError>([&r](auto completion) {
                 r.m().enableRouting(r.headphones, false, completion);
             });
         },
         [](WorkerRig& r) {
             EXPECT_TRUE(r.isCombinedDefault());
             EXPECT_EQ(r.graph.defaultDevice(AudioScope::input), r.virtualSource);
             EXPECT_TRUE(r.m().isTessarineRoutingEnabled());
             EXPECT_EQ(r.m().status(), DriverStatus::configured);
             EXPECT_EQ(r.defaults.stringValue(TessarineAudioManager::kPreferredOutputUIDKey),
                       std::optional<std::string>("alsa_output.usb-headphones"));
         }},
        {"disableRouting", [](WorkerRig& r) { EXPECT_FALSE(r.routeTo(r.headphones)); },
         [](WorkerRig& r) {
             return endsWithoutError<DriverError>([&r](auto completion) { r.m().disableRouting(completion); });
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.defaultOutput(), r.headphones);
             EXPECT_FALSE(r.m().isTessarineRoutingEnabled());
         }},
        {"changeOutputDevice", {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverError>([&r](auto completion) {
                 r.m().changeOutputDevice(r.headphones, completion);
             });
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.defaultOutput(), r.headphones);
             EXPECT_EQ(r.m().currentOutputDevice(), "USB Headphones");
         }},
        {"checkAutoActivation", [](WorkerRig& r) { EXPECT_FALSE(r.routeTo(r.speakers)); },
         [](WorkerRig& r) {
             auto result = std::make_shared<std::optional<AutoActivationResult>>();
             r.m().checkAutoActivation([result](AutoActivationResult answer) { *result = answer; });
             return [result] { return *result == AutoActivationResult::alreadyRouted; };
         },
         [](WorkerRig& r) { EXPECT_TRUE(r.m().isTessarineRoutingEnabled()); }},
        {"autoActivate", {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverError>([&r](auto completion) { r.m().autoActivate(completion); });
         },
         [](WorkerRig& r) {
             EXPECT_TRUE(r.isCombinedDefault());
             EXPECT_EQ(r.defaults.stringValue(TessarineAudioManager::kOriginalOutputUIDKey),
                       std::optional<std::string>("alsa_output.analog-stereo"));
         }},
        {"autoConfigure", {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverError>([&r](auto completion) { r.m().autoConfigure(completion); });
         },
         [](WorkerRig& r) {
             EXPECT_TRUE(r.isCombinedDefault());
             EXPECT_EQ(r.graph.createdDescriptions().size(), 2u);
         }},
        {"restoreOriginalAudioDevice",
         [](WorkerRig& r) {
             Outcome<DriverError> activated;
             r.m().autoActivate(activated.completion());
             EXPECT_TRUE(settle(r.main, [&] { return activated.ended; }));
         },
         [](WorkerRig& r) {
             return ends([&r](auto done) { r.m().restoreOriginalAudioDevice(done); });
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.defaultOutput(), r.speakers);
             EXPECT_FALSE(r.m().isTessarineRoutingEnabled());
         }},
        {"restartCoreAudio", {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverInstallationError>([&r](auto completion) {
                 r.m().restartCoreAudio(completion);
             });
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.fakeProcesses.runs(),
                       (std::vector<std::vector<std::string>>{{"systemctl", "--user", "restart", "pulseaudio.service"}}));
         }},
        {"reinstallDriver", {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverInstallationError>([&r](auto completion) {
                 r.m().reinstallDriver(completion);
             });
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.fakeDriver.writtenFragments(), (std::vector<SoundServerKind>{SoundServerKind::pulseAudio}));
             EXPECT_EQ(r.m().status(), DriverStatus::installedNotConfigured);
         }},
        {"reinstallDriver that cannot write its fragment",
         [](WorkerRig& r) { r.fakeDriver.setWriteFailure("Could not write tessarine-audio.pa: disk full"); },
         [](WorkerRig& r) {
             auto outcome = std::make_shared<Outcome<DriverInstallationError>>();
             r.m().reinstallDriver(outcome->completion());
             return [outcome] {
                 return outcome->ended && outcome->error &&
                        outcome->error->description().find("disk full") != std::string::npos;
             };
         },
         [](WorkerRig& r) { EXPECT_TRUE(r.fakeProcesses.runs().empty()); }},
        {"setVolume", [](WorkerRig& r) { EXPECT_FALSE(r.routeTo(r.headphones)); },
         [](WorkerRig& r) {
             return ends([&r](auto done) { r.volume.setVolume(0.4f, done); });
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.graph.volumeChanges(), (std::vector<std::pair<AudioDeviceID, double>>{{r.headphones, 0.4}}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        WorkerRig rig;
        if (c.before) c.before(rig);
        rig.onMain.clear();
        const auto ended = c.start(rig);
        ASSERT_TRUE(settle(rig.main, ended)) << "the operation did not end as it should";
        c.check(rig);
        EXPECT_EQ(rig.onMain.calls(), std::vector<std::string>{}) << "calls made on the main thread";
    }
}

TEST(AudioManagerOnWorker, ARestartWaitingForItsProgramLeavesTheMainQueueRunning) {
    WorkerRig rig;
    Gate gate;
    rig.processes.gate = &gate;
    Outcome<DriverInstallationError> restart;
    rig.m().restartCoreAudio(restart.completion());
    // The steps before the program's run come back through the main queue.
    ASSERT_TRUE(settle(rig.main, [&] { return gate.hasArrived(); }));

    bool ranMeanwhile = false;
    rig.main.post([&] { ranMeanwhile = true; });
    rig.main.runPending();
    EXPECT_TRUE(ranMeanwhile);
    EXPECT_FALSE(restart.ended);
    EXPECT_FALSE(rig.log.contains("✅ Sound server restarted"));

    gate.open();
    ASSERT_TRUE(settle(rig.main, [&] { return restart.ended; }));
    EXPECT_FALSE(restart.error);
    const auto lines = rig.log.lines();
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + 3),
              (std::vector<std::string>{"🔄 Restarting the sound server...",
                                        "   $ systemctl --user restart pulseaudio.service",
                                        "✅ Sound server restarted"}));
}

TEST(AudioManagerOnWorker, AManagerGoingAwayDuringARestartWaitsForTheCallAndReportsNothing) {
    WorkerRig rig;
    Gate gate;
    rig.processes.gate = &gate;
    Outcome<DriverInstallationError> restart;
    rig.m().restartCoreAudio(restart.completion());
    rig.m().refreshStatus();
    ASSERT_TRUE(settle(rig.main, [&] { return gate.hasArrived(); }));

    std::thread opener([&] { gate.open(); });
    rig.manager.reset();
    opener.join();
    rig.main.advance(seconds(5));
    EXPECT_FALSE(restart.ended);
    EXPECT_FALSE(rig.log.contains("✅ Sound server restarted"));
}

}  // namespace
}  // namespace tessarine

// How long the main queue stalls while the setup window's driver fixes run
// ("Redémarrer le service audio", "Réinstaller le driver") and, beside them,
// a capture start, against a sound server that takes 2 s to answer each
// request.
//
// The server is the in-memory device graph behind a door that lets one
// request through at a time and answers it 2 s later (as a client connection
// to a busy or restarting PulseAudio serialises its round trips); the
// programs the fixes run (`systemctl --user is-active`, the restart itself)
// also take 2 s each. The capture start runs off the main thread, its
// outcome posted back, as the live-session coordinator runs it. A probe
// thread posts a stamped task to the main queue every millisecond; the
// longest wait of a probe task for its turn is the longest stall. The loop is
// Qt's, as in the program.
//
// Counters: longest_stall_ms (target: under 16 ms), not_for_a_cpu_ms (the
// longest wait less the main thread's run delay meanwhile, from
// /proc/thread-self/schedstat: the part the main thread was busy or blocked,
// not queued for a CPU by a loaded machine), over_16ms (probe tasks
// that waited longer), probes (how many ran), load1 (the machine's one-minute
// load average at the start). BM_IdleLoop is the same probe over an idle
// loop for 10 s: what the machine's load alone costs.
//
// BM_DiagnosticRunOnASlowServer: the diagnostic window's whole run (the
// driver, the devices, the engine, the summary) on the same slow server, the
// virtual device present and nothing routed.

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioOperationQueue.h"
#include "audio/TessarineAudioManager.h"
#include "diagnostics/DiagnosticViewModel.h"
#include "platform/AudioCapturePermission.h"
#include "platform/Clock.h"
#include "platform/Log.h"
#include "platform/NotificationCenter.h"
#include "platform/UserDefaults.h"
#include "platform/qt/QtMainQueue.h"
#include "platform/testing/FakeBuildInformation.h"
#include "platform/testing/FakeClipboard.h"
#include "platform/testing/FakeMachineFacts.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/FakeSystemInformation.h"
#include "platform/testing/FakeUrlOpener.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ScriptedAudioEngine.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>
#include <tuple>

namespace tessarine {
namespace {

using Steady = std::chrono::steady_clock;
constexpr auto kAnswerDelay = std::chrono::seconds(2);

// The device graph behind a server that answers one request at a time,
// each after kAnswerDelay.
class SlowSoundServer final : public AudioSystem {
public:
    explicit SlowSoundServer(AudioSystem& inner) : inner_(inner) {}

    template <typename Request>
    auto answer(Request request) {
        std::lock_guard lock(door_);
        std::this_thread::sleep_for(kAnswerDelay);
        return request();
    }

    std::optional<std::vector<AudioDeviceID>> devices() override {
        return answer([&] { return inner_.devices(); });
    }
    std::optional<std::string> deviceName(AudioDeviceID d) override {
        return answer([&] { return inner_.deviceName(d); });
    }
    std::optional<std::string> deviceUID(AudioDeviceID d) override {
        return answer([&] { return inner_.deviceUID(d); });
    }
    std::optional<std::vector<std::uint32_t>> streamConfiguration(AudioDeviceID d, AudioScope s) override {
        return answer([&] { return inner_.streamConfiguration(d, s); });
    }
    std::optional<std::vector<AudioDeviceID>> activeSubDevices(AudioDeviceID d) override {
        return answer([&] { return inner_.activeSubDevices(d); });
    }
    std::optional<std::vector<AudioDeviceID>> fullSubDevices(AudioDeviceID d) override {
        return answer([&] { return inner_.fullSubDevices(d); });
    }
    bool isCombinedDevice(AudioDeviceID d) override {
        return answer([&] { return inner_.isCombinedDevice(d); });
    }
    std::optional<AudioDeviceID> defaultDevice(AudioScope s) override {
        return answer([&] { return inner_.defaultDevice(s); });
    }
    AudioStatus setDefaultDevice(AudioScope s, AudioDeviceID d) override {
        return answer([&] { return inner_.setDefaultDevice(s, d); });
    }
    std::optional<AudioDeviceID> deviceWithUID(AudioScope s, const std::string& uid) override {
        return answer([&] { return inner_.deviceWithUID(s, uid); });
    }
    std::optional<AudioDeviceID> monitorOf(AudioDeviceID output) override {
        return answer([&] { return inner_.monitorOf(output); });
    }
    AggregateDeviceResult createAggregateDevice(const AggregateDeviceDescription& description) override {
        return answer([&] { return inner_.createAggregateDevice(description); });
    }
    AudioStatus destroyAggregateDevice(AudioDeviceID d) override {
        return answer([&] { return inner_.destroyAggregateDevice(d); });
    }
    AudioStatus setOutputVolume(AudioDeviceID d, double volume) override {
        return answer([&] { return inner_.setOutputVolume(d, volume); });
    }

private:
    AudioSystem& inner_;
    std::mutex door_;
};

// Programs that take kAnswerDelay and succeed.
class SlowProcessRunner final : public ProcessRunner {
public:
    std::optional<std::filesystem::path> findExecutable(const std::string& name) const override {
        return std::filesystem::path("/usr/bin") / name;
    }
    ProcessResult run(const std::vector<std::string>&, Duration) override {
        std::this_thread::sleep_for(kAnswerDelay);
        ProcessResult result;
        result.started = true;
        result.exitCode = 0;
        return result;
    }
    bool launch(const std::vector<std::string>&) override { return true; }
};

// The virtual driver on the slow server: its server reads go through the
// server's door, and the restart commands are chosen after asking systemd
// whether the server runs as a user unit, as the PulseAudio driver does.
class SlowVirtualAudioDriver final : public VirtualAudioDriver {
public:
    SlowVirtualAudioDriver(testing::FakeVirtualAudioDriver& inner, SlowSoundServer& server, ProcessRunner& processes)
        : inner_(inner), server_(server), processes_(processes) {}

    std::optional<SoundServerKind> runningServer() override {
        return server_.answer([&] { return inner_.runningServer(); });
    }
    std::filesystem::path fragmentPath(SoundServerKind kind) const override { return inner_.fragmentPath(kind); }
    void writeFragment(SoundServerKind kind) override { inner_.writeFragment(kind); }
    AudioStatus loadVirtualDevice() override {
        return server_.answer([&] { return inner_.loadVirtualDevice(); });
    }
    std::vector<std::vector<std::string>> restartCommands(SoundServerKind kind) override {
        processes_.run({"systemctl", "--user", "--quiet", "is-active", "pulseaudio.service"}, seconds(10));
        return inner_.restartCommands(kind);
    }

private:
    testing::FakeVirtualAudioDriver& inner_;
    SlowSoundServer& server_;
    ProcessRunner& processes_;
};

// Posts a stamped task to the main queue every millisecond from its own
// thread; the tasks keep the longest wait for their turn.
class StallProbe {
public:
    explicit StallProbe(MainQueue& queue) : queue_(queue), thread_([this] { run(); }) {}
    ~StallProbe() { stop(); }

    void stop() {
        running_ = false;
        if (thread_.joinable()) thread_.join();
    }
    // Main thread, once the loop has ended.
    double longestMilliseconds() const { return results_->longest.count() * 1e3; }
    // The longest wait less the time the main thread spent runnable but
    // waiting for a CPU meanwhile (the scheduler's run delay): what the main
    // thread itself was busy or blocked with.
    double longestNotForACpuMilliseconds() const { return results_->longestNotForACpu.count() * 1e3; }
    int probes() const { return results_->probes; }
    int over16ms() const { return results_->over16ms; }

private:
    struct Results {
        std::chrono::duration<double> longest{0};
        std::chrono::duration<double> longestNotForACpu{0};
        std::optional<std::chrono::nanoseconds> lastRunDelay;
        int probes = 0;
        int over16ms = 0;
    };

    // The calling thread's total run delay (/proc/thread-self/schedstat).
    static std::optional<std::chrono::nanoseconds> runDelay() {
        std::ifstream in("/proc/thread-self/schedstat");
        long long onCpu = 0, waiting = 0;
        if (!(in >> onCpu >> waiting)) return std::nullopt;
        return std::chrono::nanoseconds(waiting);
    }

    void run() {
        std::shared_ptr<Results> results = results_;
        while (running_) {
            const auto posted = Steady::now();
            queue_.post([results, posted] {
                const std::chrono::duration<double> waited = Steady::now() - posted;
                results->longest = std::max(results->longest, waited);
                const auto delay = runDelay();
                if (delay && results->lastRunDelay) {
                    const std::chrono::duration<double> forACpu = *delay - *results->lastRunDelay;
                    results->longestNotForACpu =
                        std::max(results->longestNotForACpu, std::max(waited - forACpu, waited * 0.0));
                }
                results->lastRunDelay = delay;
                results->probes += 1;
                if (waited > std::chrono::milliseconds(16)) results->over16ms += 1;
            });
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
    }

    MainQueue& queue_;
    std::shared_ptr<Results> results_ = std::make_shared<Results>();
    std::atomic<bool> running_{true};
    std::thread thread_;
};

double loadAverage() {
    std::ifstream in("/proc/loadavg");
    double load = 0.0;
    in >> load;
    return load;
}

// The worst stall over a benchmark's runs, with the load it ran under.
struct StallFigures {
    double load = loadAverage();
    double longest = 0.0, notForACpu = 0.0;
    int probes = 0, over = 0;

    void add(const StallProbe& probe) {
        longest = std::max(longest, probe.longestMilliseconds());
        notForACpu = std::max(notForACpu, probe.longestNotForACpuMilliseconds());
        probes += probe.probes();
        over += probe.over16ms();
    }
    void report(benchmark::State& state) const {
        state.counters["longest_stall_ms"] = longest;
        state.counters["not_for_a_cpu_ms"] = notForACpu;
        state.counters["over_16ms"] = over;
        state.counters["probes"] = probes;
        state.counters["load1"] = load;
    }
};

void BM_IdleLoop(benchmark::State& state) {
    StallFigures figures;
    for (auto _ : state) {
        SystemClock clock;
        QtMainQueue main(clock);
        StallProbe probe(main);
        main.postAfter(seconds(10), [] { QCoreApplication::quit(); });
        QCoreApplication::exec();
        probe.stop();
        figures.add(probe);
    }
    figures.report(state);
}
BENCHMARK(BM_IdleLoop)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// The audio manager over the slow server and programs: the speakers the
// default output, the virtual device in the server (its input the default
// only when a case says so).
struct SlowAudioSetup {
    explicit SlowAudioSetup(bool virtualInputIsDefault) {
        graph.setDefault(AudioScope::output, speakers);
        if (virtualInputIsDefault) graph.setDefault(AudioScope::input, virtualInput);
    }

    testing::InMemoryAudioSystem graph;
    AudioDeviceID speakers = graph.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID virtualInput = addVirtualDevice(graph);
    SlowSoundServer server{graph};
    SlowProcessRunner processes;
    testing::FakeVirtualAudioDriver fakeDriver{graph};
    SlowVirtualAudioDriver driver{fakeDriver, server, processes};
    SystemClock clock;
    QtMainQueue main{clock};
    AudioOperationQueue operations{main};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    NullLog log;
    TessarineAudioManager manager{server, driver, processes, operations, notifications, defaults, main, log};

    static AudioDeviceID addVirtualDevice(testing::InMemoryAudioSystem& graph) {
        graph.addOutputDevice("Tessarine Audio", "tessarine_audio");
        return graph.addInputDevice("Tessarine Audio", "tessarine_audio_input");
    }
};

enum class Fix { restart, reinstall };

void runFixBesideCaptureStart(benchmark::State& state, Fix fix) {
    StallFigures figures;
    for (auto _ : state) {
        SlowAudioSetup setup(true);
        auto [server, main, log, manager] = std::tie(setup.server, setup.main, setup.log, setup.manager);

        testing::ScriptedAudioEngineFactory engines;
        testing::FakeSampleRateConverterFactory converters;
        LinuxAudioCapturePermission permission;
        AudioCaptureEngine capture(server, engines, converters, permission, main, log);

        int unfinished = 2;
        auto finishedOne = [&unfinished] {
            if (--unfinished == 0) QCoreApplication::quit();
        };
        std::thread captureStart;
        StallProbe probe(main);
        main.post([&] {
            if (fix == Fix::restart)
                manager.restartCoreAudio([&](const std::optional<DriverInstallationError>&) { finishedOne(); });
            else
                manager.reinstallDriver([&](const std::optional<DriverInstallationError>&) { finishedOne(); });
            captureStart = std::thread([&] {
                try {
                    capture.start();
                } catch (const std::exception&) {
                }
                main.post(finishedOne);
            });
        });
        QCoreApplication::exec();
        probe.stop();
        if (captureStart.joinable()) captureStart.join();
        capture.stop();
        figures.add(probe);
    }
    figures.report(state);
}

void BM_RestartBesideCaptureStart(benchmark::State& state) { runFixBesideCaptureStart(state, Fix::restart); }
BENCHMARK(BM_RestartBesideCaptureStart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

void BM_ReinstallBesideCaptureStart(benchmark::State& state) { runFixBesideCaptureStart(state, Fix::reinstall); }
BENCHMARK(BM_ReinstallBesideCaptureStart)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

// A speech engine that is ready.
class ReadySpeech final : public SpeechEngineStatus {
public:
    ASRModel selectedEngineType() const override { return ASRModel::parakeetV3; }
    bool isEngineReady() const override { return true; }
    std::optional<std::string> errorMessage() const override { return std::nullopt; }
    void selectEngine(ASRModel, std::function<void()> completion) override {
        if (completion) completion();
    }
};

void BM_DiagnosticRunOnASlowServer(benchmark::State& state) {
    StallFigures figures;
    for (auto _ : state) {
        SlowAudioSetup setup(false);
        auto [driver, defaults, main, manager] = std::tie(setup.driver, setup.defaults, setup.main, setup.manager);
        ReadySpeech speech;
        testing::FakeSystemInformation systemInformation;
        testing::FakeMachineFacts machine;
        testing::FakeBuildInformation build;
        testing::FakeClipboard clipboard;
        testing::FakeUrlOpener urls;
        DiagnosticViewModel diagnostic(DiagnosticDependencies{manager, driver, speech, systemInformation, machine,
                                                              build, clipboard, urls, defaults, main,
                                                              [](const std::filesystem::path&) { return true; }, ""});

        StallProbe probe(main);
        main.post([&] { diagnostic.runAll([] { QCoreApplication::quit(); }); });
        QCoreApplication::exec();
        probe.stop();
        if (diagnostic.state().audioMidiStep.status != DiagnosticStatus::warning)
            state.SkipWithError("the device check did not find the routing missing");
        figures.add(probe);
    }
    figures.report(state);
}
BENCHMARK(BM_DiagnosticRunOnASlowServer)->Unit(benchmark::kMillisecond)->Iterations(1)->UseRealTime();

}  // namespace
}  // namespace tessarine

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}

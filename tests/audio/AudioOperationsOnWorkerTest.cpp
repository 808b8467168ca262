// The audio operations with their calls on the operation queue's worker
// thread, as the program runs them: the queue's hand-over to the worker and
// back, and the audio manager and the volume control over doubles that note
// every call made on the main thread. Also run under ThreadSanitizer.

#include "audio/AudioOperationQueue.h"
#include "audio/AudioVolumeController.h"
#include "audio/TessarineAudioManager.h"
#include "support/RunningAsync.h"
#include "support/WatchedAudioRig.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace tessarine {
namespace {

using testing::ManualMainQueue;
using testsupport::Gate;
using testsupport::RunningAsync;
using testsupport::settle;

// ---- The queue's hand-over -------------------------------------------------------

Async<void> readTwice(AudioOperationQueue& queue, std::vector<std::string>& trace, std::thread::id& workThread,
                      std::thread::id& resumedOn) {
    // The work gets a reference to a variable of the test. That needs no lock, because this body
    // stays suspended while the worker writes, and the test reads only after the body has
    // finished.
    const int value = co_await queue.offMainThread([&workThread] {
        workThread = std::this_thread::get_id();
        return 7;
    });
    resumedOn = std::this_thread::get_id();
    trace.push_back("got " + std::to_string(value));
    try {
        // A lambda that only throws would have its return type deduced as void, so the int is
        // spelled out to take the same path as the call above. The exception is thrown on the
        // worker and comes out of the co_await here, on the thread that resumes the body.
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
    // A default thread id belongs to no thread. Without this check the line above would also hold
    // if the work had never run.
    EXPECT_NE(workThread, std::thread::id());
    EXPECT_EQ(resumedOn, std::this_thread::get_id());
    EXPECT_EQ(trace, (std::vector<std::string>{"got 7", "caught refused"}));
}

// The id is copied into the work, while the list is shared: the worker adds to it and the test
// reads it, both under the mutex.
Async<void> callInTurn(AudioOperationQueue& queue, std::mutex& mutex, std::vector<int>& order, int id) {
    co_await queue.offMainThread([&mutex, &order, id] {
        std::lock_guard lock(mutex);
        order.push_back(id);
    });
}

// Keeps the worker busy inside one call until the test opens the gate. `ended` is set as the last
// step of the work and is atomic because the test reads it from its own thread.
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
    // Once the first call stands at the gate the worker is taken, so the three calls asked for
    // next are certain to be still waiting when the second is abandoned.
    gate.waitForArrival();
    RunningAsync<void> first(callInTurn(queue, mutex, order, 1));
    RunningAsync<void> second(callInTurn(queue, mutex, order, 2));
    RunningAsync<void> third(callInTurn(queue, mutex, order, 3));
    second.abandon();
    gate.open();
    // The second body is left out of the condition, as an abandoned body does not finish.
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
    // The gate needs a thread of its own to open it, since this one blocks in the next line. It
    // doesn't matter whether the gate opens before or after the wait begins: `ended` must be true
    // in both cases.
    std::thread opener([&] { gate.open(); });
    queue.waitForRunningCall();
    EXPECT_TRUE(ended.load());
    opener.join();
    // The answer finds its body, which the test then drops unfinished.
    held.abandon();
    // The main queue has not run since the call began, so its answer could not be delivered
    // before. Running it now must not resume the abandoned body.
    main.runPending();
}

// ---- The manager and the volume control -------------------------------------------

struct WorkerRig : testsupport::WatchedAudioRig {
    // Built from members of the base, which exist before it and outlive it. The destructor's body
    // runs before members are destroyed, so the order is manager, volume control, then the rest of
    // the rig.
    AudioVolumeController volume{system, operations, log};

    ~WorkerRig() {
        // The manager and the volume control go first, as in the program.
        manager.reset();
    }
};

// One operation, started at once; `ended` answers once it is over.
struct OperationCase {
    const char* name;
    // Brings the rig into the state the operation needs. It may be empty, and calls it makes on
    // the main thread are not counted.
    std::function<void(WorkerRig&)> before;
    // Starts the operation and returns the question the test repeats until it is answered with
    // true. That question outlives this function, so what it looks at is held by shared pointers
    // or belongs to the rig.
    std::function<std::function<bool()>(WorkerRig&)> start;
    // Looks at the result and may be empty. It runs before the main thread's calls are compared,
    // so what it asks the manager must be answered without such a call.
    std::function<void(WorkerRig&)> check;
};

// Starts an operation that reports through a completion; `ended` holds once
// it was called, with the error it gave.
template <typename Error>
struct Outcome {
    bool ended = false;
    // Empty means success, but only once `ended` is true; before that it says nothing.
    std::optional<Error> error;
    auto completion() {
        // The callback keeps a plain pointer to this object, which therefore must neither move nor
        // go away until the operation has ended or been dropped.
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
    // On the heap because the completion points into it after this function has returned. The
    // answer returned below shares ownership and so keeps it alive while the test is asking.
    auto outcome = std::make_shared<Outcome<Error>>();
    call(outcome->completion());
    // An operation that ends with an error never satisfies this, so it fails the case in the same
    // way as one that doesn't end.
    return [outcome] { return outcome->ended && !outcome->error; };
}

// Starts an operation with `call`, given a callback that notes its end; the
// answer holds once it was called.
template <typename Call>
std::function<bool()> ends(Call call) {
    // Shared by the callback and the answer, so either may outlive the other.
    auto done = std::make_shared<bool>(false);
    call([done] { *done = true; });
    return [done] { return *done; };
}

// Awaits `body` (the launch's coroutine form of an operation): the answer
// holds once it has ended with a value that satisfies `wanted`.
template <typename T, typename Wanted>
std::function<bool()> answers(Async<T> body, Wanted wanted) {
    // Wrapping the body also sets it going; no separate start is needed.
    auto running = std::make_shared<testsupport::RunningAsync<T>>(std::move(body));
    // The verdict is empty until the body has finished and is then kept, so `wanted` is asked once
    // however often the answer is polled.
    auto satisfied = std::make_shared<std::optional<bool>>();
    return [running, satisfied, wanted] {
        if (!running->isFinished()) return false;
        if (!*satisfied) {
            // A body without a value has nothing to pass to `wanted`, which is then not called.
            // The choice has to be made at compile time, because passing a void result as an
            // argument would not compile.
            if constexpr (std::is_void_v<T>)
                *satisfied = true;
            else
                *satisfied = wanted(running->result());
        }
        return **satisfied;
    };
}

TEST(AudioManagerOnWorker, EveryOperationTalksToTheServerAndRunsProgramsOffTheMainThread) {
    const std::vector<OperationCase> cases = {
        {"refreshStatus",
         {},
         [](WorkerRig& r) { return ends([&r](auto done) { r.m().refreshStatus(done); }); },
         [](WorkerRig& r) {
             EXPECT_EQ(r.m().status(), DriverStatus::installedNotConfigured);
             EXPECT_EQ(r.m().currentOutputDevice(), "Built-in Audio Analog Stereo");
         }},
        {"currentRealOutput",
         {},
         [](WorkerRig& r) {
             r.m().currentRealOutput();
             // The value returned by the call is ignored. What the case waits for is the device
             // list, which the manager fills later.
             return [&r] { return !r.m().availableOutputDevices().empty(); };
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.m().availableOutputDevices(),
                       (std::vector<AudioDevice>{AudioDevice{r.speakers}, AudioDevice{r.headphones}}));
             EXPECT_EQ(r.m().selectedRealOutputDevice(), AudioDevice{r.speakers});
         }},
        {"enableRouting",
         {},
         [](WorkerRig& r) {
             // The completion is a generic parameter because its type is a lambda made inside
             // Outcome and has no name to write here.
             return endsWithoutError<DriverError>(
                 [&r](auto completion) { r.m().enableRouting(r.headphones, false, completion); });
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
             // Routing went to the headphones, so they become the default output again, not the
             // speakers the rig starts with.
             EXPECT_EQ(r.defaultOutput(), r.headphones);
             EXPECT_FALSE(r.m().isTessarineRoutingEnabled());
         }},
        {"changeOutputDevice",
         {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverError>(
                 [&r](auto completion) { r.m().changeOutputDevice(r.headphones, completion); });
         },
         [](WorkerRig& r) {
             EXPECT_EQ(r.defaultOutput(), r.headphones);
             EXPECT_EQ(r.m().currentOutputDevice(), "USB Headphones");
         }},
        {"checkAutoActivation", [](WorkerRig& r) { EXPECT_FALSE(r.routeTo(r.speakers)); },
         [](WorkerRig& r) {
             auto result = std::make_shared<std::optional<AutoActivationResult>>();
             r.m().checkAutoActivation([result](AutoActivationResult answer) { *result = answer; });
             // An empty optional is unequal to any plain value, so this is false until the answer
             // has arrived and also for a different answer.
             return [result] { return *result == AutoActivationResult::alreadyRouted; };
         },
         [](WorkerRig& r) { EXPECT_TRUE(r.m().isTessarineRoutingEnabled()); }},
        {"autoActivate",
         {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverError>([&r](auto completion) { r.m().autoActivate(completion); });
         },
         [](WorkerRig& r) {
             EXPECT_TRUE(r.isCombinedDefault());
             // The speakers were the default before activation. The restore cases below rely on
             // this note to find their way back to them.
             EXPECT_EQ(r.defaults.stringValue(TessarineAudioManager::kOriginalOutputUIDKey),
                       std::optional<std::string>("alsa_output.analog-stereo"));
         }},
        {"autoActivationCheck, awaited", [](WorkerRig& r) { EXPECT_FALSE(r.routeTo(r.speakers)); },
         [](WorkerRig& r) {
             return answers(r.m().autoActivationCheck(), [](const AutoActivationResult& answer) {
                 return answer == AutoActivationResult::alreadyRouted;
             });
         },
         [](WorkerRig& r) { EXPECT_TRUE(r.m().isTessarineRoutingEnabled()); }},
        {"autoActivation, awaited",
         {},
         [](WorkerRig& r) {
             // The awaited form hands over the error as its value, and an empty one means success.
             return answers(r.m().autoActivation(), [](const std::optional<DriverError>& error) { return !error; });
         },
         [](WorkerRig& r) { EXPECT_TRUE(r.isCombinedDefault()); }},
        {"autoConfigure",
         {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverError>([&r](auto completion) { r.m().autoConfigure(completion); });
         },
         [](WorkerRig& r) {
             EXPECT_TRUE(r.isCombinedDefault());
             EXPECT_EQ(r.graph.createdDescriptions().size(), 2u);
         }},
        {"restoreOriginalAudioDevice",
         [](WorkerRig& r) {
             // A local is enough here, unlike in the start functions, because the setup waits for
             // the completion before it returns.
             Outcome<DriverError> activated;
             r.m().autoActivate(activated.completion());
             EXPECT_TRUE(settle(r.main, [&] { return activated.ended; }));
         },
         [](WorkerRig& r) { return ends([&r](auto done) { r.m().restoreOriginalAudioDevice(done); }); },
         [](WorkerRig& r) {
             EXPECT_EQ(r.defaultOutput(), r.speakers);
             EXPECT_FALSE(r.m().isTessarineRoutingEnabled());
         }},
        {"originalDeviceRestore, awaited",
         [](WorkerRig& r) {
             Outcome<DriverError> activated;
             r.m().autoActivate(activated.completion());
             EXPECT_TRUE(settle(r.main, [&] { return activated.ended; }));
         },
         [](WorkerRig& r) { return answers(r.m().originalDeviceRestore(), [] { return true; }); },
         [](WorkerRig& r) {
             EXPECT_EQ(r.defaultOutput(), r.speakers);
             EXPECT_FALSE(r.m().isTessarineRoutingEnabled());
         }},
        {"restartCoreAudio",
         {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverInstallationError>(
                 [&r](auto completion) { r.m().restartCoreAudio(completion); });
         },
         [](WorkerRig& r) {
             // The whole list is compared, so a second program or a repeated run would fail the
             // case too.
             EXPECT_EQ(
                 r.fakeProcesses.runs(),
                 (std::vector<std::vector<std::string>>{{"systemctl", "--user", "restart", "pulseaudio.service"}}));
         }},
        {"reinstallDriver",
         {},
         [](WorkerRig& r) {
             return endsWithoutError<DriverInstallationError>(
                 [&r](auto completion) { r.m().reinstallDriver(completion); });
         },
         [](WorkerRig& r) {
             // One fragment, for the server that runs in the rig; nothing is written for another
             // kind.
             EXPECT_EQ(r.fakeDriver.writtenFragments(), (std::vector<SoundServerKind>{SoundServerKind::pulseAudio}));
             EXPECT_EQ(r.m().status(), DriverStatus::installedNotConfigured);
         }},
        {"reinstallDriver that cannot write its fragment",
         [](WorkerRig& r) { r.fakeDriver.setWriteFailure("Could not write tessarine-audio.pa: disk full"); },
         [](WorkerRig& r) {
             auto outcome = std::make_shared<Outcome<DriverInstallationError>>();
             r.m().reinstallDriver(outcome->completion());
             return [outcome] {
                 // Here the failure is what is wanted, so endsWithoutError can't serve. The error
                 // must carry the cause given in the setup, and the check then makes sure that no
                 // program was run after the failed write.
                 return outcome->ended && outcome->error &&
                        outcome->error->description().find("disk full") != std::string::npos;
             };
         },
         [](WorkerRig& r) { EXPECT_TRUE(r.fakeProcesses.runs().empty()); }},
        {"readDriver",
         {},
         [](WorkerRig& r) {
             auto reading = std::make_shared<std::optional<DriverReading>>();
             r.m().readDriver([reading](DriverReading answer) { *reading = answer; });
             return [reading] {
                 // has_value comes first because the other conditions look inside an optional that
                 // is empty until the callback has run.
                 return reading->has_value() && (*reading)->runningServer == SoundServerKind::pulseAudio &&
                        (*reading)->virtualDriverInstalled;
             };
         },
         {}},
        {"readRouting",
         [](WorkerRig& r) { EXPECT_FALSE(r.routeTo(r.headphones)); },
         [](WorkerRig& r) {
             auto reading = std::make_shared<std::optional<RoutingReading>>();
             r.m().readRouting([reading](RoutingReading answer) { *reading = answer; });
             return [reading] {
                 return reading->has_value() && (*reading)->virtualOutputPresent && (*reading)->routingDevicePresent &&
                        (*reading)->routedAsDefaultOutput && (*reading)->defaultInputIsVirtualDevice;
             };
         },
         {}},
        {"readRoutingInPlace",
         [](WorkerRig& r) { EXPECT_FALSE(r.routeTo(r.headphones)); },
         [](WorkerRig& r) {
             auto inPlace = std::make_shared<std::optional<bool>>();
             r.m().readRoutingInPlace([inPlace](bool answer) { *inPlace = answer; });
             // Compared with true, not merely tested: an optional that holds false counts as true
             // in a condition.
             return [inPlace] { return *inPlace == std::optional<bool>(true); };
         },
         {}},
        {"readFallbackOutputDevice",
         [](WorkerRig& r) { r.graph.setDefault(AudioScope::output, r.headphones); },
         [](WorkerRig& r) {
             // The outer optional tells whether an answer has come, the inner one is the answer,
             // which may itself be no device.
             auto found = std::make_shared<std::optional<std::optional<AudioDeviceID>>>();
             r.m().readFallbackOutputDevice([found](std::optional<AudioDeviceID> output) { *found = output; });
             return [found, &r] { return *found == std::optional<AudioDeviceID>(r.headphones); };
         },
         {}},
        {"setDefaultInputToVirtualDevice",
         {},
         [](WorkerRig& r) { return ends([&r](auto done) { r.m().setDefaultInputToVirtualDevice(done); }); },
         [](WorkerRig& r) {
             EXPECT_EQ(r.graph.defaultDevice(AudioScope::input), r.virtualSource);
             // The microphone that was the default is noted along with the change, while the
             // default itself is already the virtual source.
             EXPECT_EQ(r.defaults.stringValue(TessarineAudioManager::kOriginalInputUIDKey),
                       std::optional<std::string>("alsa_input.analog-stereo"));
         }},
        {"setVolume", [](WorkerRig& r) { EXPECT_FALSE(r.routeTo(r.headphones)); },
         [](WorkerRig& r) { return ends([&r](auto done) { r.volume.setVolume(0.4f, done); }); },
         [](WorkerRig& r) {
             // The change must go to the headphones behind the routing, not to the combined
             // device. 0.4f widened to double is about 0.400000006 and would not equal 0.4, so the
             // comparison holds only if the value is rounded on its way.
             EXPECT_EQ(r.graph.volumeChanges(), (std::vector<std::pair<AudioDeviceID, double>>{{r.headphones, 0.4}}));
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new rig for each case, so that stored defaults, routing and noted calls don't carry
        // over.
        WorkerRig rig;
        if (c.before) c.before(rig);
        // Forgets calls made while the rig was built and prepared. Cleared before the start, so
        // that a call made directly inside the operation's first step is still caught.
        rig.onMain.clear();
        const auto ended = c.start(rig);
        // Leaves the whole test, not just this round, so the cases after a failing one are not
        // run.
        ASSERT_TRUE(settle(rig.main, ended)) << "the operation did not end as it should";
        if (c.check) c.check(rig);
        EXPECT_EQ(rig.onMain.calls(), std::vector<std::string>{}) << "calls made on the main thread";
    }
}

TEST(AudioManagerOnWorker, ARestartWaitingForItsProgramLeavesTheMainQueueRunning) {
    WorkerRig rig;
    Gate gate;
    // Must be set before the restart begins, so that the program's run stops at the gate and holds
    // the worker there.
    rig.processes.gate = &gate;
    Outcome<DriverInstallationError> restart;
    rig.m().restartCoreAudio(restart.completion());
    // The steps before the program's run come back through the main queue.
    ASSERT_TRUE(settle(rig.main, [&] { return gate.hasArrived(); }));

    bool ranMeanwhile = false;
    rig.main.post([&] { ranMeanwhile = true; });
    // Returns although the worker is still held at the gate, which shows that the main thread does
    // not wait for the program.
    rig.main.runPending();
    EXPECT_TRUE(ranMeanwhile);
    EXPECT_FALSE(restart.ended);
    EXPECT_FALSE(rig.log.contains("✅ Sound server restarted"));

    gate.open();
    ASSERT_TRUE(settle(rig.main, [&] { return restart.ended; }));
    EXPECT_FALSE(restart.error);
    const auto lines = rig.log.lines();
    // Only the first three lines are compared, so what is logged after the restart is left open.
    EXPECT_EQ(
        std::vector<std::string>(lines.begin(), lines.begin() + 3),
        (std::vector<std::string>{"🔄 Restarting the sound server...",
                                  "   $ systemctl --user restart pulseaudio.service", "✅ Sound server restarted"}));
}

TEST(AudioManagerOnWorker, AManagerGoingAwayDuringARestartWaitsForTheCallAndReportsNothing) {
    WorkerRig rig;
    Gate gate;
    rig.processes.gate = &gate;
    Outcome<DriverInstallationError> restart;
    rig.m().restartCoreAudio(restart.completion());
    // A second operation queued behind the restart, so that the manager goes away with one
    // operation running and another waiting.
    rig.m().refreshStatus();
    ASSERT_TRUE(settle(rig.main, [&] { return gate.hasArrived(); }));

    // reset() blocks until the running call is over, so the gate has to be opened from another
    // thread or the test would hang.
    std::thread opener([&] { gate.open(); });
    rig.manager.reset();
    opener.join();
    // Gives late answers and timers the chance to run. `restart` is still alive here, so a
    // completion called by mistake would show in it.
    rig.main.advance(seconds(5));
    EXPECT_FALSE(restart.ended);
    EXPECT_FALSE(rig.log.contains("✅ Sound server restarted"));
}

}  // namespace
}  // namespace tessarine

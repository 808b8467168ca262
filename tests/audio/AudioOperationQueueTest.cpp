/*
 * Runs coroutines, alone and inside the audio operation queue, against a main queue whose clock
 * the tests advance by hand, so a wait ends at a known moment. Small coroutines note their steps
 * in a Trace, and a test compares that list with the order it expects. They hold the queue and the
 * trace by reference, so both must outlive them. Operations given to the AudioOperationQueue are
 * tagged with the address of a local int as their owner.
 */
#include "audio/AudioOperationQueue.h"
#include "platform/Async.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

namespace tessarine {
namespace {

using testing::ManualMainQueue;

struct Trace {
    std::vector<std::string> steps;
};

// A body that notes its steps around a wait.
Async<int> waitThenAnswer(ManualMainQueue& queue, Trace& trace, std::string name, double delay, int answer) {
    trace.steps.push_back(name + " begins");
    co_await sleepFor(queue, seconds(delay));
    trace.steps.push_back(name + " ends");
    co_return answer;
}

Async<void> failAfter(ManualMainQueue& queue, double delay) {
    co_await sleepFor(queue, seconds(delay));
    throw std::runtime_error("refused");
}

Async<void> collect(ManualMainQueue& queue, Trace& trace, std::string name, double delay) {
    // Both ways out of an awaited body are used here: a returned value now, an exception below.
    // With a delay of 0.5 the whole takes 0.6 seconds.
    const int value = co_await waitThenAnswer(queue, trace, name, delay, 7);
    trace.steps.push_back(name + " got " + std::to_string(value));
    try {
        co_await failAfter(queue, 0.1);
    } catch (const std::runtime_error& error) {
        trace.steps.push_back(name + " caught " + error.what());
    }
}

// The signal is taken by value, yet a set() on the test's own copy reaches this body, so copies
// share one state.
Async<void> waitForSignal(Signal<int> signal, Trace& trace) {
    const int value = co_await signal.wait();
    trace.steps.push_back("signal " + std::to_string(value));
}

TEST(Async, AwaitingRunsTheBodyAndHandsOverItsValueAndItsException) {
    ManualMainQueue queue;
    Trace trace;
    bool finished = false;
    auto body = collect(queue, trace, "a", 0.5);
    EXPECT_TRUE(trace.steps.empty()) << "lazy until started";
    body.start([&] { finished = true; });
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"a begins"}));

    queue.advance(seconds(0.4));
    EXPECT_EQ(trace.steps.size(), 1u);
    // The clock reaches 0.6 and passes the first wait. The 0.1 second wait that follows begins at
    // 0.6 at the latest, so the next advance ends it.
    queue.advance(seconds(0.2));
    queue.advance(seconds(0.1));
    EXPECT_TRUE(finished);
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"a begins", "a ends", "a got 7", "a caught refused"}));
    EXPECT_NO_THROW(body.result());
}

TEST(Async, ABodyDestroyedWhileWaitingIsNeverResumed) {
    ManualMainQueue queue;
    Trace trace;
    {
        auto body = collect(queue, trace, "a", 1.0);
        body.start([] {});
    }
    // Well past the 1.0 second wait: a timer that still held the destroyed body would resume it
    // here.
    queue.advance(seconds(5));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"a begins"}));

    Signal<int> signal;
    {
        auto body = waitForSignal(signal, trace);
        body.start([] {});
    }
    EXPECT_TRUE(signal.set(3)) << "nobody waits any more; the value is kept";
    EXPECT_EQ(trace.steps.size(), 1u);
}

TEST(Async, SignalGivesTheFirstValueOnly) {
    Trace trace;
    Signal<int> signal;
    auto body = waitForSignal(signal, trace);
    body.start([] {});
    EXPECT_TRUE(trace.steps.empty());
    // No main queue takes part in this test, so the body must go on within set() itself for the
    // trace to be complete below.
    EXPECT_TRUE(signal.set(1));
    EXPECT_FALSE(signal.set(2));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"signal 1"}));

    Signal<int> early;  // set before anyone waits
    early.set(5);
    auto second = waitForSignal(early, trace);
    second.start([] {});
    EXPECT_EQ(trace.steps.back(), "signal 5");
}

// Drops the int, since add is given bodies without a value.
Async<void> noted(ManualMainQueue& queue, Trace& trace, std::string name, double delay) {
    co_await waitThenAnswer(queue, trace, name, delay, 0);
}

TEST(AudioOperationQueue, RunsOperationsOneAtATimeInOrder) {
    ManualMainQueue main;
    AudioOperationQueue operations(main, BlockingCalls::onCallingThread);
    Trace trace;
    int owner = 0;
    operations.add(&owner, noted(main, trace, "long", 1.0));
    operations.add(&owner, noted(main, trace, "short", 0.1));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"long begins"})) << "the first starts within add";
    EXPECT_TRUE(operations.isBusy());

    main.advance(seconds(0.5));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"long begins"})) << "the second waits for the first";
    // One advance covers both: "long" ends at 1.0, and the 0.1 second wait that "short" begins
    // during the advance must end in it too.
    main.advance(seconds(2));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"long begins", "long ends", "short begins", "short ends"}));
    EXPECT_FALSE(operations.isBusy());
}

TEST(AudioOperationQueue, AnEscapingErrorDoesNotStopTheQueue) {
    ManualMainQueue main;
    AudioOperationQueue operations(main, BlockingCalls::onCallingThread);
    Trace trace;
    int owner = 0;
    operations.add(&owner, failAfter(main, 0.1));
    operations.add(&owner, noted(main, trace, "next", 0.1));
    main.advance(seconds(1));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"next begins", "next ends"}));
}

TEST(AudioOperationQueue, CancellingAnOwnerDropsItsOperationsAndGoesOnWithTheOthers) {
    ManualMainQueue main;
    Trace trace;
    int gone = 0, staying = 0;
    // Declared after the main queue and the trace, so it is destroyed before what its operations
    // refer to.
    AudioOperationQueue operations(main, BlockingCalls::onCallingThread);
    operations.add(&gone, noted(main, trace, "running", 1.0));
    operations.add(&gone, noted(main, trace, "waiting", 0.1));
    operations.add(&staying, noted(main, trace, "other", 0.1));
    // "running" is in the middle of its wait and "waiting" has not begun. Both go, and "other"
    // must still get its turn.
    operations.cancel(&gone);
    main.advance(seconds(3));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"running begins", "other begins", "other ends"}));
}

TEST(AudioOperationQueue, DestroyingTheQueueDestroysWhatWaits) {
    ManualMainQueue main;
    Trace trace;
    int owner = 0;
    {
        AudioOperationQueue operations(main, BlockingCalls::onCallingThread);
        operations.add(&owner, noted(main, trace, "a", 1.0));
        operations.add(&owner, noted(main, trace, "b", 1.0));
    }
    main.advance(seconds(5));
    EXPECT_EQ(trace.steps, (std::vector<std::string>{"a begins"}));
}

}  // namespace
}  // namespace tessarine

// The checks of thread rules: on in every test build, silent on the owner's
// thread, and failing (through the handler, or by aborting by default) when
// a member of a main-thread class is called from a worker.

#include "platform/SerialQueue.h"
#include "platform/ThreadChecker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

namespace tessarine {
namespace {

std::atomic<int> failures{0};
std::atomic<const char*> lastFunction{nullptr};

void countFailure(const SourceLocation& where) {
    ++failures;
    lastFunction = where.function_name();
}

// A main-thread class as the program writes them.
class MainThreadCounter {
public:
    void increment() {
        mainThread_.check();
        ++count_;
    }

private:
    int count_ = 0;
    ThreadChecker mainThread_;
};

TEST(ThreadChecker, IsOnInTheTestsBuild) { EXPECT_TRUE(threadChecksEnabled()); }

TEST(ThreadChecker, FiresWhenAMainThreadMemberIsCalledFromAWorker) {
    failures = 0;
    ScopedThreadCheckHandler handler(&countFailure);
    MainThreadCounter counter;
    counter.increment();
    EXPECT_EQ(failures.load(), 0);
    SerialQueue worker("check-test");
    worker.sync([&] { counter.increment(); });
    EXPECT_EQ(failures.load(), 1);
    EXPECT_NE(std::string(lastFunction.load()).find("increment"), std::string::npos);
    std::thread([&] { counter.increment(); }).join();
    EXPECT_EQ(failures.load(), 2);
}

TEST(ThreadChecker, SequenceCheckPassesOnlyOnTheQueuesWorker) {
    failures = 0;
    ScopedThreadCheckHandler handler(&countFailure);
    SerialQueue queue("check-test");
    queue.sync([&] { checkOnSequence(queue); });
    EXPECT_EQ(failures.load(), 0);
    checkOnSequence(queue);
    EXPECT_EQ(failures.load(), 1);
}

TEST(ThreadCheckerDeathTest, AbortsByDefaultNamingTheMember) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    MainThreadCounter counter;
    EXPECT_DEATH(std::thread([&] { counter.increment(); }).join(),
                 "Thread check failed: .*increment.* was called on a thread it does not belong to");
}

}  // namespace
}  // namespace tessarine

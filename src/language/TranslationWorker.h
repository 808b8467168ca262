#pragma once
// Where the system translation's blocking batches run: off the main thread,
// one job after the other, in the order given. ThreadTranslationWorker runs
// them on one background thread of its own; testing::ManualTranslationWorker
// keeps them until the test runs them on its own thread.
//
// run() may be called from any thread.

#include "platform/SerialQueue.h"

#include <functional>

namespace tessarine {

class TranslationWorker {
public:
    using Job = std::function<void()>;
    virtual ~TranslationWorker() = default;
    virtual void run(Job job) = 0;
};

// One thread, started with the worker. Destroying the worker waits for the
// job under way and drops those that have not started; it must therefore
// outlive the services whose jobs it runs and go before what those jobs use.
class ThreadTranslationWorker final : public TranslationWorker {
public:
    ThreadTranslationWorker();
    ~ThreadTranslationWorker() override;
    ThreadTranslationWorker(const ThreadTranslationWorker&) = delete;
    ThreadTranslationWorker& operator=(const ThreadTranslationWorker&) = delete;

    void run(Job job) override;

private:
    SerialQueue queue_;
};

}  // namespace tessarine

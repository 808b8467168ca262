#pragma once
// The main queue on a Qt event loop. Construct it on the thread that runs
// QCoreApplication::exec(); post() may be called from any thread.

#include "platform/Clock.h"
#include "platform/MainQueue.h"

#include <memory>

class QObject;

namespace tessarine {

class QtMainQueue final : public MainQueue {
public:
    explicit QtMainQueue(const Clock& clock);
    ~QtMainQueue() override;

    void post(Task task) override;
    void postAfter(Duration delay, Task task) override;
    [[nodiscard]] Timer schedule(Duration interval, bool repeats, Task task) override;
    bool isMainThread() const override;
    const Clock& clock() const override { return clock_; }

private:
    const Clock& clock_;
    std::unique_ptr<QObject> context_;
};

}  // namespace tessarine

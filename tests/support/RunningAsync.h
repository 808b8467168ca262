#pragma once
// An Async started at the top level of a test, with a flag for its end.
// The test moves the main queue (and its clock) and reads the result once
// the body has ended.

#include "platform/Async.h"

#include <utility>

namespace tessarine::testsupport {

template <typename T>
class RunningAsync {
public:
    explicit RunningAsync(Async<T> body) : body_(std::move(body)) {
        body_.start([this] { finished_ = true; });
    }
    RunningAsync(const RunningAsync&) = delete;
    RunningAsync& operator=(const RunningAsync&) = delete;

    bool isFinished() const { return finished_; }
    T result() { return body_.result(); }
    // Destroys the body where it waits: the caller gives up.
    void abandon() { body_ = Async<T>(); }

private:
    Async<T> body_;
    bool finished_ = false;
};

}  // namespace tessarine::testsupport

#pragma once
// "Am I still alive": an object owns an AliveToken and hands out weak() to
// the callbacks it gives away (to the main queue, a worker, a timer); a
// callback that runs after the object has gone finds its WeakAlive expired
// and does nothing.
//
//   mainQueue_.post([this, alive = alive_.weak()] {
//       if (!alive) return;
//       publish();
//   });
//
// The token is reset when its owner is destroyed (or earlier, with reset(),
// for owners that must cut their callbacks off before their members go).
// Checking a WeakAlive is thread-safe, and so is taking one with weak() on
// another thread while the owner resets its token (a worker's task that
// posts to the main queue while the owner is being destroyed). It tells
// whether the owner is alive now, so a callback that runs on another thread
// than the owner's must not rely on it to keep the owner alive.

#include <memory>

namespace tessarine {

class WeakAlive {
public:
    WeakAlive() = default;
    explicit operator bool() const { return !flag_.expired(); }
    bool expired() const { return flag_.expired(); }
    // The owner's flag while the owner lives: for SerialQueue::post(wanted,
    // task), which drops the task once it has expired.
    std::weak_ptr<const void> asWeakPtr() const { return flag_; }

private:
    friend class AliveToken;
    explicit WeakAlive(std::weak_ptr<const void> flag) : flag_(std::move(flag)) {}
    std::weak_ptr<const void> flag_;
};

class AliveToken {
public:
    AliveToken() : flag_(std::make_shared<bool>(true)), weak_(flag_) {}
    // Each owner has its own token: a copy or move of the owner gets a new
    // one (no callback given by the original reaches the copy).
    AliveToken(const AliveToken&) : AliveToken() {}
    // Assigning keeps this owner's own token, so a self-assignment is one too.
    AliveToken& operator=(const AliveToken&) { return *this; }  // NOLINT(bugprone-unhandled-self-assignment)

    WeakAlive weak() const { return WeakAlive(weak_); }
    // Expires every WeakAlive handed out so far, for good.
    void reset() { flag_.reset(); }
    bool isAlive() const { return flag_ != nullptr; }

private:
    std::shared_ptr<const void> flag_;
    // Never changed after construction: weak() reads only this, so that it
    // does not race with reset().
    const std::weak_ptr<const void> weak_;
};

}  // namespace tessarine

#pragma once
// Waiting for the dictionary services' answers in tests: their work runs on
// real background threads and comes back through the manual main queue.

#include "platform/Async.h"
#include "platform/testing/ManualMainQueue.h"

#include <gtest/gtest.h>

#include <chrono>
#include <exception>
#include <functional>
#include <optional>
#include <stdexcept>
#include <thread>

namespace tessarine::languagetest {

// Runs the main queue until `done` holds; bounded. The bound is generous: the
// generated lexicons are read on real threads, which a busy two-core machine
// slows down many times over.
inline bool pumpUntil(testing::ManualMainQueue& queue, const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < limit) {
        queue.runPending();
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    return false;
}

// Starts the operation and waits for its end; its value, or its exception.
// An operation that never ends fails the test and throws, so that no result
// is read from it.
template <typename T>
T await(testing::ManualMainQueue& queue, Async<T> operation) {
    bool finished = false;
    operation.start([&] { finished = true; });
    if (!pumpUntil(queue, [&] { return finished; })) {
        ADD_FAILURE() << "the operation did not end";
        throw std::runtime_error("the operation did not end");
    }
    return operation.result();
}

inline std::exception_ptr awaitError(testing::ManualMainQueue& queue, Async<void> operation) {
    try {
        await(queue, std::move(operation));
    } catch (...) {
        return std::current_exception();
    }
    return nullptr;
}

}  // namespace tessarine::languagetest

#pragma once
// A serial work queue: one worker thread that runs the tasks given to it one
// after another, in the order they were given. async() hands a task over and
// returns; sync() waits until the task has run (called on the queue itself it
// runs the task at once, so it never waits on itself).
//
// Destroying the queue runs the tasks already given, then stops the thread;
// tasks given after that are dropped. All members are thread-safe.

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

namespace tessarine {

class SerialQueue {
public:
    using Task = std::function<void()>;

    // `name` names the worker thread for debuggers (the first 15 bytes).
    explicit SerialQueue(const std::string& name);
    ~SerialQueue();
    SerialQueue(const SerialQueue&) = delete;
    SerialQueue& operator=(const SerialQueue&) = delete;

    void async(Task task);
    void sync(const Task& task);
    // True on the worker thread.
    bool isCurrent() const;

private:
    void run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Task> tasks_;
    bool stopping_ = false;
    std::thread worker_;
};

}  // namespace tessarine

#pragma once
// What a store tells the learner of a write that failed: the store keeps the
// change in memory and writes it again later; this holds why it could not be
// written, for the window where the change was made to show once.
//
// A run of failures is told once: the first failure after a good write (or
// after the start) publishes the reason; later failures of the same run
// publish nothing, also when the learner has dismissed the message; the
// next good write ends the run and takes the message back.
//
// Thread-safe: a store may report from a worker thread. Subscribers run on
// the reporting thread, after the lock is released; a window that shows the
// message hops to its own thread first.

#include "platform/Observable.h"

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class UnsavedWrite {
public:
    using Handler = std::function<void(const std::optional<std::string>& reason)>;

    // The reason to show; none when there is nothing to tell (no failure,
    // already dismissed, or written since).
    std::optional<std::string> reason() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->shown;
    }
    // True from a failure until the next good write.
    bool pending() const {
        std::lock_guard lock(shared_->mutex);
        return shared_->failing;
    }

    // A write failed; `reason` is told when it starts a run of failures.
    void failed(const std::string& reason) {
        {
            std::lock_guard lock(shared_->mutex);
            if (shared_->failing) return;
            shared_->failing = true;
            shared_->shown = reason;
        }
        notify();
    }
    // A write succeeded: the run of failures, if any, is over.
    void written() {
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->failing) return;
            shared_->failing = false;
            if (!shared_->shown) return;
            shared_->shown.reset();
        }
        notify();
    }
    // The learner closed the message: not shown again for this run.
    void dismiss() {
        {
            std::lock_guard lock(shared_->mutex);
            if (!shared_->shown) return;
            shared_->shown.reset();
        }
        notify();
    }

    [[nodiscard]] Subscription subscribe(Handler handler) {
        std::lock_guard lock(shared_->mutex);
        const std::uint64_t id = shared_->nextId++;
        shared_->handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
        std::weak_ptr<Shared> weak = shared_;
        return Subscription([weak, id] {
            if (auto shared = weak.lock()) {
                std::lock_guard lock(shared->mutex);
                shared->handlers.erase(id);
            }
        });
    }

private:
    struct Shared {
        mutable std::mutex mutex;
        bool failing = false;
        std::optional<std::string> shown;
        std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
        std::uint64_t nextId = 0;
    };

    void notify() {
        std::optional<std::string> shown;
        std::vector<std::shared_ptr<Handler>> handlers;
        {
            std::lock_guard lock(shared_->mutex);
            shown = shared_->shown;
            for (const auto& [id, handler] : shared_->handlers) handlers.push_back(handler);
        }
        for (const auto& handler : handlers) (*handler)(shown);
    }

    std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace tessarine

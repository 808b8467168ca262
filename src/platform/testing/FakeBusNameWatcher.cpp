/*
 * Keeps a table of owners and a separate table of handlers by name. A change of owner is stored
 * first and then told to the name's handlers on the caller's stack, so a handler that asks for the
 * owner sees the new one. Each subscription finds its own handler again by name and id.
 */
#include "platform/testing/FakeBusNameWatcher.h"

#include <utility>
#include <vector>

namespace tessarine::testing {

FakeBusNameWatcher::FakeBusNameWatcher() : watchers_(std::make_shared<Watchers>()) {}

std::optional<std::string> FakeBusNameWatcher::owner(const std::string& name) const {
    ++ownerQueries_;
    const auto it = owners_.find(name);
    if (it == owners_.end()) return std::nullopt;
    return it->second;
}

Subscription FakeBusNameWatcher::watch(const std::string& name, Handler handler) {
    const std::uint64_t id = watchers_->nextId++;
    watchers_->handlers.emplace(name, std::make_pair(id, std::make_shared<Handler>(std::move(handler))));
    // Weak, so a subscription that outlives the watcher ends without touching freed memory.
    std::weak_ptr<Watchers> weak = watchers_;
    return Subscription([weak, name, id] {
        auto watchers = weak.lock();
        if (!watchers) return;
        auto [first, last] = watchers->handlers.equal_range(name);
        for (auto it = first; it != last; ++it) {
            if (it->second.first == id) {
                watchers->handlers.erase(it);
                return;
            }
        }
    });
}

void FakeBusNameWatcher::setOwnerSilently(const std::string& name, std::optional<std::string> owner) {
    if (owner)
        owners_[name] = *owner;
    else
        owners_.erase(name);
}

void FakeBusNameWatcher::setOwner(const std::string& name, std::optional<std::string> owner) {
    setOwnerSilently(name, owner);
    // Collected before any call: a handler that ends a subscription erases from the multimap,
    // which could invalidate the iterator in use.
    std::vector<std::shared_ptr<Handler>> called;
    auto [first, last] = watchers_->handlers.equal_range(name);
    for (auto it = first; it != last; ++it) called.push_back(it->second.second);
    for (const auto& handler : called) (*handler)(owner);
}

}  // namespace tessarine::testing

/*
 * Records each post as JSON text and hands it to the name's observers before post() returns.
 * Notifications played by a test enter at deliver() instead, so they reach the same observers but
 * are not counted as posted.
 */
#include "platform/testing/FakeCrossAppBus.h"

#include <nlohmann/json.hpp>

namespace tessarine::testing {

FakeCrossAppBus::FakeCrossAppBus() : observers_(std::make_shared<Observers>()) {}

bool FakeCrossAppBus::post(const std::string& name) { return post(name, nlohmann::json::object()); }

bool FakeCrossAppBus::post(const std::string& name, const nlohmann::json& userInfo) {
    // A failed post leaves no trace: it is neither recorded nor delivered.
    if (failPosts_) return false;
    // Recorded before delivery, so a handler already finds the post in posted(), and a post it
    // makes itself is listed after this one.
    posted_.push_back({name, userInfo.dump()});
    deliver(name, userInfo, kOwnName);
    return true;
}

Subscription FakeCrossAppBus::observe(const std::string& name, Handler handler) {
    const std::uint64_t id = observers_->nextId++;
    observers_->handlers.emplace(name, std::make_pair(id, std::make_shared<Handler>(std::move(handler))));
    std::weak_ptr<Observers> weak = observers_;
    return Subscription([weak, name, id] {
        auto observers = weak.lock();
        if (!observers) return;
        auto [first, last] = observers->handlers.equal_range(name);
        for (auto it = first; it != last; ++it) {
            // Several observers may share a name; the id, unique within this bus, picks the one to
            // remove.
            if (it->second.first == id) {
                observers->handlers.erase(it);
                return;
            }
        }
    });
}

void FakeCrossAppBus::deliver(const std::string& name) { deliver(name, nlohmann::json::object()); }

void FakeCrossAppBus::deliver(const std::string& name, const nlohmann::json& userInfo, const std::string& sender) {
    // A copy: a handler may end its own or another subscription.
    std::vector<std::shared_ptr<Handler>> handlers;
    auto [first, last] = observers_->handlers.equal_range(name);
    for (auto it = first; it != last; ++it) handlers.push_back(it->second.second);
    // The shared pointers keep each handler alive, so one unsubscribed by an earlier handler in
    // this loop is still called this time.
    for (const auto& handler : handlers) (*handler)(name, userInfo, sender);
}

std::size_t FakeCrossAppBus::postedCount(const std::string& name) const {
    std::size_t n = 0;
    for (const auto& p : posted_) n += p.name == name;
    return n;
}

std::size_t FakeCrossAppBus::observerCount(const std::string& name) const { return observers_->handlers.count(name); }

}  // namespace tessarine::testing

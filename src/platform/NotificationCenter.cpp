/*
 * Delivers named notifications to observers synchronously, on the posting thread. addObserver()
 * files a handler under a fresh id and returns a token built around a function that erases that
 * entry. post() collects the matching handlers under the lock, then calls them one by one without
 * it.
 */
#include "platform/NotificationCenter.h"

#include <nlohmann/json.hpp>

#include <algorithm>

namespace tessarine {

std::optional<std::string> Notification::objectString() const {
    // any_cast needs the exact stored type, so std::string and const char* are tried in turn. A
    // null pointer gives none.
    if (const auto* s = std::any_cast<std::string>(&object)) return *s;
    if (const auto* c = std::any_cast<const char*>(&object)) return c ? std::optional<std::string>(*c) : std::nullopt;
    return std::nullopt;
}

NotificationCenter::NotificationCenter() : state_(std::make_shared<State>()) {}
NotificationCenter::~NotificationCenter() = default;

NotificationCenter::Token NotificationCenter::addObserver(const std::string& name, Handler handler) {
    std::lock_guard lock(state_->mutex);
    const auto id = state_->nextId++;
    state_->entries.push_back({id, name, std::make_shared<Handler>(std::move(handler))});
    // Held weakly, so that the token's function does nothing once the center and its state are
    // gone.
    std::weak_ptr<State> weak = state_;
    return Token([weak, id] {
        if (auto s = weak.lock()) {
            std::lock_guard lock(s->mutex);
            std::erase_if(s->entries, [id](const Entry& e) { return e.id == id; });
        }
    });
}

void NotificationCenter::post(const std::string& name, std::any object, nlohmann::json userInfo) {
    post(Notification{name, std::move(object), std::move(userInfo)});
}

void NotificationCenter::post(const Notification& notification) {
    // Shared ownership keeps a handler alive if its entry is erased during delivery. Calling
    // without the lock lets handlers add or remove observers, or post again, without deadlock.
    std::vector<std::pair<std::uint64_t, std::shared_ptr<Handler>>> targets;
    {
        std::lock_guard lock(state_->mutex);
        for (auto& e : state_->entries)
            if (e.name == notification.name) targets.emplace_back(e.id, e.handler);
    }
    for (auto& [id, handler] : targets) {
        bool stillThere;
        {
            std::lock_guard lock(state_->mutex);
            // Skips an observer that an earlier handler of this round removed. One added during
            // the round is not in targets and waits for the next post.
            stillThere = std::any_of(state_->entries.begin(), state_->entries.end(),
                                     [id = id](const Entry& e) { return e.id == id; });
        }
        if (stillThere) (*handler)(notification);
    }
}

}  // namespace tessarine

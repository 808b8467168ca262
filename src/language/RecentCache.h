#pragma once
// A map that keeps at most `capacity` entries: storing one more forgets the
// entry used least recently (a find or a store counts as a use). For caches
// of translations that a long session keeps adding to.
//
// Not thread-safe: its owner's thread only.

#include <cstddef>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>

namespace tessarine {

template <typename Value>
class RecentCache {
public:
    explicit RecentCache(std::size_t capacity) : capacity_(capacity) {}

    // The value under the key, marked as the most recently used.
    const Value* find(const std::string& key) {
        const auto it = index_.find(key);
        if (it == index_.end()) return nullptr;
        entries_.splice(entries_.begin(), entries_, it->second);
        return &it->second->second;
    }
    bool contains(const std::string& key) const { return index_.count(key) != 0; }

    void store(const std::string& key, Value value) {
        if (const auto it = index_.find(key); it != index_.end()) {
            it->second->second = std::move(value);
            entries_.splice(entries_.begin(), entries_, it->second);
            return;
        }
        if (capacity_ == 0) return;
        if (entries_.size() >= capacity_) {
            index_.erase(entries_.back().first);
            entries_.pop_back();
        }
        entries_.emplace_front(key, std::move(value));
        index_.emplace(entries_.front().first, entries_.begin());
    }

    void clear() {
        index_.clear();
        entries_.clear();
    }
    std::size_t size() const { return entries_.size(); }
    std::size_t capacity() const { return capacity_; }

private:
    using Entries = std::list<std::pair<std::string, Value>>;
    std::size_t capacity_;
    Entries entries_;  // most recently used first
    std::unordered_map<std::string, typename Entries::iterator> index_;
};

}  // namespace tessarine

#pragma once
// In-process named notifications. post() delivers synchronously, on the
// posting thread, to every observer of the name registered at that moment.
// Observers are removed when their token is destroyed; removing one from
// inside a delivery is safe. Thread-safe.

#include <nlohmann/json.hpp>

#include <any>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

struct Notification {
    std::string name;
    std::any object;  // empty when posted without one
    nlohmann::json userInfo = nlohmann::json::object();

    // The object as text; none when absent or not a string.
    std::optional<std::string> objectString() const;
};

class NotificationCenter {
public:
    using Handler = std::function<void(const Notification&)>;

    class Token {
    public:
        Token() = default;
        ~Token() { reset(); }
        Token(Token&&) noexcept = default;
        Token& operator=(Token&& other) noexcept {
            if (this != &other) {
                reset();
                remove_ = std::move(other.remove_);
            }
            return *this;
        }
        void reset() {
            if (remove_) {
                auto r = std::move(remove_);
                remove_ = nullptr;
                r();
            }
        }
        explicit operator bool() const { return static_cast<bool>(remove_); }
        explicit Token(std::function<void()> remove) : remove_(std::move(remove)) {}

    private:
        std::function<void()> remove_;
    };

    NotificationCenter();
    ~NotificationCenter();
    NotificationCenter(const NotificationCenter&) = delete;
    NotificationCenter& operator=(const NotificationCenter&) = delete;

    [[nodiscard]] Token addObserver(const std::string& name, Handler handler);
    void post(const std::string& name, std::any object = {}, nlohmann::json userInfo = nlohmann::json::object());
    void post(const Notification& notification);

private:
    struct Entry {
        std::uint64_t id;
        std::string name;
        std::shared_ptr<Handler> handler;
    };
    struct State {
        std::mutex mutex;
        std::vector<Entry> entries;
        std::uint64_t nextId = 1;
    };
    std::shared_ptr<State> state_;
};

}  // namespace tessarine

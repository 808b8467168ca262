#pragma once
// A published value. Views and services subscribe and are called with the
// new value after each change; the subscription ends when its token is
// destroyed. Single-threaded: set() and subscribers run on the main thread.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <utility>

namespace tessarine {

class Subscription {
public:
    Subscription() = default;
    explicit Subscription(std::function<void()> cancel) : cancel_(std::move(cancel)) {}
    ~Subscription() { reset(); }
    Subscription(Subscription&& o) noexcept : cancel_(std::move(o.cancel_)) { o.cancel_ = nullptr; }
    Subscription& operator=(Subscription&& o) noexcept {
        if (this != &o) {
            reset();
            cancel_ = std::move(o.cancel_);
            o.cancel_ = nullptr;
        }
        return *this;
    }
    Subscription(const Subscription&) = delete;
    Subscription& operator=(const Subscription&) = delete;
    void reset() {
        if (cancel_) {
            auto c = std::move(cancel_);
            cancel_ = nullptr;
            c();
        }
    }

private:
    std::function<void()> cancel_;
};

template <typename T>
class Observable {
public:
    using Handler = std::function<void(const T&)>;

    Observable() : observers_(std::make_shared<Observers>()) {}
    explicit Observable(T initial) : value_(std::move(initial)), observers_(std::make_shared<Observers>()) {}
    Observable(const Observable&) = delete;
    Observable& operator=(const Observable&) = delete;

    const T& get() const { return value_; }
    const T& operator*() const { return value_; }
    const T* operator->() const { return &value_; }

    // Stores the value and tells every subscriber, even when it is unchanged.
    void set(T value) {
        value_ = std::move(value);
        notify();
    }
    // Stores the value and tells subscribers only when it differs.
    void setIfChanged(const T& value) {
        if (!(value_ == value)) set(value);
    }
    // Changes the value in place, then tells subscribers. A value type that
    // declares `static constexpr bool kPublishesOnlyChanges = true` (and
    // compares field by field) is compared with its state before the change,
    // and subscribers hear nothing when the change left it as it was. Other
    // values always tell them: a store whose values compare by identity, or
    // whose every change is a real one, is not copied for nothing.
    template <typename F>
    void modify(F&& f) {
        if constexpr (requires { requires T::kPublishesOnlyChanges; }) {
            const T before = value_;
            f(value_);
            if (before == value_) return;
        } else {
            f(value_);
        }
        notify();
    }

    [[nodiscard]] Subscription subscribe(Handler handler) {
        auto id = observers_->next++;
        observers_->handlers.emplace(id, std::make_shared<Handler>(std::move(handler)));
        std::weak_ptr<Observers> weak = observers_;
        return Subscription([weak, id] {
            if (auto o = weak.lock()) o->handlers.erase(id);
        });
    }

private:
    struct Observers {
        std::map<std::uint64_t, std::shared_ptr<Handler>> handlers;
        std::uint64_t next = 1;
    };
    void notify() {
        // Copy so a handler may unsubscribe (itself or others) while notified.
        auto snapshot = observers_->handlers;
        for (auto& [id, h] : snapshot) {
            if (observers_->handlers.count(id)) (*h)(value_);
        }
    }

    T value_{};
    std::shared_ptr<Observers> observers_;
};

}  // namespace tessarine

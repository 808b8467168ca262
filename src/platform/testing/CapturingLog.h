#pragma once
// A log that keeps its lines for a test to read. Thread-safe.

#include "platform/Log.h"

#include <mutex>
#include <string>
#include <vector>

namespace tessarine::testing {

class CapturingLog final : public Log {
public:
    std::vector<std::string> lines() const {
        std::lock_guard lock(mutex_);
        return lines_;
    }
    // Lines beginning with `prefix`.
    std::vector<std::string> linesStartingWith(const std::string& prefix) const {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (auto& l : lines_)
            if (l.rfind(prefix, 0) == 0) out.push_back(l);
        return out;
    }
    bool contains(const std::string& text) const {
        std::lock_guard lock(mutex_);
        for (auto& l : lines_)
            if (l == text) return true;
        return false;
    }
    void clear() {
        std::lock_guard lock(mutex_);
        lines_.clear();
    }

protected:
    // What the console would show: control characters escaped.
    void write(std::string_view text) override {
        std::lock_guard lock(mutex_);
        lines_.emplace_back(text);
    }

private:
    mutable std::mutex mutex_;
    std::vector<std::string> lines_;
};

}  // namespace tessarine::testing

#pragma once
// The console: one line per event, exact texts. Production writes to standard
// error; tests capture the lines (testing::CapturingLog). Never pass a secret.
// Thread-safe.

#include <mutex>
#include <string>
#include <string_view>

namespace tessarine {

class Log {
public:
    virtual ~Log() = default;
    virtual void line(std::string_view text) = 0;
};

class StderrLog final : public Log {
public:
    void line(std::string_view text) override;

private:
    std::mutex mutex_;
};

// Discards everything; for tools that have nothing to say.
class NullLog final : public Log {
public:
    void line(std::string_view) override {}
};

}  // namespace tessarine

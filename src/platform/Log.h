#pragma once
// The console: one line per event, exact texts. Production writes to standard
// error; tests capture the lines (testing::CapturingLog). Never pass a secret.
// Thread-safe.

#include <mutex>
#include <string>
#include <string_view>

namespace tessarine {

// `text` with every control character written as an escape ("\n", "\r",
// "\t", "\x1b", "\u0085"), so that a text from outside (a URL, a file name,
// a device name) can never end a line early or forge another one.
std::string escapeControlCharacters(std::string_view text);

class Log {
public:
    virtual ~Log() = default;
    // One line; control characters in it are escaped.
    void line(std::string_view text);

protected:
    // The line as it is written, already escaped.
    virtual void write(std::string_view line) = 0;
};

class StderrLog final : public Log {
protected:
    void write(std::string_view text) override;

private:
    std::mutex mutex_;
};

// Discards everything; for tools that have nothing to say.
class NullLog final : public Log {
protected:
    void write(std::string_view) override {}
};

}  // namespace tessarine

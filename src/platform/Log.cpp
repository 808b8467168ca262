/*
 * Turns a text into one physical output line by replacing control characters with visible escapes.
 * Log::line() scans first and passes the text on as it is when nothing needs escaping, so the copy
 * is built only when needed. The subclass's write() then emits it; StderrLog does so under its
 * mutex, which keeps lines from several threads apart.
 */
#include "platform/Log.h"

#include <cstdio>

namespace tessarine {

namespace {

// These characters take two bytes in UTF-8, so the pair is tested: 0x89 alone also ends "É" (C3
// 89), which must pass unchanged.
bool isC1Control(std::string_view text, std::size_t i) {
    return static_cast<unsigned char>(text[i]) == 0xC2 && i + 1 < text.size() &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9F;
}

bool isC0Control(char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }

}  // namespace

std::string escapeControlCharacters(std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (isC1Control(text, i)) {
            const auto code = static_cast<unsigned char>(text[++i]);
            out += "\\u00";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
        } else if (!isC0Control(c)) {
            out += c;
        } else if (c == '\n') {
            out += "\\n";
        } else if (c == '\r') {
            out += "\\r";
        } else if (c == '\t') {
            out += "\\t";
        } else {
            const auto code = static_cast<unsigned char>(c);
            out += "\\x";
            out += kHex[code >> 4];
            out += kHex[code & 0xF];
        }
    }
    return out;
}

void Log::line(std::string_view text) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (isC0Control(text[i]) || isC1Control(text, i)) {
            write(escapeControlCharacters(text));
            return;
        }
    }
    write(text);
}

void StderrLog::write(std::string_view text) {
    std::lock_guard lock(mutex_);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fputc('\n', stderr);
    std::fflush(stderr);
}

}  // namespace tessarine

/*
 * Converts colour text to components and back. fromHex divides each byte by 255, and hexString
 * multiplies by 255 through channel, which also absorbs missing and out-of-range entries. Both
 * answer none when there is nothing to convert.
 */
#include "model/Color.h"

#include "platform/Text.h"

#include <cmath>
#include <cstdint>
#include <cstdio>

namespace tessarine {
namespace {

int channel(const std::vector<double>& components, std::size_t index) {
    if (index >= components.size()) return 0;
    double value = components[index];
    // NaN is false in both range tests, so without its own check it would reach the cast, whose
    // result would then be undefined.
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= 1) return 255;
    return static_cast<int>(value * 255);  // truncation toward zero: 0.5 gives 127
}

int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

}  // namespace

std::optional<Color> Color::fromHex(std::string_view text) {
    text = text::trimmed(text);
    std::string digits;
    for (char c : text)
        if (c != '#') digits.push_back(c);
    std::uint64_t value = 0;
    std::size_t read = 0;
    for (char c : digits) {
        const int digit = hexDigit(c);
        if (digit < 0) break;
        // Only the low 24 bits are used; longer numbers keep their low digits.
        value = ((value << 4) | static_cast<std::uint64_t>(digit)) & 0xFFFFFFFFull;
        ++read;
    }
    // Short texts are not widened: "F00" is read as 0x000F00, so red is 0, green 15/255 and blue
    // 0.
    if (read == 0) return std::nullopt;
    const double red = static_cast<double>((value >> 16) & 0xFF) / 255.0;
    const double green = static_cast<double>((value >> 8) & 0xFF) / 255.0;
    const double blue = static_cast<double>(value & 0xFF) / 255.0;
    return Color{std::vector<double>{red, green, blue, 1.0}};
}

std::optional<std::string> Color::hexString() const {
    if (!components) return std::nullopt;
    // Seven characters and the terminating zero fit exactly, because channel never exceeds 255.
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", channel(*components, 0), channel(*components, 1),
                  channel(*components, 2));
    return std::string(text);
}

}  // namespace tessarine

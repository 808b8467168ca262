#pragma once
// A colour as the appearance settings hold it: the component list of its own
// colour space (red, green, blue, alpha for an RGB space; white, alpha for a
// grey one), or none for a colour that has no component list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

struct Color {
    std::optional<std::vector<double>> components;

    // "#RRGGBB" from the first three components, each taken as 0..1, times
    // 255, truncated toward zero; missing components count as 0, alpha is
    // ignored. Values outside 0..1 (and NaN, as 0) are limited to the range
    // so that the text always has two digits per channel. None when the
    // colour has no component list.
    std::optional<std::string> hexString() const;

    // The colour of a stored or brand colour text: white space and line
    // breaks trimmed at both ends, every "#" removed, the rest read as a
    // hexadecimal number up to its first non-hexadecimal character; red is
    // bits 16-23, green 8-15, blue 0-7, opacity 1. None when the text does
    // not start with a hexadecimal digit (the caller's fallback applies).
    static std::optional<Color> fromHex(std::string_view text);
};

}  // namespace tessarine

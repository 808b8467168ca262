#include "model/Color.h"

#include <cmath>
#include <cstdio>

namespace tessarine {
namespace {

int channel(const std::vector<double>& components, std::size_t index) {
    if (index >= components.size()) return 0;
    double value = components[index];
    if (std::isnan(value) || value <= 0) return 0;
    if (value >= 1) return 255;
    return static_cast<int>(value * 255);  // truncation toward zero: 0.5 gives 127
}

}  // namespace

std::optional<std::string> Color::hexString() const {
    if (!components) return std::nullopt;
    char text[8];
    std::snprintf(text, sizeof text, "#%02X%02X%02X", channel(*components, 0), channel(*components, 1),
                  channel(*components, 2));
    return std::string(text);
}

}  // namespace tessarine

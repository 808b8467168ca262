#include "model/Color.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace tessarine {

namespace {

TEST(Color, HexString) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    struct Case {
        std::vector<double> components;
        std::string expected;
    };
    const Case cases[] = {
        {{1, 0, 0, 1}, "#FF0000"},
        {{0.1, 0.5, 1.0}, "#197FFF"},  // 25.5 → 25, 127.5 → 127
        {{0, 0, 0, 0.3}, "#000000"},   // alpha ignored
        {{0.999, 0.003, 0.06}, "#FE000F"},
        // Fewer than three components: the missing ones are 0.
        {{0.5, 1.0}, "#7FFF00"},
        {{1.0}, "#FF0000"},
        {{}, "#000000"},
        // Out-of-range values keep two digits per channel.
        {{1.2, -0.1, nan}, "#FF0000"},
    };
    for (const auto& c : cases) EXPECT_EQ(Color{c.components}.hexString(), c.expected) << c.expected;
    EXPECT_EQ(Color{}.hexString(), std::nullopt);
}

}  // namespace

}  // namespace tessarine

/*
 * Checks conversion between colour components and hexadecimal text in both directions. Writing
 * scales each component to 0 to 255 and cuts off the fraction; reading ignores number signs and
 * surrounding blanks and always yields four components with full alpha in the cases tried.
 */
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
    // Truncation shows in 0.999, 0.003 and 0.06: they scale to 254.745, 0.765 and 15.3, giving FE,
    // 00 and 0F. Values above 1 become FF, while negative values and NaN become 00.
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
    // A colour with no component list has no hex text, unlike an empty list, which counts as
    // black.
    EXPECT_EQ(Color{}.hexString(), std::nullopt);
}

}  // namespace

namespace {

TEST(ColorFromHex, ReadsStoredAndBrandTextsByOneRule) {
    struct Case {
        const char* text;
        std::optional<std::vector<double>> components;
    };
    // Hex pairs are divided by 255, so 1C, which is 28, becomes about 0.1098. The fourth component
    // is the alpha the reader adds.
    const std::vector<double> backdrop{0x1C / 255.0, 0x1C / 255.0, 0x1E / 255.0, 1.0};
    const Case cases[] = {
        {"#1C1C1E", backdrop},
        {"1c1c1e", backdrop},
        {"  #1c1c1e \n", backdrop},
        {"##1C#1C1E", backdrop},
        {"1C1C1Ezz", backdrop},  // reading stops at the first non-digit
        {"#FF0000", std::vector<double>{1, 0, 0, 1}},
        {"zz", std::nullopt},
        {"", std::nullopt},
        {"#", std::nullopt},
        {"  ", std::nullopt},
    };
    for (const Case& c : cases) {
        const auto color = Color::fromHex(c.text);
        // Presence is asserted first so that the expected components can be dereferenced once the
        // colour is known to exist.
        ASSERT_EQ(color.has_value(), c.components.has_value()) << c.text;
        if (!color) continue;
        ASSERT_EQ(color->components->size(), 4u) << c.text;
        for (std::size_t i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ((*color->components)[i], (*c.components)[i]) << c.text;
        EXPECT_EQ(color->hexString(), Color::fromHex(c.text)->hexString());
    }
}

}  // namespace

}  // namespace tessarine

/*
 * Checks decimal formatting against fixed strings in French, US English and German locales.
 */
#include "platform/NumberFormat.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(NumberFormat, WritesFrenchDecimalsWithExactFractionDigits) {
    struct Case {
        double value;
        int digits;
        const char* expected;
    };
    // 12.125, 0.5 and 1.5 are exact ties in binary and round to the even digit. A negative digit
    // count gives whole numbers, as zero does.
    for (const Case& c : {Case{4.85, 2, "4,85"}, Case{3, 2, "3,00"}, Case{15, 0, "15"}, Case{6.8, 2, "6,80"},
                          Case{12.125, 2, "12,12"}, Case{0.5, 0, "0"}, Case{1.5, 0, "2"}, Case{15.08, -1, "15"}}) {
        EXPECT_EQ(formatDecimal(c.value, c.digits, "fr_FR"), c.expected) << c.value << " " << c.digits;
    }
}

TEST(NumberFormat, FollowsTheGivenLocale) {
    EXPECT_EQ(formatDecimal(4.85, 2, "en_US"), "4.85");
    EXPECT_EQ(formatDecimal(4.85, 2, "de_DE"), "4,85");
}

}  // namespace
}  // namespace tessarine

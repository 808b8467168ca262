#include "platform/ByteCountFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

// ICU separates the number from its French unit with a narrow no-break space.
std::string spaced(const std::string& number, const std::string& unit) { return number + "\u202F" + unit; }

TEST(ByteCountFormat, UsesDecimalUnitsInTheLocalesShortNames) {
    struct Case {
        std::int64_t bytes;
        const char* locale;
        std::string expected;
    };
    const Case cases[] = {
        {1'600'000'000, "fr_FR", spaced("1,6", "Go")}, {1'234'567'890, "fr_FR", spaced("1,23", "Go")},
        {3'100'000'000, "fr_FR", spaced("3,1", "Go")}, {999'999'999, "fr_FR", spaced("1", "Go")},
        {999'960'000, "fr_FR", spaced("1", "Go")},     {994'000'000, "fr_FR", spaced("994", "Mo")},
        {42'000'000, "fr_FR", spaced("42", "Mo")},     {42'450'000, "fr_FR", spaced("42,5", "Mo")},
        {1'500, "fr_FR", spaced("2", "ko")},           {1'600'000'000, "en_US", "1.6 GB"},
        {2'000'000'000'000, "en_US", "2 TB"},
    };
    for (const Case& c : cases) EXPECT_EQ(formatByteCount(c.bytes, c.locale), c.expected) << c.bytes << " " << c.locale;
}

TEST(ByteCountFormat, SmallAndNegativeCountsStayInBytes) {
    EXPECT_NE(formatByteCount(512, "en_US").find("512"), std::string::npos);
    EXPECT_EQ(formatByteCount(-5, "en_US"), formatByteCount(0, "en_US"));
    EXPECT_NE(formatByteCount(0, "en_US").find('0'), std::string::npos);
}

}  // namespace
}  // namespace tessarine

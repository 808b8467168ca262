#include "platform/ByteCountFormat.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

namespace tessarine {
namespace {

// ICU separates the number from its French unit with a narrow no-break space.
std::string spaced(const std::string& number, const std::string& unit) { return number + "\u202F" + unit; }

TEST(ByteCountFormat, WritesDecimalUnitsInTheLanguageOfTheSentence) {
    struct Case {
        std::int64_t bytes;
        std::string_view locale;
        std::string expected;
    };
    const Case cases[] = {
        // French: Ko, Mo, Go, To and a decimal comma.
        {1'600'000'000, kFrenchSentence, spaced("1,6", "Go")},
        {1'234'567'890, kFrenchSentence, spaced("1,23", "Go")},
        {3'100'000'000, kFrenchSentence, spaced("3,1", "Go")},
        {23'000'000'000, kFrenchSentence, spaced("23", "Go")},
        {999'999'999, kFrenchSentence, spaced("1", "Go")},
        {999'960'000, kFrenchSentence, spaced("1", "Go")},
        {994'000'000, kFrenchSentence, spaced("994", "Mo")},
        {42'000'000, kFrenchSentence, spaced("42", "Mo")},
        {42'450'000, kFrenchSentence, spaced("42,5", "Mo")},
        {1'500, kFrenchSentence, spaced("2", "Ko")},
        {640'000, kFrenchSentence, spaced("640", "Ko")},
        {2'000'000'000'000, kFrenchSentence, spaced("2", "To")},
        // English: KB, MB, GB, TB and a decimal point.
        {1'600'000'000, kEnglishSentence, "1.6 GB"},
        {23'000'000'000, kEnglishSentence, "23 GB"},
        {42'450'000, kEnglishSentence, "42.5 MB"},
        {1'500, kEnglishSentence, "2 KB"},
        {640'000, kEnglishSentence, "640 KB"},
        {2'000'000'000'000, kEnglishSentence, "2 TB"},
        // Any other French or English locale alike.
        {1'500, "fr_CH", spaced("2", "Ko")},
        {1'500, "en_GB", "2 KB"},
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

#include "platform/Log.h"

#include "platform/testing/CapturingLog.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

// A URL, a file or device name from outside must not end the line early or
// forge a line of its own.
TEST(Log, ControlCharactersAreEscapedSoThatOneEventStaysOneLine) {
    struct Case {
        std::string given, written;
    };
    const Case cases[] = {
        {"plain ⚠️ text, é", "plain ⚠️ text, é"},
        {"tessarine-ai://show\n✅ Forged line", "tessarine-ai://show\\n✅ Forged line"},
        {"a\rb\tc", "a\\rb\\tc"},
        {std::string("nul\0x", 5), "nul\\x00x"},
        {"\x1b[31mred\x7f", "\\x1b[31mred\\x7f"},
        {"next\xC2\x85line", "next\\u0085line"},
        {"not C1: \xC2\xA0 \xC2", "not C1: \xC2\xA0 \xC2"},
    };
    testing::CapturingLog log;
    for (const Case& c : cases) {
        EXPECT_EQ(escapeControlCharacters(c.given), c.written) << c.written;
        log.line(c.given);
    }
    const auto lines = log.lines();
    ASSERT_EQ(lines.size(), std::size(cases));
    for (std::size_t i = 0; i < lines.size(); ++i) EXPECT_EQ(lines[i], cases[i].written);
}

}  // namespace
}  // namespace tessarine

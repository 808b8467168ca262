/*
 * Checks that the generated ids keep their documented bit layout and sort in the order they were
 * made. One test builds an id from fixed parts, the other feeds one generator a jumping clock,
 * since the order rests on state kept between calls of next.
 */
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

namespace tessarine {
namespace {

TEST(TimeOrderedUuidGenerator, LaysOutTimeVersionCounterAndVariant) {
    const Uuid uuid =
        TimeOrderedUuidGenerator::make(0x0123456789AB, (std::uint64_t{0xABC} << 30) | 0x12345678, 0xDEADBEEF);
    // After the time and the version digit 7 come the counter's top 12 bits, ABC. Its low 30 bits,
    // 0x12345678, split into 0x1234, which the variant bits turn into 9234, and 5678.
    EXPECT_EQ(uuid.string(), "01234567-89AB-7ABC-9234-5678DEADBEEF");
    const Uuid made = TimeOrderedUuidGenerator().next(1740837909600);
    const std::string text = made.string();
    EXPECT_EQ(text.substr(0, 13), "01955206-7460");
    EXPECT_EQ(text[14], '7');
    EXPECT_NE(std::string("89AB").find(text[19]), std::string::npos);
    EXPECT_EQ(Uuid::parse(text), made);
}

// Same millisecond, a clock that steps back, then moves on: always rising,
// as values and as text.
TEST(TimeOrderedUuidGenerator, RisesWhateverTheClockDoes) {
    TimeOrderedUuidGenerator generator;
    std::vector<std::string> made;
    for (std::int64_t ms : {1000, 1000, 1000, 999, 500, 1000, 1001, 1001, 5000, 4000})
        made.push_back(generator.next(ms).string());
    EXPECT_TRUE(std::is_sorted(made.begin(), made.end()));
    // is_sorted lets equal neighbours pass, so the set is what proves the ten ids distinct.
    EXPECT_EQ(std::set<std::string>(made.begin(), made.end()).size(), made.size());
    std::vector<std::string> many;
    for (int i = 0; i < 10000; ++i) many.push_back(generator.next(6000).string());
    EXPECT_TRUE(std::is_sorted(many.begin(), many.end()));
    EXPECT_LT(made.back(), many.front());
}

}  // namespace
}  // namespace tessarine

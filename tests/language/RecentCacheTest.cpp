#include "language/RecentCache.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

TEST(RecentCache, ForgetsTheLeastRecentlyUsedEntryBeyondItsCapacity) {
    RecentCache<std::string> cache(3);
    cache.store("a", "1");
    cache.store("b", "2");
    cache.store("c", "3");
    ASSERT_NE(cache.find("a"), nullptr);  // a is now the most recent
    cache.store("b", "two");              // so is b
    cache.store("d", "4");                // c goes
    EXPECT_EQ(cache.size(), 3u);
    EXPECT_FALSE(cache.contains("c"));
    EXPECT_EQ(*cache.find("a"), "1");
    EXPECT_EQ(*cache.find("b"), "two");
    EXPECT_EQ(*cache.find("d"), "4");

    cache.clear();
    EXPECT_EQ(cache.size(), 0u);
    EXPECT_EQ(cache.find("a"), nullptr);
}

}  // namespace
}  // namespace tessarine

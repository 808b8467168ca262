/*
 * Checks the text forms of two value types, a point in time and a unique identifier. Dates are
 * built from seconds on two epochs, written as ISO 8601 and read back; identifiers are generated
 * or parsed and come out in upper case. Both parsers answer bad input with an empty optional, so
 * the rejection tests compare with std::nullopt.
 */
#include "platform/Date.h"
#include "platform/Uuid.h"

#include <gtest/gtest.h>

#include <set>

namespace tessarine {

namespace {

TEST(Date, ReferenceDateIsTheFirstOfJanuary2001) {
    EXPECT_EQ(Date::fromReferenceSeconds(0).iso8601(), "2001-01-01T00:00:00Z");
    EXPECT_EQ(Date::fromUnixSeconds(0).iso8601(), "1970-01-01T00:00:00Z");
    // The epochs lie 31 years with 8 leap days apart: 11323 days of 86400 seconds make 978307200.
    EXPECT_EQ(Date::fromReferenceSeconds(0).unixSeconds(), 978307200.0);
}

TEST(Date, Iso8601DropsTheFractionAndRoundTrips) {
    auto d = Date::fromUnixSeconds(1709647629.75);  // 2024-03-05T14:07:09.75Z
    EXPECT_EQ(d.iso8601(), "2024-03-05T14:07:09Z");
    EXPECT_EQ(Date::parseIso8601("2024-03-05T14:07:09Z"), Date::fromUnixSeconds(1709647629));
    EXPECT_EQ(Date::parseIso8601("2024-03-05T14:07:09.5Z"), Date::fromUnixSeconds(1709647629.5));
    // The offset is taken off to reach UTC: 16:07:09 at +02:00 is the same instant as 14:07:09Z.
    EXPECT_EQ(Date::parseIso8601("2024-03-05T16:07:09+02:00"), Date::fromUnixSeconds(1709647629));
    EXPECT_EQ(Date::fromUnixSeconds(-1).iso8601(), "1969-12-31T23:59:59Z");
}

TEST(Date, RejectsMalformedIso8601) {
    for (const char* bad :
         {"", "2024-03-05", "2024-03-05 14:07:09Z", "2024-13-05T14:07:09Z", "2023-02-29T00:00:00Z",
          "2024-03-05T14:07:09", "2024-03-05T14:07:09Zjunk", "2024-03-05T14:07:09.Z", "abcd-03-05T14:07:09Z"})
        EXPECT_EQ(Date::parseIso8601(bad), std::nullopt) << bad;
    EXPECT_TRUE(Date::parseIso8601("2024-02-29T00:00:00Z"));
}

TEST(Uuid, RandomIsVersion4UpperCaseAndUnique) {
    std::set<std::string> seen;
    for (int i = 0; i < 200; ++i) {
        auto s = Uuid::random().string();
        ASSERT_EQ(s.size(), 36u);
        EXPECT_EQ(s[14], '4');
        // Character 19 opens the fourth group. Its top two bits are fixed at 10, which leaves 8,
        // 9, A and B.
        EXPECT_NE(std::string("89AB").find(s[19]), std::string::npos);
        for (char c : s) EXPECT_TRUE((c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || c == '-') << s;
        seen.insert(s);
    }
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, ParsesEitherCaseAndRejectsOtherShapes) {
    auto u = Uuid::parse("e621e1f8-c36c-495a-93fc-0c247a3e6e5f");
    ASSERT_TRUE(u);
    EXPECT_EQ(u->string(), "E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
    EXPECT_EQ(Uuid::parse(u->string()), u);
    for (const char* bad : {"", "E621E1F8C36C495A93FC0C247A3E6E5F", "E621E1F8-C36C-495A-93FC-0C247A3E6E5",
                            "G621E1F8-C36C-495A-93FC-0C247A3E6E5F", "E621E1F8-C36C-495A-93FC_0C247A3E6E5F",
                            "{E621E1F8-C36C-495A-93FC-0C247A3E6E5F}"})
        EXPECT_EQ(Uuid::parse(bad), std::nullopt) << bad;
}

}  // namespace

}  // namespace tessarine

/*
 * Feeds encoded URL lists to a streaming reader and checks the status it reports after each feed:
 * needMore, complete or refused. One test cuts the same message into pieces of several sizes and
 * expects the same URLs back each time. The other goes one past the limits on URL length and URL
 * count, then steps back to the count limit to show that it is still accepted.
 */
#include "platform/InstanceMessages.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace tessarine {
namespace {

using Status = InstanceMessageReader::Status;

// Writes the size as four bytes, highest first: header(5000) is 0x1388, so the bytes are 00 00 13
// 88.
std::string header(std::uint32_t size) {
    return {static_cast<char>(size >> 24), static_cast<char>((size >> 16) & 0xFF),
            static_cast<char>((size >> 8) & 0xFF), static_cast<char>(size & 0xFF)};
}

TEST(InstanceMessages, AMessageReadsBackWholeWhateverPiecesItArrivesIn) {
    // The last URL is exactly as long as the limit allows, so the length limit is inclusive.
    const std::vector<std::string> urls = {"tessarine-ai://show", "tessarine-ai://watch?platform=netflix",
                                           std::string(kMaxInstanceURLBytes, 'x')};
    const std::string bytes = encodeInstanceMessage(urls);
    for (const std::size_t piece : {std::size_t{1}, std::size_t{3}, std::size_t{7}, bytes.size()}) {
        InstanceMessageReader reader;
        Status status = Status::needMore;
        for (std::size_t at = 0; at < bytes.size(); at += piece) {
            // Checked before each piece, so a reader that completes or refuses before the last
            // byte fails here.
            EXPECT_EQ(status, Status::needMore);
            status = reader.feed(std::string_view(bytes).substr(at, piece));
        }
        EXPECT_EQ(status, Status::complete) << piece;
        EXPECT_EQ(reader.urls(), urls) << piece;
        EXPECT_EQ(reader.feed(header(5000)), Status::complete) << "later bytes are ignored";
    }
    InstanceMessageReader empty;
    EXPECT_EQ(empty.feed(encodeInstanceMessage({})), Status::complete);
    EXPECT_TRUE(empty.urls().empty());
}

TEST(InstanceMessages, MessagesOverTheLimitsAreRefusedWhole) {
    {
        InstanceMessageReader reader;
        EXPECT_EQ(reader.feed(header(kMaxInstanceURLBytes + 1)), Status::refused) << "refused from its header";
        EXPECT_TRUE(reader.urls().empty());
    }
    {
        InstanceMessageReader reader;
        EXPECT_EQ(reader.feed(header(1u << 20)), Status::refused);
    }
    {
        std::vector<std::string> many(kMaxInstanceURLsPerMessage + 1, "tessarine-ai://show");
        InstanceMessageReader reader;
        EXPECT_EQ(reader.feed(encodeInstanceMessage(many)), Status::refused);
        EXPECT_TRUE(reader.urls().empty());
        // One fewer is exactly the limit, which must pass.
        many.pop_back();
        InstanceMessageReader atTheLimit;
        EXPECT_EQ(atTheLimit.feed(encodeInstanceMessage(many)), Status::complete);
        EXPECT_EQ(atTheLimit.urls().size(), kMaxInstanceURLsPerMessage);
    }
    {
        // A frame that never ends only waits (the channel's time limit cuts it).
        InstanceMessageReader reader;
        EXPECT_EQ(reader.feed(header(100) + "tessarine"), Status::needMore);
    }
}

}  // namespace
}  // namespace tessarine

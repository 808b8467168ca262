/*
 * Checks a ring buffer of float samples that is addressed by absolute index, counted from the
 * first sample ever written. Tests mostly write ramps, in which a sample's value is its own index,
 * so a range read back proves by its content that it is the right one. A read gives no value
 * unless the whole range is still held, and the last test checks this while another thread writes.
 */
#include "audio/AudioRingBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <numeric>
#include <thread>

namespace tessarine {
namespace {

std::vector<float> ramp(std::int64_t first, std::int64_t count) {
    std::vector<float> v(static_cast<std::size_t>(count));
    std::iota(v.begin(), v.end(), static_cast<float>(first));
    return v;
}

TEST(AudioRingBuffer, CapacityIsDurationTimesRateTruncatedButAtLeastOne) {
    struct Case {
        double seconds;
        int rate;
        std::int64_t capacity;
    };
    // 1.99 s at 10 gives 19.9 and so 19. Zero, negative and tiny durations would come to less than
    // one sample and are raised to 1.
    const Case cases[] = {
        {20.0, 16000, 320000}, {30.0, 16000, 480000}, {0.5, 3, 1},      {1.99, 10, 19},
        {0.0, 16000, 1},       {-2.0, 16000, 1},      {1e-9, 16000, 1},
    };
    for (const auto& c : cases) {
        AudioRingBuffer ring(c.seconds, c.rate);
        EXPECT_EQ(ring.capacity(), c.capacity) << c.seconds << " s at " << c.rate;
        EXPECT_EQ(ring.written(), 0);
    }
}

TEST(AudioRingBuffer, ReadsBackWhatWasWrittenByAbsoluteIndex) {
    AudioRingBuffer ring(1.0, 10);  // 10 samples
    const auto first = ramp(0, 7);
    ring.write(first);
    EXPECT_EQ(ring.written(), 7);
    EXPECT_EQ(ring.read(2, 4), ramp(2, 4));

    // 7 more: indices 4...13 are held, the range 8...13 crosses the end of
    // the storage and still comes back in order.
    ring.write(ramp(7, 7));
    // 14 written less a capacity of 10 leaves index 4 as the oldest.
    EXPECT_EQ(ring.written(), 14);
    EXPECT_EQ(ring.read(8, 6), ramp(8, 6));
    EXPECT_EQ(ring.read(4, 10), ramp(4, 10));
    EXPECT_FALSE(ring.read(3, 2).has_value()) << "index 3 has been overwritten";
}

TEST(AudioRingBuffer, OversizedWriteKeepsOnlyTheNewestCapacityAndCountsEverything) {
    AudioRingBuffer ring(1.0, 8);
    ring.write(ramp(0, 3));
    ring.write(ramp(3, 21));  // 21 samples into a ring of 8
    // 3 + 21 = 24 counts the samples that were skipped as well, so the 8 kept are 16 to 23.
    EXPECT_EQ(ring.written(), 24);
    EXPECT_EQ(ring.read(16, 8), ramp(16, 8));
    EXPECT_FALSE(ring.read(15, 1).has_value());
}

TEST(AudioRingBuffer, EmptyAndNegativeWritesChangeNothing) {
    AudioRingBuffer ring(1.0, 8);
    const float sample = 1.0f;
    ring.write(&sample, 0);
    ring.write(&sample, -5);
    EXPECT_EQ(ring.written(), 0);
}

TEST(AudioRingBuffer, TwentySecondRingHoldsExactlyTwentySeconds) {
    AudioRingBuffer ring(20.0, 16000);
    const std::vector<float> second(16000, 0.5f);
    for (int i = 0; i < 20; ++i) ring.write(second);
    EXPECT_TRUE(ring.read(0, 16000).has_value());
    const float one = 0.25f;
    // The ring is exactly full, so one more sample costs index 0 and nothing else.
    ring.write(&one, 1);
    EXPECT_FALSE(ring.read(0, 16000).has_value());
    EXPECT_TRUE(ring.read(1, 16000).has_value());
}

TEST(AudioRingBuffer, RefusesRangesNotWhollyHeld) {
    AudioRingBuffer ring(1.0, 10);
    ring.write(ramp(0, 25));  // holds 15...24
    struct Case {
        std::int64_t start;
        std::int64_t count;
        bool held;
    };
    // In the last case start + count exceeds the 64-bit range, and it must be refused all the
    // same. An empty range is refused even where its start is held.
    const Case cases[] = {
        {15, 10, true},                   // exactly the capacity, ending at written
        {14, 11, false},                  // capacity + 1
        {16, 10, false},                  // ends one beyond written
        {24, 1, true},   {25, 1, false},  // not yet written
        {14, 1, false},                   // gone
        {-1, 1, false},  {15, 0, false}, {15, -3, false}, {INT64_MAX - 2, 5, false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(ring.read(c.start, c.count).has_value(), c.held) << "start " << c.start << " count " << c.count;
}

TEST(AudioRingBuffer, ReaderNeverSeesATornWindowWhileTheWriterRuns) {
    // Every sample holds its own index, so any window must be a ramp. The
    // writer goes on until the reader has checked enough windows (or the
    // indices would stop being exact floats).
    AudioRingBuffer ring(0.5, 16000);  // 8000 samples
    std::atomic<bool> done{false};
    std::atomic<int> checked{0};
    std::thread writer([&] {
        std::int64_t next = 0;
        // Floats hold whole numbers exactly up to 16,777,216, and the last block stays below that.
        while (checked.load() < 500 && next < 16'000'000) {
            // 8000 is not a multiple of 1366, so the blocks cross the end of the storage at
            // changing places.
            ring.write(ramp(next, 1366));
            next += 1366;
        }
        done = true;
    });
    while (!done) {
        const std::int64_t end = ring.written();
        // An earlier window would start below index 0.
        if (end < 4000) continue;
        // The window is lost if the writer gets more than 4000 samples ahead during the read,
        // about three blocks. Such a round is not counted.
        if (auto window = ring.read(end - 4000, 4000)) {
            const float first = (*window)[0];
            for (std::size_t i = 0; i < window->size(); ++i)
                ASSERT_EQ((*window)[i], first + static_cast<float>(i)) << "torn at " << i;
            checked.fetch_add(1);
        }
    }
    writer.join();
    // Without a single checked window the test would have proved nothing.
    EXPECT_GT(checked.load(), 0);
}

}  // namespace
}  // namespace tessarine

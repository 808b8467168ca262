#pragma once
// The most recent stretch of a recognition session's 16 kHz mono samples,
// addressed by absolute sample index: sample k is the k-th sample written
// since the ring was made (not the capture session's index).
//
// Threads: one writer (the capture thread, through an engine's append) and
// any number of readers. Every access holds one lock for one copy only; a
// write allocates nothing, a read returns a fresh copy.

#include <cstdint>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

namespace tessarine {

class AudioRingBuffer final {
public:
    // Holds duration × sampleRate samples (truncated), at least 1; zero-filled.
    AudioRingBuffer(double durationSeconds, int sampleRate);
    AudioRingBuffer(const AudioRingBuffer&) = delete;
    AudioRingBuffer& operator=(const AudioRingBuffer&) = delete;

    std::int64_t capacity() const { return capacity_; }

    // Appends the samples; a count of 0 or less does nothing. Writing more
    // than the capacity keeps only the newest `capacity` samples, and
    // `written` still grows by the whole count.
    void write(const float* samples, std::int64_t count);
    void write(std::span<const float> samples) { write(samples.data(), static_cast<std::int64_t>(samples.size())); }

    // A copy of [start, start + count), or none when that range is not
    // (or no longer, or not yet) wholly held, or count is not in 1...capacity.
    std::optional<std::vector<float>> read(std::int64_t start, std::int64_t count) const;

    // Total samples ever written; also the index of the next sample.
    std::int64_t written() const;

private:
    const std::int64_t capacity_;
    std::vector<float> storage_;
    mutable std::mutex lock_;
    std::int64_t written_ = 0;
};

}  // namespace tessarine

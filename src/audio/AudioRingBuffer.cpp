/*
 * A circular buffer in which sample k sits at slot k % capacity_. written_ never wraps, so it
 * gives both the next write slot and the range still held, from written_ - capacity_ up to
 * written_. Reads and writes each split into at most two copies around the end of the storage.
 */
#include "audio/AudioRingBuffer.h"

#include <algorithm>
#include <cmath>

namespace tessarine {

namespace {

std::int64_t capacityFor(double durationSeconds, int sampleRate) {
    const double product = durationSeconds * static_cast<double>(sampleRate);
    // Written as a negated comparison because NaN fails every comparison. The minimum of 1 keeps
    // the modulo below from dividing by zero.
    if (!(product >= 1.0)) return 1;  // also NaN
    return static_cast<std::int64_t>(std::trunc(product));
}

}  // namespace

AudioRingBuffer::AudioRingBuffer(double durationSeconds, int sampleRate)
    : capacity_(capacityFor(durationSeconds, sampleRate)), storage_(static_cast<std::size_t>(capacity_), 0.0f) {}

void AudioRingBuffer::write(const float* samples, std::int64_t count) {
    if (count <= 0) return;
    std::lock_guard guard(lock_);
    if (count > capacity_) {
        // Only the newest `capacity` samples survive, as if the older ones
        // had been written and overwritten.
        const std::int64_t skipped = count - capacity_;
        // Skipped samples still count, which keeps the later ones in their slots: with capacity 4
        // and written_ 0, writing 6 stores samples 2 to 5 from slot 2.
        written_ += skipped;
        samples += skipped;
        count = capacity_;
    }
    const std::int64_t position = written_ % capacity_;
    // With capacity 10, written_ 8 and count 5, two samples go to slots 8 and 9 and three to slots
    // 0 to 2.
    const std::int64_t first = std::min(capacity_ - position, count);
    std::copy(samples, samples + first, storage_.begin() + position);
    if (count > first) std::copy(samples + first, samples + count, storage_.begin());
    written_ += count;
}

std::optional<std::vector<float>> AudioRingBuffer::read(std::int64_t start, std::int64_t count) const {
    if (count <= 0 || count > capacity_) return std::nullopt;
    // Allocated before locking, so the writer never waits for an allocation.
    std::vector<float> out(static_cast<std::size_t>(count), 0.0f);
    std::lock_guard guard(lock_);
    const std::int64_t oldest = std::max<std::int64_t>(written_ - capacity_, 0);
    // Subtracting count instead of adding it to start avoids overflow for a huge start. A negative
    // start fails the first test, as oldest is at least 0.
    if (start < oldest || start > written_ - count) return std::nullopt;
    const std::int64_t position = start % capacity_;
    const std::int64_t first = std::min(capacity_ - position, count);
    std::copy(storage_.begin() + position, storage_.begin() + position + first, out.begin());
    if (count > first) std::copy(storage_.begin(), storage_.begin() + (count - first), out.begin() + first);
    return out;
}

std::int64_t AudioRingBuffer::written() const {
    std::lock_guard guard(lock_);
    return written_;
}

}  // namespace tessarine

#pragma once
// Blocks of 32-bit float audio as they travel from the sound server to the
// speech engines: a format (rate and channel count) and a buffer of frames,
// channels interleaved. Every buffer in this program carries float samples.
// A buffer is not synchronised; it is handed from one thread to the next.

#include <cstdint>
#include <span>
#include <vector>

namespace tessarine {

struct AudioFormat {
    double sampleRate = 0.0;
    std::uint32_t channelCount = 0;

    bool operator==(const AudioFormat&) const = default;
};

class AudioPCMBuffer {
public:
    // A zero-filled buffer holding up to `frameCapacity` frames; its frame
    // length starts at 0.
    AudioPCMBuffer(AudioFormat format, std::uint32_t frameCapacity)
        : format_(format),
          frameCapacity_(frameCapacity),
          samples_(static_cast<std::size_t>(frameCapacity) * format.channelCount, 0.0f) {}

    const AudioFormat& format() const { return format_; }
    std::uint32_t frameCapacity() const { return frameCapacity_; }
    std::uint32_t frameLength() const { return frameLength_; }
    // Clamped to the capacity.
    void setFrameLength(std::uint32_t frames) { frameLength_ = frames < frameCapacity_ ? frames : frameCapacity_; }

    // The valid frames, channels interleaved (frameLength × channelCount values).
    std::span<float> samples() { return {samples_.data(), valueCount(frameLength_)}; }
    std::span<const float> samples() const { return {samples_.data(), valueCount(frameLength_)}; }
    // The whole storage (frameCapacity × channelCount values), for writers.
    std::span<float> storage() { return samples_; }

private:
    std::size_t valueCount(std::uint32_t frames) const {
        return static_cast<std::size_t>(frames) * format_.channelCount;
    }

    AudioFormat format_;
    std::uint32_t frameCapacity_;
    std::uint32_t frameLength_ = 0;
    std::vector<float> samples_;
};

}  // namespace tessarine

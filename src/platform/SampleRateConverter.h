#pragma once
// Streaming conversion of float audio from one format to another (rate and
// channel count). A converter keeps its filter state from one buffer to the
// next, so a stream converted buffer by buffer sounds as if converted whole;
// it is made for one input format and reused while that format holds.
// Not thread-safe: one converter belongs to one thread at a time.
//
// Implementations: SoxrSampleRateConverterFactory (platform/soxr/) and
// testing::FakeSampleRateConverterFactory.

#include "platform/AudioBuffer.h"

#include <memory>

namespace tessarine {

class SampleRateConverter {
public:
    virtual ~SampleRateConverter() = default;
    // Takes every frame of `input` and writes the converted frames that are
    // ready into `output` (in the target format) from its start, up to its
    // capacity, setting its frame length. Frames not yet ready, or beyond the
    // capacity, come with a later call. False on a conversion error.
    virtual bool convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) = 0;
};

class SampleRateConverterFactory {
public:
    virtual ~SampleRateConverterFactory() = default;
    // nullptr when the conversion is not supported.
    virtual std::unique_ptr<SampleRateConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) = 0;
};

}  // namespace tessarine

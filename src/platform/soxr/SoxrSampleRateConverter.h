#pragma once
// Sample-rate conversion with libsoxr (its high-quality default, streaming). Channels are
// first mixed down to the target count when it is 1 (the mean of all
// channels); other channel changes are not supported.

#include "platform/SampleRateConverter.h"

#include <vector>

struct soxr;

namespace tessarine {

class SoxrSampleRateConverter final : public SampleRateConverter {
public:
    // nullptr when libsoxr refuses the rates or the channel change is not
    // supported.
    static std::unique_ptr<SoxrSampleRateConverter> make(const AudioFormat& from, const AudioFormat& to);
    ~SoxrSampleRateConverter() override;
    SoxrSampleRateConverter(const SoxrSampleRateConverter&) = delete;
    SoxrSampleRateConverter& operator=(const SoxrSampleRateConverter&) = delete;

    bool convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) override;

private:
    SoxrSampleRateConverter(AudioFormat from, AudioFormat to, soxr* resampler);

    AudioFormat from_;
    AudioFormat to_;
    soxr* resampler_;
    // Input frames (already in the target channel count) that libsoxr has
    // not taken yet; they go first at the next call.
    std::vector<float> pending_;
};

class SoxrSampleRateConverterFactory final : public SampleRateConverterFactory {
public:
    std::unique_ptr<SampleRateConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) override {
        return SoxrSampleRateConverter::make(from, to);
    }
};

}  // namespace tessarine

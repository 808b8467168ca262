#pragma once
// A converter with round numbers and no filter delay, for tests that count
// samples: after n input frames in total it has produced exactly
// floor(n × to.rate / from.rate) output frames, each the mean of the channels
// of the nearest earlier input frame. Conversions and creations can be made
// to fail. Mono output only.

#include "platform/SampleRateConverter.h"

#include <atomic>
#include <memory>

namespace tessarine::testing {

class FakeSampleRateConverterFactory final : public SampleRateConverterFactory {
public:
    std::unique_ptr<SampleRateConverter> makeConverter(const AudioFormat& from, const AudioFormat& to) override;

    // The next `count` conversions fail (by any converter of this factory).
    void failNextConversions(int count) { failures_.store(count); }
    void setFailToMake(bool fail) { failToMake_.store(fail); }

    int madeCount() const { return made_.load(); }
    int conversionCount() const { return conversions_.load(); }

private:
    friend class FakeSampleRateConverter;
    std::atomic<int> failures_{0};
    std::atomic<bool> failToMake_{false};
    std::atomic<int> made_{0};
    std::atomic<int> conversions_{0};
};

class FakeSampleRateConverter final : public SampleRateConverter {
public:
    FakeSampleRateConverter(FakeSampleRateConverterFactory& factory, AudioFormat from, AudioFormat to)
        : factory_(factory), from_(from), to_(to) {}
    bool convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) override;

private:
    FakeSampleRateConverterFactory& factory_;
    AudioFormat from_;
    AudioFormat to_;
    std::int64_t consumed_ = 0;  // input frames taken so far
    std::int64_t produced_ = 0;  // output frames made so far
};

}  // namespace tessarine::testing

/*
 * Resamples by counting rather than filtering. The factory hands out converters that keep a
 * reference to it, so convert() draws on the factory's shared failure budget and counts every
 * call, failed ones included. Each converter also carries running totals across calls, which fix
 * how many frames the next call yields; the factory must outlive its converters.
 */
#include "platform/testing/FakeSampleRateConverter.h"

#include <algorithm>
#include <cmath>

namespace tessarine::testing {

std::unique_ptr<SampleRateConverter> FakeSampleRateConverterFactory::makeConverter(const AudioFormat& from,
                                                                                   const AudioFormat& to) {
    if (failToMake_.load() || to.channelCount != 1 || from.channelCount == 0 || !(from.sampleRate > 0.0))
        return nullptr;
    made_.fetch_add(1);
    return std::make_unique<FakeSampleRateConverter>(*this, from, to);
}

bool FakeSampleRateConverter::convert(const AudioPCMBuffer& input, AudioPCMBuffer& output) {
    factory_.conversions_.fetch_add(1);
    int failures = factory_.failures_.load();
    // A failed exchange reloads failures, so the loop tests the fresh value; two threads can't
    // spend the same failure, and the count stops at 0.
    while (failures > 0 && !factory_.failures_.compare_exchange_weak(failures, failures - 1)) {
    }
    if (failures > 0) return false;
    if (input.format() != from_ || output.format() != to_) return false;
    if (input.frameLength() == 0) {
        output.setFrameLength(0);
        return true;
    }

    const double ratio = to_.sampleRate / from_.sampleRate;
    const std::int64_t total = consumed_ + input.frameLength();
    // Works from the running total, so fractions carry over: at 3 to 1, two calls of 2 frames give
    // floor(2/3) = 0, then floor(4/3) = 1. The 1e-9 lifts products that rounding left just below a
    // whole number.
    const auto target = static_cast<std::int64_t>(std::floor(static_cast<double>(total) * ratio + 1e-9));
    const auto count = static_cast<std::uint32_t>(std::min<std::int64_t>(target - produced_, output.frameCapacity()));
    const auto in = input.samples();
    const std::size_t channels = from_.channelCount;
    auto out = output.storage();
    for (std::uint32_t k = 0; k < count; ++k) {
        const auto absolute = static_cast<std::int64_t>(static_cast<double>(produced_ + k) / ratio + 1e-9);
        // Earlier buffers are not kept, so an index before this one falls back to its first frame.
        const std::int64_t local = std::clamp<std::int64_t>(absolute - consumed_, 0, input.frameLength() - 1);
        float sum = 0.0f;
        for (std::size_t c = 0; c < channels; ++c) sum += in[static_cast<std::size_t>(local) * channels + c];
        out[k] = sum / static_cast<float>(channels);
    }
    output.setFrameLength(count);
    consumed_ = total;
    produced_ += count;
    return true;
}

}  // namespace tessarine::testing

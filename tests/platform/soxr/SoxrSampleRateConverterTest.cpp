/*
 * Streams generated sine tones through a SoxrSampleRateConverter and judges the output by its
 * length, level and zero crossings, not sample by sample. convertTone plays the part of a capture
 * device, handing over tap after tap to one converter, which must carry its filter state between
 * calls. rms and zeroCrossings then measure the result from sample 1600 on, 0.1 s in, past the
 * filter's start-up. The last test covers formats that are refused, at creation and at conversion.
 */
#include "platform/soxr/SoxrSampleRateConverter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace tessarine {
namespace {

// Converts `seconds` of a sine tone in taps of 4096 frames; the output.
std::vector<float> convertTone(SampleRateConverter& converter, AudioFormat from, double frequency, double seconds,
                               bool rightChannelOnly = false) {
    std::vector<float> out;
    const auto total = static_cast<std::int64_t>(from.sampleRate * seconds);
    const std::uint32_t tap = 4096;
    for (std::int64_t start = 0; start < total; start += tap) {
        // The last tap is shorter: 96000 frames are 23 taps of 4096 and one of 1792.
        const auto frames = static_cast<std::uint32_t>(std::min<std::int64_t>(tap, total - start));
        AudioPCMBuffer in(from, frames);
        in.setFrameLength(frames);
        auto samples = in.samples();
        for (std::uint32_t i = 0; i < frames; ++i) {
            // The phase comes from the position in the whole tone, start + i. Counting from each
            // tap's own start would put a jump at every tap border and spoil the measurements.
            const auto v = static_cast<float>(
                0.5 * std::sin(2.0 * std::numbers::pi * frequency * static_cast<double>(start + i) / from.sampleRate));
            for (std::uint32_t c = 0; c < from.channelCount; ++c)
                samples[i * from.channelCount + c] = (rightChannelOnly && c == 0) ? 0.0f : v;
        }
        // A full tap at 48 kHz gives 4096 / 3, rounded up to 1366 frames; the 32 more leave room
        // for a call that also gives out samples held back earlier.
        AudioPCMBuffer result(AudioFormat{16000.0, 1},
                              static_cast<std::uint32_t>(std::ceil(16000.0 * frames / from.sampleRate)) + 32);
        EXPECT_TRUE(converter.convert(in, result));
        out.insert(out.end(), result.samples().begin(), result.samples().end());
    }
    // The converter is not drained after the last tap, so the output lacks what the filter still
    // holds.
    return out;
}

// `v` must be longer than `from`, since the sum is divided by the difference. A sine of amplitude
// 0.5 gives 0.5 / √2, about 0.354.
double rms(const std::vector<float>& v, std::size_t from) {
    double sum = 0.0;
    for (std::size_t i = from; i < v.size(); ++i) sum += double(v[i]) * v[i];
    return std::sqrt(sum / static_cast<double>(v.size() - from));
}

// Zero counts as positive, so a sample of exactly 0 on the way through is not counted twice.
int zeroCrossings(const std::vector<float>& v, std::size_t from) {
    int n = 0;
    for (std::size_t i = from + 1; i < v.size(); ++i)
        if ((v[i - 1] < 0) != (v[i] < 0)) ++n;
    return n;
}

TEST(SoxrSampleRateConverter, StreamsCommonRatesToSixteenKilohertzMonoKeepingTheTone) {
    // 16000 is included because the stereo input must still become mono when the rate stays the
    // same.
    for (double rate : {48000.0, 44100.0, 22050.0, 16000.0}) {
        SCOPED_TRACE(rate);
        const AudioFormat from{rate, 2};
        auto converter = SoxrSampleRateConverter::make(from, AudioFormat{16000.0, 1});
        ASSERT_TRUE(converter);
        const auto out = convertTone(*converter, from, 440.0, 2.0);
        // All of it, but for the filter's delay (well under 50 ms).
        EXPECT_NEAR(static_cast<double>(out.size()), 32000.0, 800.0);
        // Past the start-up: a 440 Hz tone at amplitude 0.5 crosses zero 880
        // times a second and keeps its level.
        EXPECT_NEAR(rms(out, 1600), 0.5 / std::sqrt(2.0), 0.01);
        // With all 32000 samples this is 30400 / 16000 = 1.9 s, in which 440 Hz crosses zero 1672
        // times.
        const double seconds = static_cast<double>(out.size() - 1600) / 16000.0;
        EXPECT_NEAR(zeroCrossings(out, 1600) / seconds, 880.0, 10.0);
    }
}

TEST(SoxrSampleRateConverter, MixesChannelsDownByTheirMean) {
    const AudioFormat from{48000.0, 2};
    auto converter = SoxrSampleRateConverter::make(from, AudioFormat{16000.0, 1});
    ASSERT_TRUE(converter);
    // Silence on the left and 0.5 on the right average to 0.25, an rms of about 0.177. Taking the
    // left channel alone would give 0, adding the two 0.354.
    const auto out = convertTone(*converter, from, 440.0, 1.0, /*rightChannelOnly=*/true);
    EXPECT_NEAR(rms(out, 1600), 0.25 / std::sqrt(2.0), 0.01) << "a sound on one side only is not lost";
}

TEST(SoxrSampleRateConverter, HighFrequenciesAreFilteredNotFoldedBack) {
    const AudioFormat from{48000.0, 1};
    auto converter = SoxrSampleRateConverter::make(from, AudioFormat{16000.0, 1});
    ASSERT_TRUE(converter);
    // Without a filter, 12 kHz sampled at 16 kHz would come out as a 4 kHz tone at the full level
    // of 0.354; the limit of 0.005 lies about 37 dB below that.
    const auto out = convertTone(*converter, from, 12000.0, 1.0);  // above 8 kHz
    EXPECT_LT(rms(out, 1600), 0.005);
}

TEST(SoxrSampleRateConverter, RefusesWhatItCannotConvert) {
    EXPECT_FALSE(SoxrSampleRateConverter::make({0.0, 2}, {16000.0, 1}));
    EXPECT_FALSE(SoxrSampleRateConverter::make({48000.0, 0}, {16000.0, 1}));
    EXPECT_FALSE(SoxrSampleRateConverter::make({48000.0, 2}, {16000.0, 3}));

    auto converter = SoxrSampleRateConverter::make({48000.0, 2}, {16000.0, 1});
    ASSERT_TRUE(converter);
    // Only the rate differs from what the converter was made for. The buffer holds frames and the
    // output has the right format, so neither can be the reason for the refusal.
    AudioPCMBuffer wrongInput(AudioFormat{44100.0, 2}, 16);
    wrongInput.setFrameLength(16);
    AudioPCMBuffer out(AudioFormat{16000.0, 1}, 64);
    EXPECT_FALSE(converter->convert(wrongInput, out));
}

}  // namespace
}  // namespace tessarine

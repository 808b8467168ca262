/*
 * Converts captured float audio to 24 kHz mono and packs it as 16-bit bytes ready for a text
 * message. resampleToPCM16 keeps one converter between calls and passes every output sample
 * through pcm16Sample; reset drops that converter, so a new run starts with fresh filter state.
 */
#include "speech/OpenAILiveAudioEncoder.h"

#include "platform/Base64.h"

#include <algorithm>
#include <cmath>

namespace tessarine {

OpenAILiveAudioEncoder::OpenAILiveAudioEncoder(SampleRateConverterFactory& converters, Log& log)
    : converters_(converters), log_(log) {}

void OpenAILiveAudioEncoder::reset() {
    resampler_.reset();
    resamplerInputFormat_.reset();
}

std::optional<std::vector<std::uint8_t>> OpenAILiveAudioEncoder::resampleToPCM16(const AudioPCMBuffer& buffer) {
    const AudioFormat& format = buffer.format();
    const std::uint32_t frames = buffer.frameLength();
    if (frames == 0 || !(format.sampleRate > 0.0) || format.channelCount == 0) return std::nullopt;

    // A changed input format replaces the converter. If none can be made, resampler_ stays null
    // and the next buffer tries again.
    if (!resampler_ || !resamplerInputFormat_ || *resamplerInputFormat_ != format) {
        resamplerInputFormat_ = format;
        resampler_ = converters_.makeConverter(format, kOutputFormat);
        if (!resampler_) return std::nullopt;
    }

    // 1600 frames at 16 kHz give 2400 + 32 = 2432 output frames. The cap keeps the cast within 32
    // bits, since converting a larger double would be undefined.
    const double capacity = kTargetSampleRate / format.sampleRate * static_cast<double>(frames) + 32.0;
    const auto outputFrames = static_cast<std::uint32_t>(std::min(capacity, 4294967295.0));
    AudioPCMBuffer output(kOutputFormat, outputFrames);
    if (!resampler_->convert(buffer, output)) {
        log_.line("OpenAILiveTranscribeEngine: Resample error: unknown");
        return std::nullopt;
    }
    const auto samples = output.samples();
    if (samples.empty()) return std::nullopt;

    std::vector<std::uint8_t> bytes;
    bytes.reserve(samples.size() * 2);
    for (const float s : samples) {
        const auto value = static_cast<std::uint16_t>(pcm16Sample(s));
        // Low byte first on any host: -32767 is 0x8001 and leaves as 01 80.
        bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
        bytes.push_back(static_cast<std::uint8_t>(value >> 8));
    }
    return bytes;
}

std::int16_t OpenAILiveAudioEncoder::pcm16Sample(float sample) {
    if (std::isnan(sample)) return 0;
    if (sample >= 1.0f) return 32767;
    return static_cast<std::int16_t>(std::max(sample, -1.0f) * 32767.0f);
}

std::string OpenAILiveAudioEncoder::base64(std::span<const std::uint8_t> bytes) { return base64Encode(bytes); }

}  // namespace tessarine

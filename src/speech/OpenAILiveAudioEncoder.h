#pragma once
// The audio half of the remote realtime engine's wire format: capture
// buffers become 24 kHz mono signed 16-bit little-endian PCM, sent as
// standard Base64. One converter per run, made for the buffers' format and
// reused while that format holds, so its filter state carries from one buffer
// to the next and the stream sounds as if converted whole.
//
// Not thread-safe: the engine uses it on its audio queue only.

#include "platform/AudioBuffer.h"
#include "platform/Log.h"
#include "platform/SampleRateConverter.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace tessarine {

class OpenAILiveAudioEncoder {
public:
    static constexpr double kTargetSampleRate = 24000.0;
    static constexpr AudioFormat kOutputFormat{kTargetSampleRate, 1};

    OpenAILiveAudioEncoder(SampleRateConverterFactory& converters, Log& log);

    // The PCM16 bytes of one buffer; none for an empty or malformed buffer,
    // when no converter can be made, on a conversion error (logged), or when
    // the converter has nothing ready yet.
    std::optional<std::vector<std::uint8_t>> resampleToPCM16(const AudioPCMBuffer& buffer);

    // Forgets the converter and its input format (start of a run).
    void reset();

    // 32767 for 1 and above, otherwise max(s, -1) × 32767 truncated toward
    // zero (so -1 gives -32767); not-a-number gives 0.
    static std::int16_t pcm16Sample(float sample);
    // Standard Base64 with padding and without line breaks.
    static std::string base64(std::span<const std::uint8_t> bytes);

private:
    SampleRateConverterFactory& converters_;
    Log& log_;
    std::unique_ptr<SampleRateConverter> resampler_;
    std::optional<AudioFormat> resamplerInputFormat_;
};

}  // namespace tessarine

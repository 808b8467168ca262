#pragma once
// Reading and writing WAV files for tests and fixtures: integer PCM (8, 16,
// 24, 32 bit) and 32-bit float in, 16-bit PCM or 32-bit float out.

#include "platform/AudioBuffer.h"

#include <filesystem>
#include <optional>
#include <vector>

namespace tessarine::testing {

struct WavAudio {
    AudioFormat format;
    std::vector<float> samples;  // channels interleaved, in [-1, 1]

    std::size_t frameCount() const { return format.channelCount ? samples.size() / format.channelCount : 0; }
    double duration() const { return format.sampleRate > 0 ? frameCount() / format.sampleRate : 0.0; }
};

// None when the file is missing or not a WAV file this reader knows.
std::optional<WavAudio> readWavFile(const std::filesystem::path& path);

enum class WavEncoding { pcm16, float32 };
// Throws std::runtime_error when the file cannot be written.
void writeWavFile(const std::filesystem::path& path, const WavAudio& audio, WavEncoding encoding = WavEncoding::pcm16);

}  // namespace tessarine::testing

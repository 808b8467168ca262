// The remote engine's audio cost. "of_buffer_duration" is the share of a
// capture buffer's own duration (4096 frames at 16 kHz = 256 ms) that turning
// it into an audio message takes: resampling to 24 kHz with libsoxr, 16-bit
// samples, Base64 and the message text. It has to stay far below 1 for the
// audio queue to keep up.

#include "platform/soxr/SoxrSampleRateConverter.h"
#include "platform/testing/CapturingLog.h"
#include "speech/OpenAILiveAudioEncoder.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>

namespace tessarine {
namespace {

constexpr std::uint32_t kFrames = 4096;
constexpr double kBufferSeconds = kFrames / 16000.0;

AudioPCMBuffer speechLikeBuffer() {
    AudioPCMBuffer buffer({16000, 1}, kFrames);
    buffer.setFrameLength(kFrames);
    auto s = buffer.samples();
    for (std::size_t i = 0; i < s.size(); ++i) {
        const double t = static_cast<double>(i) / 16000.0;
        s[i] = static_cast<float>(0.3 * std::sin(2 * M_PI * 220 * t) + 0.1 * std::sin(2 * M_PI * 2630 * t));
    }
    return buffer;
}

void BM_ResampleAndEncodeOneCaptureBuffer(benchmark::State& state) {
    SoxrSampleRateConverterFactory converters;
    testing::CapturingLog log;
    OpenAILiveAudioEncoder encoder(converters, log);
    const AudioPCMBuffer buffer = speechLikeBuffer();
    std::size_t bytes = 0;

    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        const auto pcm = encoder.resampleToPCM16(buffer);
        std::string message = R"({"type":"input_audio_buffer.append","audio":")";
        if (pcm) message += OpenAILiveAudioEncoder::base64(*pcm);
        message += "\"}";
        bytes += message.size();
        benchmark::DoNotOptimize(message);
    }
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["of_buffer_duration"] = elapsed.count() / (static_cast<double>(state.iterations()) * kBufferSeconds);
    state.counters["message_bytes"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ResampleAndEncodeOneCaptureBuffer);

}  // namespace
}  // namespace tessarine

BENCHMARK_MAIN();

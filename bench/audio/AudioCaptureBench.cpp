// The capture thread's work for one tap, and the ring buffer the speech
// engines use. "of_buffer_duration" is the share of the buffer's own
// duration (4096 frames at 48 kHz = 85.3 ms) that the work takes: it has to
// stay well below 1 for capture to keep up.

#include "audio/AudioCaptureEngine.h"
#include "audio/AudioRingBuffer.h"
#include "platform/soxr/SoxrSampleRateConverter.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedAudioEngine.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace tessarine {
namespace {

constexpr AudioFormat kNative{48000.0, 2};
constexpr double kBufferSeconds = 4096.0 / 48000.0;

// Times the loop itself and reports the mean time per iteration as a share
// of one buffer's duration (a plain ratio: 0.01 is 1 %).
template <typename Body>
void runTimed(benchmark::State& state, Body body) {
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) body();
    const std::chrono::duration<double> elapsed = std::chrono::steady_clock::now() - start;
    state.counters["of_buffer_duration"] = elapsed.count() / (static_cast<double>(state.iterations()) * kBufferSeconds);
}

// Conversion to 16 kHz mono plus both callbacks as a timed engine and a
// buffer engine use them (a copy into a 20 s ring, a shared hand-over).
void BM_CaptureTapBuffer(benchmark::State& state) {
    testing::InMemoryAudioSystem system;
    const auto input = system.addInputDevice("Tessarine Audio", "tessarine_audio_input");
    system.setDefault(AudioScope::input, input);
    testing::ScriptedAudioEngineFactory engines;
    SoxrSampleRateConverterFactory converters;
    LinuxAudioCapturePermission permission;
    testing::ManualMainQueue mainQueue;
    NullLog log;
    AudioCaptureEngine capture(system, engines, converters, permission, mainQueue, log);

    AudioRingBuffer ring(20.0, 16000);
    AudioCaptureEngine::Buffer kept;
    capture.onAudioBuffer = [&](const AudioCaptureEngine::Buffer& buffer) { kept = buffer; };
    capture.onCapturedAudio = [&](const CapturedAudio& audio) { ring.write(audio.buffer->samples()); };
    capture.start();

    auto tap = engines.latest();
    std::vector<AudioPCMBuffer> buffers;
    for (int i = 0; i < 16; ++i) buffers.push_back(testing::sineBuffer(kNative, 4096, 440.0, 0.3, i * 4096));
    std::int64_t sampleTime = 0;
    std::size_t next = 0;
    runTimed(state, [&] {
        tap->deliver(buffers[next], sampleTime);
        sampleTime += 4096;
        next = (next + 1) % buffers.size();
    });
    benchmark::DoNotOptimize(ring.written());
    capture.stop();
}
BENCHMARK(BM_CaptureTapBuffer);

// One tap's worth of converted samples into a 20 s ring.
void BM_RingBufferWrite(benchmark::State& state) {
    AudioRingBuffer ring(20.0, 16000);
    const std::vector<float> chunk(1366, 0.1f);
    runTimed(state, [&] { ring.write(chunk); });
    benchmark::DoNotOptimize(ring.written());
}
BENCHMARK(BM_RingBufferWrite);

// The transducer engine's window: the last 8 s out of a full 20 s ring.
void BM_RingBufferWindowRead8s(benchmark::State& state) {
    AudioRingBuffer ring(20.0, 16000);
    const std::vector<float> second(16000, 0.1f);
    for (int i = 0; i < 21; ++i) ring.write(second);
    const std::int64_t window = 8 * 16000;
    for (auto _ : state) {
        auto samples = ring.read(ring.written() - window, window);
        benchmark::DoNotOptimize(samples);
    }
}
BENCHMARK(BM_RingBufferWindowRead8s);

}  // namespace
}  // namespace tessarine

BENCHMARK_MAIN();

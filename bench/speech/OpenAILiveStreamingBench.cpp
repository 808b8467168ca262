// The remote engine's 50 ms sender on a real socket: capture buffers arrive
// at the capture rate (1365 frames at 16 kHz every 85.3 ms, what a
// 4096-frame tap at 48 kHz gives) for 3 s, and the fake realtime service on
// 127.0.0.1 counts the audio messages it receives through the Qt WebSocket
// client. "frames_per_second" should match "buffers_per_second" (the sender
// keeps up); "mean_delay_ms" is the wait from hand-over to arrival that the
// 50 ms batching adds (about half a period plus the loopback).

#include "platform/qt/QtMainQueue.h"
#include "model/testing/InMemoryUserProfileHolder.h"
#include "platform/qtnet/QtWebSocketClient.h"
#include "platform/soxr/SoxrSampleRateConverter.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/InMemoryCredentialStore.h"
#include "speech/OpenAILiveTranscribeEngine.h"
#include "speech/remote/FakeRealtimeService.h"

#include <QCoreApplication>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <thread>

namespace tessarine {
namespace {

constexpr const char* kKey = "sk-bench-FAKE-KEY";
constexpr std::uint32_t kStreamingFrames = 1365;
constexpr auto kBufferPeriod = std::chrono::microseconds(85333);
constexpr auto kFeedDuration = std::chrono::seconds(3);

using ProfileHolder = tessarine::testing::InMemoryUserProfileHolder;

void BM_FramesSentPerSecondOnTheFakeService(benchmark::State& state) {
    int argc = 0;
    QCoreApplication app(argc, nullptr);
    SystemClock clock;
    QtMainQueue main(clock);
    testsupport::FakeRealtimeService service(kKey);
    QtWebSocketClient sockets;
    SoxrSampleRateConverterFactory converters;
    testing::CapturingLog log;
    MemoryUserDefaults defaults;
    testing::InMemoryCredentialStore store;
    ProfileHolder profile;
    OpenAILiveTranscribeEngine engine({log, main, defaults, store, sockets, converters, profile});
    engine.setBaseURL(service.url());
    engine.setAPIKey(kKey);
    engine.loadModel();

    auto buffer = std::make_shared<AudioPCMBuffer>(AudioFormat{16000, 1}, kStreamingFrames);
    buffer->setFrameLength(kStreamingFrames);
    for (std::size_t i = 0; i < kStreamingFrames; ++i)
        buffer->samples()[i] = static_cast<float>(0.3 * std::sin(static_cast<double>(i) * 0.09));

    double frames = 0, fed = 0, delay = 0;
    for (auto _ : state) {
        const std::size_t connection = service.connectionCount();
        engine.startRecognition(Language::english);
        std::vector<std::chrono::steady_clock::time_point> handedOver;
        std::thread capture([&] {
            const auto start = std::chrono::steady_clock::now();
            for (auto next = start; next - start < kFeedDuration; next += kBufferPeriod) {
                std::this_thread::sleep_until(next);
                handedOver.push_back(std::chrono::steady_clock::now());
                engine.processAudioBuffer(buffer);
            }
        });
        QTimer::singleShot(
            std::chrono::duration_cast<std::chrono::milliseconds>(kFeedDuration) + std::chrono::milliseconds(300), &app,
            &QCoreApplication::quit);
        app.exec();  // the sender runs on this loop
        capture.join();
        engine.stopRecognition();

        const auto received = service.connection(connection);
        frames += received.appendCount;
        fed += static_cast<double>(handedOver.size());
        const std::size_t n = std::min(handedOver.size(), received.appendArrivals.size());
        for (std::size_t i = 0; i < n; ++i)
            delay += std::chrono::duration<double, std::milli>(received.appendArrivals[i] - handedOver[i]).count() /
                     static_cast<double>(n);
    }
    const double runs = static_cast<double>(state.iterations());
    const double secondsFed = std::chrono::duration<double>(kFeedDuration).count();
    state.counters["frames_per_second"] = frames / runs / secondsFed;
    state.counters["buffers_per_second"] = fed / runs / secondsFed;
    state.counters["sender_period_ms"] = OpenAILiveTranscribeEngine::kProcessingInterval * 1000.0;
    state.counters["mean_delay_ms"] = delay / runs;
}
BENCHMARK(BM_FramesSentPerSecondOnTheFakeService)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace tessarine

BENCHMARK_MAIN();

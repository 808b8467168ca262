// Costs of the GPU engines' own machinery, without any model:
//  - the recognition loop's overhead per 100 ms look at the audio, with a
//    backend that answers at once: appending 100 ms of sound on the capture
//    side, one look of the loop (a partial or final window when one is due:
//    the copy from the ring buffer, the word timing, the delivery) and the
//    delivery on the main queue; reported per tick and as a share of the
//    100 ms the tick stands for;
//  - reading a 100 MB safetensors file that the benchmark writes, and
//    converting its 32-bit float weights to 16-bit floats, in MB/s.

#include <benchmark/benchmark.h>

#include "platform/ModelSnapshot.h"
#include "platform/safetensors/FolderModelLibrary.h"
#include "platform/safetensors/SafetensorsFile.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeModelHubClient.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedGenerationBackend.h"
#include "speech/MLXSpeechEngine.h"
#include "speech/testing/ManualInferenceRunner.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

namespace tessarine {

namespace {

namespace fs = std::filesystem;

constexpr std::size_t kChunk = 1600;                      // 100 ms
constexpr std::size_t kBigFileFloats = 25 * 1024 * 1024;  // 100 MiB of weights

fs::path scratchFolder() {
    static const fs::path folder = [] {
        fs::path p = fs::temp_directory_path() / ("tessarine-gpu-bench-" + std::to_string(::getpid()));
        fs::create_directories(p);
        std::atexit([] {
            std::error_code ec;
            fs::remove_all(fs::temp_directory_path() / ("tessarine-gpu-bench-" + std::to_string(::getpid())), ec);
        });
        return p;
    }();
    return folder;
}

void writeSmallModel(const fs::path& folder) {
    fs::create_directories(folder);
    std::ofstream(folder / "config.json") << "{}";
    std::ofstream(folder / "tokenizer.json") << "{}";
    std::vector<std::byte> bytes(16);
    SafetensorsFile::write(folder / "model.safetensors", {{"w", makeTensor(TensorType::f32, {4}, bytes)}});
    ModelSnapshot record{"bench/model", "main", "0", {}};
    for (const char* name : {"config.json", "tokenizer.json", "model.safetensors"})
        record.files.push_back({name, static_cast<std::int64_t>(fs::file_size(folder / name)), {}});
    record.write(folder);
}

// Sound of 100 ms: syllables of tone (200 ms on, 100 ms off) or silence.
std::shared_ptr<AudioPCMBuffer> chunk(std::int64_t start, bool speech) {
    auto buffer = std::make_shared<AudioPCMBuffer>(AudioFormat{16000.0, 1}, static_cast<std::uint32_t>(kChunk));
    buffer->setFrameLength(static_cast<std::uint32_t>(kChunk));
    auto samples = buffer->samples();
    for (std::size_t i = 0; i < kChunk; ++i) {
        const std::int64_t t = start + static_cast<std::int64_t>(i);
        samples[i] = speech && (t % 4800) < 3200 ? 0.3f * static_cast<float>(std::sin(t * 0.0864)) : 0.0f;
    }
    return buffer;
}

void BM_RecognitionLoopTick(benchmark::State& state) {
    const bool speech = state.range(0) != 0;
    tessarine::testing::ManualMainQueue queue;
    NullLog log;
    tessarine::testing::ScriptedGenerationBackend backend;
    backend.setDefaultText("une phrase de quelques mots pour la mesure");
    FolderModelLibrary library(&backend);
    tessarine::testing::FakeModelHubClient hub;
    tessarine::testing::ManualInferenceRunner runner;
    const fs::path models = scratchFolder() / "models";
    MLXSpeechEngine::Dependencies deps{queue, log, library, hub, runner, models, nullptr};
    const auto engine = MLXSpeechEngine::make(ASRModel::qwen3ASR, deps);
    writeSmallModel(engine->modelDirectories().modelFolder);
    engine->refreshDownloadState();
    engine->loadModel();
    std::size_t words = 0;
    engine->setOnWords([&](const TimedWordDelta& d) { words += d.newlyCommitted.size() + d.volatileTail.size(); });
    engine->startRecognition(Language::french);

    // Pre-built buffers: the capture side hands over buffers it has made.
    std::vector<std::shared_ptr<AudioPCMBuffer>> buffers;
    for (std::int64_t i = 0; i < 300; ++i) buffers.push_back(chunk(i * static_cast<std::int64_t>(kChunk), speech));

    std::size_t n = 0;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        engine->append(CapturedAudio{buffers[n++ % buffers.size()], 0, false});
        runner.runUntilWaiting();
        queue.runPending();
    }
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    engine->stopRecognition();
    queue.runPending();
    benchmark::DoNotOptimize(words);
    state.counters["per_tick_us"] = benchmark::Counter(seconds * 1e6 / static_cast<double>(state.iterations()));
    state.counters["share_of_100ms"] = benchmark::Counter(seconds / (0.1 * static_cast<double>(state.iterations())));
}
BENCHMARK(BM_RecognitionLoopTick)->Arg(0)->Arg(1)->ArgNames({"speech"})->Unit(benchmark::kMicrosecond);

const fs::path& bigWeights() {
    static const fs::path path = [] {
        const fs::path p = scratchFolder() / "big.safetensors";
        std::vector<float> values(kBigFileFloats);
        for (std::size_t i = 0; i < values.size(); ++i)
            values[i] = static_cast<float>(std::sin(static_cast<double>(i)));
        std::vector<std::byte> bytes(values.size() * sizeof(float));
        std::memcpy(bytes.data(), values.data(), bytes.size());
        // Eight tensors, as a model has many.
        ParameterMap tensors;
        const std::size_t part = bytes.size() / 8;
        for (int k = 0; k < 8; ++k)
            tensors.emplace("layer." + std::to_string(k) + ".weight",
                            makeTensor(TensorType::f32, {static_cast<std::int64_t>(part / 4)},
                                       std::span<const std::byte>(bytes.data() + k * part, part)));
        SafetensorsFile::write(p, tensors);
        return p;
    }();
    return path;
}

void BM_SafetensorsRead(benchmark::State& state) {
    const fs::path& path = bigWeights();
    const auto size = static_cast<std::int64_t>(fs::file_size(path));
    for (auto _ : state) {
        SafetensorsFile file = SafetensorsFile::read(path);
        benchmark::DoNotOptimize(file.tensors.size());
    }
    state.SetBytesProcessed(state.iterations() * size);
}
BENCHMARK(BM_SafetensorsRead)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Float16Cast(benchmark::State& state) {
    const SafetensorsFile file = SafetensorsFile::read(bigWeights());
    FolderModelLibrary library(nullptr);
    std::int64_t bytes = 0;
    for (const auto& [name, tensor] : file.tensors) bytes += static_cast<std::int64_t>(tensor.byteCount);
    for (auto _ : state) {
        for (const auto& [name, tensor] : file.tensors) {
            Tensor half = library.toFloat16(tensor);
            benchmark::DoNotOptimize(half.storage->data());
        }
    }
    state.SetBytesProcessed(state.iterations() * bytes);
}
BENCHMARK(BM_Float16Cast)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();

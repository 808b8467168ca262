// What one window costs on the sherpa-onnx speech toolkit:
//  - with the real Parakeet TDT 0.6B v3 model, when it has been downloaded on
//    this machine (into the toolkit's models folder, or the folder named by
//    TESSARINE_PARAKEET_MODEL_DIR): the time to transcribe an 8 s window and a
//    6 s window of espeak-ng speech, with 1, 2, 4 and 8 intra-op threads,
//    against the engine's hops (0.32 s with the 8 s window, 0.96 s with the
//    degraded 6 s one), and the memory the loaded model takes;
//  - with a stand-in of the real model's size and shape (random weights,
//    int8 as the published export; make_parakeet_sized_tdt.py, run by this
//    program the first time and kept in the build folder): the same figures,
//    on any machine, against every hop (0.32 s, 0.48 s, 0.64 s, 0.96 s);
//  - with the synthetic model of the tests (no weights): the backend's own
//    overhead per window — feature extraction, the library's decoding loop,
//    our copying of the result and the token-id lookup.
// Without the real model its cases are skipped with a message. After the
// run the program prints a table of the stand-in's figures, the default
// number of threads on this machine (and the former rule's) and the peak
// resident memory of the process.

#include <benchmark/benchmark.h>

#include "platform/Files.h"
#include "platform/Log.h"
#include "platform/ModelHubClient.h"
#include "platform/linux/CpuTopology.h"
#include "platform/sherpa/SherpaOnnxSpeechToolkit.h"
#include "support/SyntheticTdtModel.h"
#include "support/SpokenStream.h"
#include "support/TempDir.h"

#include <sys/resource.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <optional>
#include <thread>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

namespace tessarine {

namespace {

constexpr double kRate = 16000.0;

struct NoHub final : ModelHubClient {
    ModelDownloadResult download(const ModelDownloadRequest&) override {
        throw ModelHubError(ModelHubError::Case::network, "the benchmark downloads nothing");
    }
};

double residentMegabytes() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

// CPU seconds of every thread of the process so far: what a window costs
// whatever else the machine runs at the same time.
double processCpuSeconds() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

double peakMegabytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return static_cast<double>(usage.ru_maxrss) / 1024.0;
}

std::filesystem::path realModelFolder() {
    if (const char* folder = std::getenv("TESSARINE_PARAKEET_MODEL_DIR")) return folder;
    return applicationSupportDirectory().parent_path() / "sherpa-onnx" / "Models" /
           TransducerModelManifest::parakeetTdtV3().folderName();
}

// About 8 s of speech from espeak-ng, repeated to fill the window.
const std::vector<float>& speech() {
    static const std::vector<float> samples = [] {
        testsupport::TempDir dir;
        std::vector<float> once = testsupport::spokenSamples(
            dir.path(), "the children played beside the quiet river all afternoon while the wind moved the trees");
        std::vector<float> out;
        while (out.size() < 128000) {
            out.insert(out.end(), once.begin(), once.end());
            out.insert(out.end(), 3200, 0.0f);
        }
        out.resize(128000);
        return out;
    }();
    return samples;
}

enum class Model { real, sized, synthetic };

// The stand-in of the real model's size, generated once into the build folder.
std::filesystem::path sizedModelFolder() { return TESSARINE_PARAKEET_SIZED_DIR; }

// Empty when the stand-in is there (generating it first if need be), else why not.
std::string ensureSizedModel() {
    const std::filesystem::path folder = sizedModelFolder();
    if (std::filesystem::exists(folder / "manifest.json")) return {};
    std::printf("Generating the stand-in of Parakeet TDT 0.6B v3 into %s (once; about a minute and 3 GB)...\n",
                folder.string().c_str());
    std::fflush(stdout);
    const std::string command = std::string("'") + TESSARINE_DEBIAN_PYTHON3 + "' '" + TESSARINE_PARAKEET_SIZED_SCRIPT +
                                "' '" + folder.string() + "'";
    if (std::system(command.c_str()) != 0 || !std::filesystem::exists(folder / "manifest.json"))
        return "the stand-in model could not be generated (python3-onnx is needed)";
    return {};
}

TransducerModelManifest sizedManifest() {
    std::ifstream in(sizedModelFolder() / "manifest.json");
    std::stringstream text;
    text << in.rdbuf();
    const nlohmann::json hashes = nlohmann::json::parse(text.str()).at("sha256");
    TransducerModelManifest manifest = TransducerModelManifest::parakeetTdtV3();
    manifest.displayName = "Parakeet-sized stand-in";
    for (TransducerModelManifest::File* file :
         {&manifest.encoder, &manifest.decoder, &manifest.joiner, &manifest.tokens})
        file->sha256 = hashes.at(file->name).get<std::string>();
    return manifest;
}

// One loaded model set at a time, for the threads of the cases now running.
struct Loaded {
    int threads = 0;
    Model model = Model::real;
    std::unique_ptr<SherpaOnnxSpeechToolkit> toolkit;
    std::shared_ptr<SpeechModelSet> models;
    double loadedMegabytes = 0;
};

NoHub hub;
NullLog quiet;
Loaded current;
std::unique_ptr<testsupport::TempDir> syntheticFolder;

// Empty when ready, else why not.
std::string prepare(Model model, int threads) {
    if (current.models && current.model == model && current.threads == threads) return {};
    current = Loaded{};
    SherpaOnnxSpeechToolkit::Configuration configuration = SherpaOnnxSpeechToolkit::Configuration::standard();
    configuration.threads = threads;
    std::filesystem::path folder = realModelFolder();
    if (model == Model::sized) {
        if (const std::string problem = ensureSizedModel(); !problem.empty()) return problem;
        configuration.model = sizedManifest();
        folder = sizedModelFolder();
    }
    if (model == Model::synthetic) {
        syntheticFolder = std::make_unique<testsupport::TempDir>();
        testsupport::SyntheticTdtModel::copyInto(syntheticFolder->path());
        configuration.model = testsupport::SyntheticTdtModel::manifest();
        folder = syntheticFolder->path();
    }
    const double before = residentMegabytes();
    auto toolkit = std::make_unique<SherpaOnnxSpeechToolkit>(hub, quiet, configuration);
    if (!toolkit->libraryProblem().empty()) return toolkit->libraryProblem();
    try {
        current.models = toolkit->loadModels(folder, {});
    } catch (const SpeechToolkitError& error) {
        return error.description();
    }
    current.threads = threads;
    current.model = model;
    current.toolkit = std::move(toolkit);
    current.loadedMegabytes = residentMegabytes() - before;
    return {};
}

// The stand-in's figures, for the table printed at the end: seconds per
// window by window length and threads.
struct Figures {
    double seconds = 0;     // wall clock
    double cpuSeconds = 0;  // all threads
};
std::map<std::pair<std::size_t, int>, Figures>& sizedFigures() {
    static std::map<std::pair<std::size_t, int>, Figures> figures;
    return figures;
}

void window(benchmark::State& state, Model model, int threads, std::size_t samples, double hopSeconds) {
    if (const std::string problem = prepare(model, threads); !problem.empty()) {
        state.SkipWithError(problem.c_str());
        return;
    }
    const auto recognizer = current.toolkit->makeRecognizer(current.models);
    const std::span<const float> audio(speech().data(), samples);
    double spent = 0;
    std::size_t tokens = 0;
    const double cpuBefore = processCpuSeconds();
    for (auto _ : state) {
        const auto decoderState = current.toolkit->makeDecoderState(recognizer->decoderLayerCount());
        const auto began = std::chrono::steady_clock::now();
        const SpeechTranscription result = recognizer->transcribe(audio, *decoderState);
        spent += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
        tokens = result.tokenTimings.size();
        benchmark::DoNotOptimize(result);
    }
    const double perWindow = spent / static_cast<double>(state.iterations());
    const double cpuPerWindow = (processCpuSeconds() - cpuBefore) / static_cast<double>(state.iterations());
    state.counters["window_ms"] = perWindow * 1000.0;
    state.counters["cpu_s_per_window"] = cpuPerWindow;
    state.counters["share_of_hop"] = perWindow / hopSeconds;
    if (model == Model::sized) {
        sizedFigures()[{samples, threads}] = {perWindow, cpuPerWindow};
        for (const double hop : {0.32, 0.48, 0.64, 0.96}) {
            char name[32];
            std::snprintf(name, sizeof name, "share_of_%.2fs", hop);
            state.counters[name] = perWindow / hop;
        }
    }
    state.counters["tokens"] = static_cast<double>(tokens);
    state.counters["model_MB"] = current.loadedMegabytes;
    state.counters["peak_MB"] = peakMegabytes();
}

void printPeak() {
    current = Loaded{};
    if (!sizedFigures().empty()) {
        std::printf("\nParakeet-sized stand-in on sherpa-onnx: seconds per window, and its share of each hop\n");
        std::printf("%-8s %-8s %9s %9s %8s %8s %8s %8s\n", "window", "threads", "seconds", "cpu s", "0.32 s", "0.48 s",
                    "0.64 s", "0.96 s");
        for (const auto& [key, figures] : sizedFigures()) {
            const double s = figures.seconds;
            std::printf("%-8s %-8d %9.3f %9.3f %8.2f %8.2f %8.2f %8.2f\n", key.first == 128000 ? "8 s" : "6 s",
                        key.second, s, figures.cpuSeconds, s / 0.32, s / 0.48, s / 0.64, s / 0.96);
        }
    }
    const std::optional<int> cores = CpuTopology::physicalCores();
    const unsigned hardware = std::thread::hardware_concurrency();
    std::printf(
        "\nDefault recognition threads here: %d (physical cores this process may run on: %s; "
        "hardware threads: %u, half of which, 1 to 4, was the former default: %d)\n",
        SherpaOnnxSpeechToolkit::defaultThreads(), cores ? std::to_string(*cores).c_str() : "unknown", hardware,
        std::clamp(static_cast<int>(hardware / 2), 1, 4));
    std::printf("\nPeak resident memory of the benchmark process: %.0f MB\n", peakMegabytes());
}

// The cases, registered before the benchmark library's main runs them.
bool registerCases() {
    for (const auto& [name, samples, hop] : {std::tuple{"8s_window_vs_0.32s_hop", std::size_t{128000}, 0.32},
                                             std::tuple{"6s_window_vs_0.96s_hop", std::size_t{96000}, 0.96}}) {
        const std::size_t count = samples;
        const double hopSeconds = hop;
        benchmark::RegisterBenchmark((std::string("SyntheticModelOverhead/") + name).c_str(), [=](benchmark::State& s) {
            window(s, Model::synthetic, 1, count, hopSeconds);
        })->Unit(benchmark::kMicrosecond);
    }

    // The stand-in: the threads loop outside, so each model loads once.
    for (const int threads : {1, 2, 4, 8})
        for (const auto& [name, samples, hop] : {std::tuple{"8s_window_vs_0.32s_hop", std::size_t{128000}, 0.32},
                                                 std::tuple{"6s_window_vs_0.96s_hop", std::size_t{96000}, 0.96}}) {
            const std::size_t count = samples;
            const double hopSeconds = hop;
            benchmark::RegisterBenchmark(
                (std::string("ParakeetSizedStandIn/") + name + "/threads:" + std::to_string(threads)).c_str(),
                [=](benchmark::State& s) { window(s, Model::sized, threads, count, hopSeconds); })
                ->Unit(benchmark::kMillisecond)
                ->MinTime(3.0);
        }

    const std::filesystem::path real = realModelFolder();
    if (std::filesystem::exists(real / TransducerModelManifest::parakeetTdtV3().encoder.name)) {
        for (const int threads : {1, 2, 4, 8})
            for (const auto& [name, samples, hop] : {std::tuple{"8s_window_vs_0.32s_hop", std::size_t{128000}, 0.32},
                                                     std::tuple{"6s_window_vs_0.96s_hop", std::size_t{96000}, 0.96}}) {
                const std::size_t count = samples;
                const double hopSeconds = hop;
                benchmark::RegisterBenchmark(
                    (std::string("ParakeetTdtV3/") + name + "/threads:" + std::to_string(threads)).c_str(),
                    [=](benchmark::State& s) { window(s, Model::real, threads, count, hopSeconds); })
                    ->Unit(benchmark::kMillisecond)
                    ->MinTime(2.0);
            }
    } else {
        std::printf(
            "The real Parakeet TDT v3 model is not in %s: its cases are skipped "
            "(download it through the program, or set TESSARINE_PARAKEET_MODEL_DIR).\n",
            real.string().c_str());
    }
    // Made before printPeak is registered, so that it is still there when printPeak runs.
    sizedFigures();
    std::atexit(printPeak);
    return true;
}

const bool registered = registerCases();

}  // namespace

}  // namespace tessarine

BENCHMARK_MAIN();

#pragma once
// The speech toolkit on sherpa-onnx: runs the Parakeet TDT transducer (int8
// ONNX export) on the CPU through the library's C API, loaded at run time.
//
//  - downloadModels fetches the manifest's four files through the model-hub
//    client into "<models folder>/<owner>_<name>", unless a complete download
//    of the same repository and revision is already there.
//  - loadModels checks the files first (checksums, the encoder's metadata,
//    the joiner's outputs, tokens.txt), since the library ends the process on
//    some malformed models, then creates the library's recogniser. That
//    recogniser is the loaded model set; recognisers made from it share it.
//    A file whose size or checksum is wrong removes the folder's completion
//    record, so the next downloadModels fetches the model again.
//  - both stop soon once their stop token is stopped (the download through
//    the hub client's own stop, the checks between two blocks read) and throw
//    SpeechToolkitCancelled.
//  - transcribe decodes one window with a fresh library stream; token ids
//    come from tokens.txt, times from the result's arrays (start = encoder
//    frame × 0.08 s, end = start + the token's duration).
//
// The library refuses to run unless it is the pinned version; every
// operation then fails with a SpeechToolkitError saying so, which the
// transducer engine reports as its load failure.
//
// Decoder state: the library starts every stream from a zeroed decoder, so
// a state is good for one transcription; passing a used one again fails.
//
// Threading: as SpeechToolkit says. Decoding through the shared library
// recogniser is serialised by the model set (several sessions' recognisers
// only overlap briefly). The library runs its own intra-op threads.

#include "platform/Log.h"
#include "platform/ModelHubClient.h"
#include "platform/SpeechToolkit.h"
#include "platform/sherpa/TransducerModelManifest.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace tessarine {

class SherpaOnnxLibrary;

class SherpaOnnxSpeechToolkit final : public SpeechToolkit {
public:
    static constexpr int kSampleRate = 16000;
    // A window is at most 8 s.
    static constexpr std::size_t kMaximumSamples = 128000;
    // Shorter windows are not decoded (an empty result): the encoder needs a
    // few frames to produce one.
    static constexpr std::size_t kMinimumSamples = 1600;

    struct Configuration {
        // The library file; libonnxruntime.so sits beside it.
        std::filesystem::path library;
        TransducerModelManifest model;
        // Intra-op threads of the ONNX runtime; 0 picks defaultThreads().
        int threads = 0;
        // The library prints the configuration it decoded and the models'
        // metadata on standard error.
        bool debug = false;

        // The fetched library and the Parakeet TDT v3 model set.
        static Configuration standard();
    };

    // One thread per physical core this process may run on, 1 to 4 (read
    // through CpuTopology; the hardware threads when the kernel does not tell
    // the cores apart).
    static int defaultThreads();
    // The same from the counts themselves: `physicalCores` when known, else
    // `hardwareThreads`, kept within 1 to 4.
    static int defaultThreads(std::optional<int> physicalCores, unsigned hardwareThreads);

    // The toolkit for this build: this one when the library file is present
    // (a wrong version then fails every load with its own message), otherwise
    // UnavailableSpeechToolkit.
    static std::unique_ptr<SpeechToolkit> makeDefault(ModelHubClient& hub, Log& log);

    // Loads the library now; a failure is logged and kept for the operations.
    SherpaOnnxSpeechToolkit(ModelHubClient& hub, Log& log);
    SherpaOnnxSpeechToolkit(ModelHubClient& hub, Log& log, Configuration configuration);
    ~SherpaOnnxSpeechToolkit() override;

    // Why the library cannot be used; empty when it can.
    const std::string& libraryProblem() const { return libraryProblem_; }
    int threads() const;

    std::string folderName() const override { return "sherpa-onnx"; }
    std::filesystem::path downloadModels(const std::filesystem::path& folder, TransducerModelVersion version,
                                         const SpeechToolkitProgressHandler& progress,
                                         std::stop_token stop = {}) override;
    std::shared_ptr<SpeechModelSet> loadModels(const std::filesystem::path& folder,
                                               const SpeechToolkitProgressHandler& progress,
                                               std::stop_token stop = {}) override;
    std::unique_ptr<SpeechRecognizer> makeRecognizer(std::shared_ptr<SpeechModelSet> models) override;
    std::unique_ptr<SpeechDecoderState> makeDecoderState(int layerCount) override;

private:
    const SherpaOnnxLibrary& requireLibrary() const;

    ModelHubClient& hub_;
    Log& log_;
    Configuration configuration_;
    std::shared_ptr<const SherpaOnnxLibrary> library_;
    std::string libraryProblem_;
};

}  // namespace tessarine

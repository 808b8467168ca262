#pragma once
// One loaded encoder-decoder speech model of the on-device GPU engines, and
// the fixed description of each such model (MLXModelSpec). The transcriber
// turns a window of 16 kHz mono samples into text through the speech-model
// library (platform/ModelLibrary.h).
//
// Threading: a transcriber is used by one thread at a time: first by the load
// (its warm-up), then by the one inference loop of its engine. It holds no
// lock. MLXModelSpec and parameters() are plain and thread-safe.

#include "model/ASRModel.h"
#include "platform/ModelLibrary.h"

#include <cstddef>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>

namespace tessarine {

struct MLXModelSpec {
    using Architecture = SpeechModelArchitecture;

    std::string repository;  // hub repository: owner, a slash, name
    Architecture architecture = Architecture::whisper;
    bool castToFloat16 = false;  // convert 32-bit float weights after loading

    // The four GPU models; none for the transducer and the remote engine.
    static std::optional<MLXModelSpec> forModel(ASRModel model);

    bool operator==(const MLXModelSpec&) const = default;
};

class MLXTranscriberError : public std::runtime_error {
public:
    enum class Case { invalidRepository };

    static MLXTranscriberError invalidRepository(std::string repository);

    Case errorCase() const { return case_; }
    // "Dépôt de modèle invalide : " + the repository text.
    std::string description() const { return what(); }

private:
    MLXTranscriberError(Case c, std::string text);
    Case case_;
};

class MLXTranscriber {
public:
    // Loads the model folder by architecture, converts 32-bit float weights
    // to 16-bit floats when the model's description says so, and warms the model up on one
    // second of silence. The library's errors come out unchanged
    // (ModelLibraryError), the warm-up's included.
    static std::shared_ptr<MLXTranscriber> load(const MLXModelSpec& modelSpec, ModelLibrary& library,
                                                const std::filesystem::path& modelFolder,
                                                const std::filesystem::path& hubCache);

    // The recognised text, white space trimmed at both ends; "" at once for
    // no samples. `language` is a code, or none to let the model detect it.
    // Blocks for the whole generation and empties the library's buffer cache
    // afterwards. Throws ModelLibraryError when the library cannot generate.
    std::string transcribe(std::span<const float> samples, const std::optional<std::string>& language);

    // Generation parameters for a window of `sampleCount` samples: at most
    // ⌊sampleCount / 16000 × 20⌋ + 24 tokens, greedy, one chunk.
    static GenerationParameters parameters(std::size_t sampleCount, std::optional<std::string> language);

    const MLXModelSpec& modelSpec() const { return modelSpec_; }
    const SpeechToTextModel& model() const { return *model_; }

    MLXTranscriber(MLXModelSpec modelSpec, ModelLibrary& library, std::unique_ptr<SpeechToTextModel> model);

private:
    MLXModelSpec modelSpec_;
    ModelLibrary& library_;
    std::unique_ptr<SpeechToTextModel> model_;
};

}  // namespace tessarine

#pragma once
// The speech-model library behind the on-device GPU engines: it loads a
// model folder (configuration, tokenizer files, weights) into a model whose
// parameters can be read and replaced, converts weights to 16-bit floats,
// bounds and empties the library's buffer cache, and generates text from
// 16 kHz mono samples through a generation backend.
//
// Threading: load and the cache calls may come from any thread. A loaded
// model is used by one thread at a time.
//
// Implementations: FolderModelLibrary (platform/safetensors/), which reads
// the folder itself and hands generation to a GenerationBackend.

#include <nlohmann/json_fwd.hpp>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

enum class SpeechModelArchitecture { qwen3ASR, whisper };

// Element types of stored weights.
enum class TensorType { boolean, u8, i8, u16, i16, f16, bf16, u32, i32, f32, u64, i64, f64, f8e4m3, f8e5m2 };

// Bytes per element.
std::size_t elementSize(TensorType type);

// One array of weights: element type, shape and the bytes, row-major and
// little-endian, shared between copies.
struct Tensor {
    TensorType type = TensorType::f32;
    std::vector<std::int64_t> shape;
    std::shared_ptr<const std::vector<std::byte>> storage;
    std::size_t offset = 0;
    std::size_t byteCount = 0;

    std::span<const std::byte> bytes() const {
        if (!storage) return {};
        return std::span<const std::byte>(storage->data() + offset, byteCount);
    }
    // Product of the shape (1 for a scalar).
    std::int64_t elementCount() const;
};

// Parameters keyed by their path ("encoder.layers.0.fc1.weight").
using ParameterMap = std::map<std::string, Tensor>;

// How text is generated from one window of sound.
struct GenerationParameters {
    int maxTokens = 0;
    float temperature = 0.0f;
    float topP = 0.95f;
    int topK = 0;  // 0 = off
    bool verbose = false;
    std::optional<std::string> language;  // none: the model detects it
    double chunkDuration = 1200.0;        // seconds; a window is never cut in chunks
    double minChunkDuration = 1.0;
    float repetitionPenalty = 1.0f;
    int repetitionContextSize = 32;
    std::optional<int> kvBits;  // none: no quantisation of the key-value cache
    int kvGroupSize = 64;
    int quantizedKVStart = 0;

    bool operator==(const GenerationParameters&) const = default;
};

// A model folder as loaded: what a generation backend works from.
struct SpeechModelFiles {
    SpeechModelArchitecture architecture = SpeechModelArchitecture::whisper;
    std::filesystem::path folder;
    // config.json as read; shared between copies (include
    // <nlohmann/json.hpp> to read it).
    std::shared_ptr<const nlohmann::json> config;
    std::vector<std::filesystem::path> tokenizerFiles;
    ParameterMap parameters;
};

class ModelLibraryError : public std::runtime_error {
public:
    enum class Case {
        missingFile,          // a file the model needs is not in the folder
        invalidFile,          // a file is unreadable or not in its format
        noGenerationBackend,  // nothing on this system can generate text
        generationFailed,     // the backend could not generate
    };

    ModelLibraryError(Case c, std::string detail);

    Case errorCase() const { return case_; }
    const std::string& detail() const { return detail_; }
    // French.
    std::string description() const { return what(); }

private:
    Case case_;
    std::string detail_;
};

// The common speech-to-text interface of both architectures.
class SpeechToTextModel {
public:
    virtual ~SpeechToTextModel() = default;
    virtual SpeechModelArchitecture architecture() const = 0;
    virtual const ParameterMap& parameters() const = 0;
    // Replaces the parameters.
    virtual void update(ParameterMap parameters) = 0;
    // Carries out pending work on the parameters (conversions) at once.
    virtual void evaluate() = 0;
    // Text for the samples (16 kHz mono). Throws ModelLibraryError.
    virtual std::string generate(std::span<const float> samples, const GenerationParameters& parameters) = 0;
};

// Does the actual generation for a loaded model folder.
//
// Threading: generate() for one model is called by one thread at a time; the
// cache calls may come from any thread.
class GenerationBackend {
public:
    virtual ~GenerationBackend() = default;
    // Throws ModelLibraryError (generationFailed).
    virtual std::string generate(const SpeechModelFiles& model, std::span<const float> samples,
                                 const GenerationParameters& parameters) = 0;
    virtual void setCacheLimit(std::size_t bytes) = 0;
    virtual void clearCache() = 0;
};

class ModelLibrary {
public:
    virtual ~ModelLibrary() = default;
    // Throw ModelLibraryError when the folder lacks or has unreadable files.
    virtual std::unique_ptr<SpeechToTextModel> loadWhisper(const std::filesystem::path& folder,
                                                           const std::filesystem::path& hubCache) = 0;
    virtual std::unique_ptr<SpeechToTextModel> loadQwen3ASR(const std::filesystem::path& folder) = 0;
    // The array converted to 16-bit floats. Only for 32-bit float arrays.
    virtual Tensor toFloat16(const Tensor& tensor) = 0;
    // Bounds the buffers the library keeps for reuse; process-wide.
    virtual void setCacheLimit(std::size_t bytes) = 0;
    // Releases the buffers the library keeps for reuse.
    virtual void clearCache() = 0;
    // Whether a loaded model can generate text on this system; without
    // that, every transcription with it fails.
    virtual bool generatesText() const { return true; }
};

}  // namespace tessarine

/*
 * Picks a repository and architecture for each GPU model, loads it, and turns windows of samples
 * into trimmed text. load() ends by running transcribe() on silence, so a model that loads but
 * cannot generate fails there rather than on a session's first window. Each transcription takes
 * its token limit and its fixed decoding settings from parameters(), which depends on nothing but
 * the sample count and the language.
 */
#include "speech/MLXTranscriber.h"

#include "platform/Text.h"

#include <cmath>
#include <vector>

namespace tessarine {

namespace {

constexpr double kInputSampleRate = 16000.0;
constexpr double kTokensPerSecond = 20.0;
constexpr int kExtraTokens = 24;

}  // namespace

std::optional<MLXModelSpec> MLXModelSpec::forModel(ASRModel model) {
    switch (model) {
        case ASRModel::qwen3ASR:
            return MLXModelSpec{"mlx-community/Qwen3-ASR-0.6B-8bit", Architecture::qwen3ASR, false};
        case ASRModel::nbWhisperMedium: return MLXModelSpec{"NbAiLab/nb-whisper-medium", Architecture::whisper, true};
        case ASRModel::kbWhisperMedium: return MLXModelSpec{"KBLab/kb-whisper-medium", Architecture::whisper, true};
        case ASRModel::kotobaWhisper:
            return MLXModelSpec{"kotoba-tech/kotoba-whisper-v2.2", Architecture::whisper, true};
        case ASRModel::parakeetV3:
        case ASRModel::openAILiveTranscribe: return std::nullopt;
    }
    // Reached only by a value outside the enumerators, since every listed case returns above.
    return std::nullopt;
}

MLXTranscriberError::MLXTranscriberError(Case c, std::string text) : std::runtime_error(text), case_(c) {}

MLXTranscriberError MLXTranscriberError::invalidRepository(std::string repository) {
    return MLXTranscriberError(Case::invalidRepository, "Dépôt de modèle invalide : " + repository);
}

MLXTranscriber::MLXTranscriber(MLXModelSpec modelSpec, ModelLibrary& library, std::unique_ptr<SpeechToTextModel> model)
    : modelSpec_(std::move(modelSpec)), library_(library), model_(std::move(model)) {}

std::shared_ptr<MLXTranscriber> MLXTranscriber::load(const MLXModelSpec& modelSpec, ModelLibrary& library,
                                                     const std::filesystem::path& modelFolder,
                                                     const std::filesystem::path& hubCache) {
    std::unique_ptr<SpeechToTextModel> model = modelSpec.architecture == MLXModelSpec::Architecture::whisper
                                                   ? library.loadWhisper(modelFolder, hubCache)
                                                   : library.loadQwen3ASR(modelFolder);
    if (modelSpec.castToFloat16) {
        ParameterMap cast;
        // Every tensor goes into the new map, converted or not, so update() receives the complete
        // set of parameters under their original paths.
        for (const auto& [path, tensor] : model->parameters())
            cast.emplace(path, tensor.type == TensorType::f32 ? library.toFloat16(tensor) : tensor);
        model->update(std::move(cast));
        model->evaluate();
    }
    auto transcriber = std::make_shared<MLXTranscriber>(modelSpec, library, std::move(model));
    // One second is 16000 zeros. The window must not be empty, or transcribe() would return before
    // reaching the model and nothing would be warmed up.
    const std::vector<float> silence(static_cast<std::size_t>(kInputSampleRate), 0.0f);
    transcriber->transcribe(silence, std::nullopt);
    return transcriber;
}

GenerationParameters MLXTranscriber::parameters(std::size_t sampleCount, std::optional<std::string> language) {
    GenerationParameters p;
    // The limit grows with the window: 6 s is 96000 samples, giving 120 + 24 = 144 tokens. The
    // fraction is dropped before the fixed part is added, so a 400-sample window (0.5 rounded down
    // to 0) still gets 24.
    p.maxTokens = static_cast<int>(std::floor(static_cast<double>(sampleCount) / kInputSampleRate * kTokensPerSecond)) +
                  kExtraTokens;
    p.temperature = 0.0f;
    p.topP = 0.95f;
    p.topK = 0;
    p.verbose = false;
    p.language = std::move(language);
    p.chunkDuration = 1200.0;
    p.minChunkDuration = 1.0;
    p.repetitionPenalty = 1.0f;
    p.repetitionContextSize = 32;
    p.kvBits = std::nullopt;
    p.kvGroupSize = 64;
    p.quantizedKVStart = 0;
    return p;
}

std::string MLXTranscriber::transcribe(std::span<const float> samples, const std::optional<std::string>& language) {
    if (samples.empty()) return {};
    // The destructor empties the cache on a normal return and also when generate() throws. The
    // guard must therefore be declared before the call; the empty-window return above it leaves
    // the cache alone.
    struct ClearCache {
        ModelLibrary& library;
        ~ClearCache() { library.clearCache(); }
    } clearAfterwards{library_};
    const std::string text = model_->generate(samples, parameters(samples.size(), language));
    return text::trimmedUnicodeWhitespace(std::string_view(text));
}

}  // namespace tessarine

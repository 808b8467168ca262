/*
 * Loads small model folders written to a temporary directory and checks what the transcriber makes
 * of them: which weights are cast, what is asked of the generator and which errors come out. A
 * scripted backend takes the place of text generation and records its calls, so the tests read
 * sample counts, parameters and weight types from that record. A successful load already runs one
 * generation and one cache clear, so counts after a load start at one, not zero. The token budget
 * and the table of model specs are checked without a folder.
 */
#include "speech/MLXTranscriber.h"

#include "platform/safetensors/FolderModelLibrary.h"
#include "platform/testing/ScriptedGenerationBackend.h"
#include "speech/GPUModelFolder.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessarine {

using tessarine::testing::ScriptedGenerationBackend;

namespace {

TEST(MLXModelSpec, FixesRepositoryArchitectureAndCastPerGPUModel) {
    struct Row {
        ASRModel model;
        std::optional<MLXModelSpec> modelSpec;
    };
    using A = MLXModelSpec::Architecture;
    // A model without an MLX spec gives nullopt, so a caller has to test the result before using
    // it. The last value is the cast flag: true for the Whisper rows, false for the 8-bit Qwen
    // one.
    const std::vector<Row> rows{
        {ASRModel::qwen3ASR, MLXModelSpec{"mlx-community/Qwen3-ASR-0.6B-8bit", A::qwen3ASR, false}},
        {ASRModel::nbWhisperMedium, MLXModelSpec{"NbAiLab/nb-whisper-medium", A::whisper, true}},
        {ASRModel::kbWhisperMedium, MLXModelSpec{"KBLab/kb-whisper-medium", A::whisper, true}},
        {ASRModel::kotobaWhisper, MLXModelSpec{"kotoba-tech/kotoba-whisper-v2.2", A::whisper, true}},
        {ASRModel::parakeetV3, std::nullopt},
        {ASRModel::openAILiveTranscribe, std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(MLXModelSpec::forModel(row.model), row.modelSpec) << rawValue(row.model);
}

TEST(MLXTranscriberError, InvalidRepositoryNamesTheText) {
    EXPECT_STREQ(MLXTranscriberError::invalidRepository("pas un dépôt").what(),
                 "Dépôt de modèle invalide : pas un dépôt");
}

TEST(MLXTranscriber, TokenBudgetIsTwentyPerSecondPlusTwentyFour) {
    // Samples count at 16 kHz: 24000 of them are 1.5 s, so 1.5 * 20 + 24 = 54. A single sample is
    // worth 0.00125 tokens, which leaves the 24 alone.
    const std::vector<std::pair<std::size_t, int>> rows{{16000, 44}, {24000, 54}, {96000, 144}, {8000, 34}, {1, 24}};
    for (const auto& [samples, tokens] : rows)
        EXPECT_EQ(MLXTranscriber::parameters(samples, {}).maxTokens, tokens) << samples;

    const GenerationParameters p = MLXTranscriber::parameters(16000, "fr");
    EXPECT_EQ(p.temperature, 0.0f);
    EXPECT_EQ(p.topP, 0.95f);
    EXPECT_EQ(p.topK, 0);
    EXPECT_FALSE(p.verbose);
    EXPECT_EQ(p.language, "fr");
    EXPECT_EQ(p.chunkDuration, 1200.0);
    EXPECT_EQ(p.minChunkDuration, 1.0);
    EXPECT_EQ(p.repetitionPenalty, 1.0f);
    EXPECT_EQ(p.repetitionContextSize, 32);
    EXPECT_EQ(p.kvBits, std::nullopt);
    EXPECT_EQ(p.kvGroupSize, 64);
    EXPECT_EQ(p.quantizedKVStart, 0);
}

class MLXTranscriberLoad : public ::testing::Test {
protected:
    // Each test gets its own folder, so one may delete a file from it without touching the others.
    void SetUp() override { testsupport::writeModelFolder(dir.path() / "model"); }

    std::shared_ptr<MLXTranscriber> load(MLXModelSpec::Architecture architecture, bool cast) {
        return MLXTranscriber::load(MLXModelSpec{"test/model", architecture, cast}, library, dir.path() / "model",
                                    dir.path());
    }

    testsupport::TempDir dir;
    ScriptedGenerationBackend backend;
    FolderModelLibrary library{&backend};
};

TEST_F(MLXTranscriberLoad, WhisperWeightsBecomeHalfPrecisionAndOthersStayAsStored) {
    const auto transcriber = load(MLXModelSpec::Architecture::whisper, true);
    const ParameterMap& p = transcriber->model().parameters();
    EXPECT_EQ(p.at("decoder.proj.weight").type, TensorType::f16);
    // Four elements at two bytes each; the cast has to shrink the stored bytes as well as change
    // the type.
    EXPECT_EQ(p.at("decoder.proj.weight").byteCount, 8u);
    EXPECT_EQ(p.at("decoder.proj.bias").type, TensorType::f16);
    // Integer tensors keep their stored type even with the cast flag set.
    EXPECT_EQ(p.at("encoder.embed.table").type, TensorType::i8);
    EXPECT_EQ(p.at("encoder.packed").type, TensorType::u32);
    // The generation sees the converted weights.
    ASSERT_EQ(backend.callCount(), 1u);
    EXPECT_EQ(backend.calls()[0].parameterTypes.at("decoder.proj.weight"), TensorType::f16);
}

TEST_F(MLXTranscriberLoad, QwenWeightsAreUsedAsStored) {
    const auto transcriber = load(MLXModelSpec::Architecture::qwen3ASR, false);
    EXPECT_EQ(transcriber->model().parameters().at("decoder.proj.weight").type, TensorType::f32);
    EXPECT_EQ(transcriber->model().architecture(), SpeechModelArchitecture::qwen3ASR);
}

TEST_F(MLXTranscriberLoad, WarmsUpOnOneSecondOfSilenceWithoutLanguage) {
    load(MLXModelSpec::Architecture::whisper, true);
    ASSERT_EQ(backend.callCount(), 1u);
    const auto call = backend.calls()[0];
    EXPECT_EQ(call.sampleCount, 16000u);
    EXPECT_TRUE(call.silent);
    EXPECT_EQ(call.parameters.language, std::nullopt);
    // One second of audio: 20 + 24.
    EXPECT_EQ(call.parameters.maxTokens, 44);
    EXPECT_EQ(backend.cacheClears(), 1);
}

TEST_F(MLXTranscriberLoad, TranscribesTrimmedTextAndEmptiesTheCacheEachTime) {
    const auto transcriber = load(MLXModelSpec::Architecture::whisper, true);
    // Queued after the load, because the warm-up is itself a generation.
    backend.queueText(" hei på deg\n");
    const std::vector<float> samples(24000, 0.1f);
    EXPECT_EQ(transcriber->transcribe(samples, "no"), "hei på deg");
    const auto call = backend.calls().back();
    EXPECT_EQ(call.sampleCount, 24000u);
    EXPECT_EQ(call.parameters.language, "no");
    EXPECT_EQ(call.parameters.maxTokens, 54);
    // One clear for the warm-up and one for this call.
    EXPECT_EQ(backend.cacheClears(), 2);
}

TEST_F(MLXTranscriberLoad, NoSamplesGiveEmptyTextWithoutTheModel) {
    const auto transcriber = load(MLXModelSpec::Architecture::whisper, true);
    // Empty input is valid: it ends before any generation and is not an error.
    EXPECT_EQ(transcriber->transcribe({}, std::nullopt), "");
    EXPECT_EQ(backend.callCount(), 1u);  // the warm-up only
}

TEST_F(MLXTranscriberLoad, LibraryFailuresComeOutUnchanged) {
    // SetUp wrote the folder with this file in it. The library's own error type must reach the
    // caller without being wrapped in another.
    std::filesystem::remove(dir.path() / "model" / "config.json");
    try {
        load(MLXModelSpec::Architecture::whisper, true);
        FAIL() << "loaded without a configuration";
    } catch (const ModelLibraryError& error) {
        EXPECT_EQ(error.errorCase(), ModelLibraryError::Case::missingFile);
        EXPECT_EQ(error.detail(), "config.json");
    }
}

TEST(MLXTranscriberWithoutBackend, LoadingFailsAtTheWarmUpWithAClearReason) {
    testsupport::TempDir dir;
    testsupport::writeModelFolder(dir.path() / "model");
    // The folder is complete, so what fails here is the missing backend. It shows at load, through
    // the warm-up, and not at the first transcription.
    FolderModelLibrary library(nullptr);
    try {
        MLXTranscriber::load(MLXModelSpec{"test/model", MLXModelSpec::Architecture::whisper, true}, library,
                             dir.path() / "model", dir.path());
        FAIL() << "a model loaded without anything to generate text";
    } catch (const ModelLibraryError& error) {
        EXPECT_EQ(error.errorCase(), ModelLibraryError::Case::noGenerationBackend);
        EXPECT_NE(std::string(error.what()).find("Linux"), std::string::npos) << error.what();
    }
}

}  // namespace

}  // namespace tessarine

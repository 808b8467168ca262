/*
 * Checks that the ASR model enumeration and four option enumerations keep their texts and their
 * order. Model rows come from one table that is walked in step with allCases, comparing each name
 * function and the parse back from raw text. The option enumerations share a template helper that
 * does the same for raw values and then tries texts that must not parse. Matching is exact
 * throughout, so a changed spelling, case or order fails here.
 */
#include "model/ASRModel.h"
#include "model/FocusArea.h"
#include "model/OpenAILiveDelay.h"
#include "model/ParakeetVariant.h"
#include "model/WordDisplayMode.h"

#include <gtest/gtest.h>

namespace tessarine {

namespace {

// One expected row per model. The raw text is the key for both directions of conversion; the other
// texts are for display and are never parsed back in these tests.
struct ModelRow {
    ASRModel model;
    std::string_view raw, display, shortName, compact, modelName;
};

// Row order is part of the expectation: row i must describe the model at index i of allCases. A
// new enumerator needs a row at the matching position.
const ModelRow kModels[] = {
    {ASRModel::parakeetV3, "parakeet-v3", "NVIDIA Parakeet V3 (CPU)", "Parakeet", "Parakeet", "Parakeet v3"},
    {ASRModel::qwen3ASR, "qwen3-asr-0.6b-mlx-8bit", "Qwen3-ASR 0.6B (MLX 8 bits)", "Qwen3", "Qwen3", "Qwen3-ASR 0.6B"},
    {ASRModel::nbWhisperMedium, "nb-whisper-medium", "NB-Whisper Medium (norvégien)", "NB-Whisper (norvégien)",
     "NB-Whisper", "NB-Whisper Medium"},
    {ASRModel::kbWhisperMedium, "kb-whisper-medium", "KB-Whisper Medium (suédois)", "KB-Whisper (suédois)",
     "KB-Whisper", "KB-Whisper Medium"},
    {ASRModel::kotobaWhisper, "kotoba-whisper-v2.2", "Kotoba-Whisper v2.2 (japonais)", "Kotoba (japonais)", "Kotoba",
     "Kotoba-Whisper v2.2"},
    {ASRModel::openAILiveTranscribe, "gpt-live-transcribe", "OpenAI GPT-Live-Transcribe", "OpenAI (en ligne)", "OpenAI",
     "OpenAI"},
};

TEST(ASRModel, NamesOfEveryModelInOrder) {
    // This must be an ASSERT: the loop below indexes allCases with positions taken from kModels,
    // so a shorter enumeration would be read past its end.
    ASSERT_EQ(allCases<ASRModel>().size(), std::size(kModels));
    for (std::size_t i = 0; i < std::size(kModels); ++i) {
        const auto& row = kModels[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allCases<ASRModel>()[i], row.model);
        EXPECT_EQ(rawValue(row.model), row.raw);
        EXPECT_EQ(fromRawValue<ASRModel>(row.raw), row.model);
        EXPECT_EQ(displayName(row.model), row.display);
        EXPECT_EQ(shortName(row.model), row.shortName);
        EXPECT_EQ(compactName(row.model), row.compact);
        EXPECT_EQ(modelName(row.model), row.modelName);
    }
}

TEST(ASRModel, FromRawValueRejectsNearMisses) {
    // The near misses are the enumerator's own spelling, a different case, a mere prefix of a real
    // raw value, the empty text and a trailing space. Parsing therefore neither trims, folds case
    // nor completes.
    for (std::string_view bad : {"parakeetV3", "Parakeet-v3", "qwen3-asr", "", "parakeet-v3 "})
        EXPECT_EQ(fromRawValue<ASRModel>(bad), std::nullopt) << bad;
}

// Each option enumeration: raw values in order, exact matching only.
template <class E>
void expectRawValues(std::initializer_list<std::pair<E, std::string_view>> rows,
                     std::initializer_list<std::string_view> rejected) {
    // A fatal assertion returns only from this helper, which has to return void for it to compile.
    // It also keeps the index below within allCases.
    ASSERT_EQ(allCases<E>().size(), rows.size());
    std::size_t i = 0;
    for (auto [value, raw] : rows) {
        // The increment is fine inside the macro because GoogleTest evaluates each argument once,
        // so i moves one step per row.
        EXPECT_EQ(allCases<E>()[i++], value);
        EXPECT_EQ(rawValue(value), raw);
        EXPECT_EQ(fromRawValue<E>(raw), value);
    }
    for (auto bad : rejected) EXPECT_EQ(fromRawValue<E>(bad), std::nullopt) << bad;
}

TEST(OpenAILiveDelay, RawValues) {
    // The enumeration is named explicitly because the compiler cannot deduce E from nested braces.
    expectRawValues<OpenAILiveDelay>({{OpenAILiveDelay::minimal, "minimal"},
                                      {OpenAILiveDelay::low, "low"},
                                      {OpenAILiveDelay::medium, "medium"},
                                      {OpenAILiveDelay::high, "high"},
                                      {OpenAILiveDelay::xhigh, "xhigh"}},
                                     {"Low", "x-high", ""});
}

TEST(ParakeetVariant, RawValues) {
    // The rejected texts are the enumerator names without the hyphen, which shows that the raw
    // value is not derived from the identifier.
    expectRawValues<ParakeetVariant>(
        {{ParakeetVariant::realtime120m, "realtime-120m"}, {ParakeetVariant::accurate600m, "accurate-600m"}},
        {"realtime120m", "accurate600m", ""});
}

TEST(WordDisplayMode, RawValues) {
    expectRawValues<WordDisplayMode>(
        {{WordDisplayMode::singleWord, "single"}, {WordDisplayMode::scrollingLine, "scrolling"}},
        {"scrollingLine", "singleWord", "Scrolling"});
}

TEST(FocusArea, RawValuesAreCapitalised) {
    expectRawValues<FocusArea>({{FocusArea::vocabulary, "Vocabulary"},
                                {FocusArea::listening, "Listening"},
                                {FocusArea::idioms, "Idioms"},
                                {FocusArea::pronunciation, "Pronunciation"}},
                               {"vocabulary", "idioms", "VOCABULARY"});
}

}  // namespace

}  // namespace tessarine

/*
 * The names of the speech models come from one constant table with a row per model. The public
 * functions pick a row by the enum value and return one column as a view on a string literal, so a
 * result stays valid for the whole run.
 */
#include "model/ASRModel.h"

namespace tessarine {
namespace {

struct ModelNames {
    std::string_view raw;
    std::string_view display;
    std::string_view shortName;
    std::string_view model;
};

// Rows follow the declaration order of ASRModel, because names() uses the enum value as index.
// Swapping two rows would compile and silently give models each other's names and stored raw
// values.
constexpr std::array<ModelNames, 6> kNames{{
    {"parakeet-v3", "NVIDIA Parakeet V3 (CPU)", "Parakeet", "Parakeet v3"},
    {"qwen3-asr-0.6b-mlx-8bit", "Qwen3-ASR 0.6B (MLX 8 bits)", "Qwen3", "Qwen3-ASR 0.6B"},
    {"nb-whisper-medium", "NB-Whisper Medium (norvégien)", "NB-Whisper (norvégien)", "NB-Whisper Medium"},
    {"kb-whisper-medium", "KB-Whisper Medium (suédois)", "KB-Whisper (suédois)", "KB-Whisper Medium"},
    {"kotoba-whisper-v2.2", "Kotoba-Whisper v2.2 (japonais)", "Kotoba (japonais)", "Kotoba-Whisper v2.2"},
    {"gpt-live-transcribe", "OpenAI GPT-Live-Transcribe", "OpenAI (en ligne)", "OpenAI"},
}};

const ModelNames& names(ASRModel model) { return kNames[static_cast<std::size_t>(model)]; }

}  // namespace

std::string_view rawValue(ASRModel model) { return names(model).raw; }
std::string_view displayName(ASRModel model) { return names(model).display; }
std::string_view shortName(ASRModel model) { return names(model).shortName; }
std::string_view modelName(ASRModel model) { return names(model).model; }

std::string_view compactName(ASRModel model) {
    std::string_view name = names(model).shortName;
    // For "NB-Whisper (norvégien)" find gives 10 and the first ten characters remain. "Parakeet"
    // has no bracket, so find gives npos, which substr cuts to the full length.
    return name.substr(0, name.find(" ("));
}

}  // namespace tessarine

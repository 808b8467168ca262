#pragma once
// The six speech models the learner can choose, stored as their raw value
// ("parakeet-v3", ...). Each has four fixed names, independent of the
// interface language. Thread-safe, no allocation.

#include <array>
#include <string_view>

#include "model/RawValueEnum.h"

namespace tessarine {

enum class ASRModel {
    parakeetV3,            // on-device transducer
    qwen3ASR,              // on-device GPU model
    nbWhisperMedium,       // on-device GPU model, Norwegian
    kbWhisperMedium,       // on-device GPU model, Swedish
    kotobaWhisper,         // on-device GPU model, Japanese
    openAILiveTranscribe,  // remote realtime service
};

template <>
struct EnumTraits<ASRModel> {
    static constexpr std::string_view typeName = "ASRModel";
    static constexpr std::array cases{
        ASRModel::parakeetV3,      ASRModel::qwen3ASR,      ASRModel::nbWhisperMedium,
        ASRModel::kbWhisperMedium, ASRModel::kotobaWhisper, ASRModel::openAILiveTranscribe,
    };
};

std::string_view rawValue(ASRModel model);
// Full name: engine lists of the settings, log lines.
std::string_view displayName(ASRModel model);
// Name with the language in brackets for single-language models: menu-bar
// menu, engine settings, companion link.
std::string_view shortName(ASRModel model);
// shortName() up to (not including) its first " ("; the whole short name when
// it has none.
std::string_view compactName(ASRModel model);
// Plain model name: catalog texts, on-device engines' log lines.
std::string_view modelName(ASRModel model);

}  // namespace tessarine

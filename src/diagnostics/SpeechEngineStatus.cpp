#include "diagnostics/SpeechEngineStatus.h"

#include "speech/ASREngineManager.h"

namespace tessarine {

ASRModel EngineManagerSpeechStatus::selectedEngineType() const { return manager_.selectedEngineType(); }

bool EngineManagerSpeechStatus::isEngineReady() const { return manager_.isEngineReady(); }

std::optional<std::string> EngineManagerSpeechStatus::errorMessage() const { return manager_.errorMessage(); }

void EngineManagerSpeechStatus::selectEngine(ASRModel model, std::function<void()> completion) {
    manager_.selectEngine(model, std::move(completion));
}

}  // namespace tessarine

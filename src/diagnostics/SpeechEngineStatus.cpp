/*
 * Forwards each query and the engine selection unchanged to the shared engine manager after
 * checking the thread; nothing is cached here, so an answer is the manager's own at the time of
 * the call.
 */
#include "diagnostics/SpeechEngineStatus.h"

#include "speech/ASREngineManager.h"

namespace tessarine {

ASRModel EngineManagerSpeechStatus::selectedEngineType() const {
    mainThread_.check();
    return manager_.selectedEngineType();
}

bool EngineManagerSpeechStatus::isEngineReady() const {
    mainThread_.check();
    return manager_.isEngineReady();
}

std::optional<std::string> EngineManagerSpeechStatus::errorMessage() const {
    mainThread_.check();
    return manager_.errorMessage();
}

void EngineManagerSpeechStatus::selectEngine(ASRModel model, std::function<void()> completion) {
    mainThread_.check();
    manager_.selectEngine(model, std::move(completion));
}

}  // namespace tessarine

#pragma once
// Hands the one remote realtime engine to the engine manager.

#include "speech/ASREngineManager.h"
#include "speech/OpenAILiveTranscribeEngine.h"

#include <memory>

namespace tessarine {

class OpenAIRemoteEngineProvider final : public RemoteEngineProvider {
public:
    explicit OpenAIRemoteEngineProvider(std::shared_ptr<OpenAILiveTranscribeEngine> engine)
        : engine_(std::move(engine)) {}

    std::shared_ptr<ASREngine> engine() override { return engine_; }
    void loadStoredKey() override { engine_->loadAPIKey(); }

private:
    std::shared_ptr<OpenAILiveTranscribeEngine> engine_;
};

}  // namespace tessarine

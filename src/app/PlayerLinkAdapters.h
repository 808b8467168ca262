/*
 * Answers the companion link's questions about speech models by forwarding them to the running
 * engine services. Selection and runnability go to the manager, GPU support is a lookup in the
 * engine table, and the remote key is checked on the remote engine. The members defined here cache
 * nothing, so each answer is the services' current one. Only references are held: the three
 * services must outlive this object.
 */
#pragma once
// What the companion link uses of the program, made of the real services:
// the speech engines (manager, GPU engine table, remote engine).

#include "app/PlayerLink.h"
#include "speech/ASREngineManager.h"
#include "speech/MLXSpeechEngine.h"
#include "speech/OpenAILiveTranscribeEngine.h"

#include <functional>
#include <memory>
#include <string>

namespace tessarine {

class EngineSpeechModels final : public PlayerLink::SpeechModels {
public:
    EngineSpeechModels(ASREngineManager& manager, MLXSpeechEngineTable& gpuEngines,
                       OpenAILiveTranscribeEngine& remoteEngine)
        : manager_(manager), gpuEngines_(gpuEngines), remoteEngine_(remoteEngine) {}

    ASRModel selectedEngineType() const override { return manager_.selectedEngineType(); }
    void selectEngine(ASRModel model, std::function<void()> completion) override {
        manager_.selectEngine(model, std::move(completion));
    }
    // A null entry means the model has no GPU engine; the pointer is tested and not kept.
    bool hasGPUEngine(ASRModel model) const override { return gpuEngines_.mlxEngine(model) != nullptr; }
    bool canRun(ASRModel model) const override { return manager_.canRun(model); }
    bool isDownloaded(ASRModel model) const override;
    bool isDownloadingModel(ASRModel model) const override;
    void download(ASRModel model, DownloadCompletion completion) override;
    // Tells only that a key is present: a wrong but non-empty key counts too.
    bool hasRemoteKey() const override { return !remoteEngine_.apiKey().empty(); }

private:
    ASREngineManager& manager_;
    MLXSpeechEngineTable& gpuEngines_;
    OpenAILiveTranscribeEngine& remoteEngine_;
};

}  // namespace tessarine

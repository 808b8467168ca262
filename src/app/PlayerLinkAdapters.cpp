/*
 * Answers questions about GPU models by looking up the model's engine on each call; a model
 * without an engine counts as neither downloaded nor downloading.
 */
#include "app/PlayerLinkAdapters.h"

namespace tessarine {

bool EngineSpeechModels::isDownloaded(ASRModel model) const {
    const auto engine = gpuEngines_.mlxEngine(model);
    return engine && engine->isDownloaded();
}

bool EngineSpeechModels::isDownloadingModel(ASRModel model) const {
    const auto engine = gpuEngines_.mlxEngine(model);
    return engine && engine->isDownloadingModel();
}

// Expects a model with a GPU engine, as installModel checks beforehand; without one, completion is
// not called.
void EngineSpeechModels::download(ASRModel model, DownloadCompletion completion) {
    const auto engine = gpuEngines_.mlxEngine(model);
    if (!engine) return;
    engine->download([completion = std::move(completion)](const std::optional<ASREngineError>& error) {
        if (!completion) return;
        if (error)
            completion(error->description());
        else
            completion(std::nullopt);
    });
}

}  // namespace tessarine

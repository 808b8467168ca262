#pragma once
// What the companion link uses of the program, made of the real services:
// the speech engines (manager, GPU engine table, remote engine) and the
// desktop's URL handler.

#include "app/PlayerLink.h"
#include "platform/UrlOpener.h"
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
    bool hasGPUEngine(ASRModel model) const override { return gpuEngines_.mlxEngine(model) != nullptr; }
    bool canRun(ASRModel model) const override { return manager_.canRun(model); }
    bool isDownloaded(ASRModel model) const override;
    bool isDownloadingModel(ASRModel model) const override;
    void download(ASRModel model, DownloadCompletion completion) override;
    bool hasRemoteKey() const override { return !remoteEngine_.apiKey().empty(); }

private:
    ASREngineManager& manager_;
    MLXSpeechEngineTable& gpuEngines_;
    OpenAILiveTranscribeEngine& remoteEngine_;
};

// QDesktopServices::openUrl; the reporting form runs `xdg-open` itself and
// reports its failure (its exit status and what it wrote), which
// QDesktopServices only writes to the console. Main thread only; each
// reporting call waits for its `xdg-open` on a detached thread of its own
// (it may run as long as the browser it starts), which posts a failure to
// the main thread unless the opener has gone.
class DesktopUrlOpener final : public UrlOpener {
public:
    DesktopUrlOpener();
    ~DesktopUrlOpener() override;
    DesktopUrlOpener(const DesktopUrlOpener&) = delete;
    DesktopUrlOpener& operator=(const DesktopUrlOpener&) = delete;

    bool openUrl(const std::string& url) override;
    void openUrl(const std::string& url, std::function<void(const std::string& reason)> failed) override;

    struct Reports;

private:
    std::shared_ptr<Reports> reports_;
};

}  // namespace tessarine

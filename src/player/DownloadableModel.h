#pragma once
// What the settings' model action row and the player's model suggestion
// banner use of an on-device speech model's engine: its download state,
// published on the main thread, the download, and the removal of its files.
// MLXDownloadableModel is the one over the GPU engines.
//
// Main thread only: read, observe and call it there.

#include "platform/AliveToken.h"
#include "platform/ThreadChecker.h"
#include "model/ASRModel.h"
#include "platform/MainQueue.h"
#include "platform/Observable.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class MLXSpeechEngine;
class MLXSpeechEngineTable;
class SerialQueue;

// A download fraction as a whole percentage: cut toward zero, kept within
// 0 to 100; a value that is not a finite number counts as 0.
int downloadPercent(double progress);
// The fraction a progress bar shows: within 0 to 1, 0 when not finite.
double boundedProgress(double progress);

class DownloadableModel {
public:
    struct Status {
        bool isDownloadingModel = false;
        double downloadProgress = 0;  // 0 to 1
        bool isDownloaded = false;
        std::int64_t diskUsage = 0;  // bytes
        bool operator==(const Status&) const = default;
    };
    // None on success, the failure's text otherwise.
    using DownloadCompletion = std::function<void(const std::optional<std::string>& error)>;

    virtual ~DownloadableModel() = default;
    virtual ASRModel model() const = 0;
    virtual Status status() const = 0;
    // `changed` runs after each change of the status.
    [[nodiscard]] virtual Subscription observe(std::function<void()> changed) = 0;
    // Downloads the model; the completion runs on the main queue.
    virtual void download(DownloadCompletion completion) = 0;
    // Removes the model's files away from the main thread; `done` runs on
    // the main queue afterwards, whatever the outcome (the status tells what
    // is left).
    virtual void deleteModel(std::function<void()> done) = 0;
};

// Over one GPU engine; deletions run one at a time on a worker thread of
// its own.
class MLXDownloadableModel final : public DownloadableModel {
public:
    MLXDownloadableModel(std::shared_ptr<MLXSpeechEngine> engine, MainQueue& mainQueue);
    ~MLXDownloadableModel() override;

    ASRModel model() const override;
    Status status() const override;
    [[nodiscard]] Subscription observe(std::function<void()> changed) override;
    void download(DownloadCompletion completion) override;
    void deleteModel(std::function<void()> done) override;

private:
    std::shared_ptr<MLXSpeechEngine> engine_;
    MainQueue& mainQueue_;
    AliveToken alive_;
    std::unique_ptr<SerialQueue> deletions_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

// The downloadable models over the engine table: one for each GPU model,
// made with the table and kept as long as it.
class MLXDownloadableModels {
public:
    MLXDownloadableModels(const MLXSpeechEngineTable& engines, MainQueue& mainQueue);
    ~MLXDownloadableModels();
    // The model's files; null for the transducer and the remote model.
    DownloadableModel* model(ASRModel model) const;

private:
    std::vector<std::unique_ptr<MLXDownloadableModel>> models_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

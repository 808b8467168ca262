/*
 * Adapts the speech engines to the interface that the settings and the player use. Status, change
 * notices and downloads pass straight through to the engine on the main thread. Deletion goes to a
 * worker queue and comes back through the main queue to report. The table class at the end makes
 * one adapter per engine and finds it by model.
 */
#include "player/DownloadableModel.h"

#include "speech/MLXSpeechEngine.h"
#include "platform/SerialQueue.h"

#include <algorithm>
#include <cmath>
#include <filesystem>

namespace tessarine {

double boundedProgress(double progress) {
    // Needed before the clamp, which would let NaN through. Infinity also gives 0, not 1.
    if (!std::isfinite(progress)) return 0;
    return std::clamp(progress, 0.0, 1.0);
}

// Cutting means 0.999 shows 99, so 100 appears only at full progress. Bounding first keeps the
// cast to int in range.
int downloadPercent(double progress) { return static_cast<int>(std::trunc(boundedProgress(progress) * 100)); }

MLXDownloadableModel::MLXDownloadableModel(std::shared_ptr<MLXSpeechEngine> engine, MainQueue& mainQueue)
    : engine_(std::move(engine)), mainQueue_(mainQueue) {}

// The deletion under way finishes before the engine reference goes.
MLXDownloadableModel::~MLXDownloadableModel() { deletions_.reset(); }

ASRModel MLXDownloadableModel::model() const {
    mainThread_.check();
    return engine_->model();
}

DownloadableModel::Status MLXDownloadableModel::status() const {
    mainThread_.check();
    return Status{engine_->isDownloadingModel(), engine_->downloadProgress(), engine_->isDownloaded(),
                  engine_->diskUsage()};
}

Subscription MLXDownloadableModel::observe(std::function<void()> changed) {
    mainThread_.check();
    // The four subscriptions share one handler, which takes no value: it runs once per changed
    // property, and the caller reads status() again.
    auto shared = std::make_shared<std::function<void()>>(std::move(changed));
    auto subscriptions = std::make_shared<std::vector<Subscription>>();
    subscriptions->push_back(engine_->subscribeIsDownloadingModel([shared](const bool&) { (*shared)(); }));
    subscriptions->push_back(engine_->subscribeDownloadProgress([shared](const double&) { (*shared)(); }));
    subscriptions->push_back(engine_->subscribeIsDownloaded([shared](const bool&) { (*shared)(); }));
    subscriptions->push_back(engine_->subscribeDiskUsage([shared](const std::int64_t&) { (*shared)(); }));
    // The four engine subscriptions live in the shared vector and are dropped together when this
    // one ends.
    return Subscription([subscriptions] { subscriptions->clear(); });
}

void MLXDownloadableModel::download(DownloadCompletion completion) {
    mainThread_.check();
    // The callback does not capture this, so it can still report after the adapter is gone.
    engine_->download([completion = std::move(completion)](const std::optional<ASREngineError>& error) {
        if (!completion) return;
        completion(error ? std::optional<std::string>(error->description()) : std::nullopt);
    });
}

void MLXDownloadableModel::deleteModel(std::function<void()> done) {
    mainThread_.check();
    // The worker is made at the first deletion, so a model that is never deleted has none.
    if (!deletions_) deletions_ = std::make_unique<SerialQueue>("model deletion");
    WeakAlive alive = alive_.weak();
    // The engine is captured by shared pointer, which keeps it alive during the work; this is not
    // captured.
    deletions_->post([engine = engine_, &queue = mainQueue_, alive, done = std::move(done)] {
        try {
            engine->deleteModel();
        } catch (const std::filesystem::filesystem_error&) {
            // What is left shows in the engine's download state.
        }
        // Posted after a file error too. The token is tested on the main thread, so done is
        // skipped if the adapter has gone by then.
        queue.post([alive, done] {
            if (alive && done) done();
        });
    });
}

MLXDownloadableModels::MLXDownloadableModels(const MLXSpeechEngineTable& engines, MainQueue& mainQueue) {
    for (const auto& engine : engines.engines())
        models_.push_back(std::make_unique<MLXDownloadableModel>(engine, mainQueue));
}

MLXDownloadableModels::~MLXDownloadableModels() = default;

DownloadableModel* MLXDownloadableModels::model(ASRModel model) const {
    mainThread_.check();
    for (const auto& m : models_)
        if (m->model() == model) return m.get();
    return nullptr;
}

}  // namespace tessarine

// The downloadable model over a real GPU engine whose downloads come from a
// scripted model hub: the state it reports and follows, the download's
// outcome, and the deletion of the files on a worker thread of its own.

#include "player/DownloadableModel.h"

#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeModelHubClient.h"
#include "platform/testing/ManualMainQueue.h"
#include "speech/MLXSpeechEngine.h"
#include "speech/testing/ManualInferenceRunner.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tessarine {
namespace {

// Nothing is loaded here: only the files matter.
class NoModelLibrary final : public ModelLibrary {
public:
    // Both loaders throw, so a path that tried to load a model, and not just handle its files,
    // could not pass unnoticed as a success.
    std::unique_ptr<SpeechToTextModel> loadWhisper(const std::filesystem::path&,
                                                   const std::filesystem::path&) override {
        throw ModelLibraryError(ModelLibraryError::Case::noGenerationBackend, "not in these tests");
    }
    std::unique_ptr<SpeechToTextModel> loadQwen3ASR(const std::filesystem::path&) override {
        throw ModelLibraryError(ModelLibraryError::Case::noGenerationBackend, "not in these tests");
    }
    Tensor toFloat16(const Tensor& tensor) override { return tensor; }
    void setCacheLimit(std::size_t) override {}
    void clearCache() override {}
};

// Owns the whole chain from the scripted hub to the downloadable models. The order of the members
// matters: the table refers to the members above it and the models refer to the table, so they are
// destroyed first.
class MLXDownloadableModelTest : public ::testing::Test {
protected:
    // The engine's download and the deletion run on threads of their own
    // and post to the main queue; bounded.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        // Each turn runs the queued main-thread work before it asks the condition, so callbacks
        // fire on the test's own thread. On timeout the result is false, which lets the caller's
        // assertion fail instead of hanging.
        while (std::chrono::steady_clock::now() < limit) {
            queue.runPending();
            if (done()) return true;
            std::this_thread::yield();
        }
        return false;
    }

    testsupport::TempDir dir;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    NoModelLibrary library;
    testing::FakeModelHubClient hub;
    testing::ManualInferenceRunner runner;
    MLXSpeechEngineTable table{
        MLXSpeechEngine::Dependencies{queue, log, library, hub, runner, dir.path() / "Models", nullptr}};
    MLXDownloadableModels models{table, queue};
};

TEST_F(MLXDownloadableModelTest, OneForEachGPUModel) {
    for (ASRModel m :
         {ASRModel::qwen3ASR, ASRModel::nbWhisperMedium, ASRModel::kbWhisperMedium, ASRModel::kotobaWhisper}) {
        // Asserted first because the next line calls through the pointer.
        ASSERT_NE(models.model(m), nullptr);
        EXPECT_EQ(models.model(m)->model(), m);
    }
    // Models that do not run on the GPU engine have no entry, and asking for one gives null, so
    // callers must check.
    EXPECT_EQ(models.model(ASRModel::parakeetV3), nullptr);
    EXPECT_EQ(models.model(ASRModel::openAILiveTranscribe), nullptr);
}

TEST_F(MLXDownloadableModelTest, DownloadsFollowsTheStateAndDeletesOffTheMainThread) {
    DownloadableModel& model = *models.model(ASRModel::kbWhisperMedium);
    EXPECT_FALSE(model.status().isDownloaded);
    int changes = 0;
    // Held until the end of the test so that the counter keeps receiving changes.
    const Subscription watch = model.observe([&] { ++changes; });

    hub.setFiles({{"config.json", "{}"}, {"model.safetensors", "weights"}});
    hub.setProgress({0.25, 0.5});
    bool done = false;
    // Starts with a text, so that finding it empty later can only mean the callback reported
    // success.
    std::optional<std::string> error = "not yet";
    model.download([&](const std::optional<std::string>& e) {
        done = true;
        error = e;
    });
    // The state already says downloading when download() returns, before the queue has been
    // pumped.
    EXPECT_TRUE(model.status().isDownloadingModel);
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    EXPECT_EQ(error, std::nullopt);
    EXPECT_TRUE(model.status().isDownloaded);
    EXPECT_FALSE(model.status().isDownloadingModel);
    EXPECT_GT(model.status().diskUsage, 0);
    // A lower bound, not an exact count, since the number of notices along the way is not part of
    // what is promised.
    EXPECT_GT(changes, 2);

    const auto folder = table.mlxEngine(ASRModel::kbWhisperMedium)->modelDirectories().modelFolder;
    ASSERT_TRUE(std::filesystem::exists(folder));
    bool deleted = false;
    model.deleteModel([&] { deleted = true; });
    // Waits for the callback and for the status, because the two may arrive in different turns of
    // the queue.
    ASSERT_TRUE(pumpUntil([&] { return deleted && !model.status().isDownloaded; }));
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(model.status().diskUsage, 0);

    hub.failNext(ModelHubError(ModelHubError::Case::httpStatus, "500 pour model.safetensors"));
    // Must be reset, or the wait below would end on its first turn with the result of the earlier
    // download. The error is empty at this point, so a text found afterwards comes from this
    // attempt.
    done = false;
    model.download([&](const std::optional<std::string>& e) {
        done = true;
        error = e;
    });
    ASSERT_TRUE(pumpUntil([&] { return done; }));
    ASSERT_TRUE(error);
    // A failed download must not leave the model marked as present.
    EXPECT_FALSE(model.status().isDownloaded);
}

}  // namespace
}  // namespace tessarine

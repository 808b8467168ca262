#pragma once
// The engines tab's services for tests: the real engine manager with
// scripted engines, the real remote engine over a credential store the test
// gives (in memory, or the Secret Service), and scripted GPU model
// downloads. Header only: the test executable links the settings, speech
// testing and player testing libraries.

#include "learner/VocabularyRepository.h"
#include "platform/testing/FakeSampleRateConverter.h"
#include "platform/testing/FakeWebSocketClient.h"
#include "player/testing/FakeDownloadableModel.h"
#include "settings/ASREngineSelectionViewModel.h"
#include "speech/testing/ScriptedASREngine.h"

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

namespace tessarine::testsupport {

class EngineTabHarness {
public:
    class RemoteProvider final : public RemoteEngineProvider {
    public:
        explicit RemoteProvider(std::shared_ptr<OpenAILiveTranscribeEngine> engine) : engine_(std::move(engine)) {}
        std::shared_ptr<ASREngine> engine() override { return engine_; }
        void loadStoredKey() override {
            engine_->loadAPIKey();
            keyLoaded_ = true;
        }
        // The manager's worker has read the stored key (its answer is then
        // posted to the main queue).
        bool keyLoaded() const { return keyLoaded_; }

    private:
        std::shared_ptr<OpenAILiveTranscribeEngine> engine_;
        std::atomic<bool> keyLoaded_{false};
    };

    class GPUEngines final : public GPUEngineProvider {
    public:
        explicit GPUEngines(MainQueue& queue) {
            for (ASRModel m : kGPUModels) engines[m] = std::make_shared<testing::ScriptedASREngine>(queue);
        }
        std::shared_ptr<ASREngine> engine(ASRModel model) override { return engines.at(model); }
        void unload(ASRModel) override {}
        bool canRun(ASRModel) const override { return runnable; }
        // Whether the GPU models can transcribe here (as on a system with a text generator).
        bool runnable = true;
        std::map<ASRModel, std::shared_ptr<testing::ScriptedASREngine>> engines;
    };

    static constexpr ASRModel kGPUModels[] = {ASRModel::qwen3ASR, ASRModel::nbWhisperMedium, ASRModel::kbWhisperMedium,
                                              ASRModel::kotobaWhisper};

    EngineTabHarness(VocabularyRepository& repository, UserDefaults& defaults, MainQueue& queue, Log& log,
                     CredentialStore& store)
        : queue_(queue),
          remote(std::make_shared<OpenAILiveTranscribeEngine>(
              OpenAILiveTranscribeEngine::Services{log, queue, defaults, store, sockets, converters, repository})),
          remoteProvider(remote),
          transducer(std::make_shared<testing::ScriptedASREngine>(queue)),
          gpu(queue),
          manager(std::make_unique<ASREngineManager>(ASREngineManager::Engines{transducer, &remoteProvider, &gpu},
                                                     defaults, queue, log)) {
        for (ASRModel m : kGPUModels) files[m] = std::make_unique<testing::FakeDownloadableModel>(m);
    }

    ASREngineSelectionViewModel::Dependencies dependencies(VocabularyRepository& repository,
                                                           NotificationCenter& notifications) {
        return ASREngineSelectionViewModel::Dependencies{
            repository,
            *manager,
            *remote,
            notifications,
            [this](ASRModel m) -> DownloadableModel* {
                const auto it = files.find(m);
                return it == files.end() ? nullptr : it->second.get();
            },
            [](Language l) { return std::string(englishName(l)); },
            [](std::int64_t bytes) { return std::to_string(bytes) + " o"; }};
    }

    // Runs the main queue until `condition` holds (the manager selects on a
    // thread of its own); bounded.
    template <typename Queue>
    static bool waitUntil(Queue& queue, const std::function<bool()>& condition) {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        for (;;) {
            queue.runPending();
            if (condition()) return true;
            if (std::chrono::steady_clock::now() > deadline) return false;
            std::this_thread::yield();
        }
    }

    MainQueue& queue_;
    testing::FakeWebSocketClient sockets;
    testing::FakeSampleRateConverterFactory converters;
    std::shared_ptr<OpenAILiveTranscribeEngine> remote;
    RemoteProvider remoteProvider;
    std::shared_ptr<testing::ScriptedASREngine> transducer;
    GPUEngines gpu;
    std::unique_ptr<ASREngineManager> manager;
    std::map<ASRModel, std::unique_ptr<testing::FakeDownloadableModel>> files;
};

}  // namespace tessarine::testsupport

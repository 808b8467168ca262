// Model files, download, deletion, loading and unloading of the GPU engines.
#include "speech/MLXSpeechEngine.h"

#include "platform/UserDefaults.h"
#include "platform/safetensors/FolderModelLibrary.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeModelHubClient.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/testing/ScriptedGenerationBackend.h"
#include "speech/GPUModelFolder.h"
#include "speech/testing/ManualInferenceRunner.h"
#include "speech/testing/ScriptedTimedASREngine.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <thread>

namespace tessarine {

namespace fs = std::filesystem;

namespace {

// Takes the engine through finding, fetching, loading, unloading and deleting a model, against a
// fake hub, a scripted backend and folders in a temporary directory. The download state is read
// from disk and a load depends on it, so tests write a folder, refresh, then load. A load's result
// is published through the manual main queue and shows once that has run. Downloads work on a real
// background thread, so their tests run the queue until a condition holds. Holding the hub or the
// backend freezes work midway, for the tests on overlap and cancellation.
std::int64_t allocated(const fs::path& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    // st_blocks counts units of 512 bytes whatever the file system's block size. The result is the
    // space taken on disk, not the length: a 20-byte file that occupies 8 units counts as 4096
    // bytes.
    return static_cast<std::int64_t>(info.st_blocks) * 512;
}

// Engines made here share one models folder, so a second engine for the same model sees the files
// of the first.
class MLXSpeechEngineTest : public ::testing::Test {
protected:
    // Runs the main queue until `done` holds, for work that a real
    // background thread posts; bounded.
    bool pumpUntil(const std::function<bool()>& done) {
        const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        while (std::chrono::steady_clock::now() < limit) {
            queue.runPending();
            // Checked after the queue has run, because the condition is often set by a block
            // waiting in it.
            if (done()) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return false;
    }

    std::shared_ptr<MLXSpeechEngine> make(ASRModel model = ASRModel::nbWhisperMedium) {
        return MLXSpeechEngine::make(model, deps);
    }

    // Puts a complete download of the engine's model on disk.
    void installModel(MLXSpeechEngine& engine) {
        // Includes the completion record, without which the folder would not count as downloaded.
        // The refresh is needed because an engine made earlier has not seen files written since.
        testsupport::writeModelFolder(engine.modelDirectories().modelFolder);
        engine.refreshDownloadState();
    }

    // Downloads and waits for the completion; returns its error.
    std::optional<ASREngineError> downloadAndWait(MLXSpeechEngine& engine) {
        // A flag of its own, because a successful download reports an empty error, and outcome
        // alone would look the same before and after it.
        bool done = false;
        std::optional<ASREngineError> outcome;
        engine.download([&](const std::optional<ASREngineError>& error) {
            done = true;
            outcome = error;
        });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
        return outcome;
    }

    testsupport::TempDir dir;
    tessarine::testing::ManualMainQueue queue;
    tessarine::testing::CapturingLog log;
    tessarine::testing::ScriptedGenerationBackend backend;
    FolderModelLibrary library{&backend};
    tessarine::testing::FakeModelHubClient hub;
    tessarine::testing::ManualInferenceRunner runner;
    fs::path models = dir.path() / "Models";
    // Built from the members above, so it stays last. The tests keep their engines in local
    // variables, which end before these members do.
    MLXSpeechEngine::Dependencies deps{queue, log, library, hub, runner, models, nullptr};
};

TEST_F(MLXSpeechEngineTest, TableHoldsOneEngineForEachGPUModelInOrder) {
    MLXSpeechEngineTable table(deps);
    ASSERT_EQ(table.engines().size(), 4u);
    const std::vector<ASRModel> order{ASRModel::qwen3ASR, ASRModel::nbWhisperMedium, ASRModel::kbWhisperMedium,
                                      ASRModel::kotobaWhisper};
    for (std::size_t i = 0; i < order.size(); ++i) {
        EXPECT_EQ(table.engines()[i]->model(), order[i]);
        // Both lookups give the very object in the list and not a new engine, so whoever asks for
        // a model shares its loaded state.
        EXPECT_EQ(table.mlxEngine(order[i]), table.engines()[i]);
        EXPECT_EQ(table.engine(order[i]), table.engines()[i]);  // as the engine manager gets it
    }
    EXPECT_EQ(table.engine(ASRModel::parakeetV3), nullptr);
    EXPECT_EQ(table.engine(ASRModel::openAILiveTranscribe), nullptr);
    EXPECT_EQ(table.mlxEngine(ASRModel::parakeetV3), nullptr);
    EXPECT_EQ(MLXSpeechEngine::make(ASRModel::parakeetV3, deps), nullptr);
}

TEST_F(MLXSpeechEngineTest, FoldersFollowTheRepositoryName) {
    const auto engine = make(ASRModel::kotobaWhisper);
    // The two folders spell owner/name differently: under speech-models the slash becomes an
    // underscore, while the hub folder has models-- in front and two hyphens for the slash.
    EXPECT_EQ(engine->modelDirectories().modelFolder, models / "speech-models" / "kotoba-tech_kotoba-whisper-v2.2");
    EXPECT_EQ(engine->modelDirectories().hubFolder, models / "models--kotoba-tech--kotoba-whisper-v2.2");
}

TEST_F(MLXSpeechEngineTest, OnlyACompletedDownloadCountsAsDownloaded) {
    struct Row {
        const char* what;
        std::function<void(const fs::path& folder)> prepare;
        bool downloaded;
    };
    // To count, a folder needs the record, each listed file with its listed size, and weights with
    // the exact extension. The rows after the completed download break one of these at a time.
    const std::vector<Row> rows{
        {"no folder", [](const fs::path&) {}, false},
        {"configuration only", [](const fs::path& f) { testsupport::writeText(f / "config.json", "{}"); }, false},
        {"an empty weights file and no completion record",
         [](const fs::path& f) { testsupport::writeText(f / "model.safetensors", ""); }, false},
        {"weights and configuration without the record",
         [](const fs::path& f) { testsupport::writeModelFolder(f, false); }, false},
        {"a completed download", [](const fs::path& f) { testsupport::writeModelFolder(f); }, true},
        {"a listed file cut short",
         [](const fs::path& f) {
             testsupport::writeModelFolder(f);
             // The record still holds the full size, so the 10 bytes left on disk no longer match
             // it.
             fs::resize_file(f / "model.safetensors", 10);
         },
         false},
        {"a listed file missing",
         [](const fs::path& f) {
             testsupport::writeModelFolder(f);
             fs::remove(f / "vocab.json");
         },
         false},
        {"weights only with a capitalised extension",
         [](const fs::path& f) {
             testsupport::writeModelFolder(f);
             fs::rename(f / "model.safetensors", f / "model.SAFETENSORS");
             // The record is rewritten to name the renamed file, so list and sizes match and only
             // the extension is left to fail: the comparison is case-sensitive.
             ModelSnapshot record = *ModelSnapshot::read(f);
             for (auto& file : record.files)
                 if (file.path == "model.safetensors") file.path = "model.SAFETENSORS";
             record.write(f);
         },
         false},
    };
    for (const Row& row : rows) {
        const auto engine = make();
        const fs::path folder = engine->modelDirectories().modelFolder;
        // The rows use the same model and so the same folder; files left by one row could decide
        // the result of the next.
        fs::remove_all(folder);
        row.prepare(folder);
        engine->refreshDownloadState();
        EXPECT_EQ(engine->isDownloaded(), row.downloaded) << row.what;
        // A new engine sees the disk from the start.
        EXPECT_EQ(make()->isDownloaded(), row.downloaded) << row.what;
    }
}

TEST_F(MLXSpeechEngineTest, DiskUsageCountsTheModelFoldersTopLevelEntriesOnly) {
    const auto engine = make();
    const auto dirs = engine->modelDirectories();
    testsupport::writeModelFolder(dirs.modelFolder);
    // This megabyte and the one in the hub folder must both stay out of the total. Of the
    // subfolder only its own directory entry counts.
    testsupport::writeText(dirs.modelFolder / "nested" / "big.bin", std::string(1 << 20, 'x'));
    testsupport::writeText(dirs.hubFolder / "blobs" / "other", std::string(1 << 20, 'y'));

    std::int64_t expected = 0;
    for (const auto& entry : fs::directory_iterator(dirs.modelFolder)) expected += allocated(entry.path());
    engine->refreshDownloadState();
    EXPECT_EQ(engine->diskUsage(), expected);
    // Guards against an expected sum that is wrong in the same way as the engine's: either large
    // file alone holds 1048576 bytes.
    EXPECT_LT(engine->diskUsage(), 1 << 20);
    EXPECT_GT(engine->diskUsage(), 0);
}

TEST_F(MLXSpeechEngineTest, RefreshOffTheMainThreadPublishesOnTheMainQueue) {
    const auto engine = make();
    testsupport::writeModelFolder(engine->modelDirectories().modelFolder);
    // After join() the refresh is finished, so the false below means a result waiting in the
    // queue, not one still being worked out. Called on the main thread, as in the other tests, a
    // refresh shows at once.
    std::thread([&] { engine->refreshDownloadState(); }).join();
    EXPECT_FALSE(engine->isDownloaded());
    queue.runPending();
    EXPECT_TRUE(engine->isDownloaded());
}

TEST_F(MLXSpeechEngineTest, DownloadShowsItsProgressAndEndsDownloaded) {
    const auto engine = make();
    // The weights are plain text and still count as downloaded, because that check does not read
    // the tensors; only a load does.
    hub.setFiles({{"config.json", "{}"}, {"model.safetensors", "weights"}});
    // Percentages are cut, not rounded: 0.425 shows as 42 and 0.999 as 99, so 100 does not appear
    // before the download is complete.
    hub.setProgress({0.0, 0.425, 0.999});
    std::vector<std::string> texts;
    std::vector<bool> downloading;
    // Subscribing does not report the current value, so the lists below start with the first
    // change the download makes and not with an empty text or a false.
    Subscription s1 = engine->subscribeDownloadStatusText([&](const std::string& t) { texts.push_back(t); });
    Subscription s2 = engine->subscribeIsDownloadingModel([&](bool d) { downloading.push_back(d); });

    EXPECT_EQ(downloadAndWait(*engine), std::nullopt);

    EXPECT_EQ(texts, (std::vector<std::string>{"Téléchargement…", "Téléchargement 0 %", "Téléchargement 42 %",
                                               "Téléchargement 99 %", "Téléchargement 100 %", ""}));
    EXPECT_EQ(downloading, (std::vector<bool>{true, false}));
    EXPECT_FALSE(engine->isDownloadingModel());
    EXPECT_EQ(engine->downloadProgress(), 1.0);
    EXPECT_TRUE(engine->isDownloaded());
    EXPECT_GT(engine->diskUsage(), 0);
    EXPECT_TRUE(log.contains("MLXSpeechEngine: NbAiLab/nb-whisper-medium téléchargé"));

    ASSERT_EQ(hub.requests().size(), 1u);
    const ModelDownloadRequest request = hub.requests()[0];
    EXPECT_EQ(request.repository.text(), "NbAiLab/nb-whisper-medium");
    EXPECT_EQ(request.revision, "main");
    EXPECT_EQ(request.destination, engine->modelDirectories().modelFolder);
    EXPECT_EQ(request.cacheRoot, models);
    EXPECT_EQ(request.requiredExtension, "safetensors");
    // Looked up one by one, which leaves the order of the patterns and any further ones free.
    for (const char* pattern : {"*.safetensors", "*.json", "*.model", "merges.txt", "vocab.json"})
        EXPECT_NE(std::find(request.patterns.begin(), request.patterns.end(), pattern), request.patterns.end())
            << pattern;
}

TEST_F(MLXSpeechEngineTest, QwenDownloadAsksForNoWhisperTokenizerPatterns) {
    const auto engine = make(ASRModel::qwen3ASR);
    hub.setFiles({{"model.safetensors", "w"}});
    EXPECT_EQ(downloadAndWait(*engine), std::nullopt);
    const auto patterns = hub.requests().at(0).patterns;
    // An empty list would pass this check too, so the weights pattern is looked for as well.
    EXPECT_EQ(std::find(patterns.begin(), patterns.end(), "*.model"), patterns.end());
    EXPECT_NE(std::find(patterns.begin(), patterns.end(), "*.safetensors"), patterns.end());
}

TEST_F(MLXSpeechEngineTest, FailedDownloadReportsTheModelAndResetsTheState) {
    const auto engine = make();
    hub.setProgress({0.3});
    // The failure comes after one progress value, which shows what is reset and what stays: the
    // text is cleared and the flag goes back, but the progress remains at 0.3.
    hub.failNext(ModelHubError(ModelHubError::Case::httpStatus, "500 pour model.safetensors"));

    const std::optional<ASREngineError> error = downloadAndWait(*engine);

    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->errorCase(), ASREngineError::Case::modelDownloadFailed);
    EXPECT_EQ(error->detail(), "NB-Whisper Medium : Le dépôt de modèles a répondu 500 pour model.safetensors");
    EXPECT_TRUE(log.contains(
        "MLXSpeechEngine: échec du téléchargement de NbAiLab/nb-whisper-medium : Le dépôt de modèles a répondu 500 "
        "pour model.safetensors"));
    EXPECT_FALSE(engine->isDownloadingModel());
    EXPECT_EQ(engine->downloadStatusText(), "");
    EXPECT_EQ(engine->downloadProgress(), 0.3);  // the last value stays
    EXPECT_FALSE(engine->isDownloaded());
}

TEST_F(MLXSpeechEngineTest, RepositoryThatIsNoHubIdentifierFailsBeforeTheHub) {
    // Built directly, because make() takes only a model and dependencies and offers no way to pass
    // an invalid repository.
    auto engine = std::make_shared<MLXSpeechEngine>(
        ASRModel::kbWhisperMedium, MLXModelSpec{"../../etc", MLXModelSpec::Architecture::whisper, true}, deps);
    const std::optional<ASREngineError> error = downloadAndWait(*engine);
    ASSERT_TRUE(error.has_value());
    EXPECT_EQ(error->detail(), "KB-Whisper Medium : Dépôt de modèle invalide : ../../etc");
    // The error arrives through the completion, just as a failure of the hub does, but no request
    // went out.
    EXPECT_EQ(hub.downloadCount(), 0);
}

TEST_F(MLXSpeechEngineTest, SecondDownloadWhileOneRunsSharesIt) {
    const auto engine = make();
    hub.setFiles({{"model.safetensors", "w"}});
    hub.hold();
    int completions = 0;
    // A success adds 1 and an error 100, so the sum is 2 only if both completions ran without an
    // error; a single error would give 101.
    engine->download([&](const std::optional<ASREngineError>& e) { completions += e ? 100 : 1; });
    // The second call has to meet a download under way; without this wait the first might not have
    // reached the hub yet.
    ASSERT_TRUE(hub.waitUntilHeld());
    engine->download([&](const std::optional<ASREngineError>& e) { completions += e ? 100 : 1; });
    hub.release();
    EXPECT_TRUE(pumpUntil([&] { return completions == 2; }));
    EXPECT_EQ(hub.downloadCount(), 1);
}

TEST_F(MLXSpeechEngineTest, DestroyingTheEngineCancelsItsDownload) {
    auto engine = make();
    // Not released in this test, so the download can end only by being cancelled. If the
    // destructor merely waited for it, reset() would hang.
    hub.hold();
    engine->download();
    ASSERT_TRUE(hub.waitUntilHeld());
    engine.reset();  // joins the cancelled download
    // Runs whatever the download had still posted, which has to cope with the engine being gone.
    queue.runPending();
    EXPECT_FALSE(fs::exists(models / "speech-models" / "NbAiLab_nb-whisper-medium"));
}

TEST_F(MLXSpeechEngineTest, DeleteUnloadsAndRemovesBothFolders) {
    const auto engine = make();
    installModel(*engine);
    const auto dirs = engine->modelDirectories();
    // installModel() fills only the model folder. Without a file here the hub folder would not
    // exist, and its absence at the end would prove nothing.
    testsupport::writeText(dirs.hubFolder / "refs" / "main", "abc");
    engine->loadModel();
    queue.runPending();
    ASSERT_TRUE(engine->isLoaded());

    engine->deleteModel();
    queue.runPending();

    EXPECT_FALSE(fs::exists(dirs.modelFolder));
    EXPECT_FALSE(fs::exists(dirs.hubFolder));
    EXPECT_FALSE(engine->isLoaded());
    EXPECT_FALSE(engine->isDownloaded());
    EXPECT_EQ(engine->diskUsage(), 0);
    EXPECT_TRUE(log.contains("MLXSpeechEngine[NB-Whisper Medium]: modèle déchargé"));
    EXPECT_TRUE(log.contains("MLXSpeechEngine: NbAiLab/nb-whisper-medium supprimé du disque"));
    EXPECT_THROW(engine->startRecognition(Language::norwegian), ASREngineError);
}

TEST_F(MLXSpeechEngineTest, DeletingAModelNeverDownloadedStillLogs) {
    const auto engine = make();
    // Neither folder exists, and that is not an error. The log line is written during the call,
    // without a run of the queue.
    engine->deleteModel();
    EXPECT_TRUE(log.contains("MLXSpeechEngine: NbAiLab/nb-whisper-medium supprimé du disque"));
}

TEST_F(MLXSpeechEngineTest, LoadWithoutFilesFailsAsNotDownloaded) {
    const auto engine = make();
    try {
        engine->loadModel();
        FAIL();
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error.errorCase(), ASREngineError::Case::modelNotDownloaded);
    }
    // The files are checked before anything is generated, so not even the warm-up has run.
    EXPECT_EQ(backend.callCount(), 0u);
}

TEST_F(MLXSpeechEngineTest, LoadBoundsTheCacheWarmsUpAndReportsReady) {
    const auto engine = make();
    installModel(*engine);
    engine->loadModel();
    // The load is complete when the call returns, yet code that reads isLoaded() right after it
    // still gets false.
    EXPECT_FALSE(engine->isLoaded());  // published on the main queue
    queue.runPending();
    EXPECT_TRUE(engine->isLoaded());
    EXPECT_EQ(backend.cacheLimits(), (std::vector<std::size_t>{268435456}));
    // The warm-up is this one generation. The same count after the second loadModel() shows that
    // it did no work.
    EXPECT_EQ(backend.callCount(), 1u);
    EXPECT_TRUE(log.contains("MLXSpeechEngine: chargement de NbAiLab/nb-whisper-medium…"));
    EXPECT_TRUE(log.contains("MLXSpeechEngine: NbAiLab/nb-whisper-medium prêt"));

    engine->loadModel();  // already loaded: at once
    EXPECT_EQ(backend.callCount(), 1u);
}

TEST_F(MLXSpeechEngineTest, ConcurrentLoadsShareOneLoad) {
    const auto engine = make();
    installModel(*engine);
    backend.hold();
    std::atomic<int> succeeded{0};
    auto load = [&] {
        engine->loadModel();
        ++succeeded;
    };
    std::thread first(load);
    ASSERT_TRUE(backend.waitUntilHeld());
    // This thread may reach loadModel() before or after the release. It then joins the load under
    // way or finds the model loaded; either way there is one warm-up.
    std::thread second(load);
    backend.release();
    first.join();
    second.join();
    EXPECT_EQ(succeeded.load(), 2);
    EXPECT_EQ(backend.callCount(), 1u);
}

TEST_F(MLXSpeechEngineTest, UnloadDuringALoadCancelsIt) {
    const auto engine = make();
    installModel(*engine);
    backend.hold();
    std::optional<ASREngineError> failure;
    // The exception is caught in the loading thread, because one that leaves a thread's function
    // ends the program. The result is read after join(), so it needs no lock.
    std::thread loader([&] {
        try {
            engine->loadModel();
        } catch (const ASREngineError& error) {
            failure = error;
        }
    });
    ASSERT_TRUE(backend.waitUntilHeld());
    // Returns while the load is still held; if it waited for the load, the release below would not
    // be reached.
    engine->unload();
    // The held generation now ends without an error of its own, yet the load must notice the
    // cancellation and throw instead of publishing a loaded model.
    backend.release();
    loader.join();
    queue.runPending();

    ASSERT_TRUE(failure.has_value());
    EXPECT_EQ(failure->errorCase(), ASREngineError::Case::recognitionNotAvailable);
    EXPECT_EQ(failure->detail(), "NB-Whisper Medium : chargement annulé");
    EXPECT_FALSE(engine->isLoaded());
    EXPECT_THROW(engine->startRecognition(Language::norwegian), ASREngineError);
    EXPECT_TRUE(log.contains("MLXSpeechEngine: échec du chargement de NbAiLab/nb-whisper-medium : chargement annulé"));
}

TEST_F(MLXSpeechEngineTest, UnreadableWeightsFailTheLoadWithTheLibrarysReason) {
    const auto engine = make();
    installModel(*engine);
    const fs::path weights = engine->modelDirectories().modelFolder / "model.safetensors";
    // With the size kept, the folder still counts as downloaded, so the failure comes from reading
    // the weights and not from the check that precedes a load.
    const auto size = fs::file_size(weights);
    testsupport::writeText(weights, std::string(size, '\xff'));  // same size: the record still matches
    engine->refreshDownloadState();
    try {
        engine->loadModel();
        FAIL();
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error.errorCase(), ASREngineError::Case::recognitionNotAvailable);
        // rfind() from position 0 can match only at the start, so this is a prefix test; the
        // library's further detail is left open.
        EXPECT_EQ(error.detail().rfind("NB-Whisper Medium : Fichier de modèle illisible : model.safetensors", 0), 0u)
            << error.detail();
    }
    EXPECT_EQ(log.linesStartingWith("MLXSpeechEngine: échec du chargement de NbAiLab/nb-whisper-medium : ").size(), 1u);
}

TEST_F(MLXSpeechEngineTest, WithoutAGenerationBackendLoadingFailsClearlyAndNothingIsTranscribed) {
    FolderModelLibrary bare(nullptr);
    MLXSpeechEngine::Dependencies bareDeps{queue, log, bare, hub, runner, models, nullptr};
    const auto engine = MLXSpeechEngine::make(ASRModel::qwen3ASR, bareDeps);
    // The files are complete, so the absent backend is what makes the load fail. It shows at
    // loading and not at the first transcription.
    installModel(*engine);
    try {
        engine->loadModel();
        FAIL();
    } catch (const ASREngineError& error) {
        EXPECT_EQ(error.errorCase(), ASREngineError::Case::recognitionNotAvailable);
        EXPECT_NE(error.detail().find("Aucun moteur de génération"), std::string::npos) << error.detail();
    }
    EXPECT_THROW(engine->startRecognition(Language::english), ASREngineError);
}

}  // namespace

namespace {

// The table as the engine manager's GPU engine provider.
TEST_F(MLXSpeechEngineTest, TheEngineManagerSelectsLoadsAndUnloadsThroughTheTable) {
    MLXSpeechEngineTable table(deps);
    MemoryUserDefaults defaults;
    auto transducer = std::make_shared<tessarine::testing::ScriptedTimedASREngine>(queue);
    // The table supplies the GPU engines and the scripted engine takes the remaining place. The
    // table and the defaults are declared before the manager and so outlive it.
    ASREngineManager manager(ASREngineManager::Engines{transducer, nullptr, &table}, defaults, queue, log);
    // The completion also runs when the model could not be loaded, so a failed selection does not
    // use up the time limit.
    auto select = [&](ASRModel model) {
        bool done = false;
        manager.selectEngine(model, [&] { done = true; });
        EXPECT_TRUE(pumpUntil([&] { return done; }));
    };

    select(ASRModel::qwen3ASR);
    EXPECT_FALSE(manager.isEngineReady());
    EXPECT_EQ(manager.errorMessage(), "ASR model not downloaded. Please download it first.");

    const auto qwen = table.mlxEngine(ASRModel::qwen3ASR);
    installModel(*qwen);
    // Selecting the model that is already chosen must try the load again after a failure and not
    // return early.
    select(ASRModel::qwen3ASR);
    EXPECT_TRUE(manager.isEngineReady());
    EXPECT_EQ(manager.currentEngine(), table.engine(ASRModel::qwen3ASR));
    EXPECT_TRUE(qwen->isLoaded());

    select(ASRModel::parakeetV3);
    // Waited for separately, so the test does not depend on the old engine having finished
    // unloading when the selection completes.
    EXPECT_TRUE(pumpUntil([&] { return !qwen->isLoaded(); }));
    EXPECT_EQ(manager.currentEngine(), transducer);
}

}  // namespace

}  // namespace tessarine

#include "app/AppServices.h"

#include "model/ASRModel.h"
#include "model/Language.h"
#include "platform/SavePanel.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <string>

#include <QApplication>
#include <QDir>
#include <QEventLoop>
#include <QFileDialog>
#include <QFileInfo>
#include <QPushButton>
#include <QTimer>

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace tessarine {
namespace {

// The speech side of the composition root, made on a private data folder
// with no session bus (so the keyring read fails at once) and torn down.
class AppServicesTest : public ::testing::Test {
protected:
    testsupport::TempXdgHome home;
    testsupport::ScopedEnv bus{"DBUS_SESSION_BUS_ADDRESS",
                               std::string("unix:path=") + (home.root() / "no-bus").string()};

    void SetUp() override { uitest::application(); }
};

TEST_F(AppServicesTest, EngineManagerIsHandedTheEnginesAndTheStoredChoice) {
    AppServices services;
    services.defaults().setValue(ASREngineManager::kSelectedEngineKey,
                                 std::string(rawValue(ASRModel::openAILiveTranscribe)));

    ASREngineManager& manager = services.engineManager();
    EXPECT_EQ(manager.selectedEngineType(), ASRModel::openAILiveTranscribe);
    EXPECT_FALSE(manager.isEngineReady());
    EXPECT_EQ(manager.currentEngine(), nullptr);
    EXPECT_EQ(&services.engineManager(), &manager);

    // The remote provider hands out the one remote engine, which has no key.
    EXPECT_EQ(services.remoteEngineProvider().engine().get(), &services.remoteEngine());
    EXPECT_TRUE(services.remoteEngine().apiKey().empty());
    // GPU engines exist for the GPU models only.
    EXPECT_NE(services.gpuEngines().engine(ASRModel::qwen3ASR), nullptr);
    EXPECT_EQ(services.gpuEngines().engine(ASRModel::parakeetV3), nullptr);
    EXPECT_EQ(services.gpuEngines().engine(ASRModel::openAILiveTranscribe), nullptr);
    uitest::processEvents();
}

// No text generator in this build: a stored GPU model cannot run and the
// manager stores the transducer instead; the saved profile must say the same.
TEST_F(AppServicesTest, AReplacedGPUSelectionIsWhatTheProfileSaves) {
    AppServices services;
    services.defaults().setValue(ASREngineManager::kSelectedEngineKey, std::string(rawValue(ASRModel::qwen3ASR)));
    ASSERT_FALSE(services.gpuEngines().canRun(ASRModel::qwen3ASR));
    EXPECT_EQ(services.vocabularyRepository().userProfile().enginePreferences.asrModel, ASRModel::qwen3ASR);

    ASREngineManager& manager = services.engineManager();
    EXPECT_EQ(manager.selectedEngineType(), ASRModel::parakeetV3);
    EXPECT_EQ(services.defaults().stringValue(ASREngineManager::kSelectedEngineKey),
              std::string(rawValue(ASRModel::parakeetV3)));
    EXPECT_EQ(services.vocabularyRepository().userProfile().enginePreferences.asrModel, ASRModel::parakeetV3);
    const auto saved = services.defaults().dataValue(VocabularyRepository::kUserProfileKey);
    ASSERT_TRUE(saved);
    EXPECT_EQ(UserProfile::fromJson(nlohmann::json::parse(std::string(saved->begin(), saved->end())))
                  .enginePreferences.asrModel,
              ASRModel::parakeetV3);
    uitest::processEvents();
}

TEST_F(AppServicesTest, RemoteSelectionWithoutAKeyFailsAndTearsDownCleanly) {
    std::optional<std::string> error;
    bool completed = false;
    {
        AppServices services;
        ASREngineManager& manager = services.engineManager();
        // The outcome comes back through Qt's event loop; bounded wait.
        QEventLoop loop;
        manager.selectEngine(ASRModel::openAILiveTranscribe, [&] {
            completed = true;
            error = manager.errorMessage();
            loop.quit();
        });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        loop.exec();
    }
    ASSERT_TRUE(completed);
    ASSERT_TRUE(error.has_value());
    EXPECT_NE(error->find("Clé API OpenAI non configurée"), std::string::npos) << *error;
}

TEST_F(AppServicesTest, TranslationEngineIsMadeOnceAndTranslatesOnTheMachinesApertium) {
    AppServices services;
    TranslationEngine& engine = services.translationEngine();
    EXPECT_EQ(&services.translationEngine(), &engine);
    ASSERT_EQ(services.translationService().checkStatus({Language::english, Language::spanish}),
              AppleTranslationStatus::installed)
        << "apertium-eng-spa is missing: run scripts/setup";

    // The batch runs on the worker's thread; the answer comes back through
    // Qt's event loop. A live line has 5 s: on a loaded machine Apertium's
    // first, cold run can take longer and the line falls back to the
    // dictionary, so the line is asked again (each time anew: live lines are
    // not cached) until Apertium answers in time or the bound passes.
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(90);
    std::string result;
    int asked = 0;
    while (result.find("Gracias") == std::string::npos && std::chrono::steady_clock::now() < bound) {
        auto line = engine.translateLive("Thank you", Language::english, Language::spanish);
        ++asked;
        QEventLoop loop;
        line.start([&] { loop.quit(); });
        QTimer::singleShot(20000, &loop, &QEventLoop::quit);
        if (!line.isDone()) loop.exec();
        ASSERT_TRUE(line.isDone());
        result = line.result();
    }
    EXPECT_NE(result.find("Gracias"), std::string::npos) << "after " << asked << " lines: " << result;
}

TEST_F(AppServicesTest, CaptureAndSessionStoreAreMadeOnceOnTheLearnersData) {
    AppServices services;
    AudioCaptureEngine& capture = services.audioCapture();
    EXPECT_EQ(&services.audioCapture(), &capture);
    EXPECT_FALSE(capture.isCapturing());
    EXPECT_EQ(services.audioCapturePermission().status(), AudioCaptureAuthorization::authorized);

    TranscriptionRepository& store = services.transcriptionRepository();
    EXPECT_EQ(&services.transcriptionRepository(), &store);
    EXPECT_EQ(store.sessionsFile(), home.dataHome() / "Tessarine" / "transcription_sessions.json");
    EXPECT_TRUE(store.sessions().empty());
}

// The export's save dialog as the program opens it: in the learner's
// documents folder (their home without one), not in the folder the program
// was started from, with Qt's own texts in the interface language; the
// language names follow that language too, whatever the desktop's locale.
TEST_F(AppServicesTest, QtDialogsAndLanguageNamesFollowTheInterfaceLanguage) {
    struct RestoreNames {
        ~RestoreNames() { setNamesLocale(""); }
    } restore;
    AppServices services;
    services.followInterfaceLanguage();  // French, the profile's default
    EXPECT_EQ(displayName(Language::english), "Anglais");
    EXPECT_EQ(displayName(Language::german), "Allemand");

    const auto open = [&]() -> QFileDialog* {
        services.savePanel().begin({"vocabulaire.csv", "csv"}, [](std::optional<std::filesystem::path>) {});
        uitest::processEvents();
        for (QWidget* w : QApplication::topLevelWidgets())
            if (auto* d = qobject_cast<QFileDialog*>(w); d && d->isVisible()) return d;
        return nullptr;
    };
    const auto buttons = [](QFileDialog* d) {
        QStringList texts;
        for (auto* b : d->findChildren<QPushButton*>())
            if (b->isVisible()) texts << b->text().remove(QLatin1Char('&'));
        return texts;
    };
    const auto close = [](QFileDialog* d) {
        d->reject();
        uitest::processEvents();
    };

    QFileDialog* dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(),
              QDir(QString::fromStdString(home.root().string())).canonicalPath());
    EXPECT_TRUE(buttons(dialog).contains(QStringLiteral("Enregistrer"))) << buttons(dialog).join(", ").toStdString();
    EXPECT_TRUE(buttons(dialog).contains(QStringLiteral("Annuler"))) << buttons(dialog).join(", ").toStdString();
    close(dialog);

    const std::filesystem::path documents = home.root() / "Documents";
    std::filesystem::create_directories(documents);
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    const QString folder = QDir(QString::fromStdString(documents.string())).canonicalPath();
    EXPECT_EQ(QDir(dialog->directory()).canonicalPath(), folder);
    ASSERT_FALSE(dialog->selectedFiles().isEmpty());
    EXPECT_EQ(QFileInfo(dialog->selectedFiles().front()).absolutePath(), folder);
    close(dialog);

    services.localizationManager().setCurrentLanguage(Language::english);
    EXPECT_EQ(displayName(Language::french), "French");
    dialog = open();
    ASSERT_NE(dialog, nullptr);
    EXPECT_TRUE(buttons(dialog).contains(QStringLiteral("Save"))) << buttons(dialog).join(", ").toStdString();
    close(dialog);
}

}  // namespace
}  // namespace tessarine

// The remote service's key entered on the engines tab, kept in a real
// desktop keyring: a private Secret Service (dbus-run-session and
// gnome-keyring-daemon, started here), with the settings in a real
// settings.json. The key is found in the keyring and nowhere else: not in
// the settings file, not in the console, not on the screen. Without any
// Secret Service the tab says why the key was not kept.

#include "learner/VocabularyRepository.h"
#include "platform/JsonFileUserDefaults.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/ManualMainQueue.h"
#include "platform/secret/SecretServiceCredentialStore.h"
#include "support/EngineTabHarness.h"
#include "support/PrivateKeyringSession.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/settings/ASREngineSelectionView.h"
#include "ui/testing/Screenshot.h"

#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>

#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <memory>
#include <thread>

namespace tessarine::uitest {
namespace {

using testsupport::PrivateKeyringSession;

// Obviously fake keys.
constexpr const char* kKey = "sk-test-FAKE-KEY-7777";
constexpr const char* kNewKey = "sk-test-FAKE-KEY-8888";
constexpr const char* kEntry = "openai-api-key";

std::string contents(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The tab over real settings on disk and the Secret Service store.
class KeyOnTheTab {
public:
    KeyOnTheTab() {
        application();
        UserProfile profile = UserProfile::defaultProfile();
        profile.targetLanguage = Language::french;
        repository =
            std::make_unique<VocabularyRepository>(defaults, log, calculator, tracker, shared, bus, queue, profile);
        harness = std::make_unique<testsupport::EngineTabHarness>(*repository, defaults, queue, log, store);
        view.reset(ui::ASREngineSelectionView::make(harness->dependencies(*repository, notifications)));
        view->resize(640, 1200);
        view->show();
        processEvents();
    }
    ~KeyOnTheTab() {
        view.reset();
        processEvents();
        harness.reset();
    }

    void typeAndSave(const char* key) {
        if (!view->keyForm()->isVisible()) view->configureButton()->click();
        processEvents();
        view->keyField()->selectAll();
        view->keyField()->insert(QString::fromUtf8(key));
        processEvents();
        view->saveKeyButton()->click();
        waitForTheKeyring();
    }
    // The keyring is written on the engine's key queue; the answer comes
    // through the main queue.
    void waitForTheKeyring() {
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
        for (;;) {
            queue.runPending();
            processEvents();
            if (!view->viewModel().isWritingKey()) return;
            if (std::chrono::steady_clock::now() > deadline) {
                ADD_FAILURE() << "the keyring did not answer";
                return;
            }
            std::this_thread::yield();
        }
    }
    bool consoleMentions(const std::string& text) const {
        for (const auto& line : log.lines())
            if (line.find(text) != std::string::npos) return true;
        return false;
    }

    testsupport::TempDir dir;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    std::filesystem::path settingsFile = dir.path() / "settings.json";
    JsonFileUserDefaults defaults{settingsFile, log};
    NotificationCenter notifications;
    ParetoProficiencyCalculator calculator{queue, log, dir / "resources"};
    WordTracker tracker{queue, log, dir / "word_encounters.json"};
    testing::FakeCrossAppBus bus;
    SharedVocabularyFile shared{bus, queue, defaults, log, {dir / "shared", dir / "Tessarine AI" / "vocabulary.json"}};
    std::unique_ptr<VocabularyRepository> repository;
    SecretServiceCredentialStore store;
    std::unique_ptr<testsupport::EngineTabHarness> harness;
    std::unique_ptr<ui::ASREngineSelectionView> view;
};

// First in this file: it must not find the private keyring's bus of the
// tests below (a process keeps the session bus it first reached).
TEST(EngineKeyWithoutSecretService, ShowsTheProblemAndKeepsTheFormOpen) {
    testsupport::TempDir nowhere;
    testsupport::ScopedEnv noBus("DBUS_SESSION_BUS_ADDRESS", "unix:path=" + (nowhere.path() / "no-bus").string());
    KeyOnTheTab tab;
    tab.typeAndSave(kKey);
    const auto& state = tab.view->viewModel().state();
    ASSERT_TRUE(state.keyProblem);
    EXPECT_EQ(state.keyProblem->rfind("La clé API n'a pas pu être enregistrée dans le trousseau de clés : ", 0), 0u)
        << *state.keyProblem;
    EXPECT_TRUE(tab.view->keyForm()->isVisible());
    ASSERT_NE(tab.view->errorSection(), nullptr);
    EXPECT_TRUE(tab.view->errorSection()->isVisible());
    EXPECT_EQ(contents(tab.settingsFile).find(kKey), std::string::npos) << "no plain fallback";
    EXPECT_FALSE(tab.consoleMentions(kKey));
    // Not shown as saved: it serves this run, the tab says so, and there is
    // no stored key to remove.
    EXPECT_FALSE(tab.view->removeKeyButton()->isVisible());
    EXPECT_TRUE(tab.view->keyThisRunOnlyNote()->isVisible());
    EXPECT_EQ(tab.harness->remote->apiKey(), kKey);
    EXPECT_NE(tab.view->useButton(ASRModel::openAILiveTranscribe), nullptr);
    EXPECT_FALSE(tab.consoleMentions("API key configured"));
    const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/settings";
    QDir().mkpath(directory);
    ui::testing::save(ui::testing::render(*tab.view), directory, "engines-key-without-keyring");

    // The form closed: the reason and the note stay on the tab.
    tab.view->configureButton()->click();
    processEvents();
    ASSERT_FALSE(tab.view->keyForm()->isVisible());
    ASSERT_NE(tab.view->errorSection(), nullptr);
    QStringList said;
    for (const QLabel* label : tab.view->errorSection()->findChildren<QLabel*>()) said << label->text();
    EXPECT_TRUE(said.contains(QString::fromUtf8(ASREngineSelectionViewModel::kKeyThisRunOnlyText)))
        << said.join(" | ").toStdString();
}

class EngineKeyOnKeyring : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (PrivateKeyringSession::missingProgram()) return;
        keyring = new PrivateKeyringSession();
    }
    static void TearDownTestSuite() {
        delete keyring;
        keyring = nullptr;
    }
    void SetUp() override {
        if (const auto missing = PrivateKeyringSession::missingProgram()) GTEST_SKIP() << *missing;
        ASSERT_NE(keyring, nullptr);
    }
    static inline PrivateKeyringSession* keyring = nullptr;
};

TEST_F(EngineKeyOnKeyring, SavesReplacesAndRemovesTheKeyAndKeepsItOutOfEverythingElse) {
    KeyOnTheTab tab;
    tab.typeAndSave(kKey);
    EXPECT_EQ(SecretServiceCredentialStore().read(kEntry), kKey) << "in the keyring";
    EXPECT_FALSE(tab.view->viewModel().state().keyProblem);
    EXPECT_FALSE(tab.view->keyForm()->isVisible());

    // Not in the settings file (the profile with the reactivity is written
    // there), the console or the screen.
    tab.view->viewModel().setDelay(OpenAILiveDelay::medium);
    EXPECT_EQ(contents(tab.settingsFile).find(kKey), std::string::npos);
    EXPECT_NE(contents(tab.settingsFile).find("tessarine_user_profile"), std::string::npos) << "the file is written";
    EXPECT_FALSE(tab.consoleMentions(kKey));
    EXPECT_TRUE(tab.consoleMentions("OpenAILiveTranscribeEngine: API key configured"));
    tab.view->configureButton()->click();
    processEvents();
    EXPECT_EQ(tab.view->keyField()->echoMode(), QLineEdit::Password);
    EXPECT_EQ(tab.view->keyField()->text(), QString::fromUtf8(kKey)) << "the field holds the stored key";
    EXPECT_FALSE(tab.view->keyField()->displayText().contains(QStringLiteral("FAKE")));
    const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/settings";
    QDir().mkpath(directory);
    const QString shot = ui::testing::save(ui::testing::render(*tab.view), directory, "engines-key-stored");
    ASSERT_FALSE(shot.isEmpty());
    EXPECT_EQ(contents(shot.toStdString()).find(kKey), std::string::npos);

    // Replaced.
    tab.typeAndSave(kNewKey);
    EXPECT_EQ(SecretServiceCredentialStore().read(kEntry), kNewKey);
    EXPECT_EQ(contents(tab.settingsFile).find(kNewKey), std::string::npos);

    // Removed.
    tab.view->configureButton()->click();
    processEvents();
    ASSERT_TRUE(tab.view->removeKeyButton()->isVisible());
    tab.view->removeKeyButton()->click();
    tab.waitForTheKeyring();
    EXPECT_EQ(SecretServiceCredentialStore().read(kEntry), std::nullopt);
    EXPECT_TRUE(tab.consoleMentions("OpenAILiveTranscribeEngine: API key cleared"));
    EXPECT_EQ(tab.view->useButton(ASRModel::openAILiveTranscribe), nullptr) << "no key: only Configurer…";
    EXPECT_FALSE(tab.consoleMentions(kNewKey));
}

}  // namespace
}  // namespace tessarine::uitest

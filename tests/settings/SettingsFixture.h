#pragma once
// The settings tabs' services over a real vocabulary store (a learner of
// English and Spanish whose native language is French), the translation
// service on a fake backend, a package installer the test drives, the
// engine manager without engines and the shipped strings tables, on the
// manual main queue. The translator records its cache clearings into
// `events`, beside the "ClearTranslations" posts and the console lines.

#include "language/AppleTranslationService.h"
#include "language/Translator.h"
#include "language/testing/ManualTranslationWorker.h"
#include "learner/StoreFixture.h"
#include "model/LocalizationManager.h"
#include "platform/NotificationCenter.h"
#include "platform/testing/FakePackageInstaller.h"
#include "platform/testing/FakeTranslationBackend.h"
#include "settings/LanguageSettingsViewModel.h"
#include "speech/ASREngineManager.h"

#include <memory>
#include <string>
#include <vector>

namespace tessarine::testfixtures {

class RecordingTranslator final : public Translator {
public:
    explicit RecordingTranslator(std::vector<std::string>& events) : events_(events) {}
    Async<std::string> translateLive(std::string text, Language, Language) override { co_return text; }
    Async<std::string> translate(std::string text, Language, Language) override { co_return text; }
    Async<AlignedTranslation> translateAligned(std::string text, Language, Language) override {
        co_return AlignedTranslation{text, {}};
    }
    void clearCache() override { events_.push_back("clearCache"); }

private:
    std::vector<std::string>& events_;
};

inline UserProfile englishAndSpanishLearner() {
    UserProfile p = frenchLearnerProfile();
    p.nativeLanguage = Language::french;
    p.targetLanguage = Language::english;
    p.targetLanguages = {Language::english, Language::spanish};
    p.languageProficiencies = {{"en", 0.43}};
    p.proficiencyLevel = 0.43;
    p.autoProficiencyEnabled = false;
    return p;
}

class SettingsFixture : public StoreFixture {
protected:
    SettingsFixture() { profile = englishAndSpanishLearner(); }

    LocalizationManager& localization() {
        if (!localization_)
            localization_ = std::make_unique<LocalizationManager>(
                repository(), log, std::filesystem::path(TESSARINE_RESOURCES_DIR) / "strings");
        return *localization_;
    }
    ASREngineManager& engines() {
        if (!engines_) engines_ = std::make_unique<ASREngineManager>(ASREngineManager::Engines{}, defaults, queue, log);
        return *engines_;
    }
    LanguageSettingsViewModel::Services languageServices() {
        return {repository(),
                localization(),
                translator,
                notifications,
                queue,
                log,
                engines(),
                translation,
                installer,
                [](const LanguagePair&) -> std::optional<std::string> { return std::nullopt; },
                {}};
    }
    LanguageSettingsViewModel& languages() {
        if (!languages_) {
            languages_ = std::make_unique<LanguageSettingsViewModel>(
                languageServices(), [](Language l) { return std::string(englishName(l)); });
            log.clear();
        }
        return *languages_;
    }
    const UserProfile& stored() { return repository().userProfile(); }
    // Runs the main queue and the translation worker until nothing is left.
    void settle() {
        for (int i = 0; i < 20; ++i)
            if (queue.runPending() + worker.runAll() == 0) break;
    }
    // The console lines, "ClearTranslations" posts and cache clearings, in order.
    std::vector<std::string> resetEvents() const { return events; }

    std::vector<std::string> events;
    NotificationCenter notifications;
    NotificationCenter::Token clearToken = notifications.addObserver("ClearTranslations", [this](const Notification&) {
        // The console line comes last: none is printed yet.
        events.push_back(log.linesStartingWith("🗑️").empty() ? "ClearTranslations" : "ClearTranslations late");
    });
    RecordingTranslator translator{events};
    testing::FakeTranslationBackend backend;
    testing::ManualTranslationWorker worker;
    AppleTranslationService translation{backend, worker, queue, defaults};
    testing::FakePackageInstaller installer;
    std::unique_ptr<LocalizationManager> localization_;
    std::unique_ptr<ASREngineManager> engines_;
    std::unique_ptr<LanguageSettingsViewModel> languages_;
};

}  // namespace tessarine::testfixtures

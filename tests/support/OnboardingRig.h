#pragma once
// The first-launch assistant over test doubles: a real vocabulary store on
// settings in memory, the localization manager on a strings folder, the
// audio manager over an in-memory device graph with the fake virtual
// driver (speakers and headphones, the driver added on demand), and
// common-word downloads that take one second of the manual clock per file.
// Header-only: the onboarding tests and the widget tests both use it.

#include "learner/ParetoProficiencyCalculator.h"
#include "learner/SharedVocabularyFile.h"
#include "learner/VocabularyRepository.h"
#include "learner/WordTracker.h"
#include "onboarding/OnboardingViewModel.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeCrossAppBus.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeVirtualAudioDriver.h"
#include "platform/testing/InMemoryAudioSystem.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <filesystem>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace tessarine::testsupport {

// Downloads of the common-word tables: `outcomes` says, file by file,
// whether each one arrives; each takes a second of the queue's clock.
class FakeCommonWordDownloads final : public CommonWordDownloads {
public:
    explicit FakeCommonWordDownloads(MainQueue& queue) : queue_(queue) {}

    bool isAllDownloaded(Language native) const override { return cached.count(native) > 0; }
    Async<void> downloadAll(Language native, Progress progress) override { return run(native, std::move(progress)); }

    std::set<Language> cached;
    std::vector<bool> outcomes{true, true, true};
    int downloads = 0;
    bool finished = false;

private:
    Async<void> run(Language native, Progress progress) {
        ++downloads;
        finished = false;
        int successes = 0;
        int failures = 0;
        const auto total = static_cast<double>(outcomes.size());
        for (std::size_t i = 0; i < outcomes.size(); ++i) {
            if (progress)
                progress(std::string(rawValue(native)) + "-file" + std::to_string(i + 1) + ".json", successes / total);
            co_await sleepFor(queue_, seconds(1));
            outcomes[i] ? ++successes : ++failures;
        }
        if (progress) progress("Complete", 1.0);
        finished = true;
        if (successes == 0 && failures > 0)
            throw DictionaryDownloadError(DictionaryDownloadError::Case::allDownloadsFailed);
        if (successes > 0) cached.insert(native);
    }

    MainQueue& queue_;
};

struct OnboardingRig {
    TempDir dir;
    testing::ManualMainQueue queue;
    testing::CapturingLog log;
    MemoryUserDefaults defaults;
    NotificationCenter notifications;
    ParetoProficiencyCalculator calculator{queue, log, dir / "resources"};
    WordTracker tracker{queue, log, dir / "word_encounters.json"};
    testing::FakeCrossAppBus bus;
    SharedVocabularyFile shared{bus, queue, defaults, log, {dir / "shared", dir / "Tessarine AI" / "vocabulary.json"}};
    std::unique_ptr<VocabularyRepository> repository;
    std::unique_ptr<LocalizationManager> strings;

    testing::InMemoryAudioSystem audio;
    testing::FakeVirtualAudioDriver driver{audio};
    testing::FakeProcessRunner processes;
    AudioOperationQueue operations{queue, BlockingCalls::onCallingThread};
    TessarineAudioManager audioManager{audio, driver, processes, operations, notifications, defaults, queue, log};
    AudioDeviceID speakers = audio.addOutputDevice("Built-in Audio Analog Stereo", "alsa_output.analog-stereo");
    AudioDeviceID headphones = audio.addOutputDevice("USB Headphones", "alsa_output.usb-headphones");
    FakeCommonWordDownloads dictionaries{queue};

    int clears = 0;
    NotificationCenter::Token clearToken =
        notifications.addObserver("ClearTranslations", [this](const Notification&) { ++clears; });
    int completions = 0;
    std::unique_ptr<OnboardingViewModel> assistant;

    // The shipped strings tables; an empty folder gives an empty table.
    static std::filesystem::path shippedStrings() { return std::filesystem::path(TESSARINE_RESOURCES_DIR) / "strings"; }

    explicit OnboardingRig(UserProfile profile = UserProfile::defaultProfile(),
                           std::filesystem::path stringsFolder = shippedStrings()) {
        audio.setDefault(AudioScope::output, speakers);
        repository = std::make_unique<VocabularyRepository>(defaults, log, calculator, tracker, shared, bus, queue,
                                                            std::move(profile));
        strings = std::make_unique<LocalizationManager>(*repository, log, std::move(stringsFolder));
    }
    ~OnboardingRig() {
        assistant.reset();
        settle();
    }

    void installDriver() {
        audio.addOutputDevice("Tessarine Audio", "tessarine_audio");
        audio.addInputDevice("Tessarine Audio", "tessarine_audio_input");
    }

    OnboardingViewModel::Services services() {
        return {*strings,      *repository, defaults,
                notifications, log,         dictionaries,
                audioManager,  queue,       [](Language l) { return std::string(englishName(l)); }};
    }
    OnboardingViewModel& open() {
        assistant = std::make_unique<OnboardingViewModel>(services(), [this] { ++completions; });
        settle();
        return *assistant;
    }
    // The profile record as stored in the settings.
    UserProfile storedProfile() const {
        const auto bytes = defaults.dataValue(VocabularyRepository::kUserProfileKey).value();
        return UserProfile::fromJson(nlohmann::json::parse(bytes.begin(), bytes.end()));
    }
    // Runs what is due on the main queue, now.
    void settle() { queue.runPending(); }
    // Runs the queue long enough for any audio operation to end.
    void settleLong() { queue.advance(seconds(30)); }
};

}  // namespace tessarine::testsupport

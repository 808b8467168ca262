// The program itself, on a private X server and PulseAudio daemon, when the
// learner chooses a speech engine through `tessarine-ai://model` links.
// While it listens to speech on the default output (the synthetic
// transducer installed, as in LiveSubtitlesProgramOnX11Test), choosing the
// engine in use again, or a GPU model that cannot run on Linux, leaves new
// cues coming. With no engine loaded (the remote service chosen, no key
// stored), a GPU model asked for is neither the selection nor stored.

#include "app/PlayerLink.h"
#include "learner/VocabularyRepository.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"
#include "speech/ASREngineManager.h"
#include "support/PulseAudioDaemon.h"
#include "support/ProgramOnX11Rig.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/app/ListeningLearnerSettings.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <functional>
#include <string>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;

bool until(const std::function<bool()>& done, std::chrono::milliseconds limit) {
    return testsupport::waitUntil(done, limit, 50ms);
}

std::size_t count(const std::string& text, const std::string& part, std::size_t from = 0) {
    std::size_t n = 0;
    for (auto at = text.find(part, from); at != std::string::npos; at = text.find(part, at + part.size())) ++n;
    return n;
}

class EngineChoiceProgramOnX11 : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing(testsupport::pulseAudioServer())) GTEST_SKIP() << *missing;
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{.display = {.windowManager = true}});
        rig->sound().loadTessarineDevices();
        rig->sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::string output() const { return rig->output(); }

    // Starts the program and waits until it takes commands.
    void startProgram() {
        program = &rig->startProgram();
        ASSERT_TRUE(until([&] { return output().find("✅ AppDelegate: Ready for commands") != std::string::npos; }, 60s))
            << output();
    }
    // Hands `link` over as a second start of the program does.
    void follow(const std::string& link) {
        const auto handed = testsupport::runProcess({TESSARINE_PROGRAM, link}, rig->environment(), 30s);
        ASSERT_TRUE(handed.succeeded()) << handed.output;
    }
    // Follows a model link and waits until the selection it starts has
    // ended (ready, or failed): the output from there on in `after`.
    void chooseAndWait(const std::string& id, std::size_t& after) {
        after = output().size();
        follow("tessarine-ai://model?id=" + id);
        ASSERT_TRUE(until(
            [&] {
                const std::string o = output();
                return o.find("🔄 ASREngineManager: Selecting engine", after) != std::string::npos &&
                       (o.find(" ready", o.find("🔄 ASREngineManager: Selecting engine", after)) != std::string::npos ||
                        o.find("❌ ASREngineManager: Failed to load engine", after) != std::string::npos);
            },
            60s))
            << output();
    }
    // Waits until `more` cues have been shown after `from`.
    bool cuesCome(std::size_t from, std::size_t more) {
        return until([&] { return count(output(), "📚 Added to history", from) >= more; }, 90s);
    }
    nlohmann::json settings() const { return nlohmann::json::parse(rig->settingsText()); }
    std::string storedProfileModel() const {
        const nlohmann::json stored = settings();
        if (!stored.contains(VocabularyRepository::kUserProfileKey)) return "(no profile)";
        const auto bytes = UserDefaults::decodeData(stored.at(VocabularyRepository::kUserProfileKey));
        if (!bytes) return "(undecodable profile)";
        const auto profile = UserProfile::fromJson(nlohmann::json::parse(bytes->begin(), bytes->end()));
        return std::string(rawValue(profile.enginePreferences.asrModel));
    }
    void endProgram() {
        ::kill(program->pid(), SIGTERM);
        EXPECT_TRUE(until([&] { return !program->isRunning(); }, 30s)) << output();
    }

    testsupport::TempDir speechFolder;
    std::unique_ptr<ProgramOnX11Rig> rig;
    testsupport::ChildProcess* program = nullptr;
};

TEST_F(EngineChoiceProgramOnX11, ChoosingAnEngineWhileListeningLeavesCuesComing) {
    const auto speech = speechFolder / "speech.wav";
    try {
        ProgramOnX11Rig::writeSpeech(speech, "hello there my friend how are you");
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    rig->installSyntheticSpeechModel();
    rig->writeSettings(uitest::listeningLearnerSettings(0.1));
    startProgram();

    follow("tessarine-ai://start");
    rig->keepTalking(speech);
    ASSERT_TRUE(cuesCome(0, 1)) << output() << "\n" << rig->sound().log();

    struct Case {
        const char* name;
        const char* id;
    };
    for (const Case& c : {Case{"the engine in use again", "parakeet-v3"},
                          Case{"a GPU model that cannot run here", "qwen3-asr-0.6b-mlx-8bit"}}) {
        SCOPED_TRACE(c.name);
        std::size_t after = 0;
        chooseAndWait(c.id, after);
        EXPECT_TRUE(cuesCome(after, 2)) << "no cue after the choice:\n" << output().substr(after);
        EXPECT_EQ(output().find("Real-time capture stopped", after), std::string::npos) << output().substr(after);
    }
    EXPECT_EQ(settings().value(ASREngineManager::kSelectedEngineKey, ""), "parakeet-v3");
    EXPECT_EQ(storedProfileModel(), "parakeet-v3");

    rig->stopTalking();
    endProgram();
}

TEST_F(EngineChoiceProgramOnX11, AGPUModelAskedForWithNoEngineLoadedIsNotStored) {
    // The remote service chosen, and no key for it in this session's keyring:
    // no engine loads, and nothing is fetched from the network.
    nlohmann::json learner = nlohmann::json::parse(uitest::listeningLearnerSettings());
    learner[ASREngineManager::kSelectedEngineKey] = "gpt-live-transcribe";
    rig->writeSettings(learner.dump());
    startProgram();
    ASSERT_NE(output().find("❌ ASREngineManager: Failed to load engine"), std::string::npos) << output();

    std::size_t after = 0;
    chooseAndWait("qwen3-asr-0.6b-mlx-8bit", after);
    EXPECT_NE(output().find("Speech recognition not available: Qwen3-ASR 0.6B", after), std::string::npos) << output();
    // The selection ends where it was, as the profile saved after it and
    // again at the end holds.
    endProgram();
    EXPECT_EQ(storedProfileModel(), "gpt-live-transcribe") << rig->settingsText();
    EXPECT_EQ(settings().value(ASREngineManager::kSelectedEngineKey, ""), "gpt-live-transcribe");
}

}  // namespace
}  // namespace tessarine

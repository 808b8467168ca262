// The program's ending when the sound server stops answering in the middle
// of a live session: the program itself on a private X server with the
// synthetic transducer, listening to speech played to the default output
// until a cue has gone into the history; then the sound server is stopped
// (SIGSTOP), so that the restore of the learner's devices (and any call of
// the capture's stop to it) is not answered, and two SIGINTs come, the
// second while the restore waits. The process ends with status 0 within the
// longest ending the documentation gives, without waiting out the restore,
// and the transcript is in the session store.

#include "app/AppDelegate.h"
#include "learner/TranscriptionRepository.h"
#include "learner/VocabularyRepository.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"
#include "support/FileText.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/app/ListeningLearnerSettings.h"
#include "support/PulseAudioDaemon.h"
#include "ui/QtTestApplication.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using endingJson = nlohmann::json;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;

class TessarineProgramEnding : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing()) GTEST_SKIP() << *missing;
        uitest::application();
        try {
            ProgramOnX11Rig::writeSpeech(speech(), "good evening my friends the film starts now");
        } catch (const std::exception& e) {
            GTEST_SKIP() << e.what();
        }
        rig = std::make_unique<ProgramOnX11Rig>(ProgramOnX11Rig::Options{});
        rig->sound().loadTessarineDevices();
        rig->sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
        rig->installSyntheticSpeechModel();
        rig->writeSettings(uitest::listeningLearnerSettings());
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override {
        if (rig && serverStopped) ::kill(rig->sound().pid(), SIGCONT);
        rig.reset();
    }

    std::filesystem::path speech() const { return speechFolder / "speech.wav"; }
    std::filesystem::path sessionsFile() const {
        return rig->root() / "data" / "Tessarine" / TranscriptionRepository::kSessionsFileName;
    }

    testsupport::TempDir speechFolder;
    std::unique_ptr<ProgramOnX11Rig> rig;
    bool serverStopped = false;
};

// A second signal during the restore used to do nothing (the learner waited
// out its limit, and a third ended the process by the signal), and the
// transcript was saved only by a capture stop that answered.
TEST_F(TessarineProgramEnding, TwoSigintsWithTheSoundServerGoneSaveTheTranscriptAndEndWithStatusZero) {
    testsupport::ChildProcess& program = rig->startProgram();
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart))
        << rig->output();
    const auto start = testsupport::runProcess({TESSARINE_PROGRAM, "tessarine-ai://start"}, rig->environment(), 20s);
    ASSERT_TRUE(start.succeeded()) << start.output;
    rig->keepTalking(speech());
    ASSERT_TRUE(rig->waitForOutput("📚 Added to history", 60s)) << rig->output() << "\n" << rig->sound().log();
    rig->stopTalking();
    ASSERT_FALSE(std::filesystem::exists(sessionsFile())) << "nothing stored before the quit";

    ::kill(rig->sound().pid(), SIGSTOP);
    serverStopped = true;
    const auto asked = std::chrono::steady_clock::now();
    ::kill(program.pid(), SIGINT);
    // The final stage has run, and the restore waits for the server.
    ASSERT_TRUE(rig->waitForOutput(AppDelegate::kRestoreStartLine, 20s)) << rig->output();
    ::kill(program.pid(), SIGINT);
    const int status = rig->waitForExit(20s);
    const auto took = std::chrono::steady_clock::now() - asked;
    EXPECT_EQ(status, 0) << rig->output();
    EXPECT_LT(took, AppDelegate::kLongestEnding) << rig->output();
    EXPECT_EQ(rig->output().find(AppDelegate::kRestoreTimeoutLine), std::string::npos)
        << "the restore was not waited out:\n"
        << rig->output();
    EXPECT_NE(rig->output().find("💾 Saved transcription recording with"), std::string::npos) << rig->output();

    const endingJson sessions = endingJson::parse(testsupport::readAll(sessionsFile()));
    ASSERT_TRUE(sessions.is_array());
    ASSERT_EQ(sessions.size(), 1u) << sessions.dump();
    EXPECT_FALSE(sessions[0]["segments"].empty()) << sessions.dump();
}

}  // namespace
}  // namespace tessarine

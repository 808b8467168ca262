// The program itself with the remote engine chosen, against a stand-in for
// the realtime service that it reaches by the service's own host name and
// TLS (support/LoopbackServiceHost.h): the learner's key is the old plain
// setting, moved into a desktop keyring on the private bus at the start;
// the audio setup is done on a private PulseAudio daemon; capture starts
// with the listen command of a second start. The service says a few words,
// then floods the program, first with one "completed" event of 5 MB of
// words, then with one "delta" of 100 MB. Throughout, a second start is
// handed over and the console stays small; SIGTERM ends the program within
// its termination limits, and the session saved at the end holds the words
// said before the flood.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "learner/VocabularyRepository.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"
#include "speech/ASREngineManager.h"
#include "speech/OpenAILiveTranscribeEngine.h"
#include "speech/remote/FakeRealtimeService.h"
#include "support/FileText.h"
#include "support/LoopbackServiceHost.h"
#include "support/PrivateKeyringSession.h"
#include "support/ProgramOnX11Rig.h"
#include "support/PulseAudioDaemon.h"
#include "ui/QtTestApplication.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <csignal>
#include <memory>
#include <string>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using testsupport::FakeRealtimeService;
using testsupport::LoopbackServiceHost;
using testsupport::ProgramOnX11Rig;

constexpr const char* kKey = "sk-test-FLOOD-KEY-5150";
constexpr const char* kServiceHost = "api.openai.com";  // the engine's built-in address

json delta(const std::string& item, const std::string& text) {
    return {{"type", "conversation.item.input_audio_transcription.delta"}, {"item_id", item}, {"delta", text}};
}
json completed(const std::string& item, const std::string& text) {
    return {{"type", "conversation.item.input_audio_transcription.completed"}, {"item_id", item}, {"transcript", text}};
}

class RemoteServiceFloodProgram : public ::testing::Test {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing()) GTEST_SKIP() << *missing;
        if (const auto missing = testsupport::PrivateKeyringSession::missingProgram()) GTEST_SKIP() << *missing;
        if (const auto missing = LoopbackServiceHost::missing()) GTEST_SKIP() << *missing;
        uitest::application();
        host = std::make_unique<LoopbackServiceHost>(kServiceHost, folder.path());
        for (int attempt = 0; !service; ++attempt) {
            try {
                service = std::make_unique<FakeRealtimeService>(
                    kKey, FakeRealtimeService::Endpoint{host->address(), 443, host->certificate(), host->key()});
            } catch (const std::runtime_error& e) {
                ASSERT_LT(attempt, 5) << e.what();
                host->drawAnotherAddress();
            }
        }
        rig = std::make_unique<ProgramOnX11Rig>(
            ProgramOnX11Rig::Options{.busSession = testsupport::PrivateKeyringSession::kStartKeyring});
        rig->sound().loadTessarineDevices();
        rig->sound().setDefaultSink(testsupport::PulseAudioDaemon::kVirtualSink);
        UserProfile profile;
        profile.nativeLanguage = Language::spanish;
        profile.targetLanguage = Language::english;
        const std::string text = profile.toJson().dump();
        rig->writeSettings(
            json{{AppDelegate::kHasCompletedOnboardingKey, true},
                 {AppDelegate::kSkipAudioSetupOnLaunchKey, true},
                 {ASREngineManager::kSelectedEngineKey, "gpt-live-transcribe"},
                 {std::string(OpenAILiveTranscribeEngine::kLegacyKeySetting), kKey},
                 {VocabularyRepository::kUserProfileKey, UserDefaults::encodeData(Bytes(text.begin(), text.end()))}}
                .dump());
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override {
        rig.reset();
        if (service) {
            EXPECT_THAT(service->problems(), ::testing::IsEmpty());
        }
        service.reset();
    }

    std::string output() const { return rig->output(); }
    // The end of the output, for a failure's message (the cut transcript
    // fills its start).
    std::string lastOutput() const {
        const std::string all = output();
        return all.size() > 12000 ? "…" + all.substr(all.size() - 12000) : all;
    }

    // A second start of the program with `link`, handed over to the running
    // one; false when it is not taken within 60 s (a start that finds the
    // program answering takes well under a second on an idle machine).
    bool handsOver(const std::string& link) {
        const auto result = testsupport::runProcess({TESSARINE_PROGRAM, link}, rig->environment(), 60s);
        if (!result.succeeded()) ADD_FAILURE() << link << ": " << result.output;
        return result.succeeded();
    }
    // Whether connection `index` has sent its session configuration.
    bool configured(std::size_t index) {
        return service->waitUntil(
            [index](const std::vector<FakeRealtimeService::Connection>& cs) {
                return cs.size() > index && !cs[index].types.empty() && cs[index].types.front() == "session.update";
            },
            60s);
    }

    testsupport::TempDir folder;
    std::unique_ptr<LoopbackServiceHost> host;
    std::unique_ptr<FakeRealtimeService> service;
    std::unique_ptr<ProgramOnX11Rig> rig;
};

TEST_F(RemoteServiceFloodProgram, KeepsAnsweringEndsOnSigtermAndSavesTheWordsSaidBefore) {
    testsupport::ChildProcess* program = &rig->startProgram(host->wrap({rig->programFile().string()}));
    ASSERT_TRUE(rig->waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart)) << output();
    ASSERT_TRUE(handsOver("tessarine-ai://start"));
    ASSERT_TRUE(configured(0)) << output();
    EXPECT_TRUE(rig->waitForOutput("OpenAILiveTranscribeEngine: API key moved to the credential store", 30s))
        << output();
    EXPECT_THAT(service->connection(0).headers, ::testing::Contains(::testing::Pair("host", kServiceHost)));
    ASSERT_TRUE(rig->waitForOutput("OpenAILiveTranscribeEngine: Event: session.updated", 60s)) << output();

    // The words said before the flood.
    service->send(0, delta("i1", "hello there"));
    service->send(0, delta("i1", " my friend"));
    service->send(0, completed("i1", "hello there my friend"));

    // One completed event of 5 MB of words: cut, with one console line.
    std::string words;
    while (words.size() < (5u << 20)) words += "word ";
    service->send(0, completed("i2", words));
    const std::string cut = "OpenAILiveTranscribeEngine: Completed transcript of " + std::to_string(words.size()) +
                            " bytes cut to " + std::to_string(OpenAIRealtimeCodec::kMaxEventTextBytes);
    ASSERT_TRUE(rig->waitForOutput(cut, 60s)) << lastOutput();
    words.clear();
    words.shrink_to_fit();
    EXPECT_TRUE(handsOver("tessarine-ai://show")) << "after the 5 MB event";

    // One delta of 100 MB (sent as Qt sends a long message, in frames of
    // 512 KiB): the program ends the connection long before its end, with
    // 1009 ("message too big"), and connects again; its run goes on.
    // The close comes once the service has encoded and encrypted the whole
    // message (its thread writes it out in one go, before it reads again)
    // and the program has read past its bound: a minute, and a second more
    // for each 2 MB sent, which only a program that reads on for ever (or
    // never closes) reaches.
    constexpr std::size_t kFloodBytes = 100'000'000;
    const auto closeBound = 60s + std::chrono::seconds(kFloodBytes / (2u << 20));
    service->send(0, delta("i3", std::string(kFloodBytes, 'a')));
    ASSERT_TRUE(service->waitUntil([](const auto& cs) { return !cs[0].open; }, closeBound)) << lastOutput();
    ASSERT_TRUE(rig->waitForOutput("OpenAILiveTranscribeEngine: WebSocket closed with code: ", 60s)) << lastOutput();
    // The service never closes this connection: the program ended it. Qt's
    // client closes the connection right behind its close frame while the
    // flood still comes in, so its side resets it, and on a loaded machine
    // the reset may reach the service before the frame is read. A frame the
    // service read says 1009 (OpenAILiveTranscribeEngineOnServiceTest reads
    // it in every case from a peer on plain sockets). Either way the run
    // goes on: the engine connects again and nothing stops the capture.
    const FakeRealtimeService::Connection first = service->connection(0);
    if (!first.droppedByClient) {
        EXPECT_EQ(first.clientCloseCode, 1009) << "the program's close: the message is too big";
    }
    ASSERT_TRUE(configured(1)) << lastOutput();
    EXPECT_TRUE(rig->waitForOutput("OpenAILiveTranscribeEngine: Attempting to reconnect...", 60s)) << lastOutput();
    EXPECT_THAT(output(), ::testing::Not(::testing::HasSubstr("OpenAILiveTranscribeEngine: Stopped streaming")))
        << "the capture stopped during the flood";
    EXPECT_TRUE(handsOver("tessarine-ai://show")) << "after the 100 MB delta";
    EXPECT_LT(output().size(), 1u << 20) << "the console repeats the flood";

    // SIGTERM: the termination's delay, the session's end and the sound
    // restore each have their limit, and the exit deadline follows them.
    const double limit = (AppDelegate::kTerminationDelay + AppDelegate::kSessionFinishTimeLimit +
                          AppDelegate::kRestoreTimeLimit + AppDelegate::kExitGrace)
                             .count();
    ::kill(program->pid(), SIGTERM);
    EXPECT_EQ(rig->waitForExit(std::chrono::milliseconds(static_cast<int>(limit * 1000)) + 2s), 0) << lastOutput();
    EXPECT_THAT(output(), ::testing::Not(::testing::HasSubstr("did not finish within")));

    const std::string sessions = testsupport::readAll(rig->root() / "data/Tessarine/transcription_sessions.json");
    EXPECT_THAT(sessions, ::testing::HasSubstr("hello there my friend")) << lastOutput();
    EXPECT_THAT(output(), ::testing::HasSubstr("Saved session")) << lastOutput();
}

}  // namespace
}  // namespace tessarine

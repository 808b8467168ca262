// The program itself with its data folder on a full disk: a tmpfs of a few
// KiB mounted over ~/.local/share/Tessarine and filled to the last byte, in
// a private mount namespace (as root, which CI is). A recording of spoken
// words is stopped; the sessions file cannot be written, and the alert
// "La transcription n'a pas pu être enregistrée" is on screen. Once there is
// room again, the quit writes the session that was kept in memory.
//
// Everything runs in a forked child (runInChild), which owns the mount, the
// X server, the bus, the sound server and the program.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "app/UnsavedWriteAlert.h"
#include "learner/TranscriptionRepository.h"
#include "learner/VocabularyRepository.h"
#include "model/UserProfile.h"
#include "platform/UserDefaults.h"
#include "support/FullDisk.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/app/ListeningLearnerSettings.h"
#include "support/PulseAudioDaemon.h"
#include "support/TempDir.h"
#include "ui/QtTestApplication.h"
#include "ui/testing/Screenshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>

#include <sys/mount.h>
#include <sched.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <fstream>
#include <iterator>
#include <thread>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using testsupport::ProgramOnX11Rig;
using testsupport::PulseAudioDaemon;
using testsupport::waitUntil;

constexpr int kCannotMount = 77;

std::size_t sessionsIn(const std::filesystem::path& file) {
    std::ifstream in(file);
    if (!in) return 0;
    const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return nlohmann::json::parse(text).size();
}

// In the child: the recording, the alert, the quit.
void recordOnAFullDisk(const std::filesystem::path& speech) {
    uitest::application();
    ProgramOnX11Rig rig;
    rig.sound().loadTessarineDevices();
    rig.sound().setDefaultSink(PulseAudioDaemon::kVirtualSink);
    rig.installSyntheticSpeechModel();
    rig.writeSettings(uitest::listeningLearnerSettings());
    const std::filesystem::path folder = rig.root() / "data" / "Tessarine";
    std::filesystem::create_directories(folder);
    ASSERT_EQ(::mount("tmpfs", folder.c_str(), "tmpfs", 0, "size=16k,mode=0700"), 0)
        << "root could not mount a tmpfs over " << folder;
    const testsupport::FullDisk disk(folder);
    disk.fill();
    ASSERT_TRUE(rig.startCompanion(PlayerLink::kCompanionIdentifier)) << rig.companionLog();

    testsupport::ChildProcess& program = rig.startProgram();
    ASSERT_TRUE(rig.waitForOutput("✅ AppDelegate: Ready for commands", ProgramOnX11Rig::kLongestStart)) << rig.output();
    ASSERT_TRUE(waitUntil([&] { return !rig.floatingWindows().empty(); }, 30s)) << rig.output();
    const auto start = testsupport::runProcess({TESSARINE_PROGRAM, "tessarine-ai://start"}, rig.environment(), 20s);
    ASSERT_TRUE(start.succeeded()) << start.output;
    rig.keepTalking(speech);
    ASSERT_TRUE(rig.waitForOutput("📚 Added to history", 90s)) << rig.output() << "\n" << rig.sound().log();
    rig.stopTalking();
    const auto stop = testsupport::runProcess({TESSARINE_PROGRAM, "tessarine-ai://stop"}, rig.environment(), 20s);
    ASSERT_TRUE(stop.succeeded()) << stop.output;
    ASSERT_TRUE(rig.waitForOutput("❌ TranscriptionRepository: Failed to persist sessions: ", 30s)) << rig.output();
    EXPECT_NE(rig.output().find("No space left on device"), std::string::npos) << rig.output();

    // The alert is a window of the program's, titled as the store's alert.
    std::vector<std::uint32_t> alerts;
    EXPECT_TRUE(waitUntil(
        [&] {
            alerts = rig.windowsTitled(UnsavedWriteAlert::kSessionsTitle);
            return !alerts.empty();
        },
        30s))
        << "no alert on screen:\n"
        << rig.output();
    if (!alerts.empty()) {
        // Mapped comes before painted: the picture once the alert is placed
        // and drawn (its pixels no longer change).
        const auto frame = rig.display().settledFrame(alerts.front());
        EXPECT_TRUE(frame) << "the alert does not settle";
        if (frame)
            testsupport::waitUntilSteady<std::vector<std::uint32_t>>(
                [&]() -> std::optional<std::vector<std::uint32_t>> {
                    auto pixels = rig.display().grabPixels(frame->x, frame->y, frame->width, frame->height);
                    if (pixels.rgb.empty()) return std::nullopt;
                    return std::move(pixels.rgb);
                },
                30s, 200ms);
        const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/app";
        QDir().mkpath(directory);
        const auto problem = rig.display().grabScreen((directory + "/unsaved-recording-alert.png").toStdString());
        EXPECT_FALSE(problem) << *problem;
    }
    EXPECT_EQ(sessionsIn(folder / TranscriptionRepository::kSessionsFileName), 0u);

    // Room again: the quit writes what was kept.
    disk.makeRoom();
    ::kill(program.pid(), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !program.isRunning(); }, 30s)) << rig.output();
    EXPECT_EQ(sessionsIn(folder / TranscriptionRepository::kSessionsFileName), 1u) << rig.output();
    EXPECT_NE(rig.output().find("💾 Saved transcription recording with "), std::string::npos) << rig.output();
}

TEST(FullDataFolderProgram, ARecordingThatCannotBeWrittenIsToldOnScreenAndWrittenAtQuitOnceThereIsRoom) {
    if (const auto missing = ProgramOnX11Rig::missing()) GTEST_SKIP() << *missing;
    if (::geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root (CI runs as root)";
    testsupport::TempDir speechFolder;
    const std::filesystem::path speech = speechFolder.path() / "speech.wav";
    try {
        ProgramOnX11Rig::writeSpeech(speech, "hello there my friend how are you");
    } catch (const std::exception& e) {
        GTEST_SKIP() << e.what();
    }
    const testsupport::ChildOutcome outcome = testsupport::runInChild(
        [&] {
            if (::unshare(CLONE_NEWNS) != 0) return kCannotMount;
            if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return kCannotMount;
            recordOnAFullDisk(speech);
            return ::testing::Test::HasFailure() ? 1 : 0;
        },
        std::chrono::seconds(220));
    EXPECT_FALSE(outcome.exitedWith(kCannotMount)) << "root could not mount a tmpfs in a private mount namespace";
    EXPECT_TRUE(outcome.exitedWith(0)) << outcome.describe() << " (its failures are printed above)";
}

}  // namespace
}  // namespace tessarine

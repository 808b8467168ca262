// The audio setup window over the real audio manager on a real sound server:
// a private PulseAudio daemon with the learner's speakers. The learner
// installs the virtual device, configures the routing and lands on the
// success screen; each screen is also saved as a screenshot. The
// configuration folder is a temporary XDG home and the sound server's
// restart is recorded, never run.

#include "audio/TessarineAudioManager.h"
#include "platform/pulse/PulseAudioSystem.h"
#include "platform/pulse/PulseVirtualAudioDriver.h"
#include "platform/testing/CapturingLog.h"
#include "platform/testing/FakeProcessRunner.h"
#include "platform/testing/FakeSystemInformation.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/PulseAudioDaemon.h"
#include "support/TempDir.h"
#include "support/PulseProtocolServer.h"
#include "ui/QtTestApplication.h"
#include "ui/audio/ConfigureDriverView.h"
#include "ui/audio/InstallDriverView.h"
#include "ui/audio/SuccessView.h"
#include "ui/audio/TessarineAudioSetupView.h"
#include "ui/testing/Screenshot.h"

#include <QDir>

#include <gtest/gtest.h>

#include <fstream>

namespace tessarine {
namespace {

using testsupport::PulseAudioDaemon;

// Mixes real and substitute parts: the audio system and the driver talk to the private daemon over
// one shared connection setting, while processes, the main queue, system information and the log
// are test doubles. The test moves the queue on by hand through settle().
class AudioSetupOnPulseAudio : public ::testing::Test {
protected:
    void SetUp() override {
        // A skip returns from here, so the pointers below stay null. GoogleTest still calls
        // TearDown, which therefore has to work without a view or a manager.
        if (!PulseAudioDaemon::binary()) GTEST_SKIP() << PulseAudioDaemon::kMissingMessage;
        uitest::application();
        daemon = std::make_unique<PulseAudioDaemon>();
        // The description given here is the text the configure screen must show later in its third
        // row.
        daemon->loadModule("module-null-sink",
                           "sink_name=speakers sink_properties=\"device.description='Built-in Audio Analog Stereo'\"");
        daemon->setDefaultSink("speakers");
        systemScript = xdg.root() / "system-default.pa";
        // The temporary stream closes at the end of this statement, so the script is complete on
        // disk before the driver receives its path.
        std::ofstream(systemScript) << "load-module module-native-protocol-unix\n";
        processes.install("pulseaudio");

        pulse::PulseConnectionOptions connection;
        connection.server = daemon->serverAddress();
        connection.settleLimit = testsupport::PulseProtocolServer::kSettleLimit;
        audioSystem = std::make_unique<PulseAudioSystem>(connection);
        driver = std::make_unique<PulseVirtualAudioDriver>(processes, connection, systemScript);
        manager = std::make_unique<TessarineAudioManager>(*audioSystem, *driver, processes, operations, notifications,
                                                          defaults, queue, log);
    }
    void TearDown() override {
        // The view goes first, while the manager it refers to still exists; settling afterwards
        // runs whatever work is left in the queue before the members are destroyed.
        view.reset();
        settle();
    }

    // Lets every wait of the manager pass and Qt catch up.
    void settle() {
        // Alternates the two because queued work can post Qt events and Qt events can queue more
        // work. Four rounds of 5 s move the queue on by 20 s in total.
        for (int i = 0; i < 4; ++i) {
            queue.advance(seconds(5));
            uitest::processEvents();
        }
    }
    template <typename View>
    View* screen() const {
        // Gives null when another screen is showing, so a null check tells which step the window
        // has reached. Ask again after each step instead of keeping the pointer.
        return dynamic_cast<View*>(view->screenView());
    }
    void shoot(const QString& name) {
        const QString directory =
            ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/audio-setup-pulseaudio";
        QDir().mkpath(directory);
        const QImage image = ui::testing::render(*view);
        EXPECT_FALSE(ui::testing::save(image, directory, name).isEmpty());
        // A blank picture would save without error; the ratio must exceed 0.002, that is 0.2 %.
        EXPECT_GT(ui::testing::inkRatio(image), 0.002);
        const QStringList problems = ui::testing::layoutProblems(*view, {});
        EXPECT_TRUE(problems.isEmpty()) << problems.join("\n").toStdString();
    }

    // Members are destroyed in reverse order: the view, then the manager, the driver and the audio
    // system, and only later the queue, the daemon and the folder they work with. Keep that order
    // when adding one; operations also needs queue built before it.
    testsupport::TempXdgHome xdg;
    std::filesystem::path systemScript;
    std::unique_ptr<PulseAudioDaemon> daemon;
    testing::FakeProcessRunner processes;
    testing::ManualMainQueue queue;
    AudioOperationQueue operations{queue, BlockingCalls::onCallingThread};
    NotificationCenter notifications;
    MemoryUserDefaults defaults;
    testing::CapturingLog log;
    testing::FakeSystemInformation system;
    std::unique_ptr<PulseAudioSystem> audioSystem;
    std::unique_ptr<PulseVirtualAudioDriver> driver;
    std::unique_ptr<TessarineAudioManager> manager;
    std::unique_ptr<ui::TessarineAudioSetupView> view;
    int continues = 0;
};

TEST_F(AudioSetupOnPulseAudio, FromNothingInstalledToTheSuccessScreen) {
    view = std::make_unique<ui::TessarineAudioSetupView>(
        TessarineAudioSetupViewModel::Services{*manager, queue, defaults, system, {}}, [this] { ++continues; });
    view->show();
    settle();
    ASSERT_NE(screen<ui::InstallDriverView>(), nullptr) << "no virtual device yet";
    shoot("01-install");

    // The click alone does not have to finish the installation; settle() runs the queued steps
    // before the next screen is looked up.
    screen<ui::InstallDriverView>()->installButton()->click();
    settle();
    ASSERT_NE(screen<ui::ConfigureDriverView>(), nullptr) << log.lines().size() << " log lines";
    const auto& rows = screen<ui::ConfigureDriverView>()->rowViews();
    // Fatal on failure, since rows 1 and 2 are indexed next.
    ASSERT_EQ(rows.size(), 3u);
    EXPECT_EQ(rows[1]->row().status, StatusRow::Status::warning);
    EXPECT_EQ(rows[2]->row().detail, "Built-in Audio Analog Stereo");
    shoot("02-configure");

    screen<ui::ConfigureDriverView>()->configureButton()->click();
    settle();
    ASSERT_NE(screen<ui::SuccessView>(), nullptr) << manager->status();
    shoot("03-success");
    EXPECT_EQ(manager->status(), DriverStatus::configured);
    EXPECT_TRUE(manager->isRoutedAsDefaultOutput());

    // No settle() follows, so the callback has to run within the click itself, and exactly once.
    screen<ui::SuccessView>()->continueButton()->click();
    EXPECT_EQ(continues, 1);
}

}  // namespace
}  // namespace tessarine

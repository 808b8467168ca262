// The program itself on a private X server with a window manager, started as
// a learner starts it: a temporary home and runtime folder, a private session
// bus with the stand-in companion running (its desktop entry on
// XDG_DATA_DIRS, as make run puts it), a private PulseAudio daemon with the
// virtual device. The first launch shows the first-launch assistant; a
// launch after the assistant, with the audio setup skipped, goes straight to
// the main start and shows the floating player window. The windows are found
// by what the X server knows of them (owner, title, type, desktop), and a
// grab of the whole screen goes to <build>/screenshots/app/. SIGTERM then
// ends the program with exit status 0 and the learner's profile saved.

#include "app/AppDelegate.h"
#include "app/PlayerLink.h"
#include "support/FileText.h"
#include "support/ProgramOnX11Rig.h"
#include "ui/QtTestApplication.h"
#include "ui/testing/Screenshot.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <QDir>
#include <QImage>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <functional>
#include <optional>
#include <thread>

namespace tessarine {
namespace {

using namespace std::chrono_literals;
using onX11Json = nlohmann::json;
using testsupport::ProgramOnX11Rig;
using testsupport::waitUntil;
using testsupport::XvfbDisplay;

enum class OnX11Window { assistant, player };

struct OnX11Launch {
    const char* name;
    // The grab's file in <screenshots>/app/, without ".png".
    const char* screenshot;
    // The settings the launch finds; none: the very first launch.
    std::optional<onX11Json> settings;
    OnX11Window shown;
    // Titles of windows this launch must not show.
    std::vector<std::string> absentTitles;
};

void PrintTo(const OnX11Launch& launch, std::ostream* out) { *out << launch.name; }

const std::vector<OnX11Launch>& onX11Launches() {
    static const std::vector<OnX11Launch> launches{
        {"FirstLaunch",
         "first-launch-assistant",
         std::nullopt,
         OnX11Window::assistant,
         {AppDelegate::kAudioSetupWindowTitle}},
        // The engine is one whose model is not on disk, so its load fails at
        // once and nothing is downloaded.
        {"AfterOnboardingWithAudioSetupSkipped",
         "player-window",
         onX11Json{{AppDelegate::kHasCompletedOnboardingKey, true},
                   {AppDelegate::kSkipAudioSetupOnLaunchKey, true},
                   {"selectedASREngine", "qwen3-asr-0.6b-mlx-8bit"}},
         OnX11Window::player,
         {AppDelegate::kOnboardingWindowTitle, AppDelegate::kAudioSetupWindowTitle}},
    };
    return launches;
}

class TessarineProgramOnX11 : public ::testing::TestWithParam<OnX11Launch> {
protected:
    void SetUp() override {
        if (const auto missing = ProgramOnX11Rig::missing()) GTEST_SKIP() << *missing;
        uitest::application();
        rig = std::make_unique<ProgramOnX11Rig>();
        rig->sound().loadTessarineDevices();
        if (const auto& settings = GetParam().settings) rig->writeSettings(settings->dump());
        // The companion's name is owned before the program looks for it.
        ASSERT_TRUE(rig->startCompanion(PlayerLink::kCompanionIdentifier)) << rig->companionLog();
    }
    void TearDown() override { rig.reset(); }

    std::string output() const { return rig->output(); }
    // The floating window: a utility window above the others on every desktop.
    std::vector<std::uint32_t> floatingWindows() {
        return rig->windowsOf([this](std::uint32_t window) {
            return rig->isFloating(window) &&
                   rig->display().cardinals(window, "_NET_WM_DESKTOP") == std::vector<std::uint32_t>{0xFFFFFFFFu};
        });
    }
    std::vector<std::uint32_t> shownWindows(OnX11Window which) {
        return which == OnX11Window::assistant ? rig->windowsTitled(AppDelegate::kOnboardingWindowTitle)
                                               : floatingWindows();
    }

    static constexpr int kScreenWidth = 1280;
    static constexpr int kScreenHeight = 800;

    std::unique_ptr<ProgramOnX11Rig> rig;
};

TEST_P(TessarineProgramOnX11, ShowsItsWindowAndEndsCleanlyOnSigterm) {
    const OnX11Launch& launch = GetParam();
    testsupport::ChildProcess* program = &rig->startProgram();

    std::vector<std::uint32_t> shown;
    ASSERT_TRUE(waitUntil(
        [&] {
            if (!program->isRunning()) return true;
            shown = shownWindows(launch.shown);
            return !shown.empty();
        },
        30s))
        << "no window appeared:\n"
        << output();
    ASSERT_TRUE(program->isRunning()) << output();
    ASSERT_EQ(shown.size(), 1u);
    const std::uint32_t window = shown.front();
    if (launch.shown == OnX11Window::player) {
        // The main start goes on to its end with the window shown.
        ASSERT_TRUE(waitUntil([&] { return output().find("✅ AppDelegate: Ready for commands") != std::string::npos; },
                              ProgramOnX11Rig::kLongestStart))
            << output();
        EXPECT_EQ(shownWindows(OnX11Window::assistant).size(), 0u);
    } else {
        EXPECT_EQ(shownWindows(OnX11Window::player).size(), 0u) << "no main start before the assistant is done";
    }
    for (const std::string& title : launch.absentTitles) EXPECT_EQ(rig->windowsTitled(title).size(), 0u) << title;

    // The whole screen, once the window is drawn (mapped comes before
    // painted); its frame is read with each grab, in case it was just placed.
    const QString directory = ui::testing::screenshotDirectory(QStringLiteral(TESSARINE_BINARY_DIR)) + "/app";
    QDir().mkpath(directory);
    const std::filesystem::path png = (directory + "/" + QString::fromUtf8(launch.screenshot) + ".png").toStdString();
    std::optional<XvfbDisplay::Frame> frame;
    QImage screen;
    double ink = 0;
    std::string grabProblem;
    waitUntil(
        [&] {
            frame = rig->display().frame(window);
            if (!frame) return true;
            if (const auto problem = rig->display().grabScreen(png)) {
                grabProblem = *problem;
                return false;
            }
            grabProblem.clear();
            screen = QImage(QString::fromStdString(png.string()));
            ink = ui::testing::inkRatio(screen.copy(frame->x, frame->y, frame->width, frame->height));
            return ink > 0.002;
        },
        60s);
    ASSERT_TRUE(frame.has_value()) << "the window went away:\n" << output();
    EXPECT_EQ(grabProblem, "");
    EXPECT_EQ(screen.size(), QSize(kScreenWidth, kScreenHeight));
    EXPECT_GT(ink, 0.002) << "the window is drawn in " << png;
    // At least the smallest frame, inside the screen.
    EXPECT_GE(frame->width, 500);
    EXPECT_GE(frame->height, 120);
    EXPECT_GE(frame->x, 0);
    EXPECT_GE(frame->y, 0);
    EXPECT_LE(frame->x + frame->width, kScreenWidth);
    EXPECT_LE(frame->y + frame->height, kScreenHeight);

    ::kill(program->pid(), SIGTERM);
    EXPECT_TRUE(waitUntil([&] { return !program->isRunning(); }, 30s)) << output();
    EXPECT_EQ(program->stop(1s), 0) << output();
    const std::string text = output();
    EXPECT_NE(text.find("📋 VocabularyRepository: Saved user profile"), std::string::npos) << text;
    const onX11Json settings = onX11Json::parse(rig->settingsText());
    EXPECT_TRUE(settings.contains("tessarine_user_profile")) << settings.dump();
}

INSTANTIATE_TEST_SUITE_P(Launch, TessarineProgramOnX11, ::testing::ValuesIn(onX11Launches()),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace tessarine

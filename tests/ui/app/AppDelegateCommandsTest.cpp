// URL commands: queued until the main start has finished (at most 32),
// then executed once, in order; executed at once afterwards.

#include "AppDelegateFixture.h"

#include "model/StreamingPlatform.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

class AppDelegateCommands : public ::testing::Test, public testing::AppDelegateFixture {};

// Capture requests are recorded as true for start, false for stop and empty for toggle. The two
// commands sent before the start and the one sent during it therefore come out as false, empty,
// true; the https link is dropped and leaves no entry.
TEST_F(AppDelegateCommands, CommandsDeliveredBeforeTheStartRunOnceAfterTheGreetingInOrder) {
    defaults.setBool(AppDelegate::kHasCompletedOnboardingKey, true);
    defaults.setBool(AppDelegate::kHasCompletedAudioDriverSetupKey, true);
    makeDelegate();
    delegate->applicationDidFinishLaunching();
    delegate->openURLs({"tessarine-ai://stop", "https://example.com/start", "tessarine-ai://toggle"});
    EXPECT_TRUE(log.contains("⚠️ Lien ignoré : https://example.com/start")) << "logged at once";
    settle();
    EXPECT_FALSE(delegate->isReadyForCommands());
    delegate->openURLs({"tessarine-ai://start"});  // during the start
    finishSelections();
    // After finishSelections() the waiting commands are released between 0.79 and 0.81 s later;
    // the two advances bracket that moment.
    advance(0.79);
    EXPECT_TRUE(captureRequests.empty()) << "not in the middle of the start";
    advance(0.02);
    EXPECT_EQ(captureRequests, (std::vector<std::optional<bool>>{false, std::nullopt, true}));
    EXPECT_TRUE(delegate->pendingCommands().empty());

    // Afterwards: at once, and the queue stays empty.
    delegate->openURLs({"tessarine-ai://START"});
    // Checked without settle() or advance(): once the start is done, openURLs runs a command
    // before it returns.
    EXPECT_EQ(captureRequests.size(), 4u);
    EXPECT_EQ(captureRequests.back(), true);
    advance(5);
    EXPECT_EQ(captureRequests.size(), 4u) << "each command ran once";
}

TEST_F(AppDelegateCommands, TheQueueKeepsTheNewestThirtyTwoCommands) {
    makeDelegate();
    std::vector<std::string> urls;
    // Even positions are start and odd ones stop, with toggle last at position 40. Dropping 41 -
    // 32 = 9 removes positions 0 to 8, so position 9, a stop, becomes the front.
    for (int i = 0; i < 40; ++i) urls.push_back(i % 2 == 0 ? "tessarine-ai://start" : "tessarine-ai://stop");
    urls.push_back("tessarine-ai://toggle");
    delegate->openURLs(urls);
    ASSERT_EQ(delegate->pendingCommands().size(), AppDelegate::kMaxPendingCommands);
    EXPECT_EQ(delegate->pendingCommands().back(), AIRemoteCommand(AIRemoteCommand::Toggle{}));
    // 41 commands: the first nine were dropped, each with a line.
    EXPECT_EQ(logLines("commands already wait for the start; dropped the oldest"), 9u);
    EXPECT_EQ(delegate->pendingCommands().front(), AIRemoteCommand(AIRemoteCommand::Stop{}));

    // The commands were queued before the launch had even begun; they must survive it and run in
    // order, stop first and toggle last.
    launchToReady();
    ASSERT_EQ(captureRequests.size(), 32u);
    EXPECT_EQ(captureRequests.front(), false);
    EXPECT_EQ(captureRequests.back(), std::nullopt);
}

TEST_F(AppDelegateCommands, WatchWritesTheSettingsAndPlacesTheWindowBeforeAskingForTheCapture) {
    launchToReady();
    ui::FloatingPlayerWindow* window = playerWindows->playerWindow();
    ASSERT_NE(window, nullptr);
    std::optional<std::string> platformAtStart;
    std::optional<std::string> layoutAtStart;
    bool placedAtStart = false;
    const QRect before = window->targetFrame();
    // The observer samples the settings and the window while the capture request is being
    // delivered. Reading them after openURLs returns would pass even if the request had gone out
    // first.
    auto observer = notifications.addObserver(capture_notifications::kToggleCapture, [&](const Notification&) {
        platformAtStart = defaults.stringValue("streamingPlatform");
        layoutAtStart = defaults.stringValue("playbackLayout");
        // Either sign counts: the move may be running as an animation, or the target may already
        // differ from the frame noted before the command.
        placedAtStart = window->isAnimating() || window->targetFrame() != before;
    });
    delegate->openURLs({"tessarine-ai://watch?platform=netflix&layout=fullscreen&start=1"});
    EXPECT_EQ(platformAtStart, "netflix");
    EXPECT_EQ(layoutAtStart, "fullscreen");
    EXPECT_TRUE(placedAtStart);
    EXPECT_EQ(captureRequests, (std::vector<std::optional<bool>>{true}));

    delegate->openURLs({"tessarine-ai://watch?platform=youtube&layout=windowed"});
    EXPECT_EQ(defaults.stringValue("streamingPlatform"), "youtube");
    EXPECT_EQ(defaults.stringValue("playbackLayout"), "windowed");
    EXPECT_EQ(captureRequests.size(), 1u) << "no start flag, no capture request";
}

// Besides the rectangle, an overlay command writes tessarinePlayer and windowed to the settings,
// as a watch command does with its own values. A later watch empties the rectangle, here even
// without a start flag.
TEST_F(AppDelegateCommands, OverlaySetsTheCompanionRectangleAndAFollowingWatchClearsIt) {
    launchToReady();
    delegate->openURLs({"tessarine-ai://overlay?x=120&y=80&w=960&h=540&start=1"});
    EXPECT_EQ(playerWindows->companionOverlayRect(), (CompanionRect{120, 80, 960, 540}));
    EXPECT_EQ(defaults.stringValue("streamingPlatform"), "tessarinePlayer");
    EXPECT_EQ(defaults.stringValue("playbackLayout"), "windowed");
    EXPECT_EQ(captureRequests, (std::vector<std::optional<bool>>{true}));
    delegate->openURLs({"tessarine-ai://watch?platform=vlc"});
    EXPECT_EQ(playerWindows->companionOverlayRect(), std::nullopt);
}

TEST_F(AppDelegateCommands, ShowAndHideChangeAndAnnounceOnlyWhatChanges) {
    launchToReady();
    ui::FloatingPlayerWindow* window = playerWindows->playerWindow();
    ASSERT_NE(window, nullptr);
    ASSERT_TRUE(window->isVisible());
    // The launch may already have announced a state, so posts are counted from here; each real
    // change raises the expected count by one through ++posted.
    std::size_t posted = statePosts();
    delegate->openURLs({"tessarine-ai://show"});
    EXPECT_EQ(statePosts(), posted) << "already visible";
    delegate->openURLs({"tessarine-ai://hide"});
    EXPECT_FALSE(window->isVisible());
    EXPECT_EQ(statePosts(), ++posted);
    delegate->openURLs({"tessarine-ai://hide"});
    EXPECT_EQ(statePosts(), posted) << "already hidden";
    delegate->openURLs({"tessarine-ai://show"});
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(statePosts(), ++posted);
    // Hiding and showing the window leaves running set in the announced state.
    EXPECT_EQ(lastState().value("running", false), true);
}

TEST_F(AppDelegateCommands, WithoutATrayItemTheCommandsThatNeedItDoNothing) {
    withMenuBarItem = false;
    launchToReady();
    ui::FloatingPlayerWindow* window = playerWindows->playerWindow();
    ASSERT_NE(window, nullptr);
    const std::size_t posted = statePosts();
    delegate->openURLs(
        {"tessarine-ai://hide", "tessarine-ai://settings", "tessarine-ai://model?id=qwen3-asr-0.6b-mlx-8bit"});
    // The model command would select its model in a task, so the queue is run before checking that
    // no selection was made.
    settle();
    EXPECT_TRUE(window->isVisible());
    EXPECT_EQ(statePosts(), posted);
    EXPECT_TRUE(speech.selections.empty());
}

TEST_F(AppDelegateCommands, TheOtherCommandsReachTheirParts) {
    launchToReady();
    // Drops what the launch itself recorded, so the list below holds these four commands alone;
    // vocabulary appears twice because repeats are not merged.
    events.clear();
    delegate->openURLs(
        {"tessarine-ai://settings", "tessarine-ai://vocabulary", "tessarine-ai://vocabulary", "tessarine-ai://update"});
    EXPECT_EQ(events, (std::vector<std::string>{"settings", "vocabulary", "vocabulary", "update check"}));

    // model: a task that selects the model through the link.
    delegate->openURLs({"tessarine-ai://model?id=nb-whisper-medium"});
    EXPECT_TRUE(speech.selections.empty()) << "started as a task";
    settle();
    ASSERT_EQ(speech.selections.size(), 1u);
    EXPECT_EQ(speech.selections[0].model, ASRModel::nbWhisperMedium);

    // install: the link downloads the model.
    delegate->openURLs({"tessarine-ai://install?id=kotoba-whisper-v2.2"});
    settle();
    ASSERT_EQ(speech.downloads.size(), 1u);
    EXPECT_EQ(speech.downloads[0].model, ASRModel::kotobaWhisper);

    // quit: the normal termination.
    delegate->openURLs({"tessarine-ai://quit"});
    // Quit is tested last, since the delegate is terminating from here on.
    EXPECT_TRUE(delegate->isTerminating());
}

}  // namespace
}  // namespace tessarine

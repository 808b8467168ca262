// The first launch of the program on test doubles, from an empty settings
// store to a spoken line on screen: the companion gate waits for the
// companion player, the first-launch assistant's five steps (dictionaries
// downloaded by a fake service), the audio gate's setup window (the fake
// virtual driver installed and the routing configured on an in-memory sound
// server), the main start with the player window in the floating window,
// the listen button, the scripted engine's words drawn by the subtitle
// overlay as a cue, the current line in the web translator, and the quit
// entry's termination.

#include "PlayerWindowRig.h"

#include "ui/audio/ConfigureDriverView.h"
#include "ui/audio/InstallDriverView.h"
#include "ui/audio/SuccessView.h"
#include "ui/audio/TessarineAudioSetupView.h"
#include "ui/foundation/Widgets.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/subtitles/SubtitleWidgets.h"

#include <QMenu>
#include <QPushButton>

#include <gtest/gtest.h>

namespace tessarine {
namespace {

class PlayerWindowFlow : public ::testing::Test, public testing::PlayerWindowRig {
protected:
    std::string logText() const {
        std::string all;
        for (const auto& line : log.lines()) all += line + "\n";
        return all;
    }
    void pressForward() {
        ASSERT_TRUE(assistant);
        assistant->view->forwardButton()->click();
        settle();
    }
    // The audio setup window's screen, when it is a `Screen`.
    template <typename Screen>
    Screen* setupScreen() const {
        QWidget* window = delegate->setupWindow();
        auto* content = testing::findWidget<ui::TessarineAudioSetupView>(window);
        return content ? dynamic_cast<Screen*>(content->screenView()) : nullptr;
    }
    // Moves the manual clock half a second at a time, at most a minute,
    // until `done` holds.
    bool advanceUntil(const std::function<bool()>& done) {
        for (int step = 0; step < 120 && !done(); ++step) advance(0.5);
        return done();
    }
};

TEST_F(PlayerWindowFlow, FromAnEmptySettingsStoreToTheEnginesWordsInTheSubtitleOverlay) {
    // An empty settings store: nothing done, nothing skipped.
    for (const char* key : {AppDelegate::kHasCompletedOnboardingKey, AppDelegate::kHasCompletedAudioDriverSetupKey,
                            AppDelegate::kSkipAudioSetupOnLaunchKey, "tessarine_user_profile"})
        ASSERT_FALSE(defaults.contains(key)) << key;
    makeDelegate();
    delegate->applicationDidFinishLaunching();
    settle();

    // The companion gate waits until the companion player is installed.
    ASSERT_NE(delegate->playerRequiredWindow(), nullptr);
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    installCompanion();
    advance(2);
    settle();
    EXPECT_EQ(delegate->playerRequiredWindow(), nullptr);
    ASSERT_NE(delegate->onboardingWindow(), nullptr);
    ASSERT_TRUE(assistant);
    OnboardingViewModel& steps = assistant->model;

    // Welcome, then the languages.
    EXPECT_EQ(steps.state().currentStep, 0);
    pressForward();
    steps.setNativeLanguage(Language::english);
    steps.setTargetLanguage(Language::french);
    steps.setProficiency(CEFRLevel::b1);
    pressForward();
    // The dictionaries, from the fake download service.
    ASSERT_NE(steps.dictionaryStep(), nullptr);
    steps.dictionaryStep()->startDownload();
    advance(3);
    EXPECT_TRUE(steps.state().dictionariesReady);
    pressForward();
    // The audio step: no virtual device yet, so the learner goes on; the
    // setup window will install it.
    ASSERT_NE(steps.audioSetupStep(), nullptr);
    EXPECT_FALSE(steps.audioSetupStep()->state().isReady);
    pressForward();
    // Ready.
    ASSERT_NE(steps.readyStep(), nullptr);
    EXPECT_EQ(steps.state().currentStep, 4);
    pressForward();
    EXPECT_EQ(defaults.boolValue(AppDelegate::kHasCompletedOnboardingKey), true);
    EXPECT_EQ(delegate->onboardingWindow(), nullptr);
    EXPECT_EQ(vocabulary->userProfile().targetLanguage, Language::french);

    // The audio gate, decided at launch: the setup window installs the
    // driver and configures the routing.
    advance(0.49);
    EXPECT_EQ(delegate->setupWindow(), nullptr) << "not before half a second";
    ASSERT_TRUE(advanceUntil([&] { return setupScreen<ui::InstallDriverView>() != nullptr; })) << logText();
    EXPECT_EQ(playerView(), nullptr) << "no player window before the main start";
    setupScreen<ui::InstallDriverView>()->installButton()->click();
    ASSERT_TRUE(advanceUntil([&] { return setupScreen<ui::ConfigureDriverView>() != nullptr; })) << logText();
    setupScreen<ui::ConfigureDriverView>()->configureButton()->click();
    ASSERT_TRUE(advanceUntil([&] { return setupScreen<ui::SuccessView>() != nullptr; })) << logText();
    setupScreen<ui::SuccessView>()->continueButton()->click();
    settle();

    // The main start: the player window in the floating window, the routing
    // active, the engine preloaded, the greeting.
    ASSERT_NE(playerWindows->playerWindow(), nullptr);
    ui::MainPlayerWindowView* view = playerView();
    ASSERT_NE(view, nullptr) << "the player window is the floating window's content";
    ASSERT_NE(live, nullptr);
    for (std::size_t i = 0; i < speech.selections.size(); ++i) speech.completeSelection(i);
    speech.selections.clear();
    settle();
    advance(0.8);
    EXPECT_EQ(delegate->pendingCommands().size(), 0u);
    EXPECT_TRUE(audioManager.isRoutedAsDefaultOutput()) << "the sound goes through the multi-output device";
    ASSERT_NE(live->subtitleView(), nullptr);
    EXPECT_TRUE(view->subtitleArea()->isAncestorOf(live->subtitleView()));

    // Listen.
    EXPECT_EQ(view->listenButton()->toolTip(), "Démarrer l'écoute");
    view->listenButton()->click();
    ASSERT_TRUE(waitUntil([&] { return live->playerViewModel().state().isCapturing; })) << logText();
    EXPECT_EQ(view->listenButton()->toolTip(), "Mettre en pause l'écoute");

    // The engine's words reach the overlay as a cue.
    say("Le matin la pluie tombait encore sur la ville grise.");
    ASSERT_TRUE(waitUntil([&] { return live->playerViewModel().state().currentSegment.has_value(); })) << logText();
    ui::SubtitleView* overlay = live->subtitleView();
    overlay->refreshNow();
    QStringList drawn;
    for (ui::WordChipView* chip : overlay->chips()) drawn << QString::fromStdString(chip->token().text);
    for (const char* word : {"matin", "pluie", "tombait", "ville"})
        EXPECT_TRUE(drawn.contains(QString::fromUtf8(word))) << word << " in " << drawn.join(' ').toStdString();

    // The current line goes to the web translator on the learner's click.
    view->rebuildOptionsMenu();
    QAction* web = view->optionsMenu()->actions()[5];
    ASSERT_TRUE(web->isEnabled());
    web->trigger();
    ASSERT_EQ(urls.opened.size(), 1u);
    EXPECT_NE(urls.opened[0].find("?sl=fr&tl=en&text=Le%20matin"), std::string::npos) << urls.opened[0];

    // The quit entry runs the application's termination: the capture stops.
    view->rebuildOptionsMenu();
    view->optionsMenu()->actions().last()->trigger();
    ASSERT_TRUE(waitUntil([&] { return quits == 1; })) << logText();
    EXPECT_FALSE(live->playerViewModel().state().isCapturing);
}

}  // namespace
}  // namespace tessarine

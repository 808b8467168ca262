// The player window's state on settings in memory and the manual clock: when
// the controls show, the listen button and the history group per capture
// state, the language button, the banner, the appearance and delayed work
// of the window's lifecycle, and the options menu with its web translator.

#include "player/MainPlayerWindowViewModel.h"
#include "platform/testing/ManualMainQueue.h"
#include "support/PlayerWindowDoubles.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <limits>

namespace tessarine {
namespace {

using tessarine::testing::ManualMainQueue;
using tessarine::testing::ScriptedPlayerSession;
using tessarine::testing::StoredProfile;
using CaptureKind = PlayerViewModel::CaptureStatus::Kind;

// Checks the window's view model by feeding it scripted input and reading what comes out. make()
// wires it to a scripted session and to a shell whose callbacks only record, so tests publish
// session state, write settings or call the view model, then look at its state, the session's
// calls or the recordings. Delayed work waits on the manual queue until a test advances it.
// Calling make() again gives a fresh view model and session, but settings and recordings carry
// over, which the tests of run-once behaviour rely on.
PlayerViewModel::CaptureStatus captureStatusOfKind(CaptureKind kind) {
    // There is no default branch, so a compiler that warns about unhandled enum values points here
    // when a kind is added. The return after the switch covers only a value outside the enum.
    switch (kind) {
        case CaptureKind::idle: return PlayerViewModel::CaptureStatus::idle();
        case CaptureKind::requestingPermission: return PlayerViewModel::CaptureStatus::requestingPermission();
        case CaptureKind::permissionDenied: return PlayerViewModel::CaptureStatus::permissionDenied();
        case CaptureKind::loadingEngine: return PlayerViewModel::CaptureStatus::loadingEngine();
        case CaptureKind::startingCapture: return PlayerViewModel::CaptureStatus::startingCapture();
        case CaptureKind::capturing: return PlayerViewModel::CaptureStatus::capturing();
        case CaptureKind::error: return PlayerViewModel::CaptureStatus::error("x");
        case CaptureKind::captureLost: return PlayerViewModel::CaptureStatus::captureLost();
    }
    return {};
}

// Fills in the text alone, which is enough for the history arrows and the web translator tests.
Segment playerWindowSegment(std::string text) {
    Segment segment;
    segment.originalText = std::move(text);
    return segment;
}

class MainPlayerWindowViewModelTest : public ::testing::Test {
protected:
    // This pair shows up again in the expected results: French in the language button and the
    // banner, and sl=fr with tl=en in the translator's address.
    void SetUp() override {
        profile.profile.targetLanguage = Language::french;
        profile.profile.nativeLanguage = Language::english;
    }

    // Builds the new view model before the old one is released by the assignment, so for a moment
    // both exist on the same settings and queue. Any reference to the earlier view model is
    // dangling afterwards.
    MainPlayerWindowViewModel& make() {
        auto scripted = std::make_unique<ScriptedPlayerSession>();
        // The raw pointer is taken before ownership moves into the view model. It is valid only
        // while that view model lives, and the next make() replaces it.
        session = scripted.get();
        MainPlayerWindowViewModel::Shell shell;
        shell.applyWindowSize = [this](double w, double h) { resizes.emplace_back(w, h); };
        // Joins both raw values into one string such as "netflix/windowed", so a test can compare
        // platform and layout together and in order.
        shell.placeOverlayWindow = [this](StreamingPlatform p, PlaybackLayout l) {
            placements.push_back(std::string(rawValue(p)) + "/" + std::string(rawValue(l)));
        };
        shell.ensurePlayerWindowHeight = [this](double h) { heightChecks.push_back(h); };
        shell.openURL = [this](const std::string& url) { opened.push_back(url); };
        shell.terminate = [this] { ++terminations; };
        // Only this one model counts as having a GPU engine here, which decides whether a
        // suggestion turns into a banner.
        shell.hasGPUEngine = [](ASRModel model) { return model == ASRModel::qwen3ASR; };
        model = std::make_unique<MainPlayerWindowViewModel>(
            MainPlayerWindowViewModel::Dependencies{defaults, queue, profile, {}, shell}, std::move(scripted));
        return *model;
    }

    // The settings, queue and profile are declared before the view model, so they outlive it when
    // the fixture is torn down.
    MemoryUserDefaults defaults;
    ManualMainQueue queue;
    StoredProfile profile;
    // Not owned: the session belongs to the current view model.
    ScriptedPlayerSession* session = nullptr;
    std::unique_ptr<MainPlayerWindowViewModel> model;
    std::vector<std::pair<double, double>> resizes;
    std::vector<std::string> placements;
    std::vector<double> heightChecks;
    std::vector<std::string> opened;
    int terminations = 0;
};

TEST_F(MainPlayerWindowViewModelTest, ControlsShowWheneverTheLearnerNeedsThem) {
    using Popover = MainPlayerWindowViewModel::Popover;
    struct Case {
        const char* name;
        bool capturing, paused, history, hovering;
        std::optional<Popover> popover;
        bool visible;
    };
    // The first row is the only one where the controls stay hidden. Each later row changes exactly
    // one thing in it, so a failure names the condition that stopped working.
    const Case cases[] = {
        {"live, untouched", true, false, false, false, std::nullopt, false},
        {"not capturing", false, false, false, false, std::nullopt, true},
        {"hovered", true, false, false, true, std::nullopt, true},
        {"paused", true, true, false, false, std::nullopt, true},
        {"history", true, false, true, false, std::nullopt, true},
        {"language popover", true, false, false, false, Popover::language, true},
        {"appearance popover", true, false, false, false, Popover::appearance, true},
        {"audio popover", true, false, false, false, Popover::audioOutput, true},
    };
    for (const Case& c : cases) {
        auto& vm = make();
        // Sets all three flags on each row, so nothing depends on the session's initial values.
        session->publish([&](PlayerViewModel::State& s) {
            s.isCapturing = c.capturing;
            s.isCapturePaused = c.paused;
            s.isInHistoryMode = c.history;
        });
        vm.setHovering(c.hovering);
        if (c.popover) vm.setPopover(*c.popover, true);
        EXPECT_EQ(vm.state().controlsVisible, c.visible) << c.name;
        // The backdrop has no rule of its own: it is 0.28 while the controls show and 0 otherwise.
        EXPECT_EQ(vm.state().backdropOpacity, c.visible ? 0.28 : 0.0) << c.name;
    }
}

TEST_F(MainPlayerWindowViewModelTest, HoverFollowsThePointerAndIsReadAgainWhenASheetOrPopoverCloses) {
    using Sheet = MainPlayerWindowViewModel::Sheet;
    using Popover = MainPlayerWindowViewModel::Popover;
    struct Case {
        const char* name;
        std::optional<Sheet> sheet;
        std::optional<Popover> popover;
        bool pointerOverPanelAtClose;
    };
    const Case cases[] = {
        {"settings closed, pointer away", Sheet::settings, std::nullopt, false},
        {"settings closed, pointer on the panel", Sheet::settings, std::nullopt, true},
        {"vocabulary closed, pointer away", Sheet::vocabulary, std::nullopt, false},
        {"appearance closed, pointer away", std::nullopt, Popover::appearance, false},
        {"audio output closed, pointer on the panel", std::nullopt, Popover::audioOutput, true},
    };
    for (const Case& c : cases) {
        auto& vm = make();
        // Live and untouched: only the hover state shows the controls.
        session->publish([](PlayerViewModel::State& s) {
            s.isCapturing = true;
            s.captureStatus = PlayerViewModel::CaptureStatus::capturing();
        });
        // Over the panel or not, the pointer moving between reads.
        bool over = false;
        // The rising counter gives each reading a new place, so the rules for a pointer that stays
        // still never come into play. The flag is captured by reference, so the test can move the
        // pointer on and off the panel later.
        vm.followPointer(std::function<MainPlayerWindowViewModel::PointerReading()>([&over, moves = 0]() mutable {
            return MainPlayerWindowViewModel::PointerReading{++moves, 0, over};
        }));
        EXPECT_FALSE(vm.state().controlsVisible) << c.name;

        // The pointer comes onto the panel (a clear part: no enter event),
        // and the learner opens the sheet or popover from the menu.
        over = true;
        // One check interval is enough for the timed reading to notice the pointer without any
        // enter event.
        queue.advance(MainPlayerWindowViewModel::kPointerCheckInterval);
        EXPECT_TRUE(vm.state().isHoveringPlayer) << c.name;
        if (c.sheet) vm.setSheet(*c.sheet, true);
        if (c.popover) vm.setPopover(*c.popover, true);
        // The sheet or popover stands where the pointer goes: whatever the
        // panel was told last (here that the pointer left it) ...
        vm.setHovering(!c.pointerOverPanelAtClose);
        over = c.pointerOverPanelAtClose;
        // ... it closes before the next reading of the pointer.
        if (c.sheet) vm.setSheet(*c.sheet, false);
        if (c.popover) vm.setPopover(*c.popover, false);
        // No time has passed since the close, and the last hover value handed in was the opposite
        // one. A match can therefore only come from a reading taken at the moment of closing.
        EXPECT_EQ(vm.state().isHoveringPlayer, c.pointerOverPanelAtClose) << c.name;
        EXPECT_EQ(vm.state().controlsVisible, c.pointerOverPanelAtClose) << c.name;

        // Followed no longer: the last state stays.
        vm.stopFollowingPointer();
        over = !over;
        queue.advance(MainPlayerWindowViewModel::kPointerCheckInterval * 3);
        // Neither the timer, given three intervals, nor a direct request may change the hover once
        // following has stopped, even though the pointer has crossed over.
        vm.readPointer();
        EXPECT_EQ(vm.state().isHoveringPlayer, c.pointerOverPanelAtClose) << c.name;
    }
}

// Under a Wayland compositor an X11 window sees the pointer only over X11
// windows: over a Wayland window its place stays where it left the X11
// windows. The leave then tells, until the place moves again.
TEST_F(MainPlayerWindowViewModelTest, HoverEndsWhenThePointerLeavesAndItsPlaceStaysStill) {
    using Reading = MainPlayerWindowViewModel::PointerReading;
    struct Case {
        const char* name;
        // Where the pointer is read after the leave, check after check.
        std::vector<Reading> after;
        bool hovering;
    };
    // The place where the leave happens. A later reading equal to it says nothing new, while a
    // different place makes readings count again.
    const Reading atLeave{300, 40, true};
    // In the first row each reading repeats (300, 40), so the leave stands although the reading
    // still says the pointer is over the panel. In the second the move to (305, 42) overrules the
    // leave. In the third the place moves too, but off the panel. In the last a still reading is
    // followed by a move to (320, 60), which brings the hover back.
    const Case cases[] = {
        {"onto a Wayland window: the place stays", {atLeave, atLeave}, false},
        {"onto a clear part over an X11 window", {{305, 42, true}, {310, 44, true}}, true},
        {"off the panel over an X11 window", {{305, 20, false}}, false},
        {"away, then back over a clear part", {atLeave, {320, 60, true}}, true},
    };
    for (const Case& c : cases) {
        auto& vm = make();
        session->publish([](PlayerViewModel::State& s) {
            s.isCapturing = true;
            s.captureStatus = PlayerViewModel::CaptureStatus::capturing();
        });
        Reading now{280, 60, true};
        // Captures by reference, so assigning to the variable is how the test moves the pointer.
        vm.followPointer(std::function<Reading()>([&now] { return now; }));
        vm.pointerEntered();
        EXPECT_TRUE(vm.state().controlsVisible) << c.name;
        // Set before the leave is reported, so that a reading taken during the leave already finds
        // the pointer at (300, 40).
        now = atLeave;
        vm.pointerLeft();
        for (const Reading& reading : c.after) {
            now = reading;
            queue.advance(MainPlayerWindowViewModel::kPointerCheckInterval);
        }
        EXPECT_EQ(vm.state().isHoveringPlayer, c.hovering) << c.name;
        EXPECT_EQ(vm.state().controlsVisible, c.hovering) << c.name;
        // A sheet that closes reads the pointer the same way.
        vm.setSheet(MainPlayerWindowViewModel::Sheet::settings, true);
        // Closing the sheet reads the pointer at once. In the first row it is still at the place
        // of the leave, so this extra reading must not revive the hover.
        vm.setSheet(MainPlayerWindowViewModel::Sheet::settings, false);
        EXPECT_EQ(vm.state().isHoveringPlayer, c.hovering) << c.name << ", after a sheet";
        // Entering the drawn parts again brings the controls back.
        now = {290, 50, true};
        // An enter at a new place counts immediately, with no need to wait for the next check.
        vm.pointerEntered();
        EXPECT_TRUE(vm.state().isHoveringPlayer) << c.name;
    }
}

// Where the pointer is seen only over the program's own windows (XWayland),
// no leave comes when it goes onto another program's window: its place stays
// still. A still place counts as away soon near the panel's edge (the way
// out of a glide), a little later elsewhere (a jump), never on the bar's
// place, nor while a popover is open; where the pointer is seen everywhere,
// a still pointer hovers as long as it stays.
TEST_F(MainPlayerWindowViewModelTest, AStillPointerSeenOnlyOverOurWindowsHasGoneAfterAMoment) {
    using Reading = MainPlayerWindowViewModel::PointerReading;
    using Sight = MainPlayerWindowViewModel::PointerSight;
    using Popover = MainPlayerWindowViewModel::Popover;
    // The waits below are counted in this interval, because a still pointer can only be noticed at
    // a check.
    constexpr auto kCheck = MainPlayerWindowViewModel::kPointerCheckInterval;
    struct Case {
        const char* name;
        Sight sight;
        Reading still;
        std::optional<Popover> popover;
        Duration hoversFor;  // how long the still place keeps the hover; 0: for good
    };
    // The four places differ in their last two flags: the fourth value marks a place near the
    // panel's edge and the fifth a place on the bar.
    const Reading edge{300, 10, true, true, false};
    const Reading middle{300, 80, true, false, false};
    const Reading bar{300, 230, true, false, true};
    // Both flags are set here. The place does not hold the hover for good as the rest of the bar
    // does, nor does it let go as early as a plain edge: it gets the longer kStillOnPanel wait.
    const Reading barEdge{300, 252, true, true, true};
    const Case cases[] = {
        {"glide out through the edge", Sight::ownWindowsOnly, edge, std::nullopt,
         MainPlayerWindowViewModel::kStillAtEdge},
        {"jump out from the middle", Sight::ownWindowsOnly, middle, std::nullopt,
         MainPlayerWindowViewModel::kStillOnPanel},
        {"out through the bar's lower edge", Sight::ownWindowsOnly, barEdge, std::nullopt,
         MainPlayerWindowViewModel::kStillOnPanel},
        {"at rest on the bar", Sight::ownWindowsOnly, bar, std::nullopt, Duration::zero()},
        {"at rest with a popover open", Sight::ownWindowsOnly, middle, Popover::appearance, Duration::zero()},
        {"seen everywhere, at rest in the middle", Sight::everywhere, middle, std::nullopt, Duration::zero()},
        {"seen everywhere, at rest near the edge", Sight::everywhere, edge, std::nullopt, Duration::zero()},
    };
    for (const Case& c : cases) {
        auto& vm = make();
        session->publish([](PlayerViewModel::State& s) {
            s.isCapturing = true;
            s.captureStatus = PlayerViewModel::CaptureStatus::capturing();
        });
        // Starts away from all four test places, so the first check after the change sees a move
        // and the still time is counted from there.
        Reading now{310, 90, true};
        vm.followPointer(std::function<Reading()>([&now] { return now; }), c.sight);
        if (c.popover) vm.setPopover(*c.popover, true);
        now = c.still;
        queue.advance(kCheck);
        EXPECT_TRUE(vm.state().controlsVisible) << c.name << ": at once";
        if (c.hoversFor > Duration::zero()) {
            // The still place was first seen one check after it was set. Stopping two checks short
            // of the limit must keep the hover, and the two further checks below complete exactly
            // hoversFor since that first sight.
            queue.advance(c.hoversFor - kCheck * 2);
            EXPECT_TRUE(vm.state().isHoveringPlayer) << c.name << ": just before";
            queue.advance(kCheck * 2);
            EXPECT_FALSE(vm.state().isHoveringPlayer) << c.name << ": once it has stayed still";
            EXPECT_FALSE(vm.state().controlsVisible) << c.name;
            // The shape shrinks under the still place as the bar fades: the
            // server tells a leave, and an enter when it grows again.
            vm.pointerLeft();
            // The leave brings no new place, so it must not restart anything.
            EXPECT_FALSE(vm.state().isHoveringPlayer) << c.name << ": after a leave at the same place";
            vm.pointerEntered();
            // An enter alone is not proof that the pointer is back, because the window's own
            // growing shape can cause one. Even a full check later the unchanged place keeps the
            // hover off.
            queue.advance(kCheck);
            EXPECT_FALSE(vm.state().isHoveringPlayer) << c.name << ": after an enter at the same place";
            // Any move is seen: the pointer is back on the window.
            now.x += 1;
            // One unit of movement is enough, picked up at the next check.
            queue.advance(kCheck);
            EXPECT_TRUE(vm.state().isHoveringPlayer) << c.name << ": after a move";
        } else {
            // The rest must be longer than both still limits for this branch to prove anything. If
            // either is raised to five seconds or more, raise this as well.
            queue.advance(seconds(5));
            EXPECT_TRUE(vm.state().isHoveringPlayer) << c.name << ": after a long rest";
        }
    }
}

TEST_F(MainPlayerWindowViewModelTest, ListenButtonFollowsTheCaptureStatus) {
    struct Case {
        CaptureKind status;
        bool capturing, paused;
        bool busy;
        const char* title;
        const char* tooltip;
        const char* pressed;  // what a press asks for; "" when it is disabled
    };
    // The three busy states keep the "Démarrer" wording but disable the button, so a press asks
    // for nothing. A denied permission and an error leave it enabled, so the learner can try
    // again. While capturing, the pause flag alone decides between "pause" and "resume".
    const Case cases[] = {
        {CaptureKind::idle, false, false, false, "Démarrer", "Démarrer l'écoute", "start"},
        {CaptureKind::requestingPermission, false, false, true, "Démarrer", "Démarrer l'écoute", ""},
        {CaptureKind::loadingEngine, false, false, true, "Démarrer", "Démarrer l'écoute", ""},
        {CaptureKind::startingCapture, false, false, true, "Démarrer", "Démarrer l'écoute", ""},
        {CaptureKind::permissionDenied, false, false, false, "Démarrer", "Démarrer l'écoute", "start"},
        {CaptureKind::error, false, false, false, "Démarrer", "Démarrer l'écoute", "start"},
        {CaptureKind::capturing, true, false, false, "Pause", "Mettre en pause l'écoute", "pause"},
        {CaptureKind::capturing, true, true, false, "Reprendre", "Reprendre l'écoute", "resume"},
    };
    for (const Case& c : cases) {
        auto& vm = make();
        session->publish([&](PlayerViewModel::State& s) {
            s.captureStatus = captureStatusOfKind(c.status);
            s.isCapturing = c.capturing;
            s.isCapturePaused = c.paused;
        });
        const auto& listen = vm.state().listen;
        EXPECT_EQ(listen.busy, c.busy) << c.title;
        EXPECT_EQ(listen.enabled, !c.busy) << c.title;
        EXPECT_EQ(listen.title, c.title);
        // Only the pause action has the pause symbol. Starting and resuming share the play symbol.
        EXPECT_EQ(listen.symbol, std::string(c.title) == "Pause" ? "pause.fill" : "play.fill");
        EXPECT_EQ(listen.tooltip, c.tooltip);
        vm.pressListen();
        // Tests the first character of the expected text: "" means that no call at all may reach
        // the session. The call list is empty before the press because each row has its own
        // session.
        EXPECT_EQ(session->calls, *c.pressed ? std::vector<std::string>{c.pressed} : std::vector<std::string>{})
            << c.title << " busy=" << c.busy;
    }
}

TEST_F(MainPlayerWindowViewModelTest, HistoryGroupShowsLiveOnlyInHistoryMode) {
    auto& vm = make();
    EXPECT_FALSE(vm.state().history.backEnabled);
    EXPECT_FALSE(vm.state().history.forwardEnabled);
    EXPECT_FALSE(vm.state().history.showsLive);
    // The arrows are called directly, as if a click got past the disabled buttons. The view model
    // itself must hold the calls back from the session.
    vm.historyBack();
    vm.historyForward();
    EXPECT_TRUE(session->calls.empty()) << "both arrows are disabled on an empty history";

    session->publish([](PlayerViewModel::State& s) {
        s.segmentHistory = {playerWindowSegment("a"), playerWindowSegment("b")};
    });
    EXPECT_TRUE(vm.state().history.backEnabled);
    // Having a history enables only the way back: in live mode there is nothing newer to go
    // forward to.
    EXPECT_FALSE(vm.state().history.forwardEnabled);
    EXPECT_FALSE(vm.state().history.showsLive);

    session->publish([](PlayerViewModel::State& s) { s.isInHistoryMode = true; });
    EXPECT_TRUE(vm.state().history.active);
    EXPECT_TRUE(vm.state().history.forwardEnabled);
    EXPECT_TRUE(vm.state().history.showsLive);
    vm.historyBack();
    vm.historyForward();
    vm.returnToLive();
    // Outside the disabled state each action passes straight to the session, once and in order.
    EXPECT_EQ(session->calls, (std::vector<std::string>{"back", "forward", "live"}));
}

TEST_F(MainPlayerWindowViewModelTest, LanguageButtonShowsTheFlagOrTheGlobeInChillMode) {
    auto& vm = make();
    EXPECT_EQ(vm.state().language.label, std::string(flag(Language::french)));
    EXPECT_EQ(vm.state().language.tooltip, "Langue : French");
    // Written while the view model is alive: the button has to follow the setting without being
    // rebuilt.
    defaults.setBool("chillModeEnabled", true);
    EXPECT_EQ(vm.state().language.label, "\U0001F30D");
    EXPECT_EQ(vm.state().language.tooltip, "Mode Chill (détection automatique)");
    vm.toggleLanguagePopover();
    EXPECT_TRUE(vm.state().showLanguagePopover);
    // The highlight comes from the open popover.
    EXPECT_TRUE(vm.state().language.highlighted);
    vm.toggleLanguagePopover();
    EXPECT_FALSE(vm.state().showLanguagePopover);
}

TEST_F(MainPlayerWindowViewModelTest, TranslationButtonInvertsTheStoredSetting) {
    auto& vm = make();
    // Nothing is stored yet, so an absent setting reads as on. The first toggle therefore has to
    // store an explicit false.
    EXPECT_TRUE(vm.state().translationActive);
    EXPECT_EQ(vm.state().translationTooltip, "Masquer la traduction");
    vm.toggleTranslation();
    EXPECT_EQ(defaults.boolValue("showTranslation"), false);
    EXPECT_EQ(vm.state().translationTooltip, "Afficher la traduction");
}

TEST_F(MainPlayerWindowViewModelTest, BannerOnlyForAModelWithAGPUEngine) {
    auto& vm = make();
    EXPECT_FALSE(vm.state().banner);
    // The suggestion is marked as required, yet it is dropped, because hasGPUEngine says no for
    // this model. That check comes before the required flag counts.
    vm.setModelSuggestion(ASRModel::parakeetV3, true);
    EXPECT_FALSE(vm.state().banner) << "the on-device transducer has no download engine";
    vm.setModelSuggestion(ASRModel::qwen3ASR, true);
    ASSERT_TRUE(vm.state().banner);
    // The banner takes its language from the learner's target in the profile, since the suggestion
    // carries only the model and the flag.
    EXPECT_EQ(vm.state().banner->language, Language::french);
    EXPECT_TRUE(vm.state().banner->isRequired);
    vm.setModelSuggestion(std::nullopt, false);
    EXPECT_FALSE(vm.state().banner);
}

TEST_F(MainPlayerWindowViewModelTest, BackdropMigrationRaisesLowOpacitiesOnce) {
    // 0.45 is the floor: 0.2 is raised to it, 0.45 itself is unchanged and 0.7 is kept.
    const std::pair<double, double> cases[] = {{0.2, 0.45}, {0.45, 0.45}, {0.7, 0.7}};
    for (const auto& [stored, expected] : cases) {
        // The view model is released before the settings it uses are replaced underneath it. New
        // settings in each round also mean that the migration has not run yet.
        model.reset();
        defaults = MemoryUserDefaults();
        defaults.setDouble("windowOpacity", stored);
        auto& vm = make();
        vm.appear();
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("windowOpacity"), expected) << stored;
        EXPECT_DOUBLE_EQ(vm.state().windowOpacity, expected);
        // A low value chosen after the migration must survive. The second window is a new view
        // model on the same settings, so the fact that the migration ran has to be kept in those
        // settings.
        defaults.setDouble("windowOpacity", 0.1);
        make().appear();
        EXPECT_DOUBLE_EQ(defaults.doubleForKey("windowOpacity"), 0.1) << "it never runs again";
    }
    model.reset();
    defaults = MemoryUserDefaults();
    make().appear();
    EXPECT_DOUBLE_EQ(defaults.doubleForKey("windowOpacity"), 0.45) << "absent reads as the default";
}

TEST_F(MainPlayerWindowViewModelTest, OnboardingFlagOpensTheAssistantOnceAndIsCleared) {
    defaults.setBool("showOnboardingOnLaunch", true);
    auto& vm = make();
    // Building the view model does not open the assistant: appear() does.
    EXPECT_FALSE(vm.state().showOnboarding);
    vm.appear();
    EXPECT_TRUE(vm.state().showOnboarding);
    // The stored flag is cleared as the assistant opens, not when it closes, so leaving the
    // program midway does not bring it back.
    EXPECT_EQ(defaults.boolValue("showOnboardingOnLaunch"), false);
    vm.setSheet(MainPlayerWindowViewModel::Sheet::onboarding, false);
    EXPECT_FALSE(make().state().showOnboarding);
    // Uses the view model that make() has just built on the line above, which stands for the next
    // launch on the same settings.
    model->appear();
    EXPECT_FALSE(model->state().showOnboarding);
}

TEST_F(MainPlayerWindowViewModelTest, PlacementRuns300MillisecondsAfterAppearing) {
    defaults.setString("streamingPlatform", "netflix");
    defaults.setString("playbackLayout", "windowed");
    make().appear();
    // The two steps straddle the delay: nothing at 0.29 s, and the placement by 0.31 s.
    queue.advance(seconds(0.29));
    EXPECT_TRUE(placements.empty());
    queue.advance(seconds(0.02));
    EXPECT_EQ(placements, std::vector<std::string>{"netflix/windowed"});

    // The view model is destroyed while its placement is still pending. The queued work must then
    // do nothing, so the count stays at the one placement from the first window.
    make().appear();
    model.reset();
    queue.advance(seconds(1));
    EXPECT_EQ(placements.size(), 1u) << "nothing runs once the window is gone";
}

TEST_F(MainPlayerWindowViewModelTest, ClosingTheSettingsGrowsAThreeLineWindowAfter400Milliseconds) {
    using Sheet = MainPlayerWindowViewModel::Sheet;
    struct Case {
        std::int64_t lines;
        std::vector<double> expected;
    };
    // The window is grown from three lines on, and to the same 320 for four. With two lines no
    // height is asked for at all.
    const Case cases[] = {{2, {}}, {3, {320}}, {4, {320}}};
    for (const Case& c : cases) {
        // The recordings belong to the fixture and outlive each view model, so the previous row's
        // entry has to go.
        heightChecks.clear();
        defaults.setInt("cueMaxLines", c.lines);
        auto& vm = make();
        vm.setSheet(Sheet::settings, true);
        // A full second passes with the sheet open, which shows that the delay is counted from the
        // closing and not from the opening.
        queue.advance(seconds(1));
        EXPECT_TRUE(heightChecks.empty()) << "opening triggers nothing";
        vm.setSheet(Sheet::settings, false);
        queue.advance(seconds(0.39));
        EXPECT_TRUE(heightChecks.empty());
        queue.advance(seconds(0.02));
        EXPECT_EQ(heightChecks, c.expected) << c.lines;
    }
}

TEST_F(MainPlayerWindowViewModelTest, StoredSizeChangesResizeTheWindowAndBadValuesReadAsDefaults) {
    auto& vm = make();
    defaults.setDouble("windowWidth", 900);
    defaults.setDouble("windowHeight", 300);
    // Not a number reads as the default height of 260, while the width keeps its stored 900.
    defaults.setDouble("windowHeight", std::numeric_limits<double>::quiet_NaN());
    defaults.setDouble("windowWidth", -5);
    defaults.setValue("windowHeight", "tall");
    // Five writes give five resizes, each with the full size after that write. The width of -5
    // reads as 800 and the text "tall" as 260. The last write still resizes, although the size is
    // the same as before.
    EXPECT_EQ(resizes,
              (std::vector<std::pair<double, double>>{{900, 260}, {900, 300}, {900, 260}, {800, 260}, {800, 260}}));
    EXPECT_TRUE(vm.state().showsSubtitleArea);

    // The area shows only above 60: 60 hides it and 61 shows it. A stored 0 is taken as it is, for
    // reading it as the default of 260 would show the area.
    const std::pair<double, bool> heights[] = {{60, false}, {61, true}, {0, false}, {260, true}};
    for (const auto& [height, shows] : heights) {
        defaults.setDouble("windowHeight", height);
        EXPECT_EQ(vm.state().showsSubtitleArea, shows) << height;
    }
}

TEST_F(MainPlayerWindowViewModelTest, LayoutEntryIsDisabledForTheGenericPlatforms) {
    auto& vm = make();
    // An unknown name such as "somethingElse" is treated like the generic choices, so a stale or
    // mistyped setting leaves the layout entry disabled.
    const std::pair<const char*, bool> cases[] = {
        {"standard", false}, {"autoDetect", false}, {"somethingElse", false}, {"netflix", true}, {"vlc", true}};
    EXPECT_FALSE(vm.state().menu.layoutEnabled) << "the default is autoDetect";
    for (const auto& [platform, enabled] : cases) {
        defaults.setString("streamingPlatform", platform);
        EXPECT_EQ(vm.state().menu.layoutEnabled, enabled) << platform;
    }
    // Asserted because front() and back() below need a list that is not empty.
    ASSERT_EQ(vm.state().menu.platforms.size(), 12u);
    EXPECT_EQ(vm.state().menu.platforms.front().value, "standard");
    EXPECT_EQ(vm.state().menu.platforms.back().value, "tessarinePlayer");
}

TEST_F(MainPlayerWindowViewModelTest, AChoiceStoresItsValueAndPlacesTheWindow) {
    auto& vm = make();
    vm.choosePlatform("netflix");
    EXPECT_EQ(defaults.stringValue("streamingPlatform"), "netflix");
    EXPECT_TRUE(vm.state().menu.layoutEnabled);
    vm.chooseLayout("windowed");
    EXPECT_EQ(defaults.stringValue("playbackLayout"), "windowed");
    // Index 1 is the windowed entry, so this depends on the order of the layout list.
    EXPECT_TRUE(vm.state().menu.layouts[1].checked);
    vm.chooseLayout("fullscreen");
    vm.choosePlatform("bogus");
    // Each choice places the window once, with the platform and layout in force at that time. The
    // first entry already says fullscreen because no layout had been stored yet. The unknown
    // "bogus" is placed as autoDetect.
    EXPECT_EQ(placements, (std::vector<std::string>{"netflix/fullscreen", "netflix/windowed", "netflix/fullscreen",
                                                    "autoDetect/fullscreen"}));
}

TEST_F(MainPlayerWindowViewModelTest, WebTranslatorOpensTheTrimmedLineOnClickOnly) {
    auto& vm = make();
    EXPECT_FALSE(vm.state().menu.webTranslatorEnabled);
    // Called with no current line, as if the disabled entry had been chosen anyway: nothing may
    // open.
    vm.openCurrentLineInWebTranslator();
    // A line made only of spaces, tabs and line breaks is empty after trimming and counts as no
    // line.
    session->publish([](PlayerViewModel::State& s) { s.currentSegment = playerWindowSegment(" \n\t "); });
    EXPECT_FALSE(vm.state().menu.webTranslatorEnabled);
    vm.openCurrentLineInWebTranslator();
    EXPECT_TRUE(opened.empty());

    session->publish([](PlayerViewModel::State& s) { s.currentSegment = playerWindowSegment("  Ça va ?\n"); });
    EXPECT_TRUE(vm.state().menu.webTranslatorEnabled);
    EXPECT_TRUE(opened.empty()) << "nothing leaves before the click";
    vm.openCurrentLineInWebTranslator();
    // The outer blanks and the line break are gone, while the inner spaces remain as %20. The
    // first letter is encoded as its two UTF-8 bytes, %C3%87, and the question mark as %3F so that
    // it stays part of the text.
    EXPECT_EQ(opened, std::vector<std::string>{
                          "https://translate.google.com/?sl=fr&tl=en&text=%C3%87a%20va%20%3F&op=translate"});

    // The base is changed while the view model is alive and must be read again at the click. A
    // file address is refused, so the list keeps its single entry.
    defaults.setString("webTranslatorBaseURL", "file:///etc/passwd");
    vm.openCurrentLineInWebTranslator();
    EXPECT_EQ(opened.size(), 1u) << "an unusable base opens nothing";
}

TEST(WebTranslatorURL, CarriesTheFourItemsInOrderEncoded) {
    struct Case {
        const char* base;
        const char* text;
        std::optional<std::string> expected;
    };
    // The first row holds the characters that would break the query if left bare: & and = would
    // split the text, # would cut it off and + could be read as a space. A base without a path
    // gains a slash, and the scheme keeps its letter case. The rows without a result cover other
    // schemes, a missing host, a base that already has a query, one with a user part, and text
    // that is no address.
    const Case cases[] = {
        {"https://translate.example/", "a+b & c=d #e",
         "https://translate.example/?sl=fr&tl=en&text=a%2Bb%20%26%20c%3Dd%20%23e&op=translate"},
        {"https://translate.example", "x", "https://translate.example/?sl=fr&tl=en&text=x&op=translate"},
        {"HTTP://t.example:8080/", "a-b_c.d~e", "HTTP://t.example:8080/?sl=fr&tl=en&text=a-b_c.d~e&op=translate"},
        {"https://t.example/path/", "l'été", "https://t.example/path/?sl=fr&tl=en&text=l%27%C3%A9t%C3%A9&op=translate"},
        {"javascript:alert(1)", "x", std::nullopt},
        {"ftp://t.example/", "x", std::nullopt},
        {"file:///tmp/", "x", std::nullopt},
        {"https:///", "x", std::nullopt},
        {"https://t.example/?q=1", "x", std::nullopt},
        {"https://user@t.example/", "x", std::nullopt},
        {"not a url", "x", std::nullopt},
        {"", "x", std::nullopt},
    };
    // The base is the label on failure, because it is what sets most rows apart.
    for (const Case& c : cases) EXPECT_EQ(webTranslatorURL(c.base, "fr", "en", c.text), c.expected) << c.base;
}

TEST_F(MainPlayerWindowViewModelTest, MenuEntriesOpenTheirSheetsAndPopoversAndQuit) {
    using Sheet = MainPlayerWindowViewModel::Sheet;
    using Popover = MainPlayerWindowViewModel::Popover;
    auto& vm = make();
    vm.setSheet(Sheet::vocabulary, true);
    vm.setSheet(Sheet::statistics, true);
    vm.setPopover(Popover::appearance, true);
    // Opening one sheet or popover does not close another: all four are open at once here, and
    // each is closed on its own below.
    vm.setPopover(Popover::audioOutput, true);
    EXPECT_TRUE(vm.state().showVocabularyList);
    EXPECT_TRUE(vm.state().showLanguageStatistics);
    EXPECT_TRUE(vm.state().showAppearancePopover);
    EXPECT_TRUE(vm.state().showAudioOutputPopover);
    vm.setPopover(Popover::appearance, false);
    vm.setSheet(Sheet::vocabulary, false);
    EXPECT_FALSE(vm.state().showAppearancePopover);
    EXPECT_FALSE(vm.state().showVocabularyList);
    // Quitting goes through the shell's callback, so the test can count it without ending the
    // process.
    vm.quit();
    EXPECT_EQ(terminations, 1);
}

}  // namespace
}  // namespace tessarine

// The overlay's motion: the chip's springs overshoot and settle, its dimming
// eases, a new cue and another state fade in, and no effect is left once a
// fade has run.

#include "subtitles/SubtitleViewModel.h"
#include "support/QtEvents.h"
#include "ui/QtTestApplication.h"
#include "ui/subtitles/Motion.h"
#include "ui/subtitles/SubtitleView.h"
#include "ui/subtitles/SubtitleWidgets.h"
#include "SubtitleOverlayRig.h"

#include <QGraphicsOpacityEffect>
#include <QVBoxLayout>

#include <gtest/gtest.h>

#include <cmath>

namespace tessarine::ui {
namespace {

TEST(Spring, OvershootsWhenUnderdampedAndSettlesInItsTime) {
    struct Case {
        Spring spring;
        bool overshoots;
    };
    // The third spring has a damping fraction of 1, the critical value, at which a spring reaches
    // its end without passing it.
    for (const Case& c : {Case{kHoverSpring, true}, Case{kPressSpring, true}, Case{Spring{0.3, 1.0}, false}}) {
        SCOPED_TRACE(std::to_string(c.spring.response) + " / " + std::to_string(c.spring.dampingFraction));
        EXPECT_EQ(c.spring.value(0), 0);
        double peak = 0;
        // Sampled every 2 ms up to the settling time. The peak must pass 1.001 rather than 1 to
        // count as an overshoot, which leaves room for rounding.
        for (double t = 0; t < c.spring.settleSeconds(); t += 0.002) peak = std::max(peak, c.spring.value(t));
        EXPECT_EQ(peak > 1.001, c.overshoots) << peak;
        EXPECT_NEAR(c.spring.value(c.spring.settleSeconds()), 1.0, 2e-3);
        EXPECT_LT(c.spring.settleSeconds(), 1.0);
    }
}

Segment motionSegment(const std::string& words) { return testsupport::subtitleSegment(words); }

// Starts each test from a cue already at rest, so that the animations a test sees come from its
// own changes.
class SubtitleMotion : public ::testing::Test, protected uitest::SubtitleOverlayRig {
protected:
    void SetUp() override {
        uitest::application();
        // Up to four bytes is easy: "ton" (3) is, "prends" (6) and "parapluie" (9) are not. The
        // dimming test relies on this.
        isEasy = [](const std::string& word) { return word.size() <= 4; };
        state.isCapturing = true;
        state.currentSegment = motionSegment("prends ton parapluie");
        show(1000, 220);
        finishAnimations();
    }
    void TearDown() override {
        // Animations end and pending events run while the view still exists, before the rig is
        // destroyed.
        finishAnimations();
        uitest::processEvents();
    }
};

TEST_F(SubtitleMotion, AChipsLiftSpringsPastItsEndAndSettlesThere) {
    WordChipView* chip = view->chips()[0];
    chip->setHovered(true);
    // appearance() is the look the chip is heading for and drawnAppearance() the one on screen
    // now; right after the hover they differ.
    EXPECT_NEAR(chip->drawnAppearance().scale, 1.0, 1e-6) << "it starts where it was";
    EXPECT_EQ(chip->appearance().scale, 1.05) << "the look at rest is the lifted one";
    // The spring's peak: half an oscillation of the damped motion.
    const double zeta = kHoverSpring.dampingFraction;
    // One damped oscillation lasts response / sqrt(1 - zeta²), and the first peak comes at half of
    // it. With a response of 0.3 s and zeta 0.6, that is 0.15 / 0.8 = 0.1875 s. Zeta must be below
    // 1, or the root is zero or not a number.
    const double peakTime = kHoverSpring.response / 2 / std::sqrt(1 - zeta * zeta);
    seekAnimations(peakTime / 2);
    const double rising = chip->drawnAppearance().scale;
    EXPECT_GT(rising, 1.0);
    EXPECT_LT(rising, 1.05);
    seekAnimations(peakTime);
    EXPECT_GT(chip->drawnAppearance().scale, 1.05) << "the spring overshoots";
    // From here the animation runs in real time; the three seconds are a limit, not a wait.
    ASSERT_TRUE(testsupport::runQtEventsUntil([] { return runningAnimations() == 0; }, std::chrono::seconds(3)));
    EXPECT_NEAR(chip->drawnAppearance().scale, 1.05, 1e-6);
}

TEST_F(SubtitleMotion, DimmingEasesAndAPointedWordComesBackAtOnce) {
    WordChipView* chip = view->chips()[1];  // "ton", easy: dimmed while listening
    ASSERT_LT(chip->appearance().opacity, 1);
    EXPECT_NEAR(chip->drawnAppearance().opacity, chip->appearance().opacity, 1e-6) << "drawn at rest from the start";
    // The target changes at once while the drawn opacity has yet to move, which the next check
    // catches before any event runs.
    chip->setDeemphasized(false);
    EXPECT_LT(chip->drawnAppearance().opacity, 1) << "not yet";
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return runningAnimations() == 0; }, std::chrono::seconds(2)));
    EXPECT_NEAR(chip->drawnAppearance().opacity, 1.0, 1e-6);
    EXPECT_EQ(chip->graphicsEffect(), nullptr) << "no blur left";
}

TEST_F(SubtitleMotion, ANewCueFadesInAndLeavesNoEffectBehind) {
    state.currentSegment = motionSegment("il va pleuvoir ce soir");
    publish();
    view->refreshNow();
    // The block carries the fade's effect while it runs.
    QWidget* block = nullptr;
    // The cast picks out opacity effects, since a chip may carry another kind, such as a blur.
    // Hidden widgets are skipped.
    for (QWidget* w : view->findChildren<QWidget*>())
        if (auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()); effect && w->isVisible())
            block = w;
    ASSERT_TRUE(block) << "a fading block";
    EXPECT_LT(dynamic_cast<QGraphicsOpacityEffect*>(block->graphicsEffect())->opacity(), 1.0);
    // More than one, because the two fades overlap: a single animation would mean that one of the
    // cues had changed abruptly.
    EXPECT_GT(runningAnimations(), 1) << "the new cue fades in, the old one's picture out";
    // The old cue's picture: a child of the overlay that lets clicks through.
    const auto pictures = [&] {
        int count = 0;
        // Direct children only: widgets deeper in the block may let clicks through as well and
        // would spoil the count.
        for (QWidget* w : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible() && w->testAttribute(Qt::WA_TransparentForMouseEvents)) ++count;
        return count;
    };
    EXPECT_EQ(pictures(), 1);
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return runningAnimations() == 0; }, std::chrono::seconds(2)));
    // Lets deletions queued at the end of the fade happen before the checks for leftovers.
    uitest::processEvents();
    EXPECT_EQ(block->graphicsEffect(), nullptr);
    EXPECT_EQ(pictures(), 0) << "the old cue's picture is gone";

    // Another state (the listening pill) fades in too.
    state.currentSegment.reset();
    publish();
    view->refreshNow();
    EXPECT_GT(runningAnimations(), 0);
    finishAnimations();
    EXPECT_EQ(runningAnimations(), 0);
}

// A cue that takes the listening line's place is read at once: its fade
// starts three quarters opaque (where the words stand out on the screen)
// and still runs to full opacity, leaving nothing behind.
TEST_F(SubtitleMotion, ACueAfterTheListeningLineIsLegibleFromItsFirstFrame) {
    state.currentSegment.reset();
    publish();
    view->refreshNow();
    // The listening line must be at rest first, or its own fade could be mistaken for the cue's.
    finishAnimations();
    state.currentSegment = motionSegment("il va pleuvoir ce soir");
    publish();
    view->refreshNow();
    QGraphicsOpacityEffect* fading = nullptr;
    // The widget is kept beside its effect because the effect is gone once the fade ends; only the
    // widget can be asked afterwards.
    QWidget* faded = nullptr;
    for (QWidget* w : view->findChildren<QWidget*>())
        if (auto* effect = dynamic_cast<QGraphicsOpacityEffect*>(w->graphicsEffect()); effect && w->isVisible()) {
            fading = effect;
            faded = w;
        }
    ASSERT_TRUE(fading) << "the cue still fades in";
    // Both bounds matter: below 0.75 the first frame is hard to read, and at 1 there would be no
    // fade at all.
    EXPECT_GE(fading->opacity(), 0.75);
    EXPECT_LT(fading->opacity(), 1.0);
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return runningAnimations() == 0; }, std::chrono::seconds(2)));
    uitest::processEvents();
    EXPECT_EQ(faded->graphicsEffect(), nullptr);
}

TEST_F(SubtitleMotion, TheBackdropMovesFromTheOldCuesSizeToTheNewOnes) {
    const QRectF before = view->backdropRect();
    ASSERT_FALSE(before.isEmpty());
    // Keeping the old cue as the previous line makes the new block taller as well as wider, so the
    // top edge moves too.
    state.previousSegment = state.currentSegment;
    state.currentSegment = motionSegment("il va pleuvoir ce soir sur toute la ville et encore demain matin");
    redraw();
    EXPECT_EQ(view->backdropRect(), before) << "it starts where the old cue's was";
    // The block the backdrop goes to: the overlay's child that holds the chips.
    const auto blockFrame = [this] {
        // Climbs from a chip to the ancestor directly under the view. This needs the chip to be a
        // descendant of the view, or the climb would run past the top. The chips are fetched at
        // each call because a redraw may replace them.
        QWidget* block = view->chips().back();
        while (block->parentWidget() != view) block = block->parentWidget();
        return QRectF(block->geometry());
    };
    const QRectF after = blockFrame();
    // At least 100 wider, so the halfway width lies 50 or more from either end and the tolerance
    // of 1 can't confuse them.
    ASSERT_GT(after.width(), before.width() + 100);
    ASSERT_GT(after.height(), before.height()) << "with the previous line";
    // Halfway through its 0.3 s, eased in and out: half of the way.
    seekAnimations(kSegmentChangeSeconds / 2);
    const QRectF halfway = view->backdropRect();
    EXPECT_NEAR(halfway.width(), (before.width() + after.width()) / 2, 1.0);
    EXPECT_NEAR(halfway.top(), (before.top() + after.top()) / 2, 1.0);
    EXPECT_NEAR(halfway.bottom(), after.bottom(), 1.0) << "both sit at the bottom";
    // At 0.27 s the backdrop must be wider than halfway, which shows that it keeps moving towards
    // the new block.
    seekAnimations(kSegmentChangeSeconds * 0.9);
    EXPECT_GT(view->backdropRect().width(), halfway.width());
    ASSERT_TRUE(testsupport::runQtEventsUntil([] { return runningAnimations() == 0; }, std::chrono::seconds(2)));
    EXPECT_EQ(view->backdropRect(), blockFrame()) << "at rest on the new block";

    // The same cue drawn again (new upcoming words) does not move it.
    state.upcomingWords = {"et", "puis"};
    redraw();
    EXPECT_EQ(view->backdropRect(), blockFrame());
}

TEST_F(SubtitleMotion, TheManualButtonAndTheTranslationLineLeaveWithAFade) {
    // Counts the snapshots left to fade out in place of parts already removed; a part fading in
    // adds none.
    const auto pictures = [&] {
        int count = 0;
        for (QWidget* w : view->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w->isVisible() && w->testAttribute(Qt::WA_TransparentForMouseEvents)) ++count;
        return count;
    };
    settings.translationOnPause = false;
    state.isCapturePaused = true;
    state.liveTranslation = "take your umbrella";
    redraw();
    EXPECT_GT(runningAnimations(), 0) << "the button grows in";
    finishAnimations();
    uitest::processEvents();
    // Asserted, because the counts below mean something only when they start from zero.
    ASSERT_EQ(pictures(), 0);

    // Resumed: the button goes, shrinking; then the translation goes too.
    state.isCapturePaused = false;
    redraw();
    // Exactly one: the translation text is still set, so its line stays and only the button
    // leaves.
    EXPECT_EQ(pictures(), 1) << "the button's picture";
    // The button's picture has to be gone before the translation is cleared, or the next count
    // would be two.
    finishAnimations();
    uitest::processEvents();
    EXPECT_EQ(pictures(), 0);
    state.liveTranslation.clear();
    redraw();
    EXPECT_EQ(pictures(), 1) << "the translation line's picture";
    ASSERT_TRUE(testsupport::runQtEventsUntil([&] { return runningAnimations() == 0; }, std::chrono::seconds(2)));
    uitest::processEvents();
    EXPECT_EQ(pictures(), 0);
}

}  // namespace
}  // namespace tessarine::ui

#pragma once
// The overlay's motion: springs (a response and a damping fraction, as a
// damped harmonic step from 0 to 1 that may overshoot) and eased fades, run
// by Qt's animation framework on the widget that owns them. Every running
// animation is known here, so that a picture taken for a test or a
// screenshot can show the views at rest (finishAnimations).
//
// Main (GUI) thread only.

#include <QEasingCurve>
#include <QObject>

#include <functional>

class QGraphicsOpacityEffect;
class QWidget;

namespace tessarine::ui {

struct Spring {
    double response = 0.3;         // seconds of one undamped oscillation
    double dampingFraction = 0.6;  // 1: no overshoot

    // The step response at `t` seconds: 0 at the start, 1 at rest.
    double value(double t) const;
    // When the motion is within 0.1 % of its end.
    double settleSeconds() const;
};

// The chip's springs and the overlay's curves.
inline constexpr Spring kHoverSpring{0.3, 0.6};
inline constexpr Spring kPressSpring{0.2, 0.7};
inline constexpr double kDimSeconds = 0.2;
inline constexpr double kSegmentChangeSeconds = 0.3;
inline constexpr double kCueFadeSeconds = 0.22;
inline constexpr double kTranslationChangeSeconds = 0.1;
inline constexpr double kButtonSeconds = 0.3;
inline constexpr double kCardFadeSeconds = 0.2;

// A value moving from `from` to `to` over `seconds` along `curve`, or along
// `spring` (for its settling time); `apply` gets each step and the end
// value. Owned by `owner` and stopped with it; a new motion of the same
// owner and `slot` replaces the running one. Returns at once (apply(to))
// when `seconds` is 0.
void animate(QObject* owner, int slot, double from, double to, double seconds, QEasingCurve curve,
             std::function<void(double)> apply);
void animateSpring(QObject* owner, int slot, double from, double to, Spring spring, std::function<void(double)> apply);
// Fades `widget` in with an opacity effect that is removed at the end (no
// effect stays to cost its drawing), from the share `from` of the way.
void fadeIn(QWidget* widget, double seconds, QEasingCurve curve = QEasingCurve::InOutQuad, double from = 0);

// Brings every running motion to its end value at once.
void finishAnimations();
// Puts every running motion `seconds` after its start (a frame in the
// middle of it, for tests).
void seekAnimations(double seconds);
// How many motions run now.
int runningAnimations();

}  // namespace tessarine::ui

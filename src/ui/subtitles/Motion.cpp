/*
 * Runs motions as QVariantAnimation objects filed in one map under their owner and slot, so that a
 * new motion can find and end the one it replaces. Springs and widget fades both come down to
 * animate(): a spring animates plain time and works out its value from it, a fade animates a share
 * of the way and turns it into the opacity of an effect. An entry leaves the map when its
 * animation finishes or is destroyed. The functions that finish, seek and count motions walk that
 * same map.
 */
#include "ui/subtitles/Motion.h"

#include <QGraphicsOpacityEffect>
#include <QPointer>
#include <QVariantAnimation>
#include <QWidget>

#include <algorithm>
#include <cmath>
#include <map>
#include <set>
#include <vector>
#include <utility>

namespace tessarine::ui {

// The closed solution of a damped oscillator released at 0 and drawn to 1. With 0.3 and 0.6, omega
// is about 20.9 and the damped frequency 16.8, so the value peaks near 1.095 after 0.19 s and then
// falls back. Damping of 1 needs its own formula, since the damped frequency would be 0 and is
// divided by.
double Spring::value(double t) const {
    if (t <= 0) return 0;
    const double omega = 2 * M_PI / std::max(response, 1e-3);
    const double zeta = std::clamp(dampingFraction, 0.0, 1.0);
    if (zeta >= 1.0) return 1 - std::exp(-omega * t) * (1 + omega * t);
    const double damped = omega * std::sqrt(1 - zeta * zeta);
    const double decay = std::exp(-zeta * omega * t);
    return 1 - decay * (std::cos(damped * t) + zeta * omega / damped * std::sin(damped * t));
}

// Damping is held at 0.05 or more here, because an undamped spring never settles and the division
// would be by zero. With 0.3 and 0.6 this gives ln(1250) / 12.57, about 0.57 s.
double Spring::settleSeconds() const {
    const double omega = 2 * M_PI / std::max(response, 1e-3);
    const double zeta = std::clamp(dampingFraction, 0.05, 1.0);
    if (zeta < 0.999) {
        // The envelope of the oscillation, e^(-zeta omega t) / sqrt(1 - zeta^2).
        return std::log(1000.0 / std::sqrt(1 - zeta * zeta)) / (zeta * omega);
    }
    // Critical damping: e^(-x) (1 + x) = 0.001 at x = omega t.
    double x = 7;
    // Newton's method; the derivative of e^(-x) (1 + x) is -x e^(-x). From 7 it climbs to about
    // 9.23.
    for (int i = 0; i < 20; ++i) x -= (std::exp(-x) * (1 + x) - 0.001) / (-x * std::exp(-x));
    return x / omega;
}

namespace {

// The running motions, by owner and slot.
std::map<std::pair<QObject*, int>, QPointer<QVariantAnimation>>& running() {
    static std::map<std::pair<QObject*, int>, QPointer<QVariantAnimation>> motions;
    return motions;
}

// Stopping the old motion before its end emits no finished signal, so its end value is not applied
// over the new motion.
void start(QObject* owner, int slot, QVariantAnimation* animation) {
    const std::pair<QObject*, int> key{owner, slot};
    auto& motions = running();
    if (auto found = motions.find(key); found != motions.end() && found->second) {
        found->second->stop();
        found->second->deleteLater();
    }
    motions[key] = animation;
    QObject::connect(animation, &QAbstractAnimation::finished, animation, [key, animation] {
        auto& all = running();
        // A newer motion may hold the key by now; only this animation's own entry goes.
        if (auto found = all.find(key); found != all.end() && found->second == animation) all.erase(found);
        animation->deleteLater();
    });
    // An owner that is deleted takes its animation along without a finished signal. The QPointer
    // is already null when destroyed is emitted, hence the test for null.
    QObject::connect(animation, &QObject::destroyed, [key, animation] {
        auto& all = running();
        if (auto found = all.find(key); found != all.end() && (!found->second || found->second == animation))
            all.erase(found);
    });
    animation->start();
}

}  // namespace

void animate(QObject* owner, int slot, double from, double to, double seconds, QEasingCurve curve,
             std::function<void(double)> apply) {
    if (seconds <= 0 || from == to) {
        if (auto found = running().find({owner, slot}); found != running().end()) {
            if (found->second) {
                found->second->stop();
                found->second->deleteLater();
            }
            // The entry goes before apply(), which may start a motion in the same slot.
            running().erase(found);
        }
        apply(to);
        return;
    }
    auto* animation = new QVariantAnimation(owner);
    animation->setStartValue(from);
    animation->setEndValue(to);
    animation->setDuration(static_cast<int>(std::lround(seconds * 1000)));
    animation->setEasingCurve(curve);
    QObject::connect(animation, &QVariantAnimation::valueChanged, animation,
                     [apply](const QVariant& value) { apply(value.toDouble()); });
    // Connected before start() adds its clean-up, so the end value is applied while the entry
    // still stands. `apply` may get the end value twice.
    QObject::connect(animation, &QAbstractAnimation::finished, animation, [apply, to] { apply(to); });
    start(owner, slot, animation);
}

void animateSpring(QObject* owner, int slot, double from, double to, Spring spring, std::function<void(double)> apply) {
    const double seconds = spring.settleSeconds();
    // Time runs linearly; the spring gives the value at each moment.
    animate(owner, slot, 0, seconds, from == to ? 0 : seconds, QEasingCurve::Linear,
            [apply, from, to, spring, seconds](double t) {
                apply(t >= seconds ? to : from + (to - from) * spring.value(t));
            });
}

void fadeIn(QWidget* widget, double seconds, QEasingCurve curve, double from) {
    if (!widget || seconds <= 0 || from >= 1) return;
    auto* effect = new QGraphicsOpacityEffect(widget);
    // With InOutQuad, a `from` of 0.65 starts at an opacity of about 0.755.
    effect->setOpacity(curve.valueForProgress(from));
    widget->setGraphicsEffect(effect);
    QPointer<QWidget> target(widget);
    QPointer<QGraphicsOpacityEffect> fading(effect);
    // The share of the way runs from `from`; the curve gives the opacity.
    animate(widget, -1, from, 1, seconds * (1 - from), QEasingCurve::Linear, [target, fading, curve](double share) {
        if (!target || !fading) return;
        if (share >= 1) {
            // The widget may carry another effect by now, which has to stay.
            if (target->graphicsEffect() == fading) target->setGraphicsEffect(nullptr);
            return;
        }
        fading->setOpacity(curve.valueForProgress(share));
    });
}

void finishAnimations() {
    // Finishing one may start or end others: take them one at a time.
    for (int guard = 0; guard < 1000 && !running().empty(); ++guard) {
        const auto key = running().begin()->first;
        QPointer<QVariantAnimation> animation = running().begin()->second;
        if (animation) animation->setCurrentTime(animation->duration());
        if (animation && animation->state() != QAbstractAnimation::Stopped) animation->stop();
        // A motion that was not running emits nothing on its way to the end, so its entry is
        // removed by hand.
        if (auto again = running().find(key); again != running().end() && again->second == animation) {
            if (animation) animation->deleteLater();
            running().erase(again);
        }
    }
}

void seekAnimations(double seconds) {
    // Copied first: a motion put at its end erases itself from the map during the walk.
    std::vector<QPointer<QVariantAnimation>> motions;
    for (const auto& [key, animation] : running()) motions.push_back(animation);
    for (const QPointer<QVariantAnimation>& animation : motions)
        if (animation && animation->state() == QAbstractAnimation::Running)
            animation->setCurrentTime(std::min(animation->duration(), static_cast<int>(std::lround(seconds * 1000))));
}

int runningAnimations() {
    int count = 0;
    for (const auto& [key, animation] : running())
        if (animation && animation->state() == QAbstractAnimation::Running) ++count;
    return count;
}

}  // namespace tessarine::ui

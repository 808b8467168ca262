/*
 * Shows a store's write failure as an alert and keeps the two in step. Reports may arrive on any
 * thread, so each one only posts to the main queue, where show() reads the current reason again
 * and opens or closes the alert.
 */
#include "app/UnsavedWriteAlert.h"

#include "ui/foundation/Alert.h"

#include <QString>
#include <QWidget>

namespace tessarine {

// The reason goes inside the parentheses: "disque plein" gives "... n'a pas pu être écrit (disque
// plein). Le fichier ...".
std::string UnsavedWriteAlert::settingsMessage(const std::string& reason) {
    return "Le fichier des réglages n'a pas pu être écrit (" + reason +
           "). Le fichier précédent est intact ; Tessarine AI essaie de nouveau au prochain changement et en "
           "quittant.";
}

std::string UnsavedWriteAlert::sessionsMessage(const std::string& reason) {
    return "Le fichier des transcriptions n'a pas pu être écrit (" + reason +
           "). Tessarine AI garde la transcription et l'écrit de nouveau au prochain enregistrement et en quittant.";
}

std::string UnsavedWriteAlert::encountersMessage(const std::string& reason) {
    return "Le fichier des mots rencontrés dans les sous-titres n'a pas pu être écrit (" + reason +
           "). Tessarine AI les garde et les écrit de nouveau au prochain mot rencontré et en quittant.";
}

UnsavedWriteAlert::UnsavedWriteAlert(UnsavedWrite& source, MainQueue& mainQueue, std::function<QWidget*()> window,
                                     std::string title, std::function<std::string(const std::string&)> message)
    : source_(source),
      mainQueue_(mainQueue),
      window_(std::move(window)),
      title_(std::move(title)),
      message_(std::move(message)),
      alert_(std::make_unique<ui::Alert>()) {
    // The posted task may run after this object is gone; the weak token is tested before `this` is
    // used.
    WeakAlive alive = alive_.weak();
    subscription_ = source_.subscribe([this, alive](const std::optional<std::string>& reason) {
        (void)reason;  // read again on the main thread
        mainQueue_.post([this, alive] {
            if (alive) show();
        });
    });
    // Catches a failure from before the subscription. Subscribing first leaves no gap in which a
    // report could be missed.
    if (source_.reason()) show();
}

UnsavedWriteAlert::~UnsavedWriteAlert() {
    // Ends new reports first, then makes the tasks already queued do nothing.
    subscription_.reset();
    alive_.reset();
}

void UnsavedWriteAlert::show() {
    // What holds now: a later report may have come meanwhile.
    const std::optional<std::string> reason = source_.reason();
    // The window is asked for only when there is a reason; without one, sync gets false and an
    // empty text.
    QWidget* window = reason ? window_() : nullptr;
    alert_->sync(window, reason.has_value(), QString::fromUtf8(title_.c_str()),
                 reason ? QString::fromStdString(message_(*reason)) : QString(), QStringLiteral("OK"),
                 [this] { source_.dismiss(); });
}

}  // namespace tessarine

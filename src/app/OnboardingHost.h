#pragma once
// The first-launch assistant as the shell shows it: in its own window of
// 600 × 650, centred on the screen, while onboarding is not completed; and
// as a widget for the hosts that show it as a sheet (the settings' account
// tab). The assistant writes the learner's answers into the profile
// (onboarding completed) before the host's completion runs.
//
// Main thread only.

#include "platform/ThreadChecker.h"
#include "app/AppServices.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tessarine {

// The assistant's content over the shared services, owning its model;
// `onComplete` runs once, after the profile has been written.
std::unique_ptr<QWidget> makeOnboardingAssistant(AppServices& services, std::function<void()> onComplete,
                                                 QWidget* parent = nullptr);

class OnboardingHost {
public:
    static constexpr const char* windowTitle = "Tessarine";

    explicit OnboardingHost(AppServices& services) : services_(services) {}
    ~OnboardingHost();
    OnboardingHost(const OnboardingHost&) = delete;
    OnboardingHost& operator=(const OnboardingHost&) = delete;

    // True while the stored profile says onboarding is not completed.
    bool needsOnboarding();
    // Opens the first-launch window; when the learner finishes, the window
    // closes and `continueStartUp` runs (once).
    void showFirstLaunchWindow(std::function<void()> continueStartUp);
    // The open first-launch window, or null.
    QWidget* window() const { return window_.data(); }

private:
    AppServices& services_;
    QPointer<QWidget> window_;
    // Checks that the members are called on the main thread.
    ThreadChecker mainThread_;
};

}  // namespace tessarine

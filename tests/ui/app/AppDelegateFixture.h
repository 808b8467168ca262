#pragma once
// An application delegate over fakes: the companion link of
// PlayerLinkFixture (fake bus, scripted speech engines, a real vocabulary
// store in a temporary XDG home), an audio manager whose launch answers the
// test chooses, the setup window's fake manager, the floating window's host
// on a fake window system, alerts answered by the test, and every hook
// recorded. Time moves only with advance().

#include "app/AppDelegate.h"

#include "audio/testing/FakeAudioSetupBackend.h"
#include "model/CaptureNotifications.h"
#include "platform/testing/FakeSystemInformation.h"
#include "platform/testing/FakeWindowSystem.h"
#include "ui/QtTestApplication.h"
#include "PlayerLinkFixture.h"

#include <QWidget>

#include <nlohmann/json.hpp>

#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <unistd.h>

namespace tessarine::testing {

class FakeLaunchAudio final : public LaunchAudio {
public:
    explicit FakeLaunchAudio(FakeAudioSetupBackend& backend) : backend_(backend) {}

    // How the launch check answers; none holds it until heldCheck is set.
    std::optional<AutoActivationResult> checkResult = AutoActivationResult::alreadyRouted;
    // The activation's outcome; answered at once unless holdActivation.
    std::optional<DriverError> activationError;
    bool holdActivation = false;
    // False: the restore never ends (a sound server gone).
    bool restoreAnswers = true;
    // False: the restore's turn comes when restoreTurn is set (operations
    // asked for before it still run).
    bool restoreTurnComes = true;

    int checks = 0;
    int activations = 0;
    int restores = 0;
    // The restores whose turn has come.
    int restoresStarted = 0;
    int launchCancels = 0;
    Signal<AutoActivationResult> heldCheck;
    Signal<std::optional<DriverError>> heldActivation;
    Signal<bool> restoreTurn;

    void refreshStatus(std::function<void()> done) override { backend_.refreshStatus(std::move(done)); }
    Async<AutoActivationResult> checkAutoActivation() override {
        ++checks;
        if (checkResult) co_return *checkResult;
        co_return co_await heldCheck.wait();
    }
    Async<std::optional<DriverError>> autoActivate() override {
        ++activations;
        if (!holdActivation) co_return activationError;
        co_return co_await heldActivation.wait();
    }
    void cancelLaunchOperations() override { ++launchCancels; }
    Async<void> restoreOriginalAudioDevice(std::function<void()> started) override {
        ++restores;
        if (!restoreTurnComes) co_await restoreTurn.wait();
        ++restoresStarted;
        if (started) started();
        if (restoreAnswers) co_return;
        Signal<bool> never;
        co_await never.wait();
    }

private:
    FakeAudioSetupBackend& backend_;
};

class RecordingMenuBarItem final : public TrayItemHost {
public:
    explicit RecordingMenuBarItem(std::vector<std::string>& events) : events_(events) {}
    void openSettings() override { events_.push_back("settings"); }
    void openVocabulary() override { events_.push_back("vocabulary"); }

private:
    std::vector<std::string>& events_;
};

struct AppDelegateFixture : PlayerLinkFixture {
    FakeAudioSetupBackend setupManager{DriverStatus::checking};
    FakeLaunchAudio audio{setupManager};
    FakeSystemInformation system;
    FakeWindowSystem windowSystem;
    AppStateService appState;
    LearnerDataSaver learnerData{*vocabulary, tracker, log};
    std::unique_ptr<PlayerWindowHost> playerWindows = std::make_unique<PlayerWindowHost>(
        PlayerWindowHost::Dependencies{defaults, notifications, windowSystem, ::getpid()});

    // Alerts shown, and their answers (none: the test answers later).
    std::vector<AudioAlert> alerts;
    std::optional<bool> alertAnswer = false;
    std::function<void(bool)> heldAlert;

    // What the hooks saw, in order ("menu", "updater", "session finished", ...).
    std::vector<std::string> events;
    bool withMenuBarItem = true;
    bool withOnboarding = false;
    std::function<void()> onboardingComplete;
    bool sessionFinishes = true;
    int quits = 0;
    std::vector<Duration> exitDeadlines;

    // The capture requests posted, as their "start" value (none: toggle).
    std::vector<std::optional<bool>> captureRequests;
    NotificationCenter::Token captureObserver =
        notifications.addObserver(capture_notifications::kToggleCapture, [this](const Notification& n) {
            captureRequests.push_back(capture_notifications::requestedCaptureState(n.userInfo));
            events.push_back("capture request");
        });
    // The status messages published, in order (consecutive repeats folded).
    std::vector<std::optional<std::string>> statuses;
    Subscription statusObserver = appState.observe([this](const AppStatus& s) {
        if (statuses.empty() || statuses.back() != s.statusMessage) statuses.push_back(s.statusMessage);
    });

    std::unique_ptr<AppDelegate> delegate;

    AppDelegateFixture() {
        uitest::application();
        installCompanion();
        makeLink();
    }
    ~AppDelegateFixture() {
        delegate.reset();
        playerWindows.reset();
        uitest::processEvents();
    }

    AppDelegate& makeDelegate() {
        AppDelegate::Hooks hooks;
        if (withMenuBarItem) {
            hooks.makeMenuBarItem = [this] {
                events.push_back("menu");
                return std::make_unique<RecordingMenuBarItem>(events);
            };
        }
        hooks.startUpdater = [this] { events.push_back("updater"); };
        hooks.checkForUpdates = [this] { events.push_back("update check"); };
        if (withOnboarding) {
            hooks.makeOnboardingView = [this](std::function<void()> onComplete) {
                events.push_back("onboarding shown");
                onboardingComplete = std::move(onComplete);
                return new QWidget();
            };
        }
        hooks.makePlayerContent = [this] {
            events.push_back("player content");
            return new QWidget();
        };
        hooks.finishSession = [this](std::function<void()> done) {
            events.push_back("session finished");
            if (sessionFinishes) done();
        };
        hooks.saveSessionNow = [this] { events.push_back("session saved now"); };
        hooks.armExitDeadline = [this](Duration limit) {
            exitDeadlines.push_back(limit);
            events.push_back("exit deadline");
        };
        hooks.quitApplication = [this] {
            ++quits;
            events.push_back("quit");
        };
        delegate = std::make_unique<AppDelegate>(
            AppDelegate::Dependencies{queue,
                                      defaults,
                                      notifications,
                                      log,
                                      appState,
                                      audio,
                                      {setupManager, queue, defaults, system, {}},
                                      *link,
                                      speech,
                                      *vocabulary,
                                      learnerData,
                                      *playerWindows,
                                      [this](const AudioAlert& alert, std::function<void(bool)> done) {
                                          alerts.push_back(alert);
                                          events.push_back("alert " + alert.messageText);
                                          if (alertAnswer) {
                                              done(*alertAnswer);
                                          } else {
                                              heldAlert = std::move(done);
                                          }
                                          return [this] {
                                              events.push_back("alert closed");
                                              heldAlert = nullptr;
                                          };
                                      }},
            std::move(hooks));
        return *delegate;
    }

    void settle() { uitest::settle(queue); }
    void advance(double s) { uitest::advance(queue, s); }
    // Finishes every engine selection asked for so far.
    void finishSelections() {
        for (std::size_t i = 0; i < speech.selections.size(); ++i) speech.completeSelection(i);
        speech.selections.clear();
        settle();
    }
    // From launch to the end of the main start: the setup done before, the
    // engine loading when the test finishes it.
    void launchToReady() {
        defaults.setBool(AppDelegate::kHasCompletedOnboardingKey, true);
        defaults.setBool(AppDelegate::kHasCompletedAudioDriverSetupKey, true);
        if (!delegate) makeDelegate();
        delegate->applicationDidFinishLaunching();
        settle();
        finishSelections();
        advance(0.8);
    }
    std::size_t statePosts() const { return posts(PlayerLink::kAIState); }
};

}  // namespace tessarine::testing

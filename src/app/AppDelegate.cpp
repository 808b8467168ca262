/*
 * Wires the launch, the commands and the termination to one another through callbacks, so that
 * none of the three needs to know the others' types. The end of the main start calls `ready`,
 * which makes commands_ run its queue; `quit` goes from there to termination_, whose `stopLaunch`
 * leads back to launch_.stop(). The tray item and the termination flag are asked for at each use,
 * so a tray item made later is still found.
 */
#include "app/AppDelegate.h"

namespace tessarine {

// The lambdas capture `this` and name members that may not be constructed yet: launch_ is built
// first, but its `ready` uses commands_. Storing them is fine; calling one during construction is
// not. Each hook is moved into one place only, so a hook needed by two parts would have to be
// copied.
AppDelegate::AppDelegate(Dependencies dependencies, Hooks hooks)
    : launch_({
          .mainQueue = dependencies.mainQueue,
          .defaults = dependencies.defaults,
          .notifications = dependencies.notifications,
          .log = dependencies.log,
          .appState = dependencies.appState,
          .audio = dependencies.audio,
          .audioSetupWindow = std::move(dependencies.audioSetupWindow),
          .playerLink = dependencies.playerLink,
          .speech = dependencies.speech,
          .vocabulary = dependencies.vocabulary,
          .playerWindows = dependencies.playerWindows,
          .presentAlert = std::move(dependencies.presentAlert),
          .makeMenuBarItem = std::move(hooks.makeMenuBarItem),
          .startUpdater = std::move(hooks.startUpdater),
          .makeOnboardingView = std::move(hooks.makeOnboardingView),
          .makePlayerContent = std::move(hooks.makePlayerContent),
          .ready = [this] { commands_.becomeReady(); },
      }),
      commands_({
          .mainQueue = dependencies.mainQueue,
          .defaults = dependencies.defaults,
          .notifications = dependencies.notifications,
          .log = dependencies.log,
          .playerLink = dependencies.playerLink,
          .playerWindows = dependencies.playerWindows,
          .menuBarItem = [this] { return launch_.menuBarItem(); },
          .checkForUpdates = std::move(hooks.checkForUpdates),
          .requestTermination = [this] { termination_.requestTermination(); },
          .isTerminating = [this] { return termination_.isTerminating(); },
      }),
      termination_({
          .mainQueue = dependencies.mainQueue,
          .log = dependencies.log,
          .appState = dependencies.appState,
          .audio = dependencies.audio,
          .playerLink = dependencies.playerLink,
          .vocabulary = dependencies.vocabulary,
          .learnerData = dependencies.learnerData,
          .stopLaunch = [this] { launch_.stop(); },
          .finishSession = std::move(hooks.finishSession),
          .saveSessionNow = std::move(hooks.saveSessionNow),
          .quitApplication = std::move(hooks.quitApplication),
          .armExitDeadline = std::move(hooks.armExitDeadline),
      }) {}

}  // namespace tessarine

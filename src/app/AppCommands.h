#pragma once
// The `tessarine-ai:` URL commands of the application shell. URLs arrive
// through openURLs: each is parsed, logged when it is no command, queued (at
// most 32, the oldest dropped) until becomeReady() (the end of the main
// start), which runs the queued ones, oldest first; afterwards each is
// executed at once. `quit` is never queued: it asks for the termination at
// once, which stops the start where it is. Once the termination has begun, none runs any more: a
// command that arrives then is logged and dropped.
//
// Main (GUI) thread only. Tasks run on the main queue and find nothing to
// do once the commands are gone.

#include "app/AIRemoteCommand.h"
#include "app/PlayerLink.h"
#include "app/PlayerWindowHost.h"
#include "app/TrayItemHost.h"
#include "platform/AliveToken.h"
#include "platform/Log.h"
#include "platform/MainQueue.h"
#include "platform/NotificationCenter.h"
#include "platform/ThreadChecker.h"
#include "platform/UserDefaults.h"

#include <cstddef>
#include <deque>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessarine {

class AppCommands {
public:
    static constexpr std::size_t kMaxPendingCommands = 32;

    struct Dependencies {
        MainQueue& mainQueue;
        UserDefaults& defaults;
        NotificationCenter& notifications;
        Log& log;
        PlayerLink& playerLink;
        PlayerWindowHost& playerWindows;
        // The tray item the launch made, or null: the commands that need it
        // do nothing without it.
        std::function<TrayItemHost*()> menuBarItem;
        // A check for updates the learner asked for (`update`); may be empty.
        std::function<void()> checkForUpdates;
        // `quit`.
        std::function<void()> requestTermination;
        // True once the termination has begun; none: never.
        std::function<bool()> isTerminating;
    };

    explicit AppCommands(Dependencies dependencies);
    AppCommands(const AppCommands&) = delete;
    AppCommands& operator=(const AppCommands&) = delete;

    // URLs handed over by the desktop or by a later start, in order.
    void openURLs(const std::vector<std::string>& urls);
    void handleRemoteCommand(const AIRemoteCommand& command);
    // From now on commands run at once; those queued run now, oldest first.
    void becomeReady();

    bool isReadyForCommands() const { return isReadyForCommands_; }
    const std::deque<AIRemoteCommand>& pendingCommands() const { return pendingCommands_; }

private:
    void revealPlayerWindow();
    void postCapture(std::optional<bool> start);
    bool terminating() const { return deps_.isTerminating && deps_.isTerminating(); }

    Dependencies deps_;
    std::deque<AIRemoteCommand> pendingCommands_;
    bool isReadyForCommands_ = false;
    AliveToken alive_;
    ThreadChecker mainThread_;
};

}  // namespace tessarine

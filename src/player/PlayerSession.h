#pragma once
// The live-session coordinator as the player window uses it: its published
// state and the operations of the control bar. The window holds one for its
// whole life; `makePlayerSession` wraps the coordinator, tests give their own.
//
// Main thread only.

#include "platform/Observable.h"
#include "subtitles/PlayerViewModel.h"

#include <functional>
#include <memory>

namespace tessarine {

class MainQueue;

class PlayerSession {
public:
    virtual ~PlayerSession() = default;

    virtual const PlayerViewModel::State& state() const = 0;
    [[nodiscard]] virtual Subscription observe(std::function<void(const PlayerViewModel::State&)> handler) = 0;

    // A capture start, run after every start or stop asked for before it.
    virtual void startCapture() = 0;
    virtual void pauseCapture() = 0;
    virtual void resumeCapture() = 0;
    virtual void historyBack() = 0;
    virtual void historyForward() = 0;
    virtual void returnToLive() = 0;
};

// The coordinator behind the window: a start is a main-queue task that awaits
// performCaptureLifecycle with startCapture as its operation. The coordinator
// must outlive the session; starts still running when it goes are dropped.
std::unique_ptr<PlayerSession> makePlayerSession(PlayerViewModel& coordinator, MainQueue& mainQueue);

}  // namespace tessarine

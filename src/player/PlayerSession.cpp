/*
 * Puts the player window's operations in front of the coordinator, which keeps the state. Reads,
 * subscriptions and most commands pass straight through. A capture start differs: it is a task on
 * the main queue, and the session holds its handle.
 */
#include "player/PlayerSession.h"

#include "subtitles/TaskHandle.h"

#include <algorithm>
#include <vector>

namespace tessarine {

namespace {

class CoordinatorPlayerSession final : public PlayerSession {
public:
    CoordinatorPlayerSession(PlayerViewModel& coordinator, MainQueue& mainQueue)
        : coordinator_(coordinator), mainQueue_(mainQueue) {}

    const PlayerViewModel::State& state() const override { return coordinator_.state(); }
    Subscription observe(std::function<void(const PlayerViewModel::State&)> handler) override {
        return coordinator_.observe(std::move(handler));
    }

    void startCapture() override {
        // Drops the handles of finished starts first, so the vector does not grow with each start
        // over a long session.
        std::erase_if(starts_, [](const TaskHandle& task) { return task.isDone(); });
        // The operation captures the coordinator and not the session, so it depends only on the
        // object that must live longer.
        PlayerViewModel* coordinator = &coordinator_;
        starts_.push_back(TaskHandle::start(
            mainQueue_, coordinator_.performCaptureLifecycle([coordinator] { return coordinator->startCapture(); })));
    }
    void pauseCapture() override { coordinator_.pauseCapture(); }
    void resumeCapture() override { coordinator_.resumeCapture(); }
    void historyBack() override { coordinator_.historyBack(); }
    void historyForward() override { coordinator_.historyForward(); }
    void returnToLive() override { coordinator_.returnToLive(); }

private:
    PlayerViewModel& coordinator_;
    MainQueue& mainQueue_;
    std::vector<TaskHandle> starts_;
};

}  // namespace

std::unique_ptr<PlayerSession> makePlayerSession(PlayerViewModel& coordinator, MainQueue& mainQueue) {
    return std::make_unique<CoordinatorPlayerSession>(coordinator, mainQueue);
}

}  // namespace tessarine

/*
 * Lets a test drive and inspect the player window without a real session or stored profile. The
 * test pushes states in through publish(), which reach the window's observers, and reads back the
 * operations the window asked for from calls.
 */
#pragma once
// Doubles for the player window's view model: a session whose published
// coordinator state the test sets and whose operations it records, and a
// profile holder in memory.

#include "model/UserProfileHolder.h"
#include "player/PlayerSession.h"

#include <functional>
#include <string>
#include <vector>

namespace tessarine::testing {

class ScriptedPlayerSession final : public PlayerSession {
public:
    const PlayerViewModel::State& state() const override { return state_.get(); }
    // The handler is called for as long as the caller keeps the returned Subscription.
    Subscription observe(std::function<void(const PlayerViewModel::State&)> handler) override {
        return state_.subscribe(std::move(handler));
    }
    void startCapture() override { calls.push_back("start"); }
    void pauseCapture() override { calls.push_back("pause"); }
    void resumeCapture() override { calls.push_back("resume"); }
    void historyBack() override { calls.push_back("back"); }
    void historyForward() override { calls.push_back("forward"); }
    void returnToLive() override { calls.push_back("live"); }

    // Edits a copy and sets it in one step, so observers see the finished state and not the single
    // changes made inside `change`.
    void publish(const std::function<void(PlayerViewModel::State&)>& change) {
        PlayerViewModel::State next = state_.get();
        change(next);
        state_.set(std::move(next));
    }

    // In call order and never cleared here, so a repeated operation appears twice.
    std::vector<std::string> calls;

private:
    Observable<PlayerViewModel::State> state_;
};

// Keeps the profile in a public field that a test can set or read directly; saving reports success
// and writes nothing.
class StoredProfile final : public UserProfileHolder {
public:
    const UserProfile& userProfile() const override { return profile; }
    void setUserProfile(UserProfile p) override { profile = std::move(p); }
    bool saveProfile() override { return true; }
    UserProfile profile;
};

}  // namespace tessarine::testing

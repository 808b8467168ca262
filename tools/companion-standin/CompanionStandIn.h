#pragma once
// The companion player's side of the link, as far as this program needs a
// peer: it owns "com.tessarine.TessarinePlayer" on the bus, answers
// "app.tessarine.player.requestState" with a player state (running, not
// signed in, not hosting the menu), and on "app.tessarine.vocabulary.inbox"
// (and once at start) folds the inbox's deposits into "vocabulary.json" in
// file-name order, removes them and posts "app.tessarine.vocabulary.changed".

#include "platform/CrossAppBus.h"
#include "platform/Log.h"

#include <filesystem>
#include <string>
#include <vector>

namespace tessarine::standin {

class CompanionStandIn {
public:
    static constexpr const char* kBusName = "com.tessarine.TessarinePlayer";

    CompanionStandIn(CrossAppBus& bus, std::filesystem::path sharedFolder, Log& log);

    // Folds every decodable deposit into the snapshot; undecodable ones stay
    // where they are. Posts the change notice when something was folded.
    // The number of deposits folded.
    std::size_t foldInbox();
    void postPlayerState();

private:
    CrossAppBus& bus_;
    std::filesystem::path sharedFolder_;
    Log& log_;
    std::vector<Subscription> observers_;
};

}  // namespace tessarine::standin

#pragma once
// A profile holder for tests and benchmarks: keeps the profile in memory,
// starting from the default profile; saving does nothing.

#include "model/UserProfile.h"
#include "model/UserProfileHolder.h"

#include <utility>

namespace tessarine::testing {

class InMemoryUserProfileHolder final : public UserProfileHolder {
public:
    const UserProfile& userProfile() const override { return profile_; }
    void setUserProfile(UserProfile profile) override { profile_ = std::move(profile); }
    bool saveProfile() override { return true; }

private:
    UserProfile profile_ = UserProfile::defaultProfile();
};

}  // namespace tessarine::testing

#pragma once
// The one holder of the learner's profile (the vocabulary store implements
// it). Main thread only.

#include "model/UserProfile.h"

namespace tessarine {

class UserProfileHolder {
public:
    virtual ~UserProfileHolder() = default;

    // The current profile; reading has no side effect.
    virtual const UserProfile& userProfile() const = 0;
    // Replaces the profile whole and publishes it.
    virtual void setUserProfile(UserProfile profile) = 0;
    // Writes the current profile to the stored record; true when it was
    // written. A failure is logged by the holder (a "⚠️" line that names
    // it), success is silent.
    virtual bool saveProfile() = 0;
};

}  // namespace tessarine

#pragma once
// "ClearTranslations": posted on the shared NotificationCenter, without
// object or user info, when the learner's languages change in a way that
// makes the translations shown so far wrong (the live-session coordinator
// empties its translation caches and history translations).

namespace tessarine {

inline constexpr const char* kClearTranslationsNotification = "ClearTranslations";

}  // namespace tessarine

#pragma once
// The short texts of the start, the shutdown and the subtitle area that
// follow the learner's interface language: the ready greeting and ready
// text, the goodbye, the preposition put before a video platform's name, the
// start hint and the paused label.
//
// Ten languages have texts of their own (en, es, it, pt, fr, de, ja, ko, zh,
// hi); every other language gets the English ones. The functions that take
// the profile holder read its `appLanguage` at each call, so a change of the
// interface language shows in the next text asked for; nothing is cached.
//
// Main thread only (the profile holder's rule); the overloads that take a
// language are thread-safe.

#include "model/Language.h"
#include "model/UserProfileHolder.h"

#include <optional>
#include <string>

namespace tessarine {

// "Ready to …!" at the end of the start; the ready text with its
// exclamation mark (" !" in French, "！" in Japanese and Chinese).
std::string localizedReadyGreeting(Language language);
std::string localizedReadyGreeting(const UserProfileHolder& profile);

// The status line at termination ("Au revoir sur Tessarine !").
std::string localizedGoodbye(Language language);
std::string localizedGoodbye(const UserProfileHolder& profile);

// Put before a platform's name ("sur", "on"); none for Japanese, Korean,
// Chinese and Hindi.
std::optional<std::string> localizedOnPreposition(Language language);
std::optional<std::string> localizedOnPreposition(const UserProfileHolder& profile);

// The ready sentence without its exclamation mark.
std::string localizedReadyText(Language language);
std::string localizedReadyText(const UserProfileHolder& profile);

// The idle hint to press the start button.
std::string localizedStartHint(Language language);
std::string localizedStartHint(const UserProfileHolder& profile);

// The paused label, with the pause emoji.
std::string localizedPausedText(Language language);
std::string localizedPausedText(const UserProfileHolder& profile);

}  // namespace tessarine

#pragma once

// The subtitle files' names for the shared text helpers (platform/Text.h).

#include "platform/Text.h"

#include <string>
#include <string_view>

namespace tessarine::subtitletext {

using text::isAscii;

// The text without leading and trailing ASCII white space, as a string.
inline std::string trimmed(std::string_view text) { return std::string(text::trimmed(text)); }

}  // namespace tessarine::subtitletext

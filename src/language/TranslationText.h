#pragma once
// The two text rules that translation shares: trimming and cutting at
// spaces. Pure and thread-safe.

#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// The text without the white space and line breaks at its two ends
// (Unicode's White_Space characters).
std::string trimWhitespaceAndNewlines(std::string_view text);

// The pieces between U+0020 spaces, empty pieces dropped: runs of spaces are
// one separator; tabs and line breaks stay inside the pieces.
std::vector<std::string> splitAtSpaces(std::string_view text);

}  // namespace tessarine

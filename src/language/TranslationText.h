#pragma once
// The text rule that translation shares: cutting at spaces (the trimming is
// text::trimmedUnicodeWhitespace, platform/Text.h). Pure and thread-safe.

#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

// The pieces between U+0020 spaces, empty pieces dropped: runs of spaces are
// one separator; tabs and line breaks stay inside the pieces.
std::vector<std::string> splitAtSpaces(std::string_view text);

}  // namespace tessarine

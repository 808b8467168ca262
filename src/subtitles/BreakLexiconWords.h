#pragma once
// The built-in break-word tables behind BreakLexicon, one per language.
// Constant data; readable from any thread.

#include <span>
#include <string_view>

namespace tessarine {

struct BreakWordTable {
    // Two-letter language code, lower case ("en").
    std::string_view language;
    // Words after which a line or a cue should not end.
    std::span<const std::string_view> noTrailing;
    // Words that open a clause.
    std::span<const std::string_view> clauseOpeners;
};

// English, French, Spanish, German, Italian and Portuguese, in that order.
std::span<const BreakWordTable> breakWordTables();

}  // namespace tessarine

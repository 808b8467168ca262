#pragma once
// The vocabulary of a transducer model, read from its tokens.txt, and the way
// back from a token text in a recognition result to the token's id.
//
// The library's results carry token texts only. It shows a token as its
// symbol with a leading "▁" turned into a space; with byte fallback (tokens
// "<0x00>" … "<0xFF>" on consecutive ids) a byte token of a printable ASCII
// character as that character, any other byte token as its "<0xNN>" symbol.
// The table reproduces those texts, so text → id works for every token; where
// two tokens read the same, the ordinary token wins over a byte token (a model
// falls back to a byte only for characters its vocabulary lacks), two
// ordinary tokens reading as the same blank text share the lower id (such a
// token carries no text to place), and two ordinary tokens reading as the
// same word piece make the table unusable.
//
// The file is checked as strictly as the library would need it: one token a
// line, "<symbol> <id>" (or a lone id, which the library reads as a space),
// ids 0 … n−1 each once, valid UTF-8, and the blank "<blk>" last. The library
// ends the process on some malformed files; this check comes first.
//
// Immutable after parse; thread-safe.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace tessarine {

class TokenTableError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

class TransducerTokenTable {
public:
    static constexpr const char* kBlank = "<blk>";
    // A tokens.txt beyond this size is not one.
    static constexpr std::uintmax_t kMaximumFileBytes = 8 * 1024 * 1024;

    // Throws TokenTableError with the line at fault.
    static TransducerTokenTable parse(std::string_view contents);
    // Reads and parses `file`; throws TokenTableError.
    static TransducerTokenTable read(const std::filesystem::path& file);

    // Tokens, the blank included.
    int size() const { return static_cast<int>(symbols_.size()); }
    int blankId() const { return size() - 1; }
    const std::string& symbol(int id) const { return symbols_.at(static_cast<std::size_t>(id)); }
    // The text the library shows for token `id`.
    const std::string& displayText(int id) const { return display_.at(static_cast<std::size_t>(id)); }
    // The id of the token the library shows as `text`; none for a text no
    // token has.
    std::optional<int> idOf(std::string_view text) const;
    bool hasByteFallback() const { return byteZeroId_ >= 0; }

private:
    std::vector<std::string> symbols_;          // by id
    std::vector<std::string> display_;          // by id
    std::unordered_map<std::string, int> ids_;  // display text → id
    int byteZeroId_ = -1;
};

}  // namespace tessarine

#pragma once
// Standard Base64 (RFC 4648 alphabet, with padding, no line breaks).
// Pure and thread-safe.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace tessarine {

std::string base64Encode(std::span<const std::uint8_t> bytes);
// None for text that is not padded Base64 of the standard alphabet.
std::optional<std::vector<std::uint8_t>> base64Decode(std::string_view text);

}  // namespace tessarine

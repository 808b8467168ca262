#pragma once
// SHA-256 of a byte stream, fed chunk by chunk. Not thread-safe; one hash per
// stream.

#include <array>
#include <cstdint>
#include <span>
#include <string>

namespace tessarine {

class Sha256 {
public:
    Sha256();
    void update(std::span<const char> bytes);
    // Lower-case hex of the digest; the hash is spent afterwards.
    std::string hexDigest();

private:
    void block(const std::uint8_t* data);

    std::array<std::uint32_t, 8> state_;
    std::array<std::uint8_t, 64> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t length_ = 0;
};

}  // namespace tessarine

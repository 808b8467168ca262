#pragma once
// 128-bit identifiers, written as 36 characters of upper-case hexadecimal with
// hyphens ("E621E1F8-C36C-495A-93FC-0C247A3E6E5F").

#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

class Uuid {
public:
    Uuid() = default;  // the nil UUID
    explicit Uuid(const std::array<std::uint8_t, 16>& bytes) : bytes_(bytes) {}

    // A random (version 4) UUID from the kernel's random source.
    static Uuid random();
    // Accepts the hyphenated 8-4-4-4-12 form in either case; none otherwise.
    static std::optional<Uuid> parse(std::string_view text);

    std::string string() const;
    const std::array<std::uint8_t, 16>& bytes() const { return bytes_; }
    bool isNil() const;

    // clang-tidy 14 takes the defaulted comparison's 0 for a null pointer.
    auto operator<=>(const Uuid&) const = default;  // NOLINT(modernize-use-nullptr)

private:
    std::array<std::uint8_t, 16> bytes_{};
};

// Version-7 UUIDs (RFC 9562): 48 bits of Unix time in milliseconds, then a
// 42-bit counter that starts at a random value each new millisecond and
// grows by one for each further UUID of the same (or an earlier) millisecond,
// then 32 random bits. The UUIDs one generator makes compare, and sort as
// text, in the order they were made, even when the clock stands still or
// steps back. Thread-safe.
class TimeOrderedUuidGenerator {
public:
    // `unixMilliseconds`: the moment of creation.
    Uuid next(std::int64_t unixMilliseconds);

    // The layout alone, for tests: version and variant bits set.
    static Uuid make(std::int64_t unixMilliseconds, std::uint64_t counter, std::uint32_t randomTail);

private:
    std::mutex mutex_;
    std::int64_t lastMilliseconds_ = -1;
    std::uint64_t counter_ = 0;
};

}  // namespace tessarine

template <>
struct std::hash<tessarine::Uuid> {
    std::size_t operator()(const tessarine::Uuid& u) const noexcept;
};

/*
 * Makes, reads, writes and hashes 128-bit identifiers held as 16 bytes. Fresh bits come from the
 * kernel through fillRandom, both for random identifiers and for the time-ordered ones. For the
 * latter, next() moves the generator's last millisecond and counter on under its mutex, and make()
 * lays them out with the most significant byte first, so that comparing bytes compares time, then
 * counter.
 */
#include "platform/Uuid.h"

#include <sys/random.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdint>
#include <stdexcept>

namespace tessarine {

namespace {
// The value of each hexadecimal digit, -1 for any other byte: a table, as
// the digits of an identifier are random and branches on them mispredicted
// (a vocabulary file holds tens of thousands of identifiers).
constexpr std::array<std::int8_t, 256> kHexValues = [] {
    std::array<std::int8_t, 256> values{};
    values.fill(-1);
    for (int c = '0'; c <= '9'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - '0');
    for (int c = 'a'; c <= 'f'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'a' + 10);
    for (int c = 'A'; c <= 'F'; ++c) values[static_cast<std::size_t>(c)] = static_cast<std::int8_t>(c - 'A' + 10);
    return values;
}();

int hexValue(char c) { return kHexValues[static_cast<unsigned char>(c)]; }

// getrandom may give fewer bytes than asked or be interrupted by a signal, so the loop goes on
// from what it has. Any other error throws, and no caller goes on with a half-filled buffer.
void fillRandom(std::uint8_t* data, std::size_t size) {
    std::size_t got = 0;
    while (got < size) {
        ssize_t n = getrandom(data + got, size - got, 0);
        if (n < 0) {
            if (errno == EINTR) continue;
            throw std::runtime_error("getrandom failed");
        }
        got += static_cast<std::size_t>(n);
    }
}

// T has to be a plain type for which every bit pattern is a value, as its bytes are overwritten
// directly.
template <typename T>
T randomValue() {
    T value{};
    fillRandom(reinterpret_cast<std::uint8_t*>(&value), sizeof value);
    return value;
}

// 42 bits are the 12 and the 30 that make() splits the counter into.
constexpr int kCounterBits = 42;
constexpr std::uint64_t kCounterMask = (std::uint64_t{1} << kCounterBits) - 1;
constexpr std::int64_t kMaxMilliseconds = (std::int64_t{1} << 48) - 1;

}  // namespace

Uuid Uuid::random() {
    std::array<std::uint8_t, 16> b{};
    fillRandom(b.data(), b.size());
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return Uuid(b);
}

std::optional<Uuid> Uuid::parse(std::string_view text) {
    if (text.size() != 36) return std::nullopt;
    std::array<std::uint8_t, 16> b{};
    std::size_t byte = 0;
    for (std::size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        // The groups between hyphens have even lengths, so a pair never straddles a hyphen and i +
        // 1 is at most 35. The 32 digits fill b exactly.
        int hi = hexValue(text[i]), lo = hexValue(text[i + 1]);
        if (hi < 0 || lo < 0) return std::nullopt;
        // "E6" gives 14 * 16 + 6 = 230.
        b[byte++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return Uuid(b);
}

std::string Uuid::string() const {
    static const char* kHex = "0123456789ABCDEF";
    std::string s;
    s.reserve(36);
    for (std::size_t i = 0; i < 16; ++i) {
        if (i == 4 || i == 6 || i == 8 || i == 10) s.push_back('-');
        s.push_back(kHex[bytes_[i] >> 4]);
        s.push_back(kHex[bytes_[i] & 0x0F]);
    }
    return s;
}

// Out-of-range input is brought into its field: the time is clamped and the counter loses its bits
// above the 42nd.
Uuid TimeOrderedUuidGenerator::make(std::int64_t ms, std::uint64_t counter, std::uint32_t tail) {
    const auto t = static_cast<std::uint64_t>(std::clamp<std::int64_t>(ms, 0, kMaxMilliseconds));
    counter &= kCounterMask;
    std::array<std::uint8_t, 16> b{};
    for (int i = 0; i < 6; ++i) b[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(t >> (40 - 8 * i));
    // Counter: its top 12 bits after the version nibble, the other 30 after
    // the variant bits.
    const auto high = static_cast<std::uint32_t>(counter >> 30);        // 12 bits
    const auto low = static_cast<std::uint32_t>(counter & 0x3FFFFFFF);  // 30 bits
    // high >> 8 is at most 0x0F and low >> 24 at most 0x3F, so neither touches the version or
    // variant bits. A counter of 2^30 has high 1 and low 0, and gives the bytes 70 01 80 00 00 00.
    b[6] = static_cast<std::uint8_t>(0x70 | (high >> 8));
    b[7] = static_cast<std::uint8_t>(high & 0xFF);
    b[8] = static_cast<std::uint8_t>(0x80 | (low >> 24));
    b[9] = static_cast<std::uint8_t>(low >> 16);
    b[10] = static_cast<std::uint8_t>(low >> 8);
    b[11] = static_cast<std::uint8_t>(low);
    b[12] = static_cast<std::uint8_t>(tail >> 24);
    b[13] = static_cast<std::uint8_t>(tail >> 16);
    b[14] = static_cast<std::uint8_t>(tail >> 8);
    b[15] = static_cast<std::uint8_t>(tail);
    return Uuid(b);
}

Uuid TimeOrderedUuidGenerator::next(std::int64_t unixMilliseconds) {
    // Clamped to 0 or more, the first call's time is above the initial -1 and so draws a random
    // counter.
    const std::int64_t ms = std::clamp<std::int64_t>(unixMilliseconds, 0, kMaxMilliseconds);
    std::lock_guard lock(mutex_);
    if (ms > lastMilliseconds_) {
        lastMilliseconds_ = ms;
        // A random start with the top bit clear leaves room for 2^41 more.
        counter_ = randomValue<std::uint64_t>() & (kCounterMask >> 1);
    } else if (++counter_ > kCounterMask) {
        // The counter ran out within one millisecond: borrow the next one.
        lastMilliseconds_ = std::min(lastMilliseconds_ + 1, kMaxMilliseconds);
        // When the clock reaches the borrowed millisecond, it is not above lastMilliseconds_, so
        // counting goes on from 1 instead of drawing a new start.
        counter_ = 0;
    }
    return make(lastMilliseconds_, counter_, randomValue<std::uint32_t>());
}

bool Uuid::isNil() const {
    for (auto v : bytes_)
        if (v) return false;
    return true;
}

}  // namespace tessarine

// The xor comes before the multiplication, so a byte's position counts as well as its value. The
// unsigned product wraps around.
std::size_t std::hash<tessarine::Uuid>::operator()(const tessarine::Uuid& u) const noexcept {
    std::size_t h = 1469598103934665603ULL;
    for (auto v : u.bytes()) h = (h ^ v) * 1099511628211ULL;
    return h;
}

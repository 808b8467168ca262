/*
 * Converts between 32-bit and 16-bit floats on their bit patterns, rounding to nearest with ties
 * to even on the way down; the way back is exact.
 */
#include "platform/safetensors/Float16.h"

#include <algorithm>
#include <bit>
#include <cstring>

namespace tessarine::float16 {

static_assert(std::endian::native == std::endian::little, "stored weights are little-endian");

std::uint16_t fromFloat(float value) {
    constexpr std::uint32_t f32Infinity = 255u << 23;
    constexpr std::uint32_t f16Overflow = (127u + 16u) << 23;  // 65536 and above
    // The bits of 0.5, whose last mantissa bit is worth 2^-24, the step between subnormal halves.
    constexpr std::uint32_t subnormalMagic = ((127u - 15u) + (23u - 10u) + 1u) << 23;

    std::uint32_t bits = std::bit_cast<std::uint32_t>(value);
    const std::uint32_t sign = bits & 0x80000000u;
    bits ^= sign;
    std::uint16_t out;
    if (bits >= f16Overflow) {
        // A pattern above infinity's is a NaN and stays one; the rest become infinity.
        out = bits > f32Infinity ? 0x7e00 : 0x7c00;
    } else if (bits < (113u << 23)) {
        // Below the smallest normal half: adding the magic number lines the
        // ten mantissa bits up at the bottom and rounds them in hardware.
        const float aligned = std::bit_cast<float>(bits) + std::bit_cast<float>(subnormalMagic);
        out = static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(aligned) - subnormalMagic);
    } else {
        // Moves the exponent down by 112 through unsigned wraparound and rounds off 13 bits; the
        // odd bit settles ties towards even. 1.0 (0x3f800000) gives 0x3c00, and 65520 carries up
        // into 0x7c00, infinity.
        const std::uint32_t odd = (bits >> 13) & 1u;
        bits += (static_cast<std::uint32_t>(15 - 127) << 23) + 0xfffu;
        bits += odd;
        out = static_cast<std::uint16_t>(bits >> 13);
    }
    return static_cast<std::uint16_t>(out | (sign >> 16));
}

float toFloat(std::uint16_t half) {
    const std::uint32_t sign = static_cast<std::uint32_t>(half & 0x8000u) << 16;
    const std::uint32_t exponent = (half >> 10) & 0x1fu;
    const std::uint32_t mantissa = half & 0x3ffu;
    std::uint32_t bits;
    if (exponent == 0x1f) {
        bits = sign | 0x7f800000u | (mantissa << 13);
    } else if (exponent != 0) {
        // 112 is the difference of the exponent biases, 127 - 15: 0x3c00 has exponent 15, which
        // becomes 127, so 1.0.
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    } else if (mantissa == 0) {
        bits = sign;
    } else {
        // Subnormal half: exactly mantissa × 2^-24.
        const float magnitude = static_cast<float>(mantissa) * 5.9604644775390625e-8f;
        bits = sign | std::bit_cast<std::uint32_t>(magnitude);
    }
    return std::bit_cast<float>(bits);
}

void convert(std::span<const std::byte> source, std::span<std::byte> target) {
    // The shorter side decides and leftover bytes are ignored: 10 source bytes and 8 target bytes
    // convert 2 values.
    const std::size_t count = std::min(source.size() / 4, target.size() / 2);
    for (std::size_t i = 0; i < count; ++i) {
        std::uint32_t bits;
        // memcpy, because byte spans promise no alignment.
        std::memcpy(&bits, source.data() + i * 4, 4);  // little-endian host
        const std::uint16_t half = fromFloat(std::bit_cast<float>(bits));
        std::memcpy(target.data() + i * 2, &half, 2);
    }
}

}  // namespace tessarine::float16

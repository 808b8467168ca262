#pragma once
// Conversions between 32-bit and 16-bit IEEE floats. Rounds to nearest, ties
// to even; values beyond the 16-bit range become infinities, NaNs stay NaNs.
// Pure; thread-safe.

#include <cstddef>
#include <cstdint>
#include <span>

namespace tessarine::float16 {

std::uint16_t fromFloat(float value);
float toFloat(std::uint16_t bits);

// Converts `source` (little-endian 32-bit floats, as bytes) into `target`
// (little-endian 16-bit floats); target.size() == source.size() / 2.
void convert(std::span<const std::byte> source, std::span<std::byte> target);

}  // namespace tessarine::float16

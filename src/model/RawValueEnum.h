#pragma once
// The shared shape of the core model's closed enumerations.
//
// Every enumeration of the model is an `enum class` stored and exchanged as a
// raw value string. Each one provides, next to its declaration:
//   - `std::string_view rawValue(E)`: the stored spelling (no allocation);
//   - an `EnumTraits<E>` definition with `typeName` (for error
//     messages) and `cases`, every case in declaration order.
// From these two, the functions below give the reverse lookup and the list
// of cases for any of them, and JsonCoding.h codes them as strings. Enum
// classes hash with std::hash out of the box.

#include <concepts>
#include <optional>
#include <string_view>
#include <type_traits>

namespace tessarine {

template <class E>
struct EnumTraits;  // defined next to each enumeration

template <class E>
concept RawValueEnum = std::is_enum_v<E> && requires(E e) {
    { rawValue(e) } -> std::convertible_to<std::string_view>;
    EnumTraits<E>::typeName;
    EnumTraits<E>::cases;
};

// Every case of E in declaration order.
template <RawValueEnum E>
constexpr const auto& allCases() {
    return EnumTraits<E>::cases;
}

// The case whose raw value equals `text` exactly (case-sensitive), else none.
template <RawValueEnum E>
constexpr std::optional<E> fromRawValue(std::string_view text) {
    for (E e : EnumTraits<E>::cases) {
        if (rawValue(e) == text) return e;
    }
    return std::nullopt;
}

}  // namespace tessarine

#pragma once
// Variant of the transducer model that the profile stores (real-time or
// accurate); the speech engines do not consult it.

#include <array>
#include <string_view>

#include "model/RawValueEnum.h"

namespace tessarine {

enum class ParakeetVariant {
    realtime120m,
    accurate600m,
};

template <>
struct EnumTraits<ParakeetVariant> {
    static constexpr std::string_view typeName = "ParakeetVariant";
    static constexpr std::array cases{ParakeetVariant::realtime120m, ParakeetVariant::accurate600m};
};

constexpr std::string_view rawValue(ParakeetVariant value) {
    switch (value) {
        case ParakeetVariant::realtime120m: return "realtime-120m";
        case ParakeetVariant::accurate600m: return "accurate-600m";
    }
    return {};
}

}  // namespace tessarine

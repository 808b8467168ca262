#pragma once
// Proficiency band of the Common European Framework of Reference, A1 to C2,
// in ascending order. Stored as the upper-case band name.

#include <array>
#include <string_view>

#include "model/RawValueEnum.h"

namespace tessarine {

enum class CEFRLevel { a1, a2, b1, b2, c1, c2 };

template <>
struct EnumTraits<CEFRLevel> {
    static constexpr std::string_view typeName = "CEFRLevel";
    static constexpr std::array cases{CEFRLevel::a1, CEFRLevel::a2, CEFRLevel::b1,
                                      CEFRLevel::b2, CEFRLevel::c1, CEFRLevel::c2};
};

constexpr std::string_view rawValue(CEFRLevel level) {
    switch (level) {
        case CEFRLevel::a1: return "A1";
        case CEFRLevel::a2: return "A2";
        case CEFRLevel::b1: return "B1";
        case CEFRLevel::b2: return "B2";
        case CEFRLevel::c1: return "C1";
        case CEFRLevel::c2: return "C2";
    }
    return {};
}

// The band of a proficiency value (0 = beginner, 1 = mastery). Boundaries at
// 0.2, 0.35, 0.5, 0.7 and 0.85 belong to the higher band. Callers pass values
// in 0..1; anything below 0.2 is A1 and anything from 0.85 up is C2.
constexpr CEFRLevel cefrLevelFromProficiency(double proficiency) {
    if (proficiency < 0.2) return CEFRLevel::a1;
    if (proficiency < 0.35) return CEFRLevel::a2;
    if (proficiency < 0.5) return CEFRLevel::b1;
    if (proficiency < 0.7) return CEFRLevel::b2;
    if (proficiency < 0.85) return CEFRLevel::c1;
    return CEFRLevel::c2;
}

}  // namespace tessarine

#pragma once
// How well the learner knows a vocabulary word, from new to mastered. Stored
// and exported as its capitalised name ("New"); reading is case-sensitive.

#include "model/RawValueEnum.h"

#include <array>
#include <string_view>

namespace tessarine {

enum class MasteryLevel { new_, learning, familiar, mastered };

template <>
struct EnumTraits<MasteryLevel> {
    static constexpr std::string_view typeName = "MasteryLevel";
    static constexpr std::array cases{MasteryLevel::new_, MasteryLevel::learning, MasteryLevel::familiar,
                                      MasteryLevel::mastered};
};

constexpr std::string_view rawValue(MasteryLevel level) {
    switch (level) {
        case MasteryLevel::new_: return "New";
        case MasteryLevel::learning: return "Learning";
        case MasteryLevel::familiar: return "Familiar";
        case MasteryLevel::mastered: return "Mastered";
    }
    return {};
}

}  // namespace tessarine

/*
 * Gives each practice area a fixed text and lists the areas, so that generic enumeration code can
 * work with them.
 */
#pragma once
// What the learner wants to practise. The raw values are capitalised.

#include <array>
#include <string_view>

#include "model/RawValueEnum.h"

namespace tessarine {

enum class FocusArea {
    vocabulary,
    listening,
    idioms,
    pronunciation,
};

template <>
struct EnumTraits<FocusArea> {
    static constexpr std::string_view typeName = "FocusArea";
    // A new enumerator must be added here by hand as well; the compiler does not notice a missing
    // one.
    static constexpr std::array cases{FocusArea::vocabulary, FocusArea::listening, FocusArea::idioms,
                                      FocusArea::pronunciation};
};

constexpr std::string_view rawValue(FocusArea value) {
    switch (value) {
        case FocusArea::vocabulary: return "Vocabulary";
        case FocusArea::listening: return "Listening";
        case FocusArea::idioms: return "Idioms";
        case FocusArea::pronunciation: return "Pronunciation";
    }
    // Reached only by a value cast from outside the enumerators.
    return {};
}

}  // namespace tessarine

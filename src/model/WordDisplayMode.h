#pragma once
// Whether a text is shown one word at a time or as a scrolling line.

#include <array>
#include <string_view>

#include "model/RawValueEnum.h"

namespace tessarine {

enum class WordDisplayMode {
    singleWord,
    scrollingLine,
};

template <>
struct EnumTraits<WordDisplayMode> {
    static constexpr std::string_view typeName = "WordDisplayMode";
    static constexpr std::array cases{WordDisplayMode::singleWord, WordDisplayMode::scrollingLine};
};

constexpr std::string_view rawValue(WordDisplayMode value) {
    switch (value) {
        case WordDisplayMode::singleWord: return "single";
        case WordDisplayMode::scrollingLine: return "scrolling";
    }
    return {};
}

}  // namespace tessarine

#pragma once
// How the video the subtitles go over plays: full screen or in a window.
// Stored under "playbackLayout" as its raw value.

#include "model/RawValueEnum.h"

#include <array>
#include <string_view>

namespace tessarine {

enum class PlaybackLayout {
    fullscreen,
    windowed,
};

template <>
struct EnumTraits<PlaybackLayout> {
    static constexpr std::string_view typeName = "PlaybackLayout";
    static constexpr std::array cases{PlaybackLayout::fullscreen, PlaybackLayout::windowed};
};

constexpr std::string_view rawValue(PlaybackLayout layout) {
    switch (layout) {
        case PlaybackLayout::fullscreen: return "fullscreen";
        case PlaybackLayout::windowed: return "windowed";
    }
    return {};
}

}  // namespace tessarine

#pragma once
// The source of the video the subtitles go over: its display name for the
// platform menu, its accent colour for the subtitle view and how far above
// the picture's bottom edge the subtitle window sits. Stored under
// "streamingPlatform" as its raw value ("autoDetect" when absent).
// All functions are thread-safe.

#include "model/PlaybackLayout.h"
#include "model/RawValueEnum.h"

#include <array>
#include <optional>
#include <string_view>

namespace tessarine {

enum class StreamingPlatform {
    standard,
    autoDetect,
    youtube,
    netflix,
    disneyPlus,
    primeVideo,
    appleTV,
    max,
    canalPlus,
    crunchyroll,
    vlc,
    tessarinePlayer,
};

template <>
struct EnumTraits<StreamingPlatform> {
    static constexpr std::string_view typeName = "StreamingPlatform";
    static constexpr std::array cases{
        StreamingPlatform::standard,    StreamingPlatform::autoDetect, StreamingPlatform::youtube,
        StreamingPlatform::netflix,     StreamingPlatform::disneyPlus, StreamingPlatform::primeVideo,
        StreamingPlatform::appleTV,     StreamingPlatform::max,        StreamingPlatform::canalPlus,
        StreamingPlatform::crunchyroll, StreamingPlatform::vlc,        StreamingPlatform::tessarinePlayer,
    };
};

inline constexpr const char* kStreamingPlatformKey = "streamingPlatform";
inline constexpr const char* kPlaybackLayoutKey = "playbackLayout";
inline constexpr StreamingPlatform kDefaultStreamingPlatform = StreamingPlatform::autoDetect;

// "standard", "autoDetect", "youtube", …
std::string_view rawValue(StreamingPlatform platform);
// "Standard", "Détection automatique (par défaut)", "YouTube", …
std::string_view displayName(StreamingPlatform platform);
// "#" and six upper-case hexadecimal digits; none for the two generic cases.
std::optional<std::string_view> accentColorHex(StreamingPlatform platform);
// True for `standard` and `autoDetect`: no particular video to go over.
bool isGeneric(StreamingPlatform platform);
// Points between the picture's bottom edge and the subtitle window's.
double bottomOffset(StreamingPlatform platform, PlaybackLayout layout);

}  // namespace tessarine

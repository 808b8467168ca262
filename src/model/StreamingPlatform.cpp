/*
 * Holds the properties of every platform in one table, from which the lookups for stored spelling,
 * name, colour and offset read a single row. The enumeration value is the row number, so the table
 * has to follow the declaration order in the header.
 */
#include "model/StreamingPlatform.h"

namespace tessarine {

namespace {

struct PlatformRow {
    std::string_view rawValue;
    std::string_view displayName;
    std::string_view accentColorHex;  // empty when the platform has none
    double fullscreenOffset;
    double windowedOffset;
};

// The table is static, so the returned reference and the string views in it stay valid for the
// whole run. The index is not checked: platform must be a declared case.
const PlatformRow& row(StreamingPlatform platform) {
    static constexpr PlatformRow rows[] = {
        {"standard", "Standard", "", 100, 100},
        {"autoDetect", "Détection automatique (par défaut)", "", 100, 100},
        {"youtube", "YouTube", "#FF3040", 110, 60},
        {"netflix", "Netflix", "#E50914", 150, 90},
        {"disneyPlus", "Disney+", "#4F8CFF", 140, 90},
        {"primeVideo", "Prime Video", "#00A8E1", 140, 90},
        {"appleTV", "Apple TV+", "#FFFFFF", 120, 90},
        {"max", "Max", "#6B8CFF", 140, 90},
        {"canalPlus", "Canal+", "#FFFFFF", 140, 90},
        {"crunchyroll", "Crunchyroll", "#F47521", 120, 90},
        {"vlc", "VLC", "#FF8800", 80, 50},
        {"tessarinePlayer", "Tessarine Player", "#4C8DFF", 110, 80},
    };
    // Stops the build when a case is added without its row. It compares counts only, so the order
    // of rows must be kept by hand.
    static_assert(std::size(rows) == EnumTraits<StreamingPlatform>::cases.size());
    return rows[static_cast<std::size_t>(platform)];
}

}  // namespace

std::string_view rawValue(StreamingPlatform platform) { return row(platform).rawValue; }

std::string_view displayName(StreamingPlatform platform) { return row(platform).displayName; }

std::optional<std::string_view> accentColorHex(StreamingPlatform platform) {
    const std::string_view hex = row(platform).accentColorHex;
    if (hex.empty()) return std::nullopt;
    return hex;
}

bool isGeneric(StreamingPlatform platform) {
    return platform == StreamingPlatform::standard || platform == StreamingPlatform::autoDetect;
}

// Netflix gives 150 in full screen and 90 in any other layout.
double bottomOffset(StreamingPlatform platform, PlaybackLayout layout) {
    const PlatformRow& r = row(platform);
    return layout == PlaybackLayout::fullscreen ? r.fullscreenOffset : r.windowedOffset;
}

}  // namespace tessarine

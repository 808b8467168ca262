/*
 * Checks the fixed properties of the streaming platforms and the strings they are stored under.
 * The first test walks the list of cases side by side with a table of expected values, so a change
 * of order, name, colour or offset shows up there. The second feeds near misses to the raw value
 * lookup, for platforms and for playback layouts.
 */
#include "model/StreamingPlatform.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

TEST(StreamingPlatformTest, TableInCaseOrder) {
    struct Row {
        StreamingPlatform platform;
        const char* raw;
        const char* name;
        // Absent for the two generic rows, which also share an offset of 100 in both layouts.
        std::optional<std::string_view> color;
        double fullscreen;
        double windowed;
        bool generic;
    };
    const Row rows[] = {
        {StreamingPlatform::standard, "standard", "Standard", std::nullopt, 100, 100, true},
        {StreamingPlatform::autoDetect, "autoDetect", "Détection automatique (par défaut)", std::nullopt, 100, 100,
         true},
        {StreamingPlatform::youtube, "youtube", "YouTube", "#FF3040", 110, 60, false},
        {StreamingPlatform::netflix, "netflix", "Netflix", "#E50914", 150, 90, false},
        {StreamingPlatform::disneyPlus, "disneyPlus", "Disney+", "#4F8CFF", 140, 90, false},
        {StreamingPlatform::primeVideo, "primeVideo", "Prime Video", "#00A8E1", 140, 90, false},
        {StreamingPlatform::appleTV, "appleTV", "Apple TV+", "#FFFFFF", 120, 90, false},
        {StreamingPlatform::max, "max", "Max", "#6B8CFF", 140, 90, false},
        {StreamingPlatform::canalPlus, "canalPlus", "Canal+", "#FFFFFF", 140, 90, false},
        {StreamingPlatform::crunchyroll, "crunchyroll", "Crunchyroll", "#F47521", 120, 90, false},
        {StreamingPlatform::vlc, "vlc", "VLC", "#FF8800", 80, 50, false},
        {StreamingPlatform::tessarinePlayer, "tessarinePlayer", "Tessarine Player", "#4C8DFF", 110, 80, false},
    };
    // Must stop the test on a mismatch, since the loop indexes the list of cases by row and could
    // read past its end. It also catches a platform added without a row.
    ASSERT_EQ(allCases<StreamingPlatform>().size(), std::size(rows));
    for (std::size_t i = 0; i < std::size(rows); ++i) {
        const Row& row = rows[i];
        SCOPED_TRACE(row.raw);
        EXPECT_EQ(allCases<StreamingPlatform>()[i], row.platform);
        EXPECT_EQ(rawValue(row.platform), row.raw);
        // Together with the line above, this ties each raw string to one platform in both
        // directions.
        EXPECT_EQ(fromRawValue<StreamingPlatform>(row.raw), row.platform);
        EXPECT_EQ(displayName(row.platform), row.name);
        EXPECT_EQ(accentColorHex(row.platform), row.color);
        EXPECT_EQ(bottomOffset(row.platform, PlaybackLayout::fullscreen), row.fullscreen);
        EXPECT_EQ(bottomOffset(row.platform, PlaybackLayout::windowed), row.windowed);
        EXPECT_EQ(isGeneric(row.platform), row.generic);
        if (row.color) {
            // A '#' and six digits make 7 characters. The loop below accepts upper-case
            // hexadecimal only.
            ASSERT_EQ(row.color->size(), 7u);
            EXPECT_EQ(row.color->front(), '#');
            for (char c : row.color->substr(1)) EXPECT_TRUE(std::isdigit(c) || (c >= 'A' && c <= 'F')) << *row.color;
        }
    }
}

TEST(StreamingPlatformTest, RawValuesMatchExactly) {
    // The lookup neither trims nor ignores case, and a beginning such as "auto" does not find
    // "autoDetect".
    for (const char* text : {"Netflix", "netflix ", "", "auto", "tessarine", "disney+"}) {
        EXPECT_EQ(fromRawValue<StreamingPlatform>(text), std::nullopt) << text;
    }
    EXPECT_EQ(fromRawValue<PlaybackLayout>("fullscreen"), PlaybackLayout::fullscreen);
    EXPECT_EQ(fromRawValue<PlaybackLayout>("windowed"), PlaybackLayout::windowed);
    for (const char* text : {"Fullscreen", "window", "full screen", ""}) {
        EXPECT_EQ(fromRawValue<PlaybackLayout>(text), std::nullopt) << text;
    }
}

}  // namespace
}  // namespace tessarine

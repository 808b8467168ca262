// The overlay's layout pieces and the word chip's looks.

#include "subtitles/ClickableWordView.h"
#include "subtitles/SubtitleLayout.h"

#include <gtest/gtest.h>

namespace tessarine {
namespace {

// At width 100 with a gap of 6, two children take 40 + 6 + 40 = 86; a third would need 132, so it
// wraps. Its y is the tallest height of the first row plus the gap, 30 + 6 = 36, and the total
// height is 36 + 20 = 56.
TEST(FlowLayout, WrapsChildrenIntoRowsAndNeverMovesTheFirstOfARow) {
    const auto three = FlowLayout::arrange({{40, 20}, {40, 30}, {40, 20}}, 100, 6);
    EXPECT_EQ(three.positions, (std::vector<LayoutPoint>{{0, 0}, {46, 0}, {0, 36}}));
    EXPECT_EQ(three.size, (LayoutSize{100, 56}));

    // Without children there are no rows and no gaps, so the height is 0, yet the full proposed
    // width is still reported.
    EXPECT_EQ(FlowLayout::arrange({}, 100, 6).size, (LayoutSize{100, 0}));

    // A child wider than the row stays at the row's start, since wrapping it would gain no room
    // and leave an empty row above. The next one goes below at 20 + 6 = 26.
    const auto wide = FlowLayout::arrange({{150, 20}, {30, 20}}, 100, 6);
    EXPECT_EQ(wide.positions, (std::vector<LayoutPoint>{{0, 0}, {0, 26}}));

    // Unspecified width: measured at 10, each child gets its own row.
    EXPECT_EQ(FlowLayout{6}.sizeThatFits({{20, 10}, {20, 10}, {20, 10}}, std::nullopt), (LayoutSize{10, 42}));
    // 20 + 6 + 20 = 46 is within 100, so both share a row and the height is that of one child.
    EXPECT_EQ(FlowLayout{6}.sizeThatFits({{20, 10}, {20, 10}}, 100.0), (LayoutSize{100, 10}));
}

TEST(FlowLayout, TheEarliestChildrenGiveWaySoThatTheLatestFillTheRows) {
    struct Case {
        std::vector<LayoutSize> children;
        double width;
        int rows;
        // Index of the first child kept. Children are dropped singly, not by whole rows: of five,
        // leaving out index 0 is enough, because the remaining four wrap again into two rows of
        // two.
        std::size_t first;
    };
    const LayoutSize w40{40, 20};
    const std::vector<Case> cases = {
        {{}, 100, 2, 0},
        {{w40, w40, w40, w40}, 100, 2, 0},               // two rows of two
        {{w40, w40, w40, w40, w40}, 100, 2, 1},          // three rows: the first gives way
        {{w40, w40, w40, w40, w40, w40}, 100, 1, 4},     // one row holds two
        {{w40, w40, w40}, 100, 0, 0},                    // no limit
        {{{150, 20}, {150, 20}, {150, 20}}, 100, 2, 1},  // children wider than the rows
    };
    for (const Case& c : cases) {
        EXPECT_EQ(FlowLayout::firstShownInRows(c.children, c.width, 6, c.rows), c.first)
            << c.children.size() << " children, " << c.rows << " rows";
    }
}

TEST(CueLineWidth, RawValuesAreExact) {
    EXPECT_EQ(cueLineWidthFromRawValue("wide"), CueLineWidth::wide);
    EXPECT_EQ(cueLineWidthFromRawValue("standard"), CueLineWidth::standard);
    for (const char* other : {"Wide", "STANDARD", "", "narrow"}) EXPECT_FALSE(cueLineWidthFromRawValue(other)) << other;
    EXPECT_EQ(rawValue(CueLineWidth::wide), "wide");
}

// The active padding adds 28 to the width and 16 to the height in total, so turning the frame on
// changes the space a cue needs.
TEST(ReviewedCueFrame, AddsItsPaddingOnlyWhenActive) {
    EXPECT_EQ(ReviewedCueFrame{false}.framedSize({200, 50}), (LayoutSize{200, 50}));
    EXPECT_EQ(ReviewedCueFrame{true}.framedSize({200, 50}), (LayoutSize{228, 66}));
    EXPECT_EQ(ReviewedCueFrame{false}.strokeOpacity(), 0);
    EXPECT_EQ(ReviewedCueFrame{true}.fillOpacity(), 0.1);
}

// Levels share colours in pairs: a1 with a2, b1 with b2, c1 with c2. A word without a level is
// slightly transparent white and has a weaker glow.
TEST(ClickableWordView, ColoursByLevelAndReactsToThePointer) {
    const struct {
        std::optional<CEFRLevel> level;
        ChipColor rest;
        ChipColor glow;
    } levels[] = {
        {CEFRLevel::a1, {0.4, 0.9, 0.4, 1}, {52 / 255.0, 199 / 255.0, 89 / 255.0, 0.6}},
        {CEFRLevel::a2, {0.4, 0.9, 0.4, 1}, {52 / 255.0, 199 / 255.0, 89 / 255.0, 0.6}},
        {CEFRLevel::b1, {1.0, 0.9, 0.3, 1}, {1, 204 / 255.0, 0, 0.6}},
        {CEFRLevel::b2, {1.0, 0.9, 0.3, 1}, {1, 204 / 255.0, 0, 0.6}},
        {CEFRLevel::c1, {1.0, 0.5, 0.4, 1}, {1, 59 / 255.0, 48 / 255.0, 0.6}},
        {CEFRLevel::c2, {1.0, 0.5, 0.4, 1}, {1, 59 / 255.0, 48 / 255.0, 0.6}},
        {std::nullopt, {1, 1, 1, 0.9}, {1, 1, 1, 0.5}},
    };
    for (const auto& l : levels) {
        ClickableToken token;
        token.text = "mot";
        token.cefrLevel = l.level;
        // The three flags are hovered, pressed and faded, in that order.
        const auto rest = ClickableWordView::appearance(token, false, false, false);
        EXPECT_EQ(rest.wordColor, l.rest);
        EXPECT_EQ(rest.glowRadius, 0);
        EXPECT_EQ(rest.scale, 1.0);
        const auto hovered = ClickableWordView::appearance(token, true, false, false);
        // Under the pointer the word is white at any level, so the level's colour is carried by
        // the glow instead.
        EXPECT_EQ(hovered.wordColor, (ChipColor{1, 1, 1, 1}));
        EXPECT_EQ(hovered.glowColor, l.glow);
        EXPECT_EQ(hovered.glowRadius, 8);
        EXPECT_EQ(hovered.glowOffsetY, 4);
        EXPECT_EQ(hovered.backgroundOpacity, 0.2);
        EXPECT_EQ(hovered.scale, 1.05);
    }
}

TEST(ClickableWordView, PressFadingAndIdiomOutline) {
    ClickableToken token;
    token.text = "tête";
    token.isIdiomPart = true;
    // A press outranks the hover that comes with it: the chip shrinks to 0.95 instead of growing
    // to 1.05, and its background rises from 0.2 to 0.3.
    const auto pressed = ClickableWordView::appearance(token, true, true, false);
    EXPECT_EQ(pressed.scale, 0.95);
    EXPECT_EQ(pressed.backgroundOpacity, 0.3);

    const auto faded = ClickableWordView::appearance(token, false, false, true);
    EXPECT_EQ(faded.blurRadius, 4);
    EXPECT_EQ(faded.opacity, 0.35);
    EXPECT_TRUE(faded.idiomOutline) << "the outline fades with the word";

    // Hovering cancels the fading altogether, so a dimmed word becomes readable again and then
    // scales like any hovered one.
    const auto fadedHovered = ClickableWordView::appearance(token, true, false, true);
    EXPECT_EQ(fadedHovered.blurRadius, 0);
    EXPECT_EQ(fadedHovered.opacity, 1);
    EXPECT_EQ(fadedHovered.scale, 1.05);
    token.isIdiomPart = false;
    EXPECT_FALSE(ClickableWordView::appearance(token, false, false, false).idiomOutline);
}

}  // namespace
}  // namespace tessarine

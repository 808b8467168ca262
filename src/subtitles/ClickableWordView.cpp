/*
 * Maps a word's level and its pointer state to plain drawing values, keeping nothing between
 * calls. The level is first reduced to a band, from which the resting and the glow colour are both
 * chosen, so the two cannot disagree about a level. The appearance function then combines them
 * with the hover, press and dimming flags.
 */
#include "subtitles/ClickableWordView.h"

namespace tessarine {
namespace {

enum class Band { easy, intermediate, advanced, none };

// The two levels of a letter share a band, so a1 and a2 are both easy. A word without a level gets
// none, which leads to the white fallbacks.
Band band(std::optional<CEFRLevel> level) {
    if (!level) return Band::none;
    switch (*level) {
        case CEFRLevel::a1:
        case CEFRLevel::a2: return Band::easy;
        case CEFRLevel::b1:
        case CEFRLevel::b2: return Band::intermediate;
        case CEFRLevel::c1:
        case CEFRLevel::c2: return Band::advanced;
    }
    return Band::none;
}

ChipColor withOpacity(ChipColor color, double opacity) {
    color.opacity = opacity;
    return color;
}

}  // namespace

ChipColor ClickableWordView::restColor(std::optional<CEFRLevel> level) {
    switch (band(level)) {
        case Band::easy: return {0.4, 0.9, 0.4, 1};
        case Band::intermediate: return {1.0, 0.9, 0.3, 1};
        case Band::advanced: return {1.0, 0.5, 0.4, 1};
        case Band::none: break;
    }
    return {1, 1, 1, 0.9};
}

ChipColor ClickableWordView::glowColor(std::optional<CEFRLevel> level) {
    switch (band(level)) {
        case Band::easy: return withOpacity(systemGreen, 0.6);
        case Band::intermediate: return withOpacity(systemYellow, 0.6);
        case Band::advanced: return withOpacity(systemRed, 0.6);
        case Band::none: break;
    }
    return {1, 1, 1, 0.5};
}

ClickableWordAppearance ClickableWordView::appearance(const ClickableToken& token, bool isHovered, bool isPressed,
                                                      bool isDeemphasized) {
    ClickableWordAppearance look;
    look.wordColor = (isPressed || isHovered) ? ChipColor{1, 1, 1, 1} : restColor(token.cefrLevel);
    look.glowColor = glowColor(token.cefrLevel);
    look.glowRadius = isHovered ? 8 : 0;
    look.glowOffsetY = isHovered ? 4 : 0;
    // Press wins over hover here and in the scale: a chip both hovered and pressed gets 0.3 and
    // 0.95, yet keeps the hover glow.
    look.backgroundOpacity = isPressed ? 0.3 : (isHovered ? 0.2 : 0);
    const bool faded = isDeemphasized && !isHovered;
    look.blurRadius = faded ? 4 : 0;
    look.opacity = faded ? 0.35 : 1;
    look.scale = isPressed ? 0.95 : (isHovered ? 1.05 : 1.0);
    look.idiomOutline = token.isIdiomPart;
    return look;
}

}  // namespace tessarine

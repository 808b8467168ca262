#pragma once
// How one word chip of the subtitle overlay looks in each of its states:
// coloured by the word's level (easy green, intermediate yellow, advanced
// red, none white), lifted under the pointer with a glow of its level's
// colour, shrunk while pressed, faded and blurred when the host dims it
// (unless the pointer is on it), outlined in yellow when it is part of an
// idiom. The Qt chip draws these values; the host decides hover and dimming.
// Thread-safe (no state).

#include "model/CEFRLevel.h"
#include "model/ClickableToken.h"

#include <optional>

namespace tessarine {

struct ChipColor {
    double red = 0;
    double green = 0;
    double blue = 0;
    double opacity = 1;
    bool operator==(const ChipColor&) const = default;
};

struct ClickableWordAppearance {
    ChipColor wordColor;
    ChipColor glowColor;
    double glowRadius = 0;
    double glowOffsetY = 0;
    // White fill of the rounded background (radius 6).
    double backgroundOpacity = 0;
    double blurRadius = 0;
    double opacity = 1;
    double scale = 1;
    bool idiomOutline = false;

    bool operator==(const ClickableWordAppearance&) const = default;
};

struct ClickableWordView {
    static constexpr double kHorizontalPadding = 2;
    static constexpr double kVerticalPadding = 2;
    static constexpr double kCornerRadius = 6;
    static constexpr double kIdiomLineWidth = 2;
    // Between the click and the release that calls the tap action.
    static constexpr double kPressDuration = 0.1;

    // The platform's system colours.
    static constexpr ChipColor systemGreen{52 / 255.0, 199 / 255.0, 89 / 255.0, 1};
    static constexpr ChipColor systemYellow{1, 204 / 255.0, 0, 1};
    static constexpr ChipColor systemRed{1, 59 / 255.0, 48 / 255.0, 1};

    // The word's colour at rest and its glow colour for a level.
    static ChipColor restColor(std::optional<CEFRLevel> level);
    static ChipColor glowColor(std::optional<CEFRLevel> level);
    static ChipColor idiomOutlineColor() { return {systemYellow.red, systemYellow.green, systemYellow.blue, 0.6}; }

    static ClickableWordAppearance appearance(const ClickableToken& token, bool isHovered, bool isPressed,
                                              bool isDeemphasized);
};

}  // namespace tessarine

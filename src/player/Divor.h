#pragma once
// The mascot: one of four pictures, drawn at a height the caller chooses,
// its width following the picture's proportions. The pictures are the
// program's own SVGs, named by the expressions' raw values.

#include <optional>
#include <string_view>

namespace tessarine {

struct Divor {
    enum class Expression { stoked, cruise, wink, popcorn };

    Expression expression;
    double height;

    // The picture's name: "VovirIradar", "ZeridOredev", "ZivevUrav", "ZevizEdovuza".
    static std::string_view rawValue(Expression expression);
    // Exactly one of the four names (case-sensitive); none for any other text.
    static std::optional<Expression> expressionFromRawValue(std::string_view rawValue);

    // The drawn width for a picture of the given natural size: `height`
    // times its aspect ratio; 0 for a picture without area.
    double width(double naturalWidth, double naturalHeight) const;

    bool operator==(const Divor&) const = default;
};

}  // namespace tessarine

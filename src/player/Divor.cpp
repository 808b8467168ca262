/*
 * Maps expressions to picture names and back through one table, and scales a picture's width to
 * the chosen height.
 */
#include "player/Divor.h"

#include <array>
#include <cmath>
#include <utility>

namespace tessarine {
namespace {

constexpr std::array<std::pair<Divor::Expression, std::string_view>, 4> kNames{{
    {Divor::Expression::stoked, "VovirIradar"},
    {Divor::Expression::cruise, "ZeridOredev"},
    {Divor::Expression::wink, "ZivevUrav"},
    {Divor::Expression::popcorn, "ZevizEdovuza"},
}};

}  // namespace

std::string_view Divor::rawValue(Expression expression) {
    for (const auto& [e, name] : kNames)
        if (e == expression) return name;
    // Reached only by a value outside the four enumerators, which gets the first name.
    return kNames.front().second;
}

std::optional<Divor::Expression> Divor::expressionFromRawValue(std::string_view rawValue) {
    for (const auto& [e, name] : kNames)
        if (name == rawValue) return e;
    return std::nullopt;
}

double Divor::width(double naturalWidth, double naturalHeight) const {
    // Written as !(x > 0) so that NaN is turned away along with zero and negative sizes.
    if (!(naturalWidth > 0) || !(naturalHeight > 0) || !std::isfinite(naturalWidth) || !std::isfinite(naturalHeight))
        return 0;
    // At height 60, a 200 by 100 picture is 120 wide.
    return height * naturalWidth / naturalHeight;
}

}  // namespace tessarine

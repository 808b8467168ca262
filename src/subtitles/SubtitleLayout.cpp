#include "subtitles/SubtitleLayout.h"

#include <algorithm>

namespace tessarine {

FlowLayout::Arrangement FlowLayout::arrange(const std::vector<LayoutSize>& children, double maxWidth,
                                            double spacing) {
    Arrangement result;
    result.positions.reserve(children.size());
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    for (const LayoutSize& child : children) {
        if (x > 0 && x + child.width > maxWidth) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.positions.push_back({x, y});
        rowHeight = std::max(rowHeight, child.height);
        x += child.width + spacing;
    }
    result.size = {maxWidth, y + rowHeight};
    return result;
}

LayoutSize FlowLayout::sizeThatFits(const std::vector<LayoutSize>& children,
                                    std::optional<double> proposedWidth) const {
    return arrange(children, proposedWidth.value_or(10.0), spacing).size;
}

std::string_view rawValue(CueLineWidth value) {
    switch (value) {
        case CueLineWidth::standard: return "standard";
        case CueLineWidth::wide: return "wide";
    }
    return {};
}

std::optional<CueLineWidth> cueLineWidthFromRawValue(std::string_view text) {
    if (text == "standard") return CueLineWidth::standard;
    if (text == "wide") return CueLineWidth::wide;
    return std::nullopt;
}

}  // namespace tessarine

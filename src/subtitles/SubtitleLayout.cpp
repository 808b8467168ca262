/*
 * Places word chips in wrapping rows, finds which of the latest chips fit a number of rows, and
 * converts the line width setting to and from its text. The row search repeats the wrapping rule
 * of the arrangement, so the two must change together.
 */
#include "subtitles/SubtitleLayout.h"

#include <algorithm>

namespace tessarine {

FlowLayout::Arrangement FlowLayout::arrange(const std::vector<LayoutSize>& children, double maxWidth, double spacing) {
    Arrangement result;
    result.positions.reserve(children.size());
    double x = 0;
    double y = 0;
    double rowHeight = 0;
    for (const LayoutSize& child : children) {
        // With a width of 100 and a spacing of 4, a child of 60 moves x to 64; a next one of 40
        // would end at 104 and wraps. The test on x keeps a child wider than the row from leaving
        // an empty row before it.
        if (x > 0 && x + child.width > maxWidth) {
            y += rowHeight + spacing;
            x = 0;
            rowHeight = 0;
        }
        result.positions.push_back({x, y});
        rowHeight = std::max(rowHeight, child.height);
        x += child.width + spacing;
    }
    // The last row's height is added here, since y only grows when a row wraps.
    result.size = {maxWidth, y + rowHeight};
    return result;
}

std::size_t FlowLayout::firstShownInRows(const std::vector<LayoutSize>& children, double maxWidth, double spacing,
                                         int rows) {
    if (rows < 1) return 0;
    // Drop children from the front until the arrangement of the rest needs
    // no more rows than given (a handful of chips: quadratic is fine).
    for (std::size_t first = 0; first < children.size(); ++first) {
        int count = 1;
        double x = 0;
        for (std::size_t i = first; i < children.size(); ++i) {
            if (x > 0 && x + children[i].width > maxWidth) {
                ++count;
                x = 0;
            }
            x += children[i].width + spacing;
        }
        if (count <= rows) return first;
    }
    // An empty list skips the loop and gives 0.
    return children.empty() ? 0 : children.size() - 1;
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

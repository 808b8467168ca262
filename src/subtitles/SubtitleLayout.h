#pragma once
// The small layout pieces of the subtitle overlay, as plain geometry the Qt
// view follows: the wrapping layout of a rolling line's word chips, the two
// values of the "cueLineWidth" setting, the frame around a cue under review
// and when the manual translate button shows. All in logical pixels.
// Thread-safe (no state).

#include <optional>
#include <string_view>
#include <vector>

namespace tessarine {

struct LayoutSize {
    double width = 0;
    double height = 0;
    bool operator==(const LayoutSize&) const = default;
};

struct LayoutPoint {
    double x = 0;
    double y = 0;
    bool operator==(const LayoutPoint&) const = default;
};

// Children in rows, left to right, each row as high as its tallest child; a
// child that does not fit after others starts a new row; the first child of
// a row never moves, so one wider than the row sits alone past its edge.
struct FlowLayout {
    double spacing = 0;

    struct Arrangement {
        // Top-left corner of each child, in child order.
        std::vector<LayoutPoint> positions;
        // The maximum width given, and the height of the rows.
        LayoutSize size;
    };

    static Arrangement arrange(const std::vector<LayoutSize>& children, double maxWidth, double spacing);
    // The first child shown when at most `rows` rows have room: the
    // earliest children give way so that the latest fill the rows (0 when
    // everything fits, or for fewer than one row).
    static std::size_t firstShownInRows(const std::vector<LayoutSize>& children, double maxWidth, double spacing,
                                        int rows);
    // The size for a proposed width; an unspecified width measures with 10.
    LayoutSize sizeThatFits(const std::vector<LayoutSize>& children, std::optional<double> proposedWidth) const;
};

enum class CueLineWidth { standard, wide };

// "standard", "wide".
std::string_view rawValue(CueLineWidth value);
// Exactly one of the two texts; none for any other (letter case counts).
std::optional<CueLineWidth> cueLineWidthFromRawValue(std::string_view text);

// The light frame around the cue and its translation while the learner
// reviews it (paused or in the history): padding 14 left and right and 8
// above and below, a white fill at 0.1 and a white 1-point outline at 0.25,
// corner radius 10. Inactive, it adds nothing and draws nothing.
struct ReviewedCueFrame {
    static constexpr double kCornerRadius = 10;
    static constexpr double kLineWidth = 1;

    bool active = false;

    double horizontalPadding() const { return active ? 14 : 0; }
    double verticalPadding() const { return active ? 8 : 0; }
    double fillOpacity() const { return active ? 0.1 : 0; }
    double strokeOpacity() const { return active ? 0.25 : 0; }
    LayoutSize framedSize(LayoutSize content) const {
        return {content.width + 2 * horizontalPadding(), content.height + 2 * verticalPadding()};
    }
};

// "Traduire la phrase", offered while capture is paused when automatic
// translation on pause is off.
struct ManualPauseTranslateButton {
    static constexpr const char* kTitle = "Traduire la phrase";
    static constexpr const char* kSymbol = "character.bubble";

    static bool isShown(bool isCapturePaused, bool translationOnPause) {
        return isCapturePaused && !translationOnPause;
    }
};

}  // namespace tessarine

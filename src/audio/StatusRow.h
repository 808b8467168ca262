#pragma once
// One status line of the audio setup screens: a symbol in the colour of its
// status, a title and an optional detail under it. A plain value.

#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

struct StatusRow {
    enum class Status { success, warning, error };
    enum class Color { green, orange, red };

    std::string title;
    Status status = Status::success;
    std::optional<std::string> detail;

    bool operator==(const StatusRow&) const = default;

    // The symbol drawn for a status, by its symbol-image name.
    static constexpr std::string_view symbolName(Status status) {
        switch (status) {
            case Status::success: return "checkmark.circle.fill";
            case Status::warning: return "exclamationmark.triangle.fill";
            case Status::error: return "xmark.circle.fill";
        }
        return "checkmark.circle.fill";
    }
    static constexpr Color color(Status status) {
        switch (status) {
            case Status::success: return Color::green;
            case Status::warning: return Color::orange;
            case Status::error: return Color::red;
        }
        return Color::green;
    }
};

}  // namespace tessarine

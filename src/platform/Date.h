#pragma once
// A moment in calendar time, and the two ways stored files write it:
// seconds since 1 January 2001 00:00:00 UTC (profile, encounter file) and
// ISO-8601 with whole seconds and "Z" (sessions, shared vocabulary file).

#include <compare>
#include <optional>
#include <string>
#include <string_view>

namespace tessarine {

class Date {
public:
    // Seconds between 1970-01-01 and 2001-01-01, both UTC.
    static constexpr double kReferenceDateUnixOffset = 978307200.0;

    constexpr Date() = default;
    static constexpr Date fromReferenceSeconds(double s) { return Date(s); }
    static constexpr Date fromUnixSeconds(double s) { return Date(s - kReferenceDateUnixOffset); }

    constexpr double secondsSinceReferenceDate() const { return seconds_; }
    constexpr double unixSeconds() const { return seconds_ + kReferenceDateUnixOffset; }

    // "2024-03-05T14:07:09Z"; the fraction of a second is dropped.
    std::string iso8601() const;
    // Accepts "YYYY-MM-DDTHH:MM:SSZ", optionally with a fraction of a second
    // or a numeric offset ("+02:00") instead of "Z". None for anything else.
    static std::optional<Date> parseIso8601(std::string_view text);

    // NOLINTNEXTLINE(modernize-use-nullptr): clang-tidy 14 takes the defaulted <=> for a comparison with 0.
    constexpr auto operator<=>(const Date&) const = default;
    constexpr Date operator+(double s) const { return Date(seconds_ + s); }
    constexpr double operator-(Date other) const { return seconds_ - other.seconds_; }

private:
    constexpr explicit Date(double s) : seconds_(s) {}
    double seconds_ = 0.0;
};

}  // namespace tessarine

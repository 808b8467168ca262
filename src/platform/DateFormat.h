#pragma once
// Dates written for people, in the conventions of a locale and a time zone,
// backed by ICU. Pure and thread-safe.

#include "platform/Date.h"

#include <string>
#include <string_view>

namespace tessarine {

// The date and the time in the short styles of `locale` ("en_US" gives
// "1/5/26, 2:07 PM", "fr_FR" "05/01/2026 14:07") in the time zone `timeZone`
// (an Olson name such as "Europe/Paris"). An empty locale or zone means the
// user's own (the process's locale and the system time zone).
std::string formatShortDateTime(Date date, std::string_view locale = "", std::string_view timeZone = "");

// The date in the abbreviated (medium) style and the time in the short style
// of `locale` ("en_US" gives "Jan 5, 2026, 2:07 PM", "fr_FR"
// "5 janv. 2026, 14:07"), in the time zone `timeZone`; empty means the
// user's own, as above.
std::string formatAbbreviatedDateShortTime(Date date, std::string_view locale = "", std::string_view timeZone = "");

}  // namespace tessarine

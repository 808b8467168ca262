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

// The date alone in the abbreviated (medium) style of `locale` ("en_US"
// gives "Jan 5, 2026") or in the long style ("January 5, 2026"), in the
// time zone `timeZone`; empty means the user's own, as above.
std::string formatAbbreviatedDate(Date date, std::string_view locale = "", std::string_view timeZone = "");
std::string formatLongDate(Date date, std::string_view locale = "", std::string_view timeZone = "");

// The date and time written by an ICU pattern ("yyyy-MM-dd HH:mm:ss") in the
// user's locale and the time zone `timeZone`; empty means the system time
// zone, as above.
std::string formatDatePattern(Date date, std::string_view pattern, std::string_view timeZone = "");

// The time from `now` to `date` in words, in the largest unit it reaches
// and rounded to the nearest count of it ("en_US": "in 3 days", "2 hours
// ago"; "fr_FR": "dans 3 jours"). A date set 3 days ahead a moment ago
// still reads "in 3 days": a unit is reached within 1 % of it.
std::string formatRelative(Date date, Date now, std::string_view locale = "");

}  // namespace tessarine

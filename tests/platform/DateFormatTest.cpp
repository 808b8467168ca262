/*
 * Compares the date formatters with literal texts. Every call names its locale, its time zone or
 * both, and the relative formatter is also handed the date to count from, so the results depend
 * neither on the machine's settings nor on the current time. A single instant, kMoment, is read in
 * several zones, which makes the hour in each expected text easy to check by hand.
 */
#include "platform/DateFormat.h"

#include <gtest/gtest.h>

#include <string>

namespace tessarine {
namespace {

// 2026-01-05T13:07:09Z
const Date kMoment = Date::fromUnixSeconds(1767618429);

TEST(DateFormat, ShortDateAndTimeFollowTheLocaleAndZone) {
    EXPECT_EQ(formatShortDateTime(kMoment, "fr_FR", "Europe/Paris"), "05/01/2026 14:07");
    // A narrow no-break space stands before PM; an ordinary space in the expected text would fail
    // although it looks the same.
    EXPECT_EQ(formatShortDateTime(kMoment, "en_US", "UTC"), "1/5/26, 1:07\u202fPM");
}

TEST(DateFormat, AbbreviatedDateWithShortTimeNamesTheMonthAndDropsTheSeconds) {
    struct Case {
        const char* locale;
        const char* zone;
        const char* expected;
    };
    for (const Case& c :
         {Case{"en_US", "UTC", "Jan 5, 2026, 1:07\u202fPM"}, Case{"fr_FR", "Europe/Paris", "5 janv. 2026, 14:07"},
          Case{"de_DE", "Europe/Berlin", "05.01.2026, 14:07"}}) {
        EXPECT_EQ(formatAbbreviatedDateShortTime(kMoment, c.locale, c.zone), c.expected) << c.locale;
    }
}

}  // namespace
}  // namespace tessarine

namespace tessarine {
namespace {

TEST(DateFormat, DatesAloneAndRelativeTimesInWords) {
    const Date date = Date::fromUnixSeconds(1767621600.0);  // 2026-01-05 14:00 UTC
    EXPECT_EQ(formatAbbreviatedDate(date, "en_US", "UTC"), "Jan 5, 2026");
    EXPECT_EQ(formatLongDate(date, "en_US", "UTC"), "January 5, 2026");
    // The five extra seconds must not show: 3 days and 5 seconds still reads as 3 days.
    EXPECT_EQ(formatRelative(date + 3 * 86400.0 + 5, date, "en_US"), "in 3 days");
    EXPECT_EQ(formatRelative(date + -7200.0, date, "en_US"), "2 hours ago");
    EXPECT_EQ(formatRelative(date + 3 * 86400.0, date, "fr_FR"), "dans 3 jours");
}

TEST(DateFormat, RelativeTimesAreRoundedNotCutDown) {
    // A review scheduled some time ago for a whole number of days ahead,
    // read a little later (and a little earlier, for a clock set back).
    const Date scheduled = Date::fromUnixSeconds(1767621600.0);
    struct Case {
        double seconds;
        const char* text;
    };
    // The largest unit that fits is used: 7 days reads as a week, 30 days as a month and 365 days
    // as a year.
    for (const Case& c : {Case{3600, "dans 1 heure"}, Case{86400, "dans 1 jour"}, Case{3 * 86400, "dans 3 jours"},
                          Case{7 * 86400, "dans 1 semaine"}, Case{30 * 86400, "dans 1 mois"},
                          Case{90 * 86400, "dans 3 mois"}, Case{365 * 86400, "dans 1 an"}}) {
        // Read 30 seconds late, one hour ahead is only 3570 seconds. Cutting down would leave 59
        // minutes; rounding still gives one hour.
        for (const double late : {0.0, 30.0, -30.0}) {
            SCOPED_TRACE(std::string(c.text) + " read " + std::to_string(late) + " s later");
            EXPECT_EQ(formatRelative(scheduled + c.seconds, scheduled + late, "fr_FR"), c.text);
        }
        EXPECT_EQ(formatRelative(scheduled, scheduled + c.seconds + 30, "fr_FR").rfind("il y a ", 0), 0u);
    }
    // Ten minutes short of three days is 2.99 days, which rounds to 3.
    EXPECT_EQ(formatRelative(scheduled + (3 * 86400.0 - 600), scheduled, "fr_FR"), "dans 3 jours");
}

}  // namespace
}  // namespace tessarine

namespace tessarine {
namespace {

TEST(DateFormat, PatternInTheGivenZone) {
    EXPECT_EQ(formatDatePattern(kMoment, "yyyy-MM-dd HH:mm:ss", "Europe/Paris"), "2026-01-05 14:07:09");
    // In January Paris is one hour ahead of UTC and New York five behind, so 13:07 reads as 14:07
    // and 08:07.
    EXPECT_EQ(formatDatePattern(kMoment, "yyyy-MM-dd HH:mm:ss", "America/New_York"), "2026-01-05 08:07:09");
    // Summer time, and a zone with a half-hour offset.
    const Date july = Date::fromUnixSeconds(1783256829);  // 2026-07-05T13:07:09Z
    EXPECT_EQ(formatDatePattern(july, "yyyy-MM-dd HH:mm:ss", "Europe/Paris"), "2026-07-05 15:07:09");
    // India is 5 hours 30 minutes ahead, so the minutes change as well: 13:07 becomes 18:37.
    EXPECT_EQ(formatDatePattern(july, "HH:mm", "Asia/Kolkata"), "18:37");
}

}  // namespace
}  // namespace tessarine

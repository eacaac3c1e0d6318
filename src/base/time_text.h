// Times as text: UTC calendar dates and times of day, and durations as a
// clock shows them. Pure functions, the same on every machine whatever its
// time zone or locale.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvswrap {

// A moment as a calendar date and a time of day in UTC.
struct utc_time {
    std::int64_t year = 1970;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
utc_time utc_calendar(std::int64_t seconds_since_1970);

// The seconds since 1970 of a date of the proleptic Gregorian calendar and a
// time of day in UTC; none where the fields name no such moment (a 31st of
// April, 30 February, an hour of 24, a leap second).
std::optional<std::int64_t> seconds_of(const utc_time& t);

// "YYYY-MM-DDTHH:MM:SSZ" read back, exactly that form; none for anything else.
std::optional<std::int64_t> parse_iso8601_utc(std::string_view text);

// Seconds since 1970-01-01 00:00:00 UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string iso8601_utc(std::int64_t seconds_since_1970);

// A count of seconds as m:ss, or h:mm:ss from an hour on.
std::string clock_text(std::uint64_t seconds);

}  // namespace qvswrap

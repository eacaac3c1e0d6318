/*
 * Converts between seconds since 1970 and UTC calendar fields with integer arithmetic alone, and
 * reads and writes the text forms. seconds_of and utc_calendar are inverses: both count years from
 * March, so that a leap day falls last, in eras of 146097 days. parse_iso8601_utc checks the shape
 * of the text and leaves the field ranges to seconds_of.
 */
#include "base/time_text.h"

#include "base/number_text.h"

namespace qvswrap {

namespace {

// Keeps only the last two decimal digits, so 107 would give "07"; callers pass values below 100.
std::string two_digits(std::uint64_t value) {
    return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

bool leap(std::int64_t year) { return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0; }

// The month indexes the table and must be 1 to 12; seconds_of tests it before calling.
int days_in_month(std::int64_t year, int month) {
    constexpr int days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap(year) ? 29 : days[month - 1];
}

// The digits of text[at, at + n) as a number; none where one is not a digit.
std::optional<int> digits_at(std::string_view text, std::size_t at, std::size_t n) {
    // The caller makes sure that at + n lies within the text.
    int value = 0;
    for (std::size_t i = at; i < at + n; ++i) {
        if (text[i] < '0' || text[i] > '9') return std::nullopt;
        value = value * 10 + (text[i] - '0');
    }
    return value;
}

}  // namespace

std::optional<std::int64_t> seconds_of(const utc_time& t) {
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.day > days_in_month(t.year, t.month) ||
        t.hour < 0 || t.hour > 23 || t.minute < 0 || t.minute > 59 || t.second < 0 ||
        t.second > 59) {
        return std::nullopt;
    }
    // Years this far out are no recording's; the bound keeps the sums in range.
    if (t.year < -1000000 || t.year > 1000000) return std::nullopt;
    // Days since 1970 of a proleptic Gregorian date, in 400-year eras.
    const std::int64_t y = t.year - (t.month <= 2 ? 1 : 0);
    // Rounds down for negative years too: y = -1 gives era -1 and year_of_era 399, where plain
    // division would give 0 and -1.
    const std::int64_t era = (y >= 0 ? y : y - 399) / 400;
    const std::int64_t year_of_era = y - era * 400;
    const std::int64_t shifted_month = t.month > 2 ? t.month - 3 : t.month + 9;
    // The fraction yields the days before a month counted from March: April (1) gives 155 / 5 =
    // 31, August (5) gives 767 / 5 = 153.
    const std::int64_t day_of_year = (153 * shifted_month + 2) / 5 + t.day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    // 719468 is the day number of 1970-01-01 counted from 1 March of year 0.
    const std::int64_t days = era * 146097 + day_of_era - 719468;
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::optional<std::int64_t> parse_iso8601_utc(std::string_view text) {
    // The length is tested first, which keeps every index here and in digits_at in range.
    if (text.size() != 20 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':' || text[19] != 'Z') {
        return std::nullopt;
    }
    const auto year = digits_at(text, 0, 4), month = digits_at(text, 5, 2),
               day = digits_at(text, 8, 2), hour = digits_at(text, 11, 2),
               minute = digits_at(text, 14, 2), second = digits_at(text, 17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    return seconds_of(utc_time{*year, *month, *day, *hour, *minute, *second});
}

utc_time utc_calendar(std::int64_t seconds) {
    // Days since 1970 to a proleptic Gregorian date, in 400-year eras.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    // Division truncates toward zero, so -1 leaves day 0 and rest -1; this turns it into day -1
    // and 86399, the last second of 1969.
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    // Takes the leap days out before dividing by 365. On an era's last day, 146096, this is
    // (146096 - 100 + 4 - 1) / 365 = 399; without the last term it would be 400.
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    // Inverts the month formula of seconds_of: day 306 gives 1532 / 153 = 10, which is January.
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    utc_time t;
    // January and February close the March-based year, so they belong to the next calendar year.
    t.year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    t.month = static_cast<int>(month);
    t.day = static_cast<int>(day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

std::string iso8601_utc(std::int64_t seconds) {
    const utc_time t = utc_calendar(seconds);
    auto two = [](int v) { return two_digits(static_cast<std::uint64_t>(v)); };
    std::string text = format_int(t.year);
    // Year 33 becomes "0033"; negative years and those past 9999 stay unpadded, and
    // parse_iso8601_utc refuses them.
    if (t.year >= 0 && t.year < 1000) text.insert(0, 4 - text.size(), '0');
    return text + "-" + two(t.month) + "-" + two(t.day) + "T" + two(t.hour) + ":" +
           two(t.minute) + ":" + two(t.second) + "Z";
}

std::string clock_text(std::uint64_t seconds) {
    std::uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60;
    std::string tail = two_digits(seconds % 60);
    // The leading part is not padded: 65 gives "1:05" and 3725 gives "1:02:05".
    if (hours == 0) return format_int(minutes) + ":" + tail;
    return format_int(hours) + ":" + two_digits(minutes) + ":" + tail;
}

}  // namespace qvswrap

#include "base/time_text.h"

#include "base/number_text.h"

namespace qvswrap {

namespace {

std::string two_digits(std::uint64_t value) {
    return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

}  // namespace

utc_time utc_calendar(std::int64_t seconds) {
    // Days since 1970 to a proleptic Gregorian date, in 400-year eras.
    std::int64_t days = seconds / 86400;
    std::int64_t rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        days -= 1;
    }
    days += 719468;
    const std::int64_t era = (days >= 0 ? days : days - 146096) / 146097;
    const std::int64_t day_of_era = days - era * 146097;
    const std::int64_t year_of_era =
        (day_of_era - day_of_era / 1460 + day_of_era / 36524 - day_of_era / 146096) / 365;
    const std::int64_t day_of_year =
        day_of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
    const std::int64_t shifted_month = (5 * day_of_year + 2) / 153;
    const std::int64_t day = day_of_year - (153 * shifted_month + 2) / 5 + 1;
    const std::int64_t month = shifted_month < 10 ? shifted_month + 3 : shifted_month - 9;
    utc_time t;
    t.year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
    t.month = static_cast<int>(month);
    t.day = static_cast<int>(day);
    t.hour = static_cast<int>(rest / 3600);
    t.minute = static_cast<int>(rest / 60 % 60);
    t.second = static_cast<int>(rest % 60);
    return t;
}

std::optional<std::int64_t> utc_seconds(const utc_time& t) {
    static constexpr int month_days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.month < 1 || t.month > 12 || t.day < 1 || t.hour < 0 || t.hour > 23 || t.minute < 0 ||
        t.minute > 59 || t.second < 0 || t.second > 59) {
        return std::nullopt;
    }
    // Years this far out are no recording's; the bound keeps the sums in range.
    if (t.year < -1000000 || t.year > 1000000) return std::nullopt;
    const bool leap = (t.year % 4 == 0 && t.year % 100 != 0) || t.year % 400 == 0;
    if (t.day > (t.month == 2 && leap ? 29 : month_days[t.month - 1])) return std::nullopt;
    // Days from 1970 in 400-year eras, the year counted from March.
    const std::int64_t year = t.year - (t.month <= 2 ? 1 : 0);
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const std::int64_t year_of_era = year - era * 400;
    const std::int64_t day_of_year = (153 * (t.month + (t.month > 2 ? -3 : 9)) + 2) / 5 + t.day - 1;
    const std::int64_t day_of_era =
        year_of_era * 365 + year_of_era / 4 - year_of_era / 100 + day_of_year;
    const std::int64_t days = era * 146097 + day_of_era - 719468;
    return days * 86400 + t.hour * 3600 + t.minute * 60 + t.second;
}

std::string iso8601_utc(std::int64_t seconds) {
    const utc_time t = utc_calendar(seconds);
    auto two = [](int v) { return two_digits(static_cast<std::uint64_t>(v)); };
    std::string text = format_int(t.year);
    if (t.year >= 0 && t.year < 1000) text.insert(0, 4 - text.size(), '0');
    return text + "-" + two(t.month) + "-" + two(t.day) + "T" + two(t.hour) + ":" +
           two(t.minute) + ":" + two(t.second) + "Z";
}

std::string clock_text(std::uint64_t seconds) {
    std::uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60;
    std::string tail = two_digits(seconds % 60);
    if (hours == 0) return format_int(minutes) + ":" + tail;
    return format_int(hours) + ":" + two_digits(minutes) + ":" + tail;
}

}  // namespace qvswrap

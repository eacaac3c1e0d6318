#include "base/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <system_error>

namespace qvswrap {

bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

namespace {

std::string two_digits(std::uint64_t value) {
    return std::string{static_cast<char>('0' + value / 10 % 10), static_cast<char>('0' + value % 10)};
}

std::string non_finite_text(double value) {
    if (std::isnan(value)) return "nan";
    return value < 0 ? "-inf" : "inf";
}


std::size_t skip_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

auto peek_in(std::string_view text) {
    return [text](std::size_t i) -> int {
        return i < text.size() ? static_cast<unsigned char>(text[i]) : -1;
    };
}

// Decimal exponent of the leading significant digit of an unsigned decimal
// text: enough to tell an overflow from an underflow.
long long magnitude_of(std::string_view text) {
    std::size_t point = text.find_first_of(".eE");
    std::size_t digits_end = text.find_first_of("eE");
    if (digits_end == std::string_view::npos) digits_end = text.size();
    if (point == std::string_view::npos || text[point] != '.') point = digits_end;
    std::size_t first = text.find_first_of("123456789");
    long long leading = 0;
    if (first < point) {
        leading = static_cast<long long>(point - first) - 1;
    } else if (first < digits_end) {
        leading = -static_cast<long long>(first - point);
    }
    long long exponent = 0;
    if (digits_end < text.size()) {
        std::string_view e = text.substr(digits_end + 1);
        bool negative = !e.empty() && e[0] == '-';
        if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
        for (char c : e) {
            if (exponent < 1'000'000'000) exponent = exponent * 10 + (c - '0');
        }
        if (negative) exponent = -exponent;
    }
    return leading + exponent;
}

// Removes a leading sign; true when it was a minus.
bool take_sign(std::string_view& number) {
    if (number.empty() || (number[0] != '+' && number[0] != '-')) return false;
    const bool negative = number[0] == '-';
    number.remove_prefix(1);
    return negative;
}

}  // namespace

count_value count_from_text(std::string_view number) {
    count_value result;
    result.text = std::string(number);
    const bool negative = take_sign(number);
    // Accumulate the magnitude, stopping as soon as it leaves the range.
    const std::int64_t limit = negative ? std::int64_t{1} << 31 : (std::int64_t{1} << 31) - 1;
    std::int64_t magnitude = 0;
    for (char c : number) {
        magnitude = magnitude * 10 + (c - '0');
        if (magnitude > limit) {
            result.out_of_range = true;
            return result;
        }
    }
    result.value = static_cast<std::int32_t>(negative ? -magnitude : magnitude);
    return result;
}

frequency_value frequency_from_text(std::string_view number) {
    frequency_value result;
    result.text = std::string(number);
    const bool negative = take_sign(number);
    // std::from_chars takes neither a leading '+' nor a d exponent.
    std::string plain(number);
    for (char& c : plain) {
        if (c == 'd' || c == 'D') c = 'e';
    }
    double magnitude = 0.0;
    auto [end, error] = std::from_chars(plain.data(), plain.data() + plain.size(), magnitude,
                                        std::chars_format::general);
    if (error == std::errc::result_out_of_range) {
        magnitude = magnitude_of(plain) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc{} || end != plain.data() + plain.size()) {
        magnitude = 0.0;
    }
    result.value = negative ? -magnitude : magnitude;
    return result;
}

count_value parse_count_operand(std::string_view operand) {
    operand.remove_prefix(skip_white_space(operand));
    std::size_t length = integer_length(peek_in(operand));
    return count_from_text(operand.substr(0, length));
}

frequency_value parse_frequency_operand(std::string_view operand) {
    operand.remove_prefix(skip_white_space(operand));
    std::size_t length = decimal_length(peek_in(operand), /*d_exponent=*/true);
    return frequency_from_text(operand.substr(0, length));
}

std::optional<double> exact_decimal(std::string_view text) {
    if (text.empty() || decimal_length(peek_in(text), /*d_exponent=*/false) != text.size()) {
        return std::nullopt;
    }
    const double value = frequency_from_text(text).value;
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> exact_count(std::string_view text) {
    // Digits only: no sign, no blanks (from_chars alone would take a "-").
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {

// Drops trailing zeros of a fraction, and the point when nothing follows it.
void strip_fraction_zeros(std::string& digits) {
    if (digits.find('.') == std::string::npos) return;
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
}

}  // namespace

namespace {

// "%.Ng" with at least `exponent_digits` digits in an exponent.
std::string general_form(double value, int significant_digits, int exponent_digits) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    if (value == 0.0) return "0";
    const int precision = significant_digits < 1 ? 1 : significant_digits;

    // The scientific form rounded to the precision gives the exponent X that
    // picks between the two notations.
    char buffer[400];
    auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific, precision - 1);
    std::string text(buffer, scientific.ptr);
    std::size_t e = text.find('e');
    int exponent = std::atoi(text.c_str() + e + 1);

    if (exponent < -4 || exponent >= precision) {
        std::string mantissa = text.substr(0, e);
        strip_fraction_zeros(mantissa);
        const int magnitude = exponent < 0 ? -exponent : exponent;
        std::string digits = format_int(magnitude);
        if (digits.size() < static_cast<std::size_t>(exponent_digits)) {
            digits.insert(0, static_cast<std::size_t>(exponent_digits) - digits.size(), '0');
        }
        mantissa += exponent < 0 ? "e-" : "e+";
        mantissa += digits;
        return mantissa;
    }
    auto fixed = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                               precision - 1 - exponent);
    std::string plain(buffer, fixed.ptr);
    strip_fraction_zeros(plain);
    return plain;
}

}  // namespace

std::string format_general(double value, int significant_digits) {
    // Three exponent digits, as qvswrap's console has always shown them.
    return general_form(value, significant_digits, 3);
}

std::string general_text(double value, int significant_digits) {
    return general_form(value, significant_digits, 2);
}

double shortest_reciprocal(double interval) {
    const double reciprocal = 1.0 / interval;
    if (!std::isfinite(reciprocal)) return reciprocal;
    for (int digits = 1; digits <= 17; ++digits) {
        char buffer[64];
        auto written = std::to_chars(buffer, buffer + sizeof buffer, reciprocal,
                                     std::chars_format::general, digits);
        double candidate = 0;
        std::from_chars(buffer, written.ptr, candidate);
        if (1.0 / candidate == interval) return candidate;
    }
    return reciprocal;
}

std::string format_padded_general(double value) {
    std::string text = format_general(value, 7);
    if (text.size() < 10) text.insert(0, 10 - text.size(), ' ');
    return text;
}

std::string shortest_text(double value) {
    char buffer[32];
    return std::string(buffer, put_shortest_text(buffer, value));
}

char* put_shortest_text(char* out, double value) {
    if (!std::isfinite(value)) {
        const std::string text = non_finite_text(value);
        return std::copy(text.begin(), text.end(), out);
    }
    return std::to_chars(out, out + 32, value).ptr;
}

char* put_units_text(char* out, std::uint64_t units, int decimals) {
    if (units == 0) {
        *out = '0';
        return out + 1;
    }
    char digits[24];
    char* end = std::to_chars(digits, digits + sizeof digits, units).ptr;
    auto count = static_cast<int>(end - digits);
    // Trailing zeros of the fraction go.
    while (decimals > 0 && count > 1 && end[-1] == '0') {
        --end;
        --count;
        --decimals;
    }
    if (decimals == 0) return std::copy(digits, end, out);
    if (count <= decimals) {
        *out++ = '0';
        *out++ = '.';
        for (int i = count; i < decimals; ++i) *out++ = '0';
        return std::copy(digits, end, out);
    }
    out = std::copy(digits, end - decimals, out);
    *out++ = '.';
    return std::copy(end - decimals, end, out);
}

decimal_parts decimal_parts_of(double value) {
    char text[32];
    char* end = std::to_chars(text, text + sizeof text, std::fabs(value)).ptr;
    decimal_parts d;
    int fraction_digits = 0;
    bool in_fraction = false;
    char* p = text;
    for (; p < end && *p != 'e'; ++p) {
        if (*p == '.') {
            in_fraction = true;
        } else {
            d.digits = d.digits * 10 + static_cast<std::uint64_t>(*p - '0');
            if (in_fraction) ++fraction_digits;
        }
    }
    int exponent = 0;
    if (p < end) {
        const char* first = p + 1;
        if (*first == '+') ++first;
        std::from_chars(first, end, exponent);
    }
    d.exponent = exponent - fraction_digits;
    while (d.digits != 0 && d.digits % 10 == 0) {
        d.digits /= 10;
        ++d.exponent;
    }
    return d;
}

std::optional<std::string> fitted_decimal(double value, std::size_t width) {
    if (!std::isfinite(value)) return std::nullopt;
    // Fewer decimals each time, until the text fits; rounding can carry into
    // a new integer digit, which the next step then leaves room for.
    for (int decimals = static_cast<int>(width); decimals >= 0; --decimals) {
        std::string text = fixed_text(value, decimals);
        if (text.size() > width) continue;
        strip_fraction_zeros(text);
        if (text == "-0") text = "0";
        return text;
    }
    return std::nullopt;
}

std::string significant_17_text(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    char buffer[48];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

std::string json_number(double value) {
    return std::isfinite(value) ? shortest_text(value) : "null";
}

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

std::string iso8601_utc(std::int64_t seconds) {
    const utc_time t = utc_calendar(seconds);
    auto two = [](int v) { return two_digits(static_cast<std::uint64_t>(v)); };
    std::string text = format_int(t.year);
    if (t.year >= 0 && t.year < 1000) text.insert(0, 4 - text.size(), '0');
    return text + "-" + two(t.month) + "-" + two(t.day) + "T" + two(t.hour) + ":" +
           two(t.minute) + ":" + two(t.second) + "Z";
}

std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value)) return non_finite_text(value);
    // Room for the 309 integer digits of the largest double and the decimals.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                decimals);
    if (result.ec != std::errc{}) return "?";
    return std::string(buffer, result.ptr);
}

std::string clock_text(std::uint64_t seconds) {
    std::uint64_t hours = seconds / 3600, minutes = seconds / 60 % 60;
    std::string tail = two_digits(seconds % 60);
    if (hours == 0) return format_int(minutes) + ":" + tail;
    return format_int(hours) + ":" + two_digits(minutes) + ":" + tail;
}

}  // namespace qvswrap

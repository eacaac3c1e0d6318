// Every number as text, read and written: the operands and prompts, the
// console's printf-style forms, the forms that read back exactly (reports,
// JSON, SVG), fixed decimals, clock times and UTC calendar times. Pure
// functions: they never print and never depend on the locale, so the same
// text gives the same value on every machine.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qvswrap {

// Blank, tab, line feed, vertical tab, form feed and carriage return.
bool is_white_space(int c);

// Length of the number at the start of a text, given one character at a time
// by peek(i) (the i-th character, or -1 past the end). The grammar is written
// once here and shared by operands and by the prompts reading standard input.
//
// Integer: an optional sign, then decimal digits. 0 when there are no digits.
template <class Peek>
std::size_t integer_length(Peek peek) {
    std::size_t n = 0;
    if (peek(n) == '+' || peek(n) == '-') ++n;
    std::size_t digits = 0;
    while (peek(n + digits) >= '0' && peek(n + digits) <= '9') ++digits;
    return digits == 0 ? 0 : n + digits;
}

// Decimal: an optional sign, digits with at most one point and at least one
// digit (".5" and "5." count), then an optional exponent: a letter (e or E,
// and d or D where `d_exponent` allows it), an optional sign and digits. An
// exponent letter without digits after it is not part of the number.
template <class Peek>
std::size_t decimal_length(Peek peek, bool d_exponent) {
    auto is_digit = [&](std::size_t i) { return peek(i) >= '0' && peek(i) <= '9'; };
    std::size_t n = 0;
    if (peek(n) == '+' || peek(n) == '-') ++n;
    std::size_t digits = 0;
    while (is_digit(n)) { ++n; ++digits; }
    if (peek(n) == '.') {
        ++n;
        while (is_digit(n)) { ++n; ++digits; }
    }
    if (digits == 0) return 0;
    int letter = peek(n);
    bool exponent_letter = letter == 'e' || letter == 'E' ||
                           (d_exponent && (letter == 'd' || letter == 'D'));
    if (exponent_letter) {
        std::size_t e = n + 1;
        if (peek(e) == '+' || peek(e) == '-') ++e;
        if (is_digit(e)) {
            while (is_digit(e)) ++e;
            n = e;
        }
    }
    return n;
}

// A channel count as read from text. Counts beyond the 32-bit signed range
// are flagged, never wrapped; `text` is the number as written ("" if none).
struct count_value {
    std::int32_t value = 0;
    bool out_of_range = false;
    std::string text;
};

// A sampling frequency as read from text; `text` is the number as written.
struct frequency_value {
    double value = 0.0;
    std::string text;
};

// Value of a text that integer_length() accepted in full.
count_value count_from_text(std::string_view number);
// Value of a text that decimal_length() accepted in full (d/D exponents
// allowed). Overflow gives an infinity, underflow a zero, both signed.
frequency_value frequency_from_text(std::string_view number);

// The leading number of an operand, after leading white space; text without
// a number gives 0 (so "4ch" is 4, "0x10" is 0, "inf" is 0).
count_value parse_count_operand(std::string_view operand);
frequency_value parse_frequency_operand(std::string_view operand);

// Strict readers for option values: the whole text must be the number, with
// nothing before or after it. A decimal (the grammar of decimal_length(), e
// or E exponents only) is read as the nearest double; one that overflows is
// refused. A count is decimal digits only, no sign, within 64 bits.
std::optional<double> exact_decimal(std::string_view text);
std::optional<std::uint64_t> exact_count(std::string_view text);

// printf-style forms with a three-digit exponent and zero never signed:
// format_int is "%d", format_general(v, 6) is "%g", and
// format_padded_general(v) is "%10.7lg".
template <std::integral T>
std::string format_int(T value) {
    char buffer[24];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
    return std::string(buffer, result.ptr);
}
std::string format_general(double value, int significant_digits = 6);
std::string format_padded_general(double value);

// "%g" with `significant_digits` as C writes it: at least two exponent
// digits ("1e+07"), the form of every number that is not qvswrap's console.
std::string general_text(double value, int significant_digits = 6);

// The frequency a sample interval stands for: of the decimals whose
// reciprocal is exactly `interval`, the one with the fewest significant
// digits (25000 for 1/25000, where 1 / interval is 24999.999999999996);
// 1 / interval where there is none.
double shortest_reciprocal(double interval);

// Shortest text that reads back as exactly `value` ("0.001", "1e-05", "-0").
// Infinities and NaN give "inf", "-inf" and "nan".
std::string shortest_text(double value);

// `value` with 17 significant digits, as "%.17g" would write it; reads back
// exactly as well.
std::string significant_17_text(double value);

// A JSON number that reads back exactly, or null for an infinity or NaN.
std::string json_number(double value);

// Writes shortest_text(value) at `out`, which has room for 32 characters,
// and returns the end: for long runs of numbers without a string each.
char* put_shortest_text(char* out, double value);

// `units` × 10^-`decimals` as a plain decimal at `out` (room for 40
// characters), trailing fraction zeros dropped ("0.25" for 250 and 3).
// Returns the end.
char* put_units_text(char* out, std::uint64_t units, int decimals);

// A finite double's shortest text as digits × 10^exponent (0.003 is 3 and
// -3); the sign is left out.
struct decimal_parts {
    std::uint64_t digits = 0;
    int exponent = 0;
};
decimal_parts decimal_parts_of(double value);

// The decimal nearest to `value` that fits in `width` characters, without an
// exponent (which some readers of fixed-width fields do not take): as many
// fraction digits as fit, rounded to the nearest, trailing zeros dropped, and
// "0" for a value that rounds to zero of either sign. None when even the
// integer part does not fit, or the value is not finite.
std::optional<std::string> fitted_decimal(double value, std::size_t width);

// A moment as a calendar date and a time of day in UTC.
struct utc_time {
    std::int64_t year = 1970;
    int month = 1, day = 1, hour = 0, minute = 0, second = 0;
};
utc_time utc_calendar(std::int64_t seconds_since_1970);

// Seconds since 1970-01-01 00:00:00 UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string iso8601_utc(std::int64_t seconds_since_1970);

// `value` with `decimals` digits after the point ("12.5" for 12.5 and 1).
std::string fixed_text(double value, int decimals = 1);

// A count of seconds as m:ss, or h:mm:ss from an hour on.
std::string clock_text(std::uint64_t seconds);

}  // namespace qvswrap

// Numbers written as text: the console's printf-style forms, the forms that
// read back exactly (reports, JSON, SVG) and fixed decimals. Pure functions:
// they never print and never depend on the locale, so the same value gives
// the same text on every machine. Reading numbers is in operand_parsing.h,
// times of day and dates in time_text.h.
#pragma once

#include <charconv>
#include <concepts>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qvswrap {

// Ascending numbers as a list with runs of three or more as ranges:
// "2-5, 9" for 2, 3, 4, 5 and 9; "2, 3" for 2 and 3.
std::string number_ranges_text(std::span<const std::uint64_t> ascending);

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

// A count with its noun, which takes an s for every count but 1: "1 frame",
// "0 frames", "2 whole frames" for `noun` "frame" or "whole frame".
template <std::integral T>
std::string count_text(T count, std::string_view noun) {
    std::string text = format_int(count) + " ";
    text += noun;
    if (count != 1) text += 's';
    return text;
}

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

// `value` with `decimals` digits after the point ("12.5" for 12.5 and 1).
std::string fixed_text(double value, int decimals = 1);

}  // namespace qvswrap

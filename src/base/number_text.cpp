#include "base/number_text.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <system_error>

namespace qvswrap {

std::string number_ranges_text(std::span<const std::uint64_t> ascending) {
    std::string text;
    for (std::size_t first = 0; first < ascending.size();) {
        std::size_t last = first;
        while (last + 1 < ascending.size() && ascending[last + 1] == ascending[last] + 1) ++last;
        if (!text.empty()) text += ", ";
        text += format_int(ascending[first]);
        if (last >= first + 2) {
            text += '-';
            text += format_int(ascending[last]);
        } else {
            last = first;
        }
        first = last + 1;
    }
    return text;
}

namespace {

std::string non_finite_text(double value) {
    if (std::isnan(value)) return "nan";
    return value < 0 ? "-inf" : "inf";
}

// Drops trailing zeros of a fraction, and the point when nothing follows it.
void strip_fraction_zeros(std::string& digits) {
    // Without a point the zeros belong to the integer: "100" stays, while "2.500" becomes "2.5"
    // and "3.00" becomes "3". An exponent must be cut off before the call.
    if (digits.find('.') == std::string::npos) return;
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
}

// "%.Ng" with at least `exponent_digits` digits in an exponent.
std::string general_form(double value, int significant_digits, int exponent_digits) {
    if (std::isnan(value)) return std::signbit(value) ? "-nan" : "nan";
    if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
    // Negative zero compares equal too, so its sign is dropped here.
    if (value == 0.0) return "0";
    const int precision = significant_digits < 1 ? 1 : significant_digits;

    // The scientific form rounded to the precision gives the exponent X that
    // picks between the two notations.
    char buffer[400];
    // The exponent is taken after rounding: 9.99999996 at 7 digits gives "1.000000e+01", so X is
    // 1, not 0.
    auto scientific = std::to_chars(buffer, buffer + sizeof buffer, value,
                                    std::chars_format::scientific, precision - 1);
    std::string text(buffer, scientific.ptr);
    std::size_t e = text.find('e');
    int exponent = std::atoi(text.c_str() + e + 1);

    // At 7 digits, 1234567 (X = 6) stays plain, and 12345678 (X = 7) becomes "1.234568e+007" with
    // three exponent digits.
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
    // X + 1 digits stand before the point, which leaves this many decimals: for 12.5 at 7 digits,
    // 7 - 1 - 1 = 5, "12.50000", then "12.5".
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

// Tries 1 to 17 digits and takes the first decimal whose own reciprocal is exactly `interval`:
// 0.001 gives 1000 at one digit. When none matches, the plain quotient is returned; an interval of
// 0 gives infinity at once.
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

// `out` needs room for 32 characters.
char* put_shortest_text(char* out, double value) {
    if (!std::isfinite(value)) {
        const std::string text = non_finite_text(value);
        return std::copy(text.begin(), text.end(), out);
    }
    return std::to_chars(out, out + 32, value).ptr;
}

// Writes units / 10^decimals in integer arithmetic, so nothing is rounded: 1500 with 3 decimals is
// cut to 15 with 1, then written "1.5".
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
    // No digit is left for the integer part: 5 with 3 decimals becomes "0.", two zeros and "5",
    // "0.005".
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

// Reads the shortest text back as digits times a power of ten, without the sign: 0.00125 gives 125
// and -5, 1500 gives 15 and 2.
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
        // std::from_chars does not accept a leading '+'.
        if (*first == '+') ++first;
        std::from_chars(first, end, exponent);
    }
    d.exponent = exponent - fraction_digits;
    // Zero would divide by ten forever without the first test.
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
        // 9.996 in width 4: two decimals round to "10.00", too wide; one gives "10.0", then "10".
        if (text.size() > width) continue;
        strip_fraction_zeros(text);
        // A small negative value can round to zero: -0.001 in width 4 gives "-0.0".
        if (text == "-0") text = "0";
        return text;
    }
    return std::nullopt;
}

// 17 significant digits are enough to read the same double back.
std::string significant_17_text(double value) {
    if (!std::isfinite(value)) return non_finite_text(value);
    char buffer[48];
    auto result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::general, 17);
    return std::string(buffer, result.ptr);
}

// JSON has no number for NaN or the infinities.
std::string json_number(double value) {
    return std::isfinite(value) ? shortest_text(value) : "null";
}

std::string fixed_text(double value, int decimals) {
    if (!std::isfinite(value)) return non_finite_text(value);
    // Room for the 309 integer digits of the largest double and the decimals.
    char buffer[400];
    auto result = std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed,
                                decimals);
    // 1e308 with 100 decimals would need 410 characters, more than the buffer holds.
    if (result.ec != std::errc{}) return "?";
    return std::string(buffer, result.ptr);
}

}  // namespace qvswrap

// Any double printed in the "%g" and "%10.7lg" forms: the text must be what
// the C library prints in the C locale (but for the three-digit exponent and
// the unsigned zero), and read back with the frequency reader it must give
// the value rounded to the printed number of significant digits.
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "fuzz_check.h"

namespace {

using namespace qvswrap;

// The C library's text with the exponent widened to three digits and a
// negative zero unsigned.
std::string reference_text(double value, int digits, int width) {
    if (value == 0.0) value = 0.0;
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%*.*g", width, digits, value);
    std::string text(buffer);
    std::size_t e = text.find('e');
    if (e != std::string::npos) {
        std::string widened = text.substr(0, e + 2);
        const std::string exponent = text.substr(e + 2);
        if (exponent.size() < 3) widened.append(3 - exponent.size(), '0');
        widened += exponent;
        text = widened;
        // Widening may only take the place of padding blanks.
        while (text.size() > static_cast<std::size_t>(width) && text.front() == ' ') {
            text.erase(0, 1);
        }
    }
    return text;
}

// The value rounded to `digits` significant digits, and the decimal
// exponent of that rounded value.
struct rounded {
    double value;
    int exponent;
};
rounded rounded_to_digits(double value, int digits) {
    char buffer[512];
    std::snprintf(buffer, sizeof buffer, "%.*e", digits - 1, value);
    return {std::strtod(buffer, nullptr), std::atoi(std::strchr(buffer, 'e') + 1)};
}

void check(double value, int digits) {
    std::string text = format_general(value, digits);
    FUZZ_CHECK(text == reference_text(value, digits, 0));
    if (digits == 7) FUZZ_CHECK(format_padded_general(value) == reference_text(value, 7, 10));
    if (!std::isfinite(value)) return;

    frequency_value back = parse_frequency_operand(text);
    FUZZ_CHECK(back.text == text);
    const rounded r = rounded_to_digits(value, digits);
    double expected = r.value;
    if (expected == 0.0) expected = 0.0;
    FUZZ_CHECK(std::memcmp(&back.value, &expected, sizeof expected) == 0);
    // Rounding moved the value by at most half a unit of the last digit, plus
    // the spacing of doubles where the text is read back (unless it rounded
    // past the largest double, as 1.8e308 printed with one digit does).
    if (value != 0.0 && expected != 0.0 && !std::isinf(expected)) {
        const double unit = std::pow(10.0, r.exponent - (digits - 1));
        const double magnitude = std::fmax(std::fabs(value), std::fabs(back.value));
        const double spacing = std::nextafter(magnitude, INFINITY) - magnitude;
        FUZZ_CHECK(std::fabs(back.value - value) <= unit * 0.5 + 2 * spacing);
    }
}

}  // namespace

FUZZ_TARGET(number_writer) {
    if (size < sizeof(double)) return 0;
    double value;
    std::memcpy(&value, data, sizeof value);
    check(value, 6);
    check(value, 7);
    // Any other precision a caller may ask for: 1 to 17 digits.
    if (size > sizeof(double)) check(value, 1 + data[sizeof(double)] % 17);
    return 0;
}

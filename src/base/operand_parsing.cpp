#include "base/operand_parsing.h"

#include <charconv>
#include <cmath>
#include <limits>
#include <system_error>

#include "base/printable_name.h"

namespace qvswrap {

bool is_white_space(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

namespace {

std::size_t skip_white_space(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && is_white_space(static_cast<unsigned char>(text[i]))) ++i;
    return i;
}

// The view is captured by value but not its characters, which must outlive the returned function.
// Going through unsigned char keeps a byte such as 0xFF at 255, apart from the -1 that marks the
// end.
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
    // Without a point, the integer part ends where the digits do: "12e3" has point 2 and first 0,
    // so leading is 1 and the result 4, as in 1.2e4.
    if (point == std::string_view::npos || text[point] != '.') point = digits_end;
    std::size_t first = text.find_first_of("123456789");
    long long leading = 0;
    if (first < point) {
        leading = static_cast<long long>(point - first) - 1;
    } else if (first < digits_end) {
        // For "0.003", point is 1 and first is 4, giving -3.
        leading = -static_cast<long long>(first - point);
    }
    long long exponent = 0;
    if (digits_end < text.size()) {
        std::string_view e = text.substr(digits_end + 1);
        bool negative = !e.empty() && e[0] == '-';
        if (!e.empty() && (e[0] == '-' || e[0] == '+')) e.remove_prefix(1);
        for (char c : e) {
            // Stops growing past a billion, so a very long exponent cannot overflow; its sign
            // still decides the outcome.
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
        // Cannot overflow 64 bits: magnitude is at most 2^31 before each step. On the early return
        // value stays 0, so callers must look at out_of_range.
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
        // from_chars leaves magnitude untouched when out of range, so the side is worked out from
        // the text: "1e400" gives infinity, "1e-400" zero.
        magnitude = magnitude_of(plain) > 0 ? std::numeric_limits<double>::infinity() : 0.0;
    } else if (error != std::errc{} || end != plain.data() + plain.size()) {
        magnitude = 0.0;
    }
    // The sign goes on last, so "-0" and a negative underflow give -0.0.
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
    // "1d3" is refused here, since its measured length is 1 of 3.
    if (text.empty() || decimal_length(peek_in(text), /*d_exponent=*/false) != text.size()) {
        return std::nullopt;
    }
    const double value = frequency_from_text(text).value;
    // Only overflow is refused; an underflow such as "1e-400" passes as 0.
    if (!std::isfinite(value)) return std::nullopt;
    return value;
}

std::optional<std::uint64_t> exact_count(std::string_view text) {
    // Digits only: no sign, no blanks (from_chars alone would take a "-").
    if (text.empty() || text[0] < '0' || text[0] > '9') return std::nullopt;
    std::uint64_t value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // Refuses trailing characters ("12x") as well as values above 2^64 - 1.
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

namespace {

constexpr std::uint64_t exact_limit = std::uint64_t{1} << 53;  // integers a double holds

// A decimal's digits × 10^exponent, trailing zeros moved to the exponent.
struct decimal {
    std::uint64_t digits = 0;
    int exponent = 0;
    bool negative = false;
    double value = 0;
};

std::optional<decimal> parts_of_decimal(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    const std::optional<double> value = exact_decimal(text);
    if (!value) return std::nullopt;
    decimal d;
    d.value = *value;
    std::size_t i = 0;
    if (text[i] == '+' || text[i] == '-') d.negative = text[i++] == '-';
    bool after_point = false;
    bool fits = true;
    for (; i < text.size() && text[i] != 'e' && text[i] != 'E'; ++i) {
        if (text[i] == '.') {
            after_point = true;
            continue;
        }
        const auto digit = static_cast<std::uint64_t>(text[i] - '0');
        if (d.digits > (exact_limit - digit) / 10) {
            fits = false;  // past 53 bits: digits dropped, marked below
            if (!after_point) ++d.exponent;
            continue;
        }
        d.digits = d.digits * 10 + digit;
        if (after_point) --d.exponent;
    }
    if (i < text.size()) {
        const std::string_view e = text.substr(i + 1);
        const std::optional<double> power = exact_decimal(e);
        if (!power || std::fabs(*power) > 1000) fits = false;
        else d.exponent += static_cast<int>(*power);
    }
    if (!fits) d.digits = exact_limit;  // not exact: the quotient falls back to doubles
    while (d.digits != 0 && d.digits % 10 == 0 && d.digits != exact_limit) {
        d.digits /= 10;
        ++d.exponent;
    }
    return d;
}

// a × b where the product stays within 53 bits.
bool multiply_exact(std::uint64_t& a, std::uint64_t b) {
    if (b != 0 && a > (exact_limit - 1) / b) return false;
    a *= b;
    return true;
}

}  // namespace

double decimal_quotient(std::initializer_list<std::string_view> numerator,
                        std::initializer_list<std::string_view> denominator) {
    std::uint64_t top = 1, bottom = 1;
    double top_value = 1, bottom_value = 1;
    int exponent = 0;
    bool negative = false, exact = true;
    for (std::string_view t : numerator) {
        const std::optional<decimal> d = parts_of_decimal(t);
        if (!d) return std::numeric_limits<double>::quiet_NaN();
        top_value *= d->value;
        negative = negative != d->negative;
        exponent += d->exponent;
        exact = exact && multiply_exact(top, d->digits);
    }
    for (std::string_view t : denominator) {
        const std::optional<decimal> d = parts_of_decimal(t);
        if (!d) return std::numeric_limits<double>::quiet_NaN();
        bottom_value *= d->value;
        negative = negative != d->negative;
        exponent -= d->exponent;
        exact = exact && multiply_exact(bottom, d->digits);
    }
    for (; exact && exponent > 0; --exponent) exact = multiply_exact(top, 10);
    for (; exact && exponent < 0; ++exponent) exact = multiply_exact(bottom, 10);
    if (!exact || bottom == 0) return top_value / bottom_value;
    const double q = static_cast<double>(top) / static_cast<double>(bottom);
    return negative ? -q : q;
}

std::vector<std::string_view> split_list(std::string_view text, char separator) {
    std::vector<std::string_view> parts;
    for (;;) {
        const std::size_t at = text.find(separator);
        parts.push_back(text.substr(0, at));
        if (at == std::string_view::npos) return parts;
        text.remove_prefix(at + 1);
    }
}

std::string double_quoted(std::string_view text) {
    return '"' + printable_name(text) + '"';
}

}  // namespace qvswrap

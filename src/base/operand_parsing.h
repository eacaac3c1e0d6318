// Numbers read from text: the channel count and sampling frequency operands,
// the answers to the prompts, and the strict values of options. Pure
// functions: they never depend on the locale, so the same text gives the same
// value on every machine.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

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
    bool cut = false;  // only the first characters of a longer text were read
};

// A sampling frequency as read from text; `text` is the number as written.
struct frequency_value {
    double value = 0.0;
    std::string text;
    bool cut = false;  // only the first characters of a longer text were read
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

// The double nearest to the product of the decimals `numerator` divided by
// the product of the decimals `denominator` (each as exact_decimal reads it,
// blanks and tabs around it allowed), rounded once where the digits fit 53
// bits (10^6 ÷ 3906.25 is 256, 0.6 × 10^6 ÷ 512 ÷ 500 is 2.34375, 100 ÷ 0.3
// is 333.3333333333333 where 100 divided by the double nearest 0.3 is not);
// else computed in doubles. NaN where a text is not a decimal.
double decimal_quotient(std::initializer_list<std::string_view> numerator,
                        std::initializer_list<std::string_view> denominator);

// The parts of a list between its separators: "a,,b" is "a", "", "b"; ""
// is one empty part.
std::vector<std::string_view> split_list(std::string_view text, char separator);

// The user's text in double quotes, for a message, its control characters
// escaped as in file names.
std::string double_quoted(std::string_view text);

}  // namespace qvswrap

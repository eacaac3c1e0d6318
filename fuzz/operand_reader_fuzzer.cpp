// Channel-count and frequency operands of any text: each reader must take
// exactly the longest leading number that the grammar allows, and give its
// value as an independent reference reading of that text does.
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <regex.h>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "fuzz_check.h"

namespace {

using namespace qvswrap;

bool white(char c) { return std::strchr(" \t\n\v\f\r", c) != nullptr && c != '\0'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && white(text.front())) text.remove_prefix(1);
    return text;
}

void check_count(std::string_view operand) {
    count_value got = parse_count_operand(operand);
    std::string_view text = trimmed(operand);
    std::size_t n = 0;
    bool negative = false;
    if (n < text.size() && (text[n] == '+' || text[n] == '-')) negative = text[n++] == '-';
    std::size_t digits_start = n;
    std::uint64_t magnitude = 0;
    bool huge = false;
    while (n < text.size() && text[n] >= '0' && text[n] <= '9') {
        if (magnitude < (std::uint64_t{1} << 40)) magnitude = magnitude * 10 + (text[n] - '0');
        else huge = true;
        ++n;
    }
    if (n == digits_start) {
        FUZZ_CHECK(got.text.empty() && got.value == 0 && !got.out_of_range);
        return;
    }
    FUZZ_CHECK(got.text == text.substr(0, n));
    const std::uint64_t limit = negative ? std::uint64_t{1} << 31 : (std::uint64_t{1} << 31) - 1;
    if (huge || magnitude > limit) {
        FUZZ_CHECK(got.out_of_range);
        return;
    }
    FUZZ_CHECK(!got.out_of_range);
    const std::int64_t expected =
        negative ? -static_cast<std::int64_t>(magnitude) : static_cast<std::int64_t>(magnitude);
    FUZZ_CHECK(got.value == expected);
    FUZZ_CHECK(parse_count_operand(format_int(got.value)).value == got.value);
}

void check_frequency(std::string_view operand) {
    frequency_value got = parse_frequency_operand(operand);
    std::string_view text = trimmed(operand);
    // The grammar as a POSIX extended regular expression, whose match is the
    // longest one at the leftmost place: here the longest number at the
    // start. (The C library's matcher also compiles in a moment, where
    // std::regex took a fifth of the whole test build.) A NUL ends the text
    // it sees, and no number holds one.
    static const regex_t number = [] {
        regex_t r;
        FUZZ_CHECK(regcomp(&r, "^[+-]?([0-9]+[.]?[0-9]*|[.][0-9]+)([eEdD][+-]?[0-9]+)?", REG_EXTENDED) == 0);
        return r;
    }();
    const std::string whole(text);
    regmatch_t match[1];
    const std::size_t longest = regexec(&number, whole.c_str(), 1, match, 0) == 0
                                    ? static_cast<std::size_t>(match[0].rm_eo - match[0].rm_so)
                                    : 0;
    FUZZ_CHECK(got.text == text.substr(0, longest));
    if (longest == 0) {
        FUZZ_CHECK(got.value == 0.0 && !std::signbit(got.value));
        return;
    }
    // strtod reads the same decimal text correctly rounded; only the d
    // exponent letter is foreign to it.
    std::string reference(got.text);
    for (char& c : reference) {
        if (c == 'd' || c == 'D') c = 'e';
    }
    double expected = std::strtod(reference.c_str(), nullptr);
    FUZZ_CHECK(!std::isnan(got.value));
    FUZZ_CHECK(std::memcmp(&expected, &got.value, sizeof expected) == 0);
}

}  // namespace

FUZZ_TARGET(operand_reader) {
    // Operands of a sane length.
    if (size > 1024) return 0;
    std::string_view operand(reinterpret_cast<const char*>(data), size);
    check_count(operand);
    check_frequency(operand);
    return 0;
}

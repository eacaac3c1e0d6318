/*
 * Checks the conversions between numbers and text, mostly through tables of inputs and exact
 * results. The operand parsers read a leading number and ignore what follows it, and they also
 * hand back the number as written; the exact parsers take the whole text or give nothing. The
 * formatters are held to fixed layouts, including rounding that carries into a new digit. Doubles
 * from the parsers are compared by their bits, so a lost sign on zero or an error in the last
 * place fails a row. The tests share no changing state and can run in any order.
 */
#include "base/number_text.h"
#include "base/operand_parsing.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <limits>
#include <optional>
#include <utility>
#include <vector>
#include <string>
#include <utility>

namespace qvswrap {
namespace {

constexpr double infinity = std::numeric_limits<double>::infinity();

// Doubles are compared by their bits, so that -0.0 and 0.0 differ.
std::uint64_t bits(double v) { return std::bit_cast<std::uint64_t>(v); }

// A few values from both general formatters. Their exponents have at least three digits, and the
// padded form is right-aligned in ten columns: 1000 gets six spaces before its four digits.
TEST(FormatGeneral, Smoke) {
    EXPECT_EQ(format_general(0.00005), "5e-005");
    EXPECT_EQ(format_general(2.034536252892856e-05), "2.03454e-005");
    EXPECT_EQ(format_padded_general(1000), "      1000");
    EXPECT_EQ(format_padded_general(0.5), "       0.5");
}

struct count_case {
    const char* input;
    std::int32_t value;
    // When this is set, the row's value is only a filler 0 and is not compared.
    bool out_of_range;
    const char* text;  // the number as written
};

TEST(ParseCountOperand, LeadingDecimalInteger) {
    // Leading white space is skipped and left out of the text, while a sign is kept: "+5" stays
    // "+5". Reading stops at the first character that cannot continue the number, so "12-3" is 12
    // and "0x10" is 0 with the text "0". A sign without a digit right after it gives 0 and an
    // empty text. The literal "\x01" "4" is split because a hex escape would otherwise take the 4
    // as one of its own digits.
    const count_case cases[] = {
        {"4", 4, false, "4"},
        {"4ch", 4, false, "4"},
        {"4.5", 4, false, "4"},
        {"12-3", 12, false, "12"},
        {" \t\n\v\f\r7", 7, false, "7"},
        {"+5", 5, false, "+5"},
        {"-3", -3, false, "-3"},
        {"-0", 0, false, "-0"},
        {"0000000000000000000000000000004", 4, false, "0000000000000000000000000000004"},
        // No digits: 0.
        {"", 0, false, ""},
        {"abc", 0, false, ""},
        {"+-3", 0, false, ""},
        {"- 4", 0, false, ""},
        {"+", 0, false, ""},
        {"\x01" "4", 0, false, ""},
        {"0x10", 0, false, "0"},
        // The 32-bit signed range, flagged beyond it and never wrapped.
        {"2147483647", 2147483647, false, "2147483647"},
        {"-2147483648", std::numeric_limits<std::int32_t>::min(), false, "-2147483648"},
        {"2147483648", 0, true, "2147483648"},
        {"-2147483649", 0, true, "-2147483649"},
        {"4294967300", 0, true, "4294967300"},  // 2^32 + 4
        {"18446744073709551620", 0, true, "18446744073709551620"},  // 2^64 + 4
        {"99999999999999999999999999999999999999999", 0, true,
         "99999999999999999999999999999999999999999"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        count_value v = parse_count_operand(c.input);
        EXPECT_EQ(v.out_of_range, c.out_of_range);
        // The value is checked for numbers in range only. The text is checked either way, so a
        // number that is too large must still come back with all its digits.
        if (!c.out_of_range) {
            EXPECT_EQ(v.value, c.value);
        }
        EXPECT_EQ(v.text, c.text);
    }
}

// A null text means that the text is not compared for that row.
struct frequency_case {
    const char* input;
    double value;
    const char* text;
};

TEST(ParseFrequencyOperand, LeadingDecimalNumber) {
    // Range is judged on the whole number, not on the exponent alone: 0.00001e310 is 1e305 and
    // fits, while 100000e-330 is 1e-325, less than half the smallest double, and becomes 0.
    // Rounding must take every digit into account: 9007199254740993 is 2^53 + 1, halfway between
    // two doubles, and goes to the even ...992, but a single 1 far behind the point lifts it above
    // the tie, to ...994. An exponent letter without digits is given back, so "1e+" reads as "1".
    const frequency_case cases[] = {
        {"1000", 1000.0, "1000"},
        {" \t\n\v\f\r42", 42.0, "42"},
        {".5", 0.5, ".5"},
        {"5.", 5.0, "5."},
        {"+.5", 0.5, "+.5"},
        {"-2.5", -2.5, "-2.5"},
        {"-.5e-1", -0.05, "-.5e-1"},
        {"1.5.5", 1.5, "1.5"},
        {"44100Hz", 44100.0, "44100"},
        // Exponents: e, E, d and D, with an optional sign.
        {"1e3", 1000.0, "1e3"},
        {"1E3", 1000.0, "1E3"},
        {"1d3", 1000.0, "1d3"},
        {"1D3", 1000.0, "1D3"},
        {"1e+3", 1000.0, "1e+3"},
        {"1e-3", 0.001, "1e-3"},
        {"2.5D-1", 0.25, "2.5D-1"},
        // An exponent letter without digits after it is not part of the number.
        {"1e", 1.0, "1"},
        {"1e+", 1.0, "1"},
        {"1e-x", 1.0, "1"},
        {"1dB", 1.0, "1"},
        {"1f3", 1.0, "1"},
        // A sign after the digits ends the number.
        {"1000-5", 1000.0, "1000"},
        {"1000+5", 1000.0, "1000"},
        {"1e3-2", 1000.0, "1e3"},
        // No leading number: 0.
        {"", 0.0, ""},
        {".", 0.0, ""},
        {"-.", 0.0, ""},
        {"e3", 0.0, ""},
        {"- 1", 0.0, ""},
        {"inf", 0.0, ""},
        {"-inf", 0.0, ""},
        {"INFINITY", 0.0, ""},
        {"nan", 0.0, ""},
        {"0x10", 0.0, "0"},
        {"0x1p3", 0.0, "0"},
        // Beyond the double range: a signed infinity or a signed zero.
        {"1e999", infinity, "1e999"},
        {"-1e999", -infinity, "-1e999"},
        {"1d999999999999999999999", infinity, "1d999999999999999999999"},
        {"1e-999", 0.0, "1e-999"},
        {"-1e-999", -0.0, "-1e-999"},
        {"0e999999", 0.0, "0e999999"},
        {"100000e-330", 0.0, "100000e-330"},
        {"-0", -0.0, "-0"},
        {"-0.0e5", -0.0, "-0.0e5"},
        // The edges of the double range.
        {"1.7976931348623157e308", std::numeric_limits<double>::max(), "1.7976931348623157e308"},
        {"1.7976931348623159e308", infinity, "1.7976931348623159e308"},
        {"4.9406564584124654e-324", std::numeric_limits<double>::denorm_min(),
         "4.9406564584124654e-324"},
        {"2.2250738585072014e-308", std::numeric_limits<double>::min(),
         "2.2250738585072014e-308"},
        {"0.00001e310", 1e305, "0.00001e310"},
        // Long mantissas, rounded once to the nearest double.
        {"0.1000000000000000055511151231257827", 0.1, "0.1000000000000000055511151231257827"},
        {"9007199254740993", 9007199254740992.0, "9007199254740993"},  // tie, to even
        {"9007199254740993.000000000000000000000001", 9007199254740994.0,
         "9007199254740993.000000000000000000000001"},
        {"1000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000"
         "0000000000000000000000000000000000000000000000000000000000000000000000000000000000000000",
         infinity, nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.input);
        frequency_value v = parse_frequency_operand(c.input);
        // The bits tell -0.0 from 0.0, which == would treat as equal. They print as large
        // integers, so the message adds the values themselves.
        EXPECT_EQ(bits(v.value), bits(c.value)) << v.value << " expected " << c.value;
        if (c.text != nullptr) {
            EXPECT_EQ(v.text, c.text);
        }
    }
}

// The number is 1e-401, far below the smallest double. The digit that is not zero comes only after
// 400 zeros, so this covers long input as well as underflow, and the sign must survive on the
// zero.
TEST(ParseFrequencyOperand, TinyFractionWithManyZerosIsZero) {
    std::string text = "0." + std::string(400, '0') + "1";
    EXPECT_EQ(bits(parse_frequency_operand(text).value), bits(0.0));
    EXPECT_EQ(bits(parse_frequency_operand("-" + text).value), bits(-0.0));
}

// Used for both general formatters, the one with six digits and the padded one with seven.
struct format_case {
    double value;
    const char* expected;
};

TEST(FormatGeneral, SixDigits) {
    // The choice between plain and exponent form follows the rounded value. 0.000099999996 starts
    // below 0.0001, but six digits round it up to exactly that, so it is written plain; 999999.5
    // rounds to 1000000, which has seven digits, and becomes "1e+006". Negative zero is written
    // without its sign.
    const format_case cases[] = {
        {0.0, "0"},
        {-0.0, "0"},
        {1.0, "1"},
        {-1.0, "-1"},
        {0.5, "0.5"},
        {0.1, "0.1"},
        {100.0, "100"},
        {-123.456, "-123.456"},
        {1.3333333333333333, "1.33333"},
        {0.10256410256410257, "0.102564"},
        {0.16666666666666666, "0.166667"},
        {-9.333333333333332, "-9.33333"},
        // Plain down to an exponent of -4, exponent form below it.
        {0.0001, "0.0001"},
        {0.000123456, "0.000123456"},
        {0.00001, "1e-005"},
        {0.00005, "5e-005"},
        {-0.00005, "-5e-005"},
        {2.034536252892856e-05, "2.03454e-005"},
        {0.000099999996, "0.0001"},  // rounds up into plain notation
        // Plain up to 6 digits before the point, exponent form from 7.
        {123456.0, "123456"},
        {999999.0, "999999"},
        {999999.4, "999999"},
        {999999.5, "1e+006"},  // a tie, rounded to even, carries into a new digit
        {1e6, "1e+006"},
        {1234567.0, "1.23457e+006"},
        {-1234567.0, "-1.23457e+006"},
        {9.9999996, "10"},
        {99.99996, "100"},
        // Exponents of one, two and three digits, always written with three.
        {1.5e-10, "1.5e-010"},
        {1e21, "1e+021"},
        {1e100, "1e+100"},
        {1e300, "1e+300"},
        {1e-300, "1e-300"},
        {std::numeric_limits<double>::max(), "1.79769e+308"},
        {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
        {-std::numeric_limits<double>::denorm_min(), "-4.94066e-324"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_general(c.value), c.expected);
    }
}

TEST(FormatGeneral, SevenDigitsPaddedToTen) {
    // With seven digits the switch to exponent form comes one digit later: 1234567 stays plain and
    // 9999999.5 carries into "1e+007". Ten is a least width, not a limit: -0.0001234567 has 13
    // characters and is kept whole.
    const format_case cases[] = {
        {1000.0, "      1000"},
        {0.5, "       0.5"},
        {0.0, "         0"},
        {-0.0, "         0"},
        {-1000.0, "     -1000"},
        {44100.0, "     44100"},
        {0.001, "     0.001"},
        {0.0001, "    0.0001"},
        {0.00001, "    1e-005"},
        {0.123456789, " 0.1234568"},
        {1234.5678, "  1234.568"},
        {1234567.0, "   1234567"},
        {9999999.0, "   9999999"},
        {9999999.5, "    1e+007"},
        {1e7, "    1e+007"},
        {9.9999996, "        10"},  // rounding carries into a new digit
        {9.99999949, "  9.999999"},
        {1e300, "    1e+300"},
        // Ten characters or more: no padding.
        {-1234567.0, "  -1234567"},
        {-12345.67, " -12345.67"},
        {-0.0001234567, "-0.0001234567"},
        {12345678.0, "1.234568e+007"},
        {2.034536252892856e-05, "2.034536e-005"},
        {std::numeric_limits<double>::denorm_min(), "4.940656e-324"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.expected);
        EXPECT_EQ(format_padded_general(c.value), c.expected);
    }
}

// C's "%g": two exponent digits at least, three only when needed.
TEST(GeneralText, TwoExponentDigits) {
    // The second argument of general_text is the number of significant digits, 6 here. 1e7 gives
    // "1e+07", where format_general would write "1e+007".
    const std::pair<double, const char*> cases[] = {
        {1e7, "1e+07"}, {1e-5, "1e-05"}, {2.5, "2.5"}, {0.66667, "0.66667"},
        {1e100, "1e+100"}, {-3e-300, "-3e-300"}, {0.0, "0"},
    };
    for (const auto& [value, text] : cases) EXPECT_EQ(general_text(value, 6), text) << text;
}

// The frequency of a stored interval, as typed: the reciprocal with the
// fewest digits that gives the interval back exactly.
TEST(ShortestReciprocal, GivesBackTheTypedFrequency) {
    // A mix of whole, fractional, large and small frequencies. Many of them, such as 3 and 44100,
    // have a reciprocal that no double holds exactly, so the interval is already rounded before it
    // is turned back.
    for (double typed : {25000.0, 50000.0, 99.0, 1000.0, 44100.0, 12345.678, 0.5, 3.0, 1e7,
                         30000.0, 0.001}) {
        const double interval = 1.0 / typed;
        // The exact double that was typed is required. Neighbouring doubles can share one rounded
        // reciprocal, so giving the interval back would not be enough to prove this.
        EXPECT_EQ(bits(shortest_reciprocal(interval)), bits(typed)) << typed;
        // The way back must be exact too, hence EXPECT_EQ and not a comparison with a tolerance.
        EXPECT_EQ(1.0 / shortest_reciprocal(interval), interval) << typed;
    }
    // An interval of zero gives infinity, and a negative interval keeps its sign: 1 / -0.004 is
    // -250.
    EXPECT_EQ(shortest_reciprocal(0.0), infinity);
    EXPECT_EQ(shortest_reciprocal(-0.004), -250.0);
}

TEST(FormatInt, Decimal) {
    EXPECT_EQ(format_int(0), "0");
    EXPECT_EQ(format_int(4), "4");
    EXPECT_EQ(format_int(-5), "-5");
    EXPECT_EQ(format_int(65535), "65535");
    EXPECT_EQ(format_int(2147483647), "2147483647");
    // The suffix makes the literal 64 bits wide before the minus is applied, since 2147483648
    // itself does not fit a 32-bit int.
    EXPECT_EQ(format_int(-2147483648LL), "-2147483648");
}

// Only exactly 1 takes the singular, so 0 and -1 are plural. The "s" goes at the end of the whole
// phrase, as in "2 whole frames", and both signed and unsigned counts are accepted.
TEST(CountText, SingularForOneOnly) {
    EXPECT_EQ(count_text(1, "frame"), "1 frame");
    EXPECT_EQ(count_text(0, "frame"), "0 frames");
    EXPECT_EQ(count_text(std::uint64_t{2}, "whole frame"), "2 whole frames");
    EXPECT_EQ(count_text(-1, "byte"), "-1 bytes");
}

TEST(NumberRangesText, RunsOfThreeOrMoreAsRanges) {
    // A run of two stays a list, since "8-9" would save nothing over "8, 9". In the longest row 3
    // to 6 and 11 to 13 become ranges, and the second of them shows that a run still open at the
    // end of the list is written out. Every row is in ascending order without repeats, so no other
    // order is covered.
    const std::pair<std::vector<std::uint64_t>, const char*> cases[] = {
        {{}, ""},
        {{7}, "7"},
        {{2, 3}, "2, 3"},
        {{2, 3, 4, 5, 9}, "2-5, 9"},
        {{1, 3, 4, 5, 6, 8, 9, 11, 12, 13}, "1, 3-6, 8, 9, 11-13"},
        {{65533, 65534, 65535}, "65533-65535"},
    };
    for (const auto& [numbers, text] : cases) EXPECT_EQ(number_ranges_text(numbers), text);
}

// Option values: the whole text is the number, or nothing is read.
TEST(ExactDecimal, WholeTextOrNothing) {
    // Stricter than parse_frequency_operand: "1d3" is 1000 there and nothing here, and "1e999" is
    // infinity there and nothing here. White space on either side is refused. Underflow is still
    // accepted, so "1e-400" gives 0.
    const std::pair<const char*, std::optional<double>> cases[] = {
        {"0.005", 0.005}, {"-5.12", -5.12}, {"+2", 2.0}, {".5", 0.5}, {"5.", 5.0},
        {"1e-3", 1e-3}, {"-0", -0.0}, {"1e-400", 0.0},
        {"", std::nullopt}, {" 1", std::nullopt}, {"1 ", std::nullopt}, {"1d3", std::nullopt},
        {"1e", std::nullopt}, {"0x10", std::nullopt}, {"inf", std::nullopt},
        {"nan", std::nullopt}, {"1e999", std::nullopt}, {"-1e999", std::nullopt},
        {"1,5", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        std::optional<double> value = exact_decimal(text);
        // An ASSERT, so that a row where only one side has a value ends the test before either
        // optional is read. After it, checking one of them for a value is enough for both.
        ASSERT_EQ(value.has_value(), expected.has_value());
        if (value) {
            EXPECT_EQ(bits(*value), bits(*expected));
        }
    }
}

TEST(ExactCount, DigitsOnlyWithin64Bits) {
    // The largest accepted count is 2^64 - 1, and one more gives nothing instead of wrapping to 0.
    // Signs, spaces and suffixes are refused. Leading zeros are allowed and do not mean octal:
    // "007" is 7.
    const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
        {"0", 0}, {"44", 44}, {"007", 7}, {"18446744073709551615", 18446744073709551615ULL},
        {"18446744073709551616", std::nullopt}, {"", std::nullopt}, {"-1", std::nullopt},
        {"+1", std::nullopt}, {" 1", std::nullopt}, {"1k", std::nullopt}, {"1.0", std::nullopt},
    };
    for (const auto& [text, expected] : cases) {
        SCOPED_TRACE(text);
        EXPECT_EQ(exact_count(text), expected);
    }
}

}  // namespace
}  // namespace qvswrap

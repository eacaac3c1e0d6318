/*
 * Parses argument lists and checks which of two results comes back: a command_line with the
 * operands and settings, or a usage_fault with a message. The tests first establish which
 * alternative the variant holds and then read its fields, since std::get throws on the wrong one.
 * Accepted lists, exact values, help and version, and faults are tested separately, and the parser
 * gets its whole input as an argument.
 */
#include "qvswrap/options.h"

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

namespace qvswrap {
namespace {

// The defaults are what a command line without options yields, so a row states only what it
// changes. The rows are filled by position, which is why one that sets skip also spells out the
// window and two empty lists.
struct parsed_case {
    const char* name;
    std::vector<std::string> arguments;
    std::vector<std::string> operands;
    std::uint64_t window_frames = statistics_window_frames;
    std::vector<double> scales = {};
    std::vector<double> offsets = {};
    std::uint64_t skip = 0;
    // Tells --skip=0 apart from no --skip, as skip is 0 in both.
    bool skip_given = false;
};

TEST(ParseCommandLine, OptionsAnywhereAmongTheOperands) {
    // The -- itself is dropped from the operands, and what follows is kept even if it looks like
    // an option. Before it, -5 and a lone - are operands too.
    const parsed_case cases[] = {
        {"no options", {"a", "b", "4"}, {"a", "b", "4"}},
        {"window count", {"--window=5", "a", "b"}, {"a", "b"}, 5},
        {"window all, value apart", {"a", "--window", "all", "b"}, {"a", "b"}, whole_recording},
        {"the last one counts", {"--window=5", "a", "--window=7", "b"}, {"a", "b"}, 7},
        {"a negative count stays an operand", {"a", "b", "-5", "--skip=44"}, {"a", "b", "-5"},
         statistics_window_frames, {}, {}, 44, true},
        {"a single dash stays an operand", {"-", "b"}, {"-", "b"}},
        {"-- ends the options", {"a", "--", "--window=5", "-x"}, {"a", "--window=5", "-x"}},
        {"scale and offset lists", {"--scale=0.005", "--offset", "-5.12,1e3,+2", "a", "b"},
         {"a", "b"}, statistics_window_frames, {0.005}, {-5.12, 1000.0, 2.0}},
        {"skip 0 is given", {"--skip=0", "a", "b"}, {"a", "b"},
         statistics_window_frames, {}, {}, 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto parsed = parse_command_line(c.arguments);
        // The message is evaluated only when the assertion fails, which is when the variant holds
        // a usage_fault; std::get would throw otherwise.
        ASSERT_TRUE(std::holds_alternative<command_line>(parsed))
            << std::get<usage_fault>(parsed).message;
        const auto& line = std::get<command_line>(parsed);
        EXPECT_EQ(line.operands, c.operands);
        EXPECT_EQ(line.request.calibration.window_frames, c.window_frames);
        EXPECT_EQ(line.request.calibration.scales, c.scales);
        EXPECT_EQ(line.request.calibration.offsets, c.offsets);
        EXPECT_EQ(line.request.skip, c.skip);
        EXPECT_EQ(line.skip_given, c.skip_given);
        EXPECT_FALSE(line.help || line.version);
    }
}

// Exactly the double the text names: the nearest one, not one rounded
// through a shorter form.
TEST(ParseCommandLine, ValuesAreReadExactly) {
    // No operands are given, and the parser still returns a command_line.
    auto parsed = parse_command_line(std::vector<std::string>{
        "--scale=0.1,2.034536252892856e-05,0.10256410256410257"});
    const auto& scales = std::get<command_line>(parsed).request.calibration.scales;
    // Ends the test on a wrong size, before the elements are indexed.
    ASSERT_EQ(scales.size(), 3u);
    // The bit pattern pins the double without relying on how the compiler reads a decimal literal.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(scales[0]), 0x3FB999999999999AULL);
    EXPECT_EQ(scales[1], 2.034536252892856e-05);
    // The text lies slightly above 4/39, whose nearest double ends in ...A41A. The text itself is
    // nearer to the next double up, ...A41B, so a reader that loses the last digits is caught.
    EXPECT_EQ(std::bit_cast<std::uint64_t>(scales[2]), 0x3FBA41A41A41A41BULL);
}

// Both requests come back as a command_line with a flag set, not as a fault, and neither needs
// operands.
TEST(ParseCommandLine, HelpAndVersion) {
    auto help = parse_command_line(std::vector<std::string>{"a", "--help"});
    EXPECT_TRUE(std::get<command_line>(help).help);
    auto version = parse_command_line(std::vector<std::string>{"--version"});
    EXPECT_TRUE(std::get<command_line>(version).version);
}

TEST(ParseCommandLine, FaultsNameTheOption) {
    struct fault_case {
        std::vector<std::string> arguments;
        std::string message;
        // True where the option is unknown or is wrong about having a value, false where only the
        // value is bad.
        bool show_usage;
    };
    const std::string window = ": it must be a whole number of frames, 1 or more, or all";
    const std::string list =
        ": it must be one finite decimal number, or one per channel separated by commas";
    const std::string skip = ": it must be a whole number of bytes, 0 or more";
    // Messages repeat the option in its joined form, so --scale and 0x10 given apart are reported
    // as --scale=0x10. Option names have to be complete: --win is unknown and not short for
    // --window. An empty entry in a list is a fault, even after the last comma.
    const fault_case cases[] = {
        {{"--frobnicate", "a", "b"}, "Unknown option --frobnicate", true},
        {{"--win=5"}, "Unknown option --win=5", true},
        {{"a", "b", "--window"}, "Option --window needs a value", true},
        {{"--help=yes"}, "Option --help takes no value", true},
        {{"--window=0"}, "Invalid --window=0" + window, false},
        {{"--window=x"}, "Invalid --window=x" + window, false},
        {{"--window=-3"}, "Invalid --window=-3" + window, false},
        {{"--window=+3"}, "Invalid --window=+3" + window, false},
        {{"--window=99999999999999999999"}, "Invalid --window=99999999999999999999" + window, false},
        {{"--scale="}, "Invalid --scale=" + list, false},
        {{"--scale=1,,2"}, "Invalid --scale=1,,2" + list, false},
        {{"--scale=1,"}, "Invalid --scale=1," + list, false},
        {{"--offset=inf"}, "Invalid --offset=inf" + list, false},
        {{"--offset=1e999"}, "Invalid --offset=1e999" + list, false},
        {{"--offset=1d3"}, "Invalid --offset=1d3" + list, false},
        {{"--scale", "0x10"}, "Invalid --scale=0x10" + list, false},
        {{"--scale= 1"}, "Invalid --scale= 1" + list, false},
        {{"--skip=-1"}, "Invalid --skip=-1" + skip, false},
        {{"--skip=44b"}, "Invalid --skip=44b" + skip, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.message);
        auto parsed = parse_command_line(c.arguments);
        // Guards the two std::get calls below, which would throw on a command_line.
        ASSERT_TRUE(std::holds_alternative<usage_fault>(parsed));
        EXPECT_EQ(std::get<usage_fault>(parsed).message, c.message);
        EXPECT_EQ(std::get<usage_fault>(parsed).show_usage, c.show_usage);
    }
}

}  // namespace
}  // namespace qvswrap

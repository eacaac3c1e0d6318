// qvswrap's runs over a file system in memory: the usage text, files that
// cannot be opened or created, operands and prompt answers, the format
// warning and the values line, with the files each run leaves.
#include <gtest/gtest.h>

#include "support/memory_run.h"

namespace qvswrap::testing {
namespace {

const std::vector<std::string> only_input = {"in.raw"};

TEST(Usage, FewerThanTwoOperandsPrintUsageAndTouchNothing) {
    for (const auto& operands : {std::vector<std::string>{}, only_input}) {
        memory_dir dir;
        dir.write("in.raw", four_channel_raw());
        timed_result r = qvswrap(dir, operands, "4\n1000\ns\n");
        EXPECT_EQ(r.out, usage_text);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(dir.entries(), only_input);
        EXPECT_EQ(dir.read("in.raw"), four_channel_raw());
    }
}

struct open_case {
    const char* name;
    std::string infile;
    std::string outfile;
    std::string expected_out;
    std::string reason;  // the system's, on standard error
};
void PrintTo(const open_case& c, std::ostream* os) { *os << c.name; }

class CannotOpenOrCreate : public ::testing::TestWithParam<open_case> {};

// The run stops before any prompt, the input is unchanged and nothing new
// appears; an existing output file keeps its bytes when the input fails.
TEST_P(CannotOpenOrCreate, PrintsOneLineAndChangesNothing) {
    const open_case& c = GetParam();
    for (bool output_exists : {false, true}) {
        SCOPED_TRACE(output_exists ? "output exists" : "no output");
        memory_dir dir;
        dir.write("in.raw", four_channel_raw());
        dir.make_folder("folder");
        if (output_exists) dir.write("out.qvs", "earlier file");
        const auto before = dir.entries();

        timed_result r = qvswrap(dir, {c.infile, c.outfile}, "4\n1000\ns\n");
        EXPECT_EQ(r.out, c.expected_out);
        EXPECT_EQ(r.err, "qvswrap: " + c.expected_out.substr(0, c.expected_out.size() - 1) +
                             ": " + c.reason + "\n");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(dir.read("in.raw"), four_channel_raw());
        if (output_exists) {
            EXPECT_EQ(dir.read("out.qvs"), bytes_of("earlier file"));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(
    Files, CannotOpenOrCreate,
    ::testing::Values(
        open_case{"MissingInput", "missing.raw", "out.qvs", "Cannot open missing.raw\n",
                  "No such file or directory"},
        open_case{"EmptyInputName", "", "out.qvs", "Cannot open \n", "No such file or directory"},
        open_case{"InputIsAFolder", "folder", "out.qvs", "Cannot open folder\n", "Is a directory"},
        // The input is opened first.
        open_case{"BothFail", "missing.raw", "nowhere/out.qvs", "Cannot open missing.raw\n",
                  "No such file or directory"},
        open_case{"MissingFolder", "in.raw", "nowhere/out.qvs", "Cannot create nowhere/out.qvs\n",
                  "No such file or directory"},
        open_case{"EmptyOutputName", "in.raw", "", "Cannot create \n", "No such file or directory"},
        open_case{"OutputIsAFolder", "in.raw", "folder", "Cannot create folder\n", "Is a directory"},
        // A terminal would obey the escape sequence; it is shown instead.
        open_case{"ControlCharactersInTheName", "\x1b[2Jgone.raw\t", "out.qvs",
                  "Cannot open \\x1B[2Jgone.raw\\x09\n", "No such file or directory"}),
    [](const auto& info) { return info.param.name; });

// Every way of settling four channels, 1000 per second and a format letter:
// operands, prompt answers as running text, and the format warning.
struct operand_case {
    const char* name;
    std::vector<std::string> operands;  // after the two file names
    std::optional<std::string> answers;
    std::string expected_out;
    bool is_signed;
    const char* interval_hex = "FC A9 F1 D2 4D 62 50 3F";  // 1/1000
};
void PrintTo(const operand_case& c, std::ostream* os) { *os << c.name; }

const std::string prompts_all = "Number of channels: Sampling frequency: Data format: ";
const std::string values_s = "Using values: Chans = 4, Fp =       1000, Data format = s\n";
const std::string values_u = "Using values: Chans = 4, Fp =       1000, Data format = u\n";
const std::string signed_run = values_s + four_channel_signed_lines;
const std::string unsigned_run = values_u + four_channel_unsigned_lines;
std::string warned(const std::string& shown) {
    return "Unknown data format " + shown + " - unsigned short used\n" + unsigned_run;
}

class Operands : public ::testing::TestWithParam<operand_case> {};

TEST_P(Operands, SettleTheRun) {
    const operand_case& c = GetParam();
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    timed_result r = qvswrap(dir, in_and_out(c.operands), c.answers);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.exit_code, 0);
    expect_qvs_file(dir.read("out.qvs"), four_channel_qvs(c.is_signed, c.interval_hex), r);
}

INSTANTIATE_TEST_SUITE_P(
    Table, Operands,
    ::testing::Values(
        operand_case{"FiveOperands", {"4", "1000", "s"}, "9\n9\nu\n", signed_run, true},
        operand_case{"SixAndMore", {"4", "1000", "s", "u", "7"}, std::nullopt, signed_run, true},
        operand_case{"FourOperands", {"4", "1000"}, "s\n", "Data format: " + signed_run, true},
        operand_case{"ThreeOperands", {"4"}, "1000\ns\n",
                     "Sampling frequency: Data format: " + signed_run, true},
        operand_case{"TwoOperands", {}, "4\n1000\ns\n", prompts_all + signed_run, true},
        operand_case{"CountAndFrequencyOperandForms", {"4ch", "1d3", "signed"}, std::nullopt,
                     signed_run, true},
        operand_case{"UnsignedWord", {"4", "1e3", "unsigned"}, std::nullopt, unsigned_run, false}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    RunningText, Operands,
    ::testing::Values(
        operand_case{"TwoNumbersOnOneLine", {}, "4 1000\ns\n", prompts_all + signed_run, true},
        operand_case{"LetterAfterFrequency", {}, "4\n1000 s\n", prompts_all + signed_run, true},
        operand_case{"AllOnOneLine", {}, "4 1000 s\n", prompts_all + signed_run, true},
        operand_case{"BlanksAfterFrequency", {}, "4\n1000 \t\ns\n", prompts_all + signed_run,
                     true},
        operand_case{"BlankLinesBeforeNumbers", {}, "\n  4\n\n\t1000\ns\n",
                     prompts_all + signed_run, true},
        operand_case{"WindowsLineEnds", {}, "4\r\n1000\r\ns\r\n", prompts_all + signed_run, true},
        operand_case{"NoLineEndAfterLetter", {}, "4\n1000\ns", prompts_all + signed_run, true},
        operand_case{"RestOfAnswerLineIgnored", {}, "4\n1000\nsigned\nu\n",
                     prompts_all + signed_run, true},
        operand_case{"InputEndsBeforeFormat", {}, "4\n1000\n", prompts_all + unsigned_run, false},
        operand_case{"InputEndsBeforeFormatNoLineEnd", {}, "4\n1000", prompts_all + unsigned_run,
                     false},
        operand_case{"FormatPromptOnlyInputEnds", {"4", "1000"}, std::nullopt,
                     "Data format: " + unsigned_run, false},
        // At the prompt only e and E start an exponent: "d3" is left for the format.
        operand_case{"DExponentAtPrompt", {"4"}, "1d3\n",
                     "Sampling frequency: Data format: Unknown data format d - unsigned short "
                     "used\nUsing values: Chans = 4, Fp =          1, Data format = u\n" +
                         four_channel_unsigned_lines,
                     false, "00 00 00 00 00 00 F0 3F"}),
    [](const auto& info) { return info.param.name; });

INSTANTIATE_TEST_SUITE_P(
    FormatWarning, Operands,
    ::testing::Values(
        operand_case{"UpperCaseOperand", {"4", "1000", "S"}, std::nullopt, warned("S"), false},
        operand_case{"OtherLetterOperand", {"4", "1000", "x"}, std::nullopt, warned("x"), false},
        operand_case{"EmptyOperand", {"4", "1000", ""}, std::nullopt, warned(""), false},
        operand_case{"UpperCaseAnswer", {}, "4\n1000\nS\n", prompts_all + warned("S"), false},
        operand_case{"UpperCaseU", {}, "4\n1000\nU\n", prompts_all + warned("U"), false},
        operand_case{"LetterAfterFrequencyX", {}, "4\n1000 x\n", prompts_all + warned("x"),
                     false},
        operand_case{"EmptyAnswerLine", {}, "4\n1000\n\ns\n", prompts_all + warned(""), false},
        // The answer line's first byte counts, a blank included.
        operand_case{"BlankBeforeLetter", {"4", "1000"}, " s\n", "Data format: " + warned(" "),
                     false},
        operand_case{"UnsignedAnswer", {}, "4\n1000\nu\n", prompts_all + unsigned_run, false}),
    [](const auto& info) { return info.param.name; });

// The values line pads the frequency to ten characters; the header holds
// its reciprocal.
struct frequency_case {
    const char* name;
    const char* operand;
    const char* field;
    const char* interval_hex;
};
void PrintTo(const frequency_case& c, std::ostream* os) { *os << c.name; }

class ValuesLine : public ::testing::TestWithParam<frequency_case> {};

TEST_P(ValuesLine, PadsTheFrequencyAndStoresItsReciprocal) {
    const frequency_case& c = GetParam();
    memory_dir dir;
    dir.write("in.raw", samples_le({7, 7}));
    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "1", c.operand, "u"});
    EXPECT_EQ(r.out, std::string("Using values: Chans = 1, Fp = ") + c.field +
                         ", Data format = u\n1.33333 -9.33333\n");
    EXPECT_EQ(r.exit_code, 0);
    auto file = dir.read("out.qvs");
    ASSERT_GE(file.size(), 33u);
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 25, file.begin() + 33),
              hex_bytes(c.interval_hex));
}

INSTANTIATE_TEST_SUITE_P(
    Frequencies, ValuesLine,
    ::testing::Values(
        frequency_case{"Thousand", "1000", "      1000", "FC A9 F1 D2 4D 62 50 3F"},
        frequency_case{"Half", ".5", "       0.5", "00 00 00 00 00 00 00 40"},
        frequency_case{"CdRate", "44100", "     44100", "77 F1 51 C7 F8 C6 F7 3E"},
        frequency_case{"SevenDigits", "1234567", "   1234567", "F1 D0 24 23 DA 2D AB 3E"},
        frequency_case{"EightDigits", "12345678", "1.234568e+007", "20 DC BA 2F 47 BE 75 3E"},
        frequency_case{"Tiny", "0.00005", "    5e-005", "00 00 00 00 00 88 D3 40"}),
    [](const auto& info) { return info.param.name; });

}  // namespace
}  // namespace qvswrap::testing

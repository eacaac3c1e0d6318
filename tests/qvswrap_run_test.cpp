// qvswrap's runs over a file system in memory: the usage text, files that
// cannot be opened or created, operands and prompt answers, the format
// warning and the values line, with the files each run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>

#include "support/case_table.h"
#include "support/memory_run.h"

namespace qvswrap::testing {
namespace {

// The same list serves as the one-operand argument list and as the directory listing expected
// after a run that leaves nothing behind, so the tests that compare entries() with it must seed
// exactly one file, under this name.
const std::vector<std::string> only_input = {"in.raw"};

TEST(Usage, FewerThanTwoOperandsPrintUsageAndTouchNothing) {
    // Covers zero operands and one. With one, the named file exists and is readable, so it is the
    // number of operands that stops the run and not a file that cannot be opened.
    for (const auto& operands : {std::vector<std::string>{}, only_input}) {
        memory_dir dir;
        dir.write("in.raw", four_channel_raw());
        // The answers would settle the count, the frequency and the format. A run that went on to
        // prompt would therefore get far enough to show it, in the exact comparison of the output
        // or in an extra directory entry.
        timed_result r = qvswrap(dir, operands, "4\n1000\ns\n");
        EXPECT_EQ(r.out, usage_text);
        // Status 2 stands for a command line that cannot be used, here and for the bad options
        // further down. Files that fail and counts or frequencies refused end with 1.
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(dir.entries(), only_input);
        EXPECT_EQ(dir.read("in.raw"), four_channel_raw());
    }
}

// A row gives the file names as the program receives them and the text as the program shows it.
// The two differ when a name holds control characters.
struct open_case {
    const char* name;
    std::string infile;
    std::string outfile;
    // Must end in a line break: the check on standard error drops the last character of this
    // string before it adds the reason.
    std::string expected_out;
    std::string reason;  // the system's, on standard error
};

// The run stops before any prompt, the input is unchanged and nothing new
// appears; an existing output file keeps its bytes when the input fails.
void prints_one_line_and_changes_nothing(const open_case& c) {
    // With an earlier out.qvs present, the rows that name it as output show that a failed input
    // does not cost the user that file. In the rows with another output name it is a bystander
    // that must survive as well.
    for (bool output_exists : {false, true}) {
        SCOPED_TRACE(output_exists ? "output exists" : "no output");
        memory_dir dir;
        dir.write("in.raw", four_channel_raw());
        dir.make_folder("folder");
        if (output_exists) dir.write("out.qvs", "earlier file");
        // Taken after all the seeding, so the later comparison covers the folder setup and the
        // optional output alike and sees just what the run itself did.
        const auto before = dir.entries();

        timed_result r = qvswrap(dir, {c.infile, c.outfile}, "4\n1000\ns\n");
        EXPECT_EQ(r.out, c.expected_out);
        // Standard error repeats the line with the program's name before it and the system's
        // reason after it. "Cannot open missing.raw\n" loses its line break and becomes "qvswrap:
        // Cannot open missing.raw: No such file or directory\n".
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

// An empty name is still passed on as an operand, so its line ends in a blank: "Cannot open \n".
// In the last row the byte 1B comes out as the four characters \x1B and the tab as \x09, with
// upper-case digits. The C++ escape "\x1b[2J" ends at the bracket, which is no hexadecimal digit;
// a name going on with a digit or a letter from a to f would need a split literal.
const open_case unopenable_files[] = {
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
              "Cannot open \\x1B[2Jgone.raw\\x09\n", "No such file or directory"}};
// The initialiser is what runs the registration, ahead of the tests. Objects at namespace scope in
// one source file are initialised in the order they are defined, so the table, whose strings are
// built at run time, has to stand above this line. The same holds for each table and its
// registration below.
const bool unopenable_files_registered =
    testing::register_rows("Files/CannotOpenOrCreate", "PrintsOneLineAndChangesNothing",
                           unopenable_files, prints_one_line_and_changes_nothing);

// Every way of settling four channels, 1000 per second and a format letter:
// operands, prompt answers as running text, and the format warning.
struct operand_case {
    const char* name;
    std::vector<std::string> operands;  // after the two file names
    // An absent value and an empty string are kept apart: std::nullopt gives the run no input at
    // all, "" gives it an input that ends at once.
    std::optional<std::string> answers;
    std::string expected_out;
    // Picks the expected file, while expected_out picks the expected text. They are set
    // separately, so a row must keep them in step: signed_run goes with true, unsigned_run with
    // false.
    bool is_signed;
    // The eight bytes of an IEEE double, lowest byte first: 0.001 is 3F50624DD2F1A9FC, hence FC
    // first and 3F last. Being a default, it lets rows at 1000 per second leave it out; a row at
    // another frequency must give its own.
    const char* interval_hex = "FC A9 F1 D2 4D 62 50 3F";  // 1/1000
};

// No line breaks stand between the prompts, because the answers are read from a supplied input and
// are not echoed into the output. Whatever the program prints next follows on the same line.
const std::string prompts_all = "Number of channels: Sampling frequency: Data format: ";
// One blank follows the equals sign and then a field of ten characters, so 1000 has six blanks of
// padding after that first one.
const std::string values_s = "Using values: Chans = 4, Fp =       1000, Data format = s\n";
const std::string values_u = "Using values: Chans = 4, Fp =       1000, Data format = u\n";
// The whole standard output of a good run that asks nothing. It is built from values_s when the
// program starts, so it must stay below it and above the tables that copy it.
const std::string signed_run = values_s + four_channel_signed_lines;
const std::string unsigned_run = values_u + four_channel_unsigned_lines;
// The warning comes before the values line, and the run then goes on exactly as for u. An empty
// format leaves two blanks in a row: "Unknown data format  - unsigned short used". Tables call
// this while they are being initialised, so unsigned_run must already be built.
std::string warned(const std::string& shown) {
    return "Unknown data format " + shown + " - unsigned short used\n" + unsigned_run;
}

// The three tables below share this check. It compares the complete output, so a prompt too many
// or too few fails it, and then the complete file, so a format that is reported rightly but stored
// wrongly fails as well.
void operands_settle_the_run(const operand_case& c) {
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    timed_result r = qvswrap(dir, in_and_out(c.operands), c.answers);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.exit_code, 0);
    expect_qvs_file(dir.read("out.qvs"), four_channel_qvs(c.is_signed, c.interval_hex), r);
}

// In FiveOperands the waiting answers 9, 9 and u would give a different run, which shows that they
// are not read once the operands suffice. Operands past the fifth are ignored. As operands,
// numbers may carry trailing letters, so 4ch is 4, and d may start an exponent, so 1d3 is 1000. A
// format word counts by its first letter.
const operand_case operands_table[] = {
    operand_case{"FiveOperands", {"4", "1000", "s"}, "9\n9\nu\n", signed_run, true},
    operand_case{"SixAndMore", {"4", "1000", "s", "u", "7"}, std::nullopt, signed_run, true},
    operand_case{"FourOperands", {"4", "1000"}, "s\n", "Data format: " + signed_run, true},
    operand_case{"ThreeOperands", {"4"}, "1000\ns\n",
                 "Sampling frequency: Data format: " + signed_run, true},
    operand_case{"TwoOperands", {}, "4\n1000\ns\n", prompts_all + signed_run, true},
    operand_case{"CountAndFrequencyOperandForms", {"4ch", "1d3", "signed"}, std::nullopt,
                 signed_run, true},
    operand_case{"UnsignedWord", {"4", "1e3", "unsigned"}, std::nullopt, unsigned_run, false}};
// The three operand tables use the same suite and test name; the prefix before the slash is what
// tells their rows apart, so a new table needs a prefix of its own.
const bool operands_table_registered = testing::register_rows(
    "Table/Operands", "SettleTheRun", operands_table, operands_settle_the_run);

// Numbers are read past blanks and line ends, so it does not matter how the answers are spread
// over lines. After the frequency, blanks are skipped: if something is left on that line, it is
// the format; if not, the next line is. In "4\n1000 \t\ns\n" the blank and tab are passed over and
// s is read from the third line. Input that ends before a format means unsigned, without a
// warning.
const operand_case operands_running_text[] = {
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
                 false, "00 00 00 00 00 00 F0 3F"}};
// The row with the d exponent depends on the same leftover text: "1d3" gives the frequency 1, and
// the rest, "d3", answers the format prompt with d. The interval is then 1/1, hence its own bytes
// for 1.0.
const bool operands_running_text_registered = testing::register_rows(
    "RunningText/Operands", "SettleTheRun", operands_running_text, operands_settle_the_run);

// The letters are matched by case, so S and U both warn. An empty operand or an empty answer line
// warns too, unlike an input that has ended. In " s\n" the blank itself is the format, as no
// number was read just before it; in "1000 x" the blank follows a number and is skipped. The last
// row is the counterpart, the same answers with a format that is known.
const operand_case operands_format_warning[] = {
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
    operand_case{"UnsignedAnswer", {}, "4\n1000\nu\n", prompts_all + unsigned_run, false}};
const bool operands_format_warning_registered = testing::register_rows(
    "FormatWarning/Operands", "SettleTheRun", operands_format_warning, operands_settle_the_run);

// The values line pads the frequency to ten characters; the header holds
// its reciprocal.
struct frequency_case {
    const char* name;
    const char* operand;
    // The frequency as printed: at least ten characters, padded on the left, and longer where the
    // number does not fit.
    const char* field;
    // The expected reciprocal as a little-endian double. It is derived from the operand and not
    // from the printed field, which may be rounded.
    const char* interval_hex;
};

void pads_the_frequency_and_stores_its_reciprocal(const frequency_case& c) {
    memory_dir dir;
    // One channel with two equal samples keeps the calibration line the same in all rows, so the
    // frequency field is what varies. The line maps the sample to zero: 7 times 1.33333 is about
    // 9.33333, less the offset of 9.33333.
    dir.write("in.raw", samples_le({7, 7}));
    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "1", c.operand, "u"});
    EXPECT_EQ(r.out, std::string("Using values: Chans = 1, Fp = ") + c.field +
                         ", Data format = u\n1.33333 -9.33333\n");
    EXPECT_EQ(r.exit_code, 0);
    auto file = dir.read("out.qvs");
    // Stops the check here if the file is too short; the iterators on the next line would
    // otherwise run past its end.
    ASSERT_GE(file.size(), 33u);
    // The interval takes the eight bytes from offset 25 up to and including 32 of the header.
    EXPECT_EQ(std::vector<std::uint8_t>(file.begin() + 25, file.begin() + 33),
              hex_bytes(c.interval_hex));
}

// Seven significant digits are printed, so 1234567 appears whole while 12345678 turns into
// 1.234568e+007, thirteen characters that are neither padded nor cut. Exponents have three digits.
// The header still holds 1/12345678 and not the reciprocal of the rounded number. For 0.00005 the
// interval is 20000, for .5 it is 2.
const frequency_case values_line_frequencies[] = {
    frequency_case{"Thousand", "1000", "      1000", "FC A9 F1 D2 4D 62 50 3F"},
    frequency_case{"Half", ".5", "       0.5", "00 00 00 00 00 00 00 40"},
    frequency_case{"CdRate", "44100", "     44100", "77 F1 51 C7 F8 C6 F7 3E"},
    frequency_case{"SevenDigits", "1234567", "   1234567", "F1 D0 24 23 DA 2D AB 3E"},
    frequency_case{"EightDigits", "12345678", "1.234568e+007", "20 DC BA 2F 47 BE 75 3E"},
    frequency_case{"Tiny", "0.00005", "    5e-005", "00 00 00 00 00 88 D3 40"}};
const bool values_line_frequencies_registered =
    testing::register_rows("Frequencies/ValuesLine", "PadsTheFrequencyAndStoresItsReciprocal",
                           values_line_frequencies, pads_the_frequency_and_stores_its_reciprocal);

// Text that holds no number is read as 0, so a word such as "four" is refused with the same line
// as a plain 0.
const std::string count_refused = "Invalid number of channels 0: it must be 1 to 65535\n";
// The words "inf" and "0x10" end here as well: no number is found in the first, and reading the
// second stops at the x after its 0.
const std::string frequency_refused =
    "Invalid sampling frequency 0: it must be a finite number above 0\n";

// Values refused: one line, status 1, no output file left and the input
// untouched.
struct refusal_case {
    const char* name;
    std::vector<std::string> operands;  // after the two file names
    std::optional<std::string> answers;
    std::string expected_out;
};

// The refusal must leave a directory with the input alone. As the directory starts without
// out.qvs, this also catches an output that was created and then left behind empty or half
// written.
void print_one_line_and_remove_the_output(const refusal_case& c) {
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    timed_result r = qvswrap(dir, in_and_out(c.operands), c.answers);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.entries(), only_input);
    EXPECT_EQ(dir.read("in.raw"), four_channel_raw());
}

// A number outside the range is quoted as it was typed, even where it does not fit 32 bits, so the
// user sees the operand and not a wrapped value. The last row fixes the order of the lines: with
// the format given as an operand, its warning is printed before the count is refused.
const refusal_case refused_channel_counts[] = {
    refusal_case{"Zero", {"0", "1000", "u"}, std::nullopt, count_refused},
    refusal_case{"Negative", {"-1", "1000", "u"}, std::nullopt,
                 "Invalid number of channels -1: it must be 1 to 65535\n"},
    refusal_case{"Above16Bits", {"65536", "1000", "u"}, std::nullopt,
                 "Invalid number of channels 65536: it must be 1 to 65535\n"},
    // Its low 16 bits are 1.
    refusal_case{"LowBitsOne", {"65537", "1000", "u"}, std::nullopt,
                 "Invalid number of channels 65537: it must be 1 to 65535\n"},
    // Wrapped to 32 bits it would be 1.
    refusal_case{"Wraps32Bits", {"4294967297", "1000", "u"}, std::nullopt,
                 "Invalid number of channels 4294967297: it must be 1 to 65535\n"},
    refusal_case{"ElevenDigits", {"99999999999", "1000", "u"}, std::nullopt,
                 "Invalid number of channels 99999999999: it must be 1 to 65535\n"},
    refusal_case{"NotANumber", {"four", "1000", "u"}, std::nullopt, count_refused},
    // Checked first when both are wrong.
    refusal_case{"BothWrong", {"0", "0", "u"}, std::nullopt, count_refused},
    refusal_case{"AfterFormatWarning", {"0", "1000", "S"}, std::nullopt,
                 "Unknown data format S - unsigned short used\n" + count_refused}};
const bool refused_channel_counts_registered =
    testing::register_rows("ChannelCount/RefusedValues", "PrintOneLineAndRemoveTheOutput",
                           refused_channel_counts, print_one_line_and_remove_the_output);

// The rows near the limits follow the arithmetic of doubles, whose largest value is about
// 1.80e308. 1/1e-320 would be 1e320 and overflows. 1/2.2250738585072014e-308 is about 4.49e307 and
// fits, but the eight one-channel frames in 16 bytes would last about 3.6e308. At the upper end
// the interval would be about 5.6e-309, below the smallest normal double.
const refusal_case refused_sampling_frequencies[] = {
    refusal_case{"Zero", {"1", "0", "u"}, std::nullopt, frequency_refused},
    refusal_case{"Negative", {"1", "-5", "u"}, std::nullopt,
                 "Invalid sampling frequency -5: it must be a finite number above 0\n"},
    refusal_case{"Overflows", {"1", "1e999", "u"}, std::nullopt,
                 "Invalid sampling frequency 1e999: it must be a finite number above 0\n"},
    refusal_case{"InfinityWord", {"1", "inf", "u"}, std::nullopt, frequency_refused},
    refusal_case{"Hexadecimal", {"1", "0x10", "u"}, std::nullopt, frequency_refused},
    refusal_case{"ReciprocalOverflows", {"1", "1e-320", "u"}, std::nullopt,
                 "Invalid sampling frequency 1e-320: it is too small for the sample "
                 "interval to be stored\n"},
    // The interval is finite, but not the length of a recording at it.
    refusal_case{"DurationOverflows", {"1", "2.2250738585072014e-308", "u"}, std::nullopt,
                 "Invalid sampling frequency 2.2250738585072014e-308: it is too small for "
                 "the sample interval to be stored\n"},
    // The interval 1/f would be subnormal, and its reciprocal infinite.
    refusal_case{"IntervalSubnormal", {"1", "1.7976931348623157e308", "u"}, std::nullopt,
                 "Invalid sampling frequency 1.7976931348623157e308: it is too large for "
                 "the sample interval to be stored\n"}};
const bool refused_sampling_frequencies_registered =
    testing::register_rows("SamplingFrequency/RefusedValues", "PrintOneLineAndRemoveTheOutput",
                           refused_sampling_frequencies, print_one_line_and_remove_the_output);

// Standard input that ends or holds no number leaves the starting values,
// which are refused at once: no prompt follows a value refused.
const refusal_case refused_answers[] = {
    refusal_case{"InputEndsAtOnce", {}, "", "Number of channels: " + count_refused},
    refusal_case{"NoInputAtAll", {}, std::nullopt, "Number of channels: " + count_refused},
    refusal_case{"InputEndsAfterCount", {}, "4\n",
                 "Number of channels: Sampling frequency: " + frequency_refused},
    refusal_case{"NotANumber", {}, "x\n", "Number of channels: " + count_refused},
    refusal_case{"LettersAfterCount", {}, "4ch 1000\n",
                 "Number of channels: Sampling frequency: " + frequency_refused},
    // Read whole it is 1000 Hz; its first 4096 characters alone say 1 Hz.
    refusal_case{"FrequencyTooLongToReadWhole", {"1"}, "1e" + std::string(5000, '0') + "3\n",
                 "Sampling frequency: Invalid sampling frequency 1e" + std::string(4094, '0') +
                     "...: the answer is longer than 4096 characters\n"},
    refusal_case{"FrequencyOverflows", {"1"}, "1e999\n",
                 "Sampling frequency: Invalid sampling frequency 1e999: it "
                 "must be a finite number above 0\n"}};
// In "4ch 1000" the count is 4 and "ch" stays in the input, so the frequency prompt finds no
// number and 1000 is not reached; as an operand the same 4ch is accepted. The overlong answer is
// quoted up to 4096 characters, that is "1e" and 4094 zeros, followed by three dots.
const bool refused_answers_registered =
    testing::register_rows("Answers/RefusedValues", "PrintOneLineAndRemoveTheOutput",
                           refused_answers, print_one_line_and_remove_the_output);

// An operand refused makes the prompts after it pointless: the count is
// refused before the frequency or the format is asked for, the frequency
// before the format.
const refusal_case refused_before_a_prompt[] = {
    refusal_case{"CountBeforeFormat", {"-1", "1000"}, "s\n",
                 "Invalid number of channels -1: it must be 1 to 65535\n"},
    refusal_case{"CountBeforeFrequency", {"0"}, "1000\ns\n", count_refused},
    refusal_case{"FrequencyBeforeFormat", {"4", "-5"}, "s\n",
                 "Invalid sampling frequency -5: it must be a finite number above 0\n"},
    refusal_case{"CountBeforeABadFrequency", {"70000", "0"}, "s\n",
                 "Invalid number of channels 70000: it must be 1 to 65535\n"}};
// The answers supplied would satisfy the remaining prompts. Since the output is compared whole, a
// prompt printed before the refusal would fail the row even though the refusal itself came out
// right.
const bool refused_before_a_prompt_registered =
    testing::register_rows("BeforeAPrompt/RefusedValues", "PrintOneLineAndRemoveTheOutput",
                           refused_before_a_prompt, print_one_line_and_remove_the_output);

// A run refused for its values leaves an existing output byte for byte as
// it was, whether the values came as operands or answers.
struct kept_case {
    const char* name;
    // The complete argument list with both file names, unlike the operands of the cases above,
    // because these rows use file names of their own.
    std::vector<std::string> arguments;
    std::optional<std::string> answers;
    std::string expected_out;
};

void leaves_an_existing_output_as_it_was(const kept_case& c) {
    memory_dir dir;
    dir.write("rec.raw", four_channel_raw());
    // The earlier output is a complete file of the kind a run writes, not a few odd bytes, and it
    // is compared in full afterwards, so rewriting even part of its header would be noticed.
    const std::vector<std::uint8_t> earlier = four_channel_qvs(false);
    dir.write("keep.qvs", earlier);
    timed_result r = qvswrap(dir, c.arguments, c.answers);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.read("keep.qvs"), earlier);
    // The names are expected in alphabetical order, although rec.raw was written first.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"keep.qvs", "rec.raw"}));
}

// The letter O in the first row is no digit, so it is read as 0. In the second row the count is
// refused at its prompt and the later answers go unused, which is why one prompt appears in the
// expected text. The third row has already printed its format warning when the count is refused.
const kept_case refused_runs[] = {
    kept_case{"TypoInFrequency", {"rec.raw", "keep.qvs", "1", "O", "u"}, std::nullopt,
              "Invalid sampling frequency 0: it must be a finite number above 0\n"},
    kept_case{"RefusedAtAPrompt", {"rec.raw", "keep.qvs"}, "0\n1000\ns\n",
              "Number of channels: Invalid number of channels 0: it must be 1 to 65535\n"},
    kept_case{"AfterTheFormatWarning", {"rec.raw", "keep.qvs", "70000", "1000", "x"},
              std::nullopt,
              "Unknown data format x - unsigned short used\n"
              "Invalid number of channels 70000: it must be 1 to 65535\n"}};
const bool refused_runs_registered =
    testing::register_rows("Refusals/RefusedRun", "LeavesAnExistingOutputAsItWas", refused_runs,
                           leaves_an_existing_output_as_it_was);

// Standard output or input sent to a file of the run by the shell. The
// report written into the output or appended to the recording would change
// it, so the refusal goes to standard error and not even its line lands in
// the file; written into standard input, the output would take the answers'
// place. A standard input that cannot be read is named, not taken as no
// answer. Every file stays as it was.
struct stream_case {
    // A row expects its message on one stream and nothing on the other. When standard output is
    // one of the run's files, the message belongs in expected_err; when standard input is the
    // trouble, it belongs in expected_out.
    const char* name;
    std::vector<std::string> arguments;
    const char* standard_input;   // the file `<` names, "" for none
    const char* standard_output;  // the file `>` or `>>` names, "" for none
    std::string expected_out;
    std::string expected_err;
};

void is_refused_and_every_file_kept(const stream_case& c) {
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    dir.write("out.qvs", "");  // as `> out.qvs` leaves it
    dir.write("keep.qvs", "old");
    // These are valid answers for the run, so a row using them as input would reach the conversion
    // if the clash with the output were missed, and the file would lose them.
    dir.write("answers.qvs", "4\n1000\ns\n");
    dir.make_folder("folder");
    // An empty string means that the stream is not redirected. The first character is tested, so a
    // row must give "" and not a null pointer.
    if (*c.standard_input) dir.files.standard_input_is(c.standard_input);
    if (*c.standard_output) dir.files.standard_output_is(c.standard_output);
    const auto before = dir.entries();

    // No answers are passed here: where a row has any, they come from the file set as standard
    // input above.
    timed_result r = qvswrap(dir, c.arguments);
    EXPECT_EQ(r.out, c.expected_out);
    EXPECT_EQ(r.err, c.expected_err);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(dir.read("in.raw"), four_channel_raw());
    EXPECT_EQ(dir.read("out.qvs"), bytes_of(""));
    EXPECT_EQ(dir.read("keep.qvs"), bytes_of("old"));
    EXPECT_EQ(dir.read("answers.qvs"), bytes_of("4\n1000\ns\n"));
}

// The clash with standard input is refused even when the operands leave nothing to ask. The folder
// is found out later, at the first read, so its message follows the first prompt. In the two rows
// with appended reports the files already hold data, and an empty expected_out means that not one
// byte of the report was added to them.
const stream_case standard_streams_as_files[] = {
    stream_case{"SameFileName", {"in.raw", "out.qvs", "4", "1000", "s"}, "", "out.qvs", "",
                "Cannot write out.qvs: it is standard output, where the report goes\n"},
    stream_case{"ReportAppendedToTheInput", {"in.raw", "new.qvs", "4", "1000", "s"}, "",
                "in.raw", "",
                "Cannot read in.raw: it is standard output, where the report goes\n"},
    stream_case{"ReportAppendedToTheOutput", {"in.raw", "keep.qvs", "4", "1000", "s"}, "",
                "keep.qvs", "",
                "Cannot write keep.qvs: it is standard output, where the report goes\n"},
    stream_case{"AnswersAsTheOutput", {"in.raw", "answers.qvs"}, "answers.qvs", "",
                "Cannot write answers.qvs: it is standard input, where the answers come "
                "from\n",
                ""},
    stream_case{"AnswersAsTheOutputWithOperands", {"in.raw", "answers.qvs", "4", "1000", "s"},
                "answers.qvs", "",
                "Cannot write answers.qvs: it is standard input, where the answers come "
                "from\n",
                ""},
    stream_case{"AnswersFromAFolder", {"in.raw", "new.qvs"}, "folder", "",
                "Number of channels: Cannot read the answers from standard input: Is a "
                "directory\n",
                ""}};
// All files are compared after each row, not just the one the row is about, so a message or an
// output that lands in a neighbouring file fails too.
const bool standard_streams_as_files_registered =
    testing::register_rows("Files/StandardStreamIsAFile", "IsRefusedAndEveryFileKept",
                           standard_streams_as_files, is_refused_and_every_file_kept);

// Options: help, version, unknown ones, and values refused.
const std::string options_text =
    "options:\n"
    "  --window=FRAMES   calibrate from the first FRAMES whole frames (default 1000)\n"
    "  --window=all      calibrate from every whole frame of infile\n"
    "  --scale=S[,S...]  the scale of every channel, or one per channel\n"
    "  --offset=O[,O...] the offset of every channel, or one per channel; a channel\n"
    "                    given only a scale gets the offset that puts its mean at 0\n"
    "  --skip=BYTES      the raw data starts BYTES bytes into infile (a header)\n"
    "  --layout=raw      read infile as headerless raw data, even a WAV or EDF file\n"
    "  --calibration=header\n"
    "                    each channel's physical calibration from infile's header\n"
    "  --creation-time=TIME\n"
    "                    the stored creation time: header (the recording's start),\n"
    "                    YYYY-MM-DDTHH:MM:SSZ or @SECONDS since 1970 (default: now);\n"
    "                    header+HH:MM gives the zone of a start stated as local time\n"
    "  --stream=NAME     the stream of an Open Ephys recording of several\n"
    "  --channels=LIST   the signals of an EDF file to convert, from 1, in the order\n"
    "                    given: 1,3-5\n"
    "  --in-place        where no new file can replace outfile, write over it (a\n"
    "                    failed run then leaves it cut short)\n"
    "  --help            this text\n"
    "  --version         the version\n";

TEST(Options, HelpVersionAndUnknownOptionsTouchNoFile) {
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    // Help is given although the line also holds file names and valid values, and it ends with
    // status 0. It prints the option list after the usage text; a run with too few operands prints
    // the usage text alone.
    timed_result help = qvswrap(dir, in_and_out({"--help", "4", "1000", "s"}));
    EXPECT_EQ(help.out, usage_text + options_text);
    EXPECT_EQ(help.exit_code, 0);
    // The version needs no file names, so the rule of at least two operands is not applied to it.
    timed_result version = qvswrap(dir, {"--version"});
    EXPECT_EQ(version.out, version_report("qvswrap"));
    EXPECT_EQ(version.exit_code, 0);
    // One unknown option stops a run that is otherwise complete. It comes last here, so the words
    // before it must not have been acted on by the time it is found.
    timed_result unknown = qvswrap(dir, in_and_out({"4", "1000", "s", "--frobnicate"}));
    EXPECT_EQ(unknown.out, "Unknown option --frobnicate\n" + usage_text + options_text);
    EXPECT_EQ(unknown.exit_code, 2);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
}

TEST(Options, ANegativeCountStaysAnOperand) {
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    // A single dash does not make an option: -5 is taken as the channel count. The option before
    // it does not use up an operand place, or the count would be read from the wrong word. Status
    // 1 confirms that this is a refused value and not a bad option.
    timed_result r = qvswrap(dir, in_and_out({"--window=all", "-5", "1000", "s"}));
    EXPECT_EQ(r.out, "Invalid number of channels -5: it must be 1 to 65535\n");
    EXPECT_EQ(r.exit_code, 1);
}

// Values wrong in themselves are refused before any file is opened; values
// wrong for the file or the channel count once those are known.
TEST(BadOptionValues, RefusedWithALineNamingTheOption) {
    struct bad_case {
        std::vector<std::string> options;
        // Kept without its line break so that it can also label the trace; the comparison adds the
        // break.
        std::string line;
        // Lists and numbers that are wrong as options end with 2. A skip that is well formed but
        // longer than the file ends with 1, since it is the file that cannot be converted.
        int exit_code;
        bool before_files;
    };
    // 1e-400 lies below the smallest double and becomes 0, and the row puts it second in its list
    // to show that later values are checked too. A scale of -1e308 is finite, yet a sample of 2
    // already takes it past the largest double. The two lists of the wrong length are well formed
    // and fail against the four channels; 17 bytes to skip fail against a file of 16.
    const bad_case cases[] = {
        {{"--window=0"},
         "Invalid --window=0: it must be a whole number of frames, 1 or more, or all", 2, true},
        {{"--window=x"},
         "Invalid --window=x: it must be a whole number of frames, 1 or more, or all", 2, true},
        {{"--scale="},
         "Invalid --scale=: it must be one finite decimal number, or one per channel separated "
         "by commas",
         2, true},
        // A scale of 0 or one that rounds to 0 calibrates everything to the
        // offset; one that large makes the offset from the mean infinite.
        {{"--scale=0"}, "Invalid --scale=0: a scale must not be 0 (or round to 0)", 2, true},
        {{"--scale=1,1e-400"},
         "Invalid --scale=1,1e-400: a scale must not be 0 (or round to 0)", 2, true},
        {{"--scale=-1e308"},
         "Invalid --scale=-1e308: a scale that large makes calibrated values infinite", 2, true},
        {{"--skip=-1"}, "Invalid --skip=-1: it must be a whole number of bytes, 0 or more", 2, true},
        {{"--scale=1,2"},
         "Invalid --scale: it has 2 values for 4 channels; give one value for all channels or "
         "one per channel",
         2, true},
        {{"--offset=1,2,3,4,5"},
         "Invalid --offset: it has 5 values for 4 channels; give one value for all channels or "
         "one per channel",
         2, true},
        {{"--skip=17"}, "Cannot convert in.raw: --skip=17 is past its end (it holds 16 bytes)", 1,
         true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.line);
        for (bool output_exists : {false, true}) {
            // The second pass, over an existing output, is made for rows marked before_files; the
            // others are checked with no output present.
            if (output_exists && !c.before_files) continue;
            memory_dir dir;
            dir.write("in.raw", four_channel_raw());
            if (output_exists) dir.write("out.qvs", "earlier file");
            const auto before = dir.entries();
            std::vector<std::string> arguments = in_and_out({"4", "1000", "s"});
            // The options go after the operands, so the count, the frequency and the format are
            // already in place and nothing is asked.
            arguments.insert(arguments.end(), c.options.begin(), c.options.end());
            timed_result r = qvswrap(dir, arguments);
            EXPECT_EQ(r.out, c.line + "\n");
            EXPECT_EQ(r.exit_code, c.exit_code);
            EXPECT_EQ(dir.entries(), before);
            if (output_exists) {
                EXPECT_EQ(dir.read("out.qvs"), bytes_of("earlier file"));
            }
        }
    }
    // A channel count that comes from a prompt: the list is refused once it
    // is known, and an existing output keeps its bytes.
    for (bool output_exists : {false, true}) {
        memory_dir dir;
        dir.write("in.raw", four_channel_raw());
        if (output_exists) dir.write("out.qvs", "earlier file");
        const auto before = dir.entries();
        // With no count among the operands, the list length can be judged only after the answers
        // are in. All three prompts are therefore printed before the refusal, which still ends
        // with 2 as a bad option.
        timed_result r = qvswrap(dir, in_and_out({"--scale=1,2"}), "4\n1000\ns\n");
        EXPECT_EQ(r.out, "Number of channels: Sampling frequency: Data format: "
                         "Invalid --scale: it has 2 values for 4 channels; give one value for all "
                         "channels or one per channel\n");
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(dir.entries(), before);
        if (output_exists) {
            EXPECT_EQ(dir.read("out.qvs"), bytes_of("earlier file"));
        }
    }
    // A stream that ends within the bytes to skip.
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    // A pipe does not tell its length beforehand. The values line is thus already printed when the
    // data runs out, and the message cannot say how many bytes there are, as the one for a file
    // does. The output must still be gone at the end.
    dir.files.add("/dev/stdin", memory_file_system::kind::pipe).bytes = four_channel_raw();
    timed_result r = qvswrap(dir, {"/dev/stdin", "out.qvs", "4", "1000", "s", "--skip=17"});
    EXPECT_EQ(r.out, "Using values: Chans = 4, Fp =       1000, Data format = s\n"
                     "Cannot convert /dev/stdin: --skip=17 is past its end\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
}

// The user's option words in messages: a terminal would obey an escape
// sequence, so control characters are shown as \xHH, as in file names.
TEST(BadOptionValues, ControlCharactersAreShownEscaped) {
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    // The line break inside the option is shown as \x0A, which keeps the message on one line.
    timed_result r = qvswrap(dir, in_and_out({"4", "1000", "s", "--scale=\x1b[2J\n"}));
    EXPECT_EQ(r.out, "Invalid --scale=\\x1B[2J\\x0A: it must be one finite decimal number, or "
                     "one per channel separated by commas\n");
    EXPECT_EQ(r.exit_code, 2);
    // An unknown option name goes through the same escaping as an option's value. The usage and
    // option texts follow it unchanged.
    r = qvswrap(dir, in_and_out({"4", "1000", "s", "--\x1b]0;x\x07"}));
    EXPECT_EQ(r.out, "Unknown option --\\x1B]0;x\\x07\n" + usage_text + options_text);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
}

TEST(BadOptionValues, CountsOfOneInTheSingular) {
    memory_dir dir;
    // A single byte makes the size in the first message 1, and one channel makes the count in the
    // second 1, while the values they are set against stay plural.
    dir.write("in.raw", std::vector<std::uint8_t>{7});
    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "1", "1000", "s", "--skip=2"});
    EXPECT_EQ(r.out, "Cannot convert in.raw: --skip=2 is past its end (it holds 1 byte)\n");
    r = qvswrap(dir, {"in.raw", "out.qvs", "1", "1000", "s", "--offset=1,2"});
    EXPECT_EQ(r.out, "Invalid --offset: it has 2 values for 1 channel; give one value for all "
                     "channels or one per channel\n");
}

// A partial frame at the end of the raw data is left out, and a line after
// the report says so, with the channel counts nearest to the one given
// that would leave nothing out; the data section holds the whole frames.
struct partial_frame_case {
    const char* name;
    // The position matters: the check reads the channel count from the first word and looks for
    // --skip= in the fourth, so a row must keep to that order.
    std::vector<std::string> arguments;  // after the two file names
    std::size_t raw_bytes;
    // Feeds the same bytes through a pipe. With four channels the default window of 1000 frames is
    // 8000 bytes: the 30-byte stream ends inside it, the 12006-byte one goes on for another 500
    // frames and 6 bytes.
    bool stream;
    std::string warning;  // the report's last line; "" for none
};

void ends_the_report_with_a_warning(const partial_frame_case& c) {
    memory_dir dir;
    std::vector<std::uint8_t> raw(c.raw_bytes);
    // Neighbouring bytes differ, and the i / 3 term keeps the pattern from repeating every 256
    // bytes as i * 7 alone would. Data copied from the wrong offset therefore does not pass for
    // the right data.
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 + i / 3);
    if (c.stream) {
        dir.files.add("in.raw", memory_file_system::kind::pipe).bytes = raw;
    } else {
        dir.write("in.raw", raw);
    }
    timed_result r = qvswrap(dir, in_and_out(c.arguments));
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The search starts before the final line break, so it finds the one that ends the line
    // before. For "a\nb\n" it starts at b, finds index 1 and leaves "b\n". If there is no earlier
    // break, npos + 1 is 0 and the whole text is taken.
    const std::string last_line =
        r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
    if (c.warning.empty()) {
        EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    } else {
        EXPECT_EQ(last_line, c.warning + "\n");
        // The first "Warning" in the text must be the start of the last line, which rules out a
        // second warning further up.
        EXPECT_EQ(r.out.find("Warning"), r.out.size() - last_line.size()) << r.out;
    }
    const std::size_t channels = std::stoul(c.arguments[0]);
    // The seven characters cut off are "--skip=". Another option in that place, such as
    // --window=all, counts as no skip.
    const std::size_t skip = c.arguments.size() > 3 && c.arguments[3].starts_with("--skip=")
                                 ? std::stoul(c.arguments[3].substr(7))
                                 : 0;
    // The integer division drops the partial frame. With 33 bytes, 3 skipped and 4 channels, 30 /
    // 8 is 3, so 24 bytes are kept and 6 left out. With 16 bytes and 9 channels the result is 0
    // and the data section is empty.
    const std::size_t whole = (c.raw_bytes - skip) / (2 * channels) * (2 * channels);
    const std::vector<std::uint8_t> written = dir.read("out.qvs");
    // The header grows with the channel count: for 4 channels the data starts at 57 + 1624 = 1681.
    const std::size_t data_offset = 57 + 406 * channels;
    // Must hold before the bytes are compared, since the iterators below rely on the file reaching
    // data_offset and on both ranges being equally long.
    ASSERT_EQ(written.size(), data_offset + whole);
    EXPECT_TRUE(std::equal(written.begin() + static_cast<std::ptrdiff_t>(data_offset),
                           written.end(), raw.begin() + static_cast<std::ptrdiff_t>(skip)));
}

// The counts offered are the nearest divisors of the number of 16-bit samples on either side of
// the one given. 30 bytes are 15 samples, so 4 lies between 3 and 5; 12006 bytes are 6003 samples,
// so it lies between 3 and 9. A count of 1 divides any even size and is not offered: 14 bytes with
// 2 channels get 7 alone. After a skip, the bytes that remain are what is divided.
const partial_frame_case partial_frames[] = {
    {"CountsBelowAndAbove", {"4", "1000", "s"}, 30, false,
     "Warning: out.qvs leaves out the last 6 bytes of in.raw, less than a frame of 4 channels; "
     "3 or 5 channels divide its 30 bytes into whole frames"},
    {"OnlyACountAbove", {"2", "1000", "s"}, 14, false,
     "Warning: out.qvs leaves out the last 2 bytes of in.raw, less than a frame of 2 channels; "
     "7 channels divide its 14 bytes into whole frames"},
    {"NoWholeFrameAndOnlyACountBelow", {"9", "1000", "u"}, 16, false,
     "Warning: out.qvs leaves out the last 16 bytes of in.raw, less than a frame of 9 "
     "channels; 8 channels divide its 16 bytes into whole frames"},
    // One sample: only a count of 1 divides it.
    {"NoOtherCount", {"2", "1000", "s"}, 2, false,
     "Warning: out.qvs leaves out the last 2 bytes of in.raw, less than a frame of 2 channels; "
     "no other count of 2 to 65535 channels divides its 2 bytes into whole frames"},
    {"OddByte", {"1", "1000", "s"}, 7, false,
     "Warning: out.qvs leaves out the last byte of in.raw, less than a frame of 1 channel; its "
     "size is odd (7 bytes), so no channel count divides it into whole frames"},
    {"AfterTheSkippedBytes", {"4", "1000", "s", "--skip=3"}, 33, false,
     "Warning: out.qvs leaves out the last 6 bytes of in.raw, less than a frame of 4 channels; "
     "3 or 5 channels divide its 30 bytes after --skip=3 into whole frames"},
    {"OddAfterTheSkippedBytes", {"4", "1000", "s", "--skip=2"}, 33, false,
     "Warning: out.qvs leaves out the last 7 bytes of in.raw, less than a frame of 4 channels; "
     "its size after --skip=2 is odd (31 bytes), so no channel count divides it into whole "
     "frames"},
    {"WholeFrames", {"4", "1000", "s"}, 32, false, ""},
    // A stream says the same, from the bytes it held.
    {"StreamWithinTheWindow", {"4", "1000", "s"}, 30, true,
     "Warning: out.qvs leaves out the last 6 bytes of in.raw, less than a frame of 4 channels; "
     "3 or 5 channels divide its 30 bytes into whole frames"},
    {"StreamPastTheWindow", {"4", "1000", "s"}, 1500 * 8 + 6, true,
     "Warning: out.qvs leaves out the last 6 bytes of in.raw, less than a frame of 4 channels; "
     "3 or 9 channels divide its 12006 bytes into whole frames"},
    {"StreamWindowAlongTheCopy", {"4", "1000", "s", "--window=all"}, 1500 * 8 + 6, true,
     "Warning: out.qvs leaves out the last 6 bytes of in.raw, less than a frame of 4 channels; "
     "3 or 9 channels divide its 12006 bytes into whole frames"},
    {"StreamOfWholeFrames", {"4", "1000", "s"}, 1500 * 8, true, ""},
};
const bool partial_frames_registered = testing::register_rows(
    "PartialFrame/Conversion", "EndsTheReportWithAWarning", partial_frames,
    ends_the_report_with_a_warning);

// Channels that barely vary in the window: one line names them all.
struct narrow_case {
    const char* name;
    std::uint32_t channels;
    // With a window of one frame no channel can vary, so such a row must list all its channels
    // here, whatever their samples would do later.
    std::vector<std::uint32_t> narrow;  // 1-based; the others span the whole range
    std::vector<std::string> options;
    std::string warning;
};

void are_named_in_one_line(const narrow_case& c) {
    memory_dir dir;
    std::vector<int> samples;
    // One frame more than the default window of 1000, so part of the recording lies outside the
    // frames that set the scale.
    for (int frame = 0; frame < 1001; ++frame) {
        for (std::uint32_t channel = 1; channel <= c.channels; ++channel) {
            const bool narrow =
                std::find(c.narrow.begin(), c.narrow.end(), channel) != c.narrow.end();
            // A narrow channel alternates between 100 and 101, the others between 0 and 60000. The
            // larger value does not fit a signed 16-bit sample, which is why the run is given the
            // format u.
            samples.push_back(narrow ? 100 + frame % 2 : (frame % 2) * 60000);
        }
    }
    dir.write("in.raw", samples_le(samples));
    std::vector<std::string> arguments = {"in.raw", "out.qvs", std::to_string(c.channels), "1000",
                                          "u"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    timed_result r = qvswrap(dir, arguments);
    EXPECT_EQ(r.exit_code, 0);
    const std::size_t at = r.out.find("Warning");
    // Without this stop, substr would throw on npos and hide the output that explains the failure.
    ASSERT_NE(at, std::string::npos) << r.out;
    // Everything from the first "Warning" to the end is compared, so a separate line per channel,
    // or any text after the warning, fails.
    EXPECT_EQ(r.out.substr(at), c.warning + "\n");
}

// Runs of neighbouring channels are joined: 2, 3, 4 and 5 become 2-5, while 7 and 9 stand alone
// because 8 varies. Two neighbours are still listed singly, as "1, 2". The wording follows the
// number of channels and, separately, the number of frames in the window.
const narrow_case narrow_channels[] = {
    {"One", 4, {2}, {},
     "Warning: channel 2 barely varies in the 1000 frames of the calibration window, so its "
     "scale may not fit the rest of the recording; --window=all calibrates from every frame"},
    {"Several", 9, {2, 3, 4, 5, 7, 9}, {},
     "Warning: channels 2-5, 7, 9 barely vary in the 1000 frames of the calibration window, so "
     "their scales may not fit the rest of the recording; --window=all calibrates from every "
     "frame"},
    {"Every", 64, [] {
         // Builds the list in place with a function called at once. It counts from 1, like the
         // channel numbers it is compared with, and so ends at 64.
         std::vector<std::uint32_t> all(64);
         std::iota(all.begin(), all.end(), 1u);
         return all;
     }(),
     {},
     "Warning: channels 1-64 barely vary in the 1000 frames of the calibration window, so "
     "their scales may not fit the rest of the recording; --window=all calibrates from every "
     "frame"},
    {"WindowOfOneFrame", 2, {1, 2}, {"--window=1"},
     "Warning: channels 1, 2 barely vary in the 1 frame of the calibration window, so their "
     "scales may not fit the rest of the recording; --window=all calibrates from every frame"},
};
const bool narrow_channels_registered = testing::register_rows(
    "NarrowChannels/Warning", "AreNamedInOneLine", narrow_channels, are_named_in_one_line);

}  // namespace
}  // namespace qvswrap::testing

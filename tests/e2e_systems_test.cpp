// The tool under test (the Windows build under Wine, in the wine label)
// against the tools built here for Linux: the same operands and standard
// input give the same console text, exit status and output bytes, all but
// the creation time, and qvsinfo reads both files back alike.
#include <gtest/gtest.h>

#include <csignal>
#include <random>
#include <string>
#include <vector>

#include "e2e_fixtures.h"
#include "support/case_table.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

struct random_input {
    const char* name;
    int channels;
    int frames;
    int partial_bytes;  // bytes of a last, partial frame (or an odd byte)
    std::vector<std::string> operands;  // after infile and outfile
    const char* raw_name;
    const char* qvs_name;
    std::optional<std::string> answers;  // standard input for the prompts
};

// Samples spread over the whole 16-bit range, the same on every run.
std::vector<std::uint8_t> random_raw(const random_input& c) {
    std::mt19937 generator(static_cast<unsigned>(c.channels * 7919 + c.frames));
    std::uniform_int_distribution<int> byte(0, 255);
    std::vector<std::uint8_t> raw(
        static_cast<std::size_t>(c.channels) * 2 * static_cast<std::size_t>(c.frames) +
        static_cast<std::size_t>(c.partial_bytes));
    for (auto& b : raw) b = static_cast<std::uint8_t>(byte(generator));
    return raw;
}

void console_status_and_bytes(const random_input& c) {
    scratch_dir dir;
    dir.write(c.raw_name, random_raw(c));
    std::vector<std::string> here = {c.raw_name, "linux.qvs"};
    std::vector<std::string> there = {c.raw_name, c.qvs_name};
    here.insert(here.end(), c.operands.begin(), c.operands.end());
    there.insert(there.end(), c.operands.begin(), c.operands.end());

    tool_result linux_run = run_program(linux_qvswrap_path(), here, {dir.path(), c.answers});
    tool_result tested = run_program(qvswrap_path(), there, {dir.path(), c.answers});

    // The console lines name the output as it was typed.
    std::string expected_out = linux_run.out;
    for (auto at = expected_out.find("linux.qvs"); at != std::string::npos;
         at = expected_out.find("linux.qvs", at)) {
        expected_out.replace(at, 9, c.qvs_name);
    }
    EXPECT_EQ(tested.out, expected_out);
    EXPECT_EQ(tested.err, linux_run.err);
    EXPECT_EQ(tested.exit_code, linux_run.exit_code);
    ASSERT_EQ(linux_run.exit_code, 0) << linux_run.out;
    EXPECT_EQ(difference_outside_time(dir.read(c.qvs_name), dir.read("linux.qvs")), "");

    // qvsinfo of either system reads the tested file the same way.
    for (const std::vector<std::string>& options :
         {std::vector<std::string>{"--stats", c.qvs_name},
          std::vector<std::string>{"--json", "--stats", c.qvs_name}}) {
        tool_result info_here = run_program(linux_qvsinfo_path(), options, {dir.path(), {}});
        tool_result info_there = run_program(qvsinfo_path(), options, {dir.path(), {}});
        EXPECT_EQ(info_there.out, info_here.out);
        EXPECT_EQ(info_there.err, info_here.err);
        EXPECT_EQ(info_there.exit_code, info_here.exit_code);
    }
}

const std::vector<std::string> signed_1000 = {"1000", "s"};

const random_input random_inputs[] = {
    random_input{"OneChannelUnsigned", 1, 3000, 0, {"1", "250", "u"}, "in.raw", "out.qvs", {}},
    random_input{"OneChannelOddByte", 1, 777, 1, {"1", "44100", "s"}, "in.raw", "out.qvs", {}},
    random_input{"TwoChannelsPartialFrame", 2, 1500, 3, {"2", "0.5", "s"}, "in.raw", "out.qvs", {}},
    random_input{"SevenChannels", 7, 4099, 5, {"7", "1e3", "u"}, "in.raw", "out.qvs", {}},
    random_input{"SixtyFourChannelsPastOneMebibyte", 64, 9000, 127, {"64", "30000", "s"},
                 "in.raw", "out.qvs", {}},
    random_input{"SixtyFourChannelsFewFrames", 64, 300, 0, {"64", "20000", "u"}, "in.raw",
                 "out.qvs", {}},
    random_input{"NamesWithSpacesAndLetters", 3, 2048, 2, {"3", "500", "s"},
                 "Aufnahme März (Kanal ü).raw", "Ausgabe Ωé 2026.qvs", {}},
    random_input{"UnknownFormatWarning", 4, 1200, 0, {"4", "2000", "x"}, "in.raw", "out.qvs",
                 {}},
    random_input{"AnswersAtThePrompts", 5, 2500, 4, {}, "in.raw", "out.qvs",
                 std::string("5\n12.5\ns\n")},
    random_input{"NoWholeFrame", 16, 0, 31, {"16", "100", "s"}, "in.raw", "out.qvs", {}}};
const bool random_inputs_registered = testing::register_rows(
    "RandomInputs/SameAsLinux", "ConsoleStatusAndBytes", random_inputs, console_status_and_bytes);

TEST(SameAsLinux, SampleRecording) {
    scratch_dir dir;
    const std::string sample = sample_recording_path();
    tool_result linux_run =
        run_program(linux_qvswrap_path(), {sample, "linux.qvs", "4", "1000", "s"}, {dir.path(), {}});
    tool_result tested =
        run_program(qvswrap_path(), {sample, "out.qvs", "4", "1000", "s"}, {dir.path(), {}});
    EXPECT_EQ(tested.out, linux_run.out);
    EXPECT_EQ(tested.exit_code, 0);
    EXPECT_EQ(difference_outside_time(dir.read("out.qvs"), dir.read("linux.qvs")), "");
}

// Windows names a file without regard to case: the input in capitals is the
// input, and is refused as the output as any other of its names is. (On
// Linux it is another file, so this case is for a launched tool only.)
TEST(SameFile, TheInputInOtherCaseIsRefusedOnWindows) {
    if (tool_launcher().empty()) GTEST_SKIP() << "names differ by case on this system";
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    tool_result r = run_program(qvswrap_path(), {"in.raw", "IN.RAW", "4", "1000", "s"},
                                {dir.path(), {}});
    EXPECT_EQ(r.out, "Cannot create IN.RAW: it is the input file in.raw\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.read("in.raw"), four_channel_raw());
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
}

// Ctrl-C at a prompt: on Linux SIGINT ends the tool by that signal; under
// Wine it reaches the console control handler, and the process ends as
// Windows ends it on Ctrl-C, with STATUS_CONTROL_C_EXIT (0xC000013A, of
// which a POSIX parent sees the low byte, 58). Either way the output goes.
TEST(Interrupt, CtrlCAtAPromptRemovesTheOutput) {
    scratch_dir dir;
    dir.write("in.raw", random_raw({"", 4, 3000, 0, {}, "", "", {}}));
    running_tool tool(qvswrap_path(), {"in.raw", "out.qvs"}, dir.path());
    ASSERT_TRUE(tool.wait_for("Number of channels: ", std::chrono::seconds(60)));
    // The new file beside the name (Windows creates a missing output by its
    // name).
    EXPECT_TRUE(temporary_file(dir, "out.qvs") != "" || dir.exists("out.qvs"));
    tool.send(SIGINT);
    tool_result r = tool.finish();
    if (tool_launcher().empty()) {
        EXPECT_EQ(r.signal, SIGINT);
    } else {
        EXPECT_EQ(r.exit_code, 0x3A) << r.out;
    }
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
}

}  // namespace
}  // namespace qvswrap::testing

// Interrupting the built qvswrap: SIGINT, SIGTERM and SIGHUP at a prompt or
// during the copy remove the output this run created or emptied, and the
// tool ends by that same signal; anything else is left alone.
#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> bytes_of_text(std::string_view text) { return {text.begin(), text.end()}; }

std::vector<std::uint8_t> recording(std::size_t bytes) {
    std::vector<std::uint8_t> raw(bytes);
    for (std::size_t i = 0; i < bytes; ++i) raw[i] = static_cast<std::uint8_t>(i * 131 >> 3);
    return raw;
}

const char* name_of(int signal_number) {
    switch (signal_number) {
        case SIGINT: return "Sigint";
        case SIGTERM: return "Sigterm";
        case SIGHUP: return "Sighup";
        case SIGQUIT: return "Sigquit";
    }
    return "Other";
}

struct prompt_case {
    int signal_number;
    bool output_existed;
};
void PrintTo(const prompt_case& c, std::ostream* os) {
    *os << name_of(c.signal_number) << (c.output_existed ? " existing output" : " new output");
}

class SignalAtPrompt : public ::testing::TestWithParam<prompt_case> {};

// A file this run created is removed; one that was there is not emptied
// until the values are settled, so it is left as it was.
TEST_P(SignalAtPrompt, RemovesACreatedOutputKeepsAnExistingOneAndEndsBySignal) {
    const prompt_case& c = GetParam();
    scratch_dir dir;
    const std::vector<std::uint8_t> raw = recording(4000);
    dir.write("in.raw", raw);
    if (c.output_existed) dir.write("out.qvs", "earlier results");

    running_tool tool(qvswrap_path(), {"in.raw", "out.qvs"}, dir.path());
    ASSERT_TRUE(tool.wait_for("Number of channels: "));
    // The new file is written beside the name; an earlier one is untouched.
    EXPECT_NE(temporary_file(dir, "out.qvs"), "");
    EXPECT_EQ(dir.exists("out.qvs"), c.output_existed);
    tool.send(c.signal_number);
    tool_result r = tool.finish();

    EXPECT_EQ(r.signal, c.signal_number);
    EXPECT_EQ(r.out, "Number of channels: ");
    if (c.output_existed) {
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "out.qvs"}));
        EXPECT_EQ(dir.read("out.qvs"), bytes_of_text("earlier results"));
    } else {
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
    }
    EXPECT_EQ(dir.read("in.raw"), raw);
}

INSTANTIATE_TEST_SUITE_P(
    Signals, SignalAtPrompt,
    ::testing::Values(prompt_case{SIGINT, false}, prompt_case{SIGTERM, false},
                      prompt_case{SIGHUP, false}, prompt_case{SIGQUIT, false},
                      prompt_case{SIGINT, true}, prompt_case{SIGTERM, true},
                      prompt_case{SIGHUP, true}, prompt_case{SIGQUIT, true}),
    [](const auto& info) {
        return std::string(name_of(info.param.signal_number)) +
               (info.param.output_existed ? "ExistingOutput" : "NewOutput");
    });

class SignalDuringCopy : public ::testing::TestWithParam<int> {};

// Reads past the first mebibyte are slowed down, so the signal surely comes
// while part of the data section is written.
TEST_P(SignalDuringCopy, RemovesThePartialOutputAndEndsBySignal) {
    const int signal_number = GetParam();
    scratch_dir dir;
    const std::vector<std::uint8_t> raw = recording(std::size_t{6} << 20);
    dir.write("in.raw", raw);
    const std::string command =
        with_faults(dir, "read:delay:1048576", {"in.raw"}) + "exec " + sh_quoted(qvswrap_path()) +
        " in.raw out.qvs 1 1000 u";

    running_tool tool("/bin/sh", {"-c", command}, dir.path());
    const std::uintmax_t partial = 37 + 20 + 406 + (std::uintmax_t{1} << 20);
    ASSERT_TRUE(wait_for_temporary_file(dir, "out.qvs", partial));
    tool.send(signal_number);
    tool_result r = tool.finish();

    EXPECT_EQ(r.signal, signal_number);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
    EXPECT_EQ(dir.read("in.raw"), raw);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalDuringCopy,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(name_of(info.param)); });

class SignalAtBlockingOpen : public ::testing::TestWithParam<int> {};

// A FIFO without a reader makes the open of the output wait: the signal
// still ends the run, and leaves the FIFO and nothing else.
TEST_P(SignalAtBlockingOpen, EndsTheRunAndLeavesNothingBehind) {
    const int signal_number = GetParam();
    scratch_dir dir;
    const std::vector<std::uint8_t> raw = recording(4000);
    dir.write("in.raw", raw);
    ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0);
    running_tool tool(qvswrap_path(), {"in.raw", "out.fifo", "4", "1000", "s"}, dir.path());
    ASSERT_TRUE(tool.wait_until_blocked()) << "the tool never waited at the FIFO";
    tool.send(signal_number);
    ASSERT_TRUE(tool.ends_within(std::chrono::seconds(5))) << "the signal did not end the run";
    tool_result r = tool.finish();
    EXPECT_EQ(r.signal, signal_number);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "out.fifo"}));
    EXPECT_EQ(dir.read("in.raw"), raw);
}

INSTANTIATE_TEST_SUITE_P(Signals, SignalAtBlockingOpen,
                         ::testing::Values(SIGINT, SIGTERM, SIGHUP, SIGQUIT),
                         [](const auto& info) { return std::string(name_of(info.param)); });

// A signal the tool was started with ignored (as a background job of a
// non-interactive shell starts with SIGINT) stays ignored.
TEST(IgnoredSignal, StaysIgnoredAndTheRunCompletes) {
    scratch_dir dir;
    dir.write("in.raw", recording(4000));
    running_tool tool("/bin/sh",
                      {"-c", "trap '' INT; exec " + sh_quoted(qvswrap_path()) + " in.raw out.qvs"},
                      dir.path());
    ASSERT_TRUE(tool.wait_for("Number of channels: "));
    tool.send(SIGINT);
    ASSERT_TRUE(tool.wait_until_no_signal_pending());
    tool.type("2\n1000\nu\n");
    tool_result r = tool.finish();
    EXPECT_EQ(r.signal, 0);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(fs::file_size(dir / "out.qvs"), 37 + 20 + 2 * 406 + 4000u);
}

// An output that is not a regular file (here a FIFO with a reader) is never
// removed.
TEST(FifoOutput, IsLeftInPlaceOnSignal) {
    scratch_dir dir;
    dir.write("in.raw", recording(4000));
    ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0);
    int reader = ::open((dir / "out.fifo").c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(reader, 0);
    running_tool tool(qvswrap_path(), {"in.raw", "out.fifo"}, dir.path());
    ASSERT_TRUE(tool.wait_for("Number of channels: "));
    tool.send(SIGTERM);
    tool_result r = tool.finish();
    ::close(reader);
    EXPECT_EQ(r.signal, SIGTERM);
    struct stat st{};
    ASSERT_EQ(::lstat((dir / "out.fifo").c_str(), &st), 0);
    EXPECT_TRUE(S_ISFIFO(st.st_mode));
}

// A signal before the output is opened (here the tool waits to open an input
// FIFO that has no writer) leaves an existing output file alone.
TEST(SignalBeforeTheOutputIsOpened, LeavesAnExistingOutputAlone) {
    scratch_dir dir;
    ASSERT_EQ(::mkfifo((dir / "in.fifo").c_str(), 0600), 0);
    dir.write("out.qvs", "earlier results");
    running_tool tool(qvswrap_path(), {"in.fifo", "out.qvs", "1", "1000", "u"}, dir.path());
    ASSERT_TRUE(tool.wait_until_blocked()) << "the tool never waited at the FIFO";
    tool.send(SIGINT);
    tool_result r = tool.finish();
    EXPECT_EQ(r.signal, SIGINT);
    std::vector<std::uint8_t> kept = dir.read("out.qvs");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier results");
}

}  // namespace
}  // namespace qvswrap::testing

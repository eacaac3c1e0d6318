// Interrupting the built qvswrap: every signal whose default ends a process
// and that a program can catch (SIGINT, SIGTERM, SIGHUP, SIGUSR1, SIGXCPU, a
// real-time one, SIGABRT...) at a prompt or during the copy removes the
// output this run created or emptied, and the tool ends by that same
// signal; anything else is left alone. What SIGKILL leaves, the next run
// removes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <iterator>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "support/case_table.h"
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

struct prompt_case {
    const char* name;
    int signal_number;
    bool output_existed;
};

// A file this run created is removed; one that was there is not emptied
// until the values are settled, so it is left as it was.
void removes_a_created_output_keeps_an_existing_one_and_ends_by_signal(const prompt_case& c) {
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

const prompt_case prompt_signals[] = {
    {"SigintNewOutput", SIGINT, false},
    {"SigtermNewOutput", SIGTERM, false},
    {"SighupNewOutput", SIGHUP, false},
    {"SigquitNewOutput", SIGQUIT, false},
    {"SigintExistingOutput", SIGINT, true},
    {"SigtermExistingOutput", SIGTERM, true},
    {"SighupExistingOutput", SIGHUP, true},
    {"SigquitExistingOutput", SIGQUIT, true},
    {"SigalrmNewOutput", SIGALRM, false},
    {"Sigusr1NewOutput", SIGUSR1, false},
    {"Sigusr2NewOutput", SIGUSR2, false},
    {"SigxcpuNewOutput", SIGXCPU, false},
    {"SigvtalrmNewOutput", SIGVTALRM, false},
    {"SigprofNewOutput", SIGPROF, false},
    {"SigpollNewOutput", SIGPOLL, false},
    {"SigpwrNewOutput", SIGPWR, false},
    {"SigstkfltNewOutput", SIGSTKFLT, false},
    {"SigrtminNewOutput", SIGRTMIN, false},
    {"SigrtmaxNewOutput", SIGRTMAX, false},
    {"SigabrtNewOutput", SIGABRT, false},
    {"Sigusr1ExistingOutput", SIGUSR1, true},
    {"SigrtminExistingOutput", SIGRTMIN, true}};
const bool prompt_signals_registered = testing::register_rows(
    "Signals/SignalAtPrompt", "RemovesACreatedOutputKeepsAnExistingOneAndEndsBySignal",
    prompt_signals, removes_a_created_output_keeps_an_existing_one_and_ends_by_signal);

struct signal_case {
    const char* name;
    int number;
};

const signal_case ending_signals[] = {
    {"Sigint", SIGINT}, {"Sigterm", SIGTERM}, {"Sighup", SIGHUP}, {"Sigquit", SIGQUIT}};

// Reads past the first mebibyte are slowed down, so the signal surely comes
// while part of the data section is written.
void removes_the_partial_output_and_ends_by_signal(const signal_case& c) {
    const int signal_number = c.number;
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

const bool signals_during_copy_registered =
    testing::register_rows("Signals/SignalDuringCopy", "RemovesThePartialOutputAndEndsBySignal",
                           ending_signals, removes_the_partial_output_and_ends_by_signal);

// Signals that end a process without being meant to stop a run: they leave
// no file either, and with it no space set aside for the whole data section.
const signal_case other_ending_signals[] = {
    {"Sigusr1", SIGUSR1}, {"Sigxcpu", SIGXCPU}, {"Sigalrm", SIGALRM}, {"Sigrtmin", SIGRTMIN}};
const bool other_signals_during_copy_registered =
    testing::register_rows("Signals/OtherSignalDuringCopy", "RemovesThePartialOutputAndEndsBySignal",
                           other_ending_signals, removes_the_partial_output_and_ends_by_signal);

// A FIFO without a reader makes the open of the output wait: the signal
// still ends the run, and leaves the FIFO and nothing else.
void ends_the_run_and_leaves_nothing_behind(const signal_case& c) {
    const int signal_number = c.number;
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

const bool signals_at_blocking_open_registered =
    testing::register_rows("Signals/SignalAtBlockingOpen", "EndsTheRunAndLeavesNothingBehind",
                           ending_signals, ends_the_run_and_leaves_nothing_behind);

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

namespace qvswrap::testing {
namespace {

// SIGKILL cannot be caught: the new file stays, unlocked, until the next run
// on the same output removes it. What is not such a file stays: a name that
// only looks like one, another output's, a link by that name (never
// followed), another run's that is still locked.
void removes_what_a_killed_run_left_and_nothing_else(const prompt_case& c) {
    scratch_dir dir;
    dir.write("in.raw", recording(4000));
    if (c.output_existed) dir.write("out.qvs", "earlier results");
    dir.write(".out.qvs.qvswrap-abc", "not six letters");
    dir.write(".third.qvs.qvswrap-abcdef", "another output's");
    fs::create_symlink("in.raw", dir / ".out.qvs.qvswrap-LiNk00");
    const std::vector<std::string> before = dir.entries();
    running_tool killed(qvswrap_path(), {"in.raw", "out.qvs"}, dir.path());
    ASSERT_TRUE(killed.wait_for("Number of channels: "));
    std::vector<std::string> made;
    std::ranges::set_difference(dir.entries(), before, std::back_inserter(made));
    ASSERT_EQ(made.size(), 1u);
    const std::string left = made[0];
    killed.send(SIGKILL);
    EXPECT_EQ(killed.finish().signal, SIGKILL);
    ASSERT_TRUE(dir.exists(left));

    // A run of another output in the same folder, at its prompt meanwhile.
    running_tool other(qvswrap_path(), {"in.raw", "other.qvs"}, dir.path());
    ASSERT_TRUE(other.wait_for("Number of channels: "));
    const std::string others = temporary_file(dir, "other.qvs");
    ASSERT_NE(others, "");

    tool_result r = run_program(qvswrap_path(), {"in.raw", "out.qvs", "4", "1000", "s"},
                                {dir.path(), std::nullopt});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_FALSE(dir.exists(left));
    EXPECT_EQ(fs::file_size(dir / "out.qvs"), 37 + 20 + 4 * 406 + 4000u);
    std::vector<std::string> expected = {".third.qvs.qvswrap-abcdef", ".out.qvs.qvswrap-LiNk00",
                                         ".out.qvs.qvswrap-abc", "in.raw", "out.qvs", others};
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(dir.entries(), expected);
    EXPECT_EQ(dir.read("in.raw"), recording(4000));
    other.send(SIGTERM);
    EXPECT_EQ(other.finish().signal, SIGTERM);
}

const prompt_case killed_runs[] = {{"NewOutput", SIGKILL, false}, {"ExistingOutput", SIGKILL, true}};
const bool killed_runs_registered =
    testing::register_rows("Signals/KilledRun", "RemovesWhatAKilledRunLeftAndNothingElse",
                           killed_runs, removes_what_a_killed_run_left_and_nothing_else);

}  // namespace
}  // namespace qvswrap::testing

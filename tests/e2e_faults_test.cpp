// I/O faults met by the built qvswrap: each is one line naming the file and
// the reason, exit status 1, the input unchanged and no partial output left.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "support/case_table.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

// `frames` frames of `channels` varying signed samples, then `extra` bytes.
std::vector<std::uint8_t> recording(std::size_t channels, std::size_t frames,
                                    std::size_t extra = 0) {
    std::vector<int> samples;
    samples.reserve(channels * frames);
    for (std::size_t i = 0; i < channels * frames; ++i) {
        samples.push_back(static_cast<int>((i * 2654435761u) >> 9) % 60000 - 30000);
    }
    std::vector<std::uint8_t> bytes = samples_le(samples);
    bytes.insert(bytes.end(), extra, 0x7F);
    return bytes;
}

// A scratch folder holding in.raw, and the console text of a clean
// conversion of it with `channels` channels, 1000 Hz, signed.
struct conversion_setup {
    scratch_dir dir;
    std::vector<std::uint8_t> raw;
    std::size_t channels;
    std::string using_line;
    std::string report;  // the whole console text of a clean run

    conversion_setup(std::size_t channel_count, std::vector<std::uint8_t> input)
        : raw(std::move(input)), channels(channel_count) {
        dir.write("in.raw", raw);
        tool_result clean = run_program(qvswrap_path(), operands("clean.qvs"), {dir.path(), {}});
        EXPECT_EQ(clean.exit_code, 0) << clean.out;
        report = clean.out;
        using_line = report.substr(0, report.find('\n') + 1);
        fs::remove(dir / "clean.qvs");
    }
    std::vector<std::string> operands(const std::string& out) const {
        return {"in.raw", out, std::to_string(channels), "1000", "s"};
    }
    std::string command(const std::string& out) const {
        std::string line = sh_quoted(qvswrap_path());
        for (const auto& o : operands(out)) {
            line += ' ';
            line += sh_quoted(o);
        }
        return line;
    }
    // The tool run with the system calls on `files` misbehaving as `faults` says.
    tool_result run_with_faults(const std::string& faults, const std::vector<std::string>& files,
                                const std::string& out = "out.qvs") const {
        return run_shell(with_faults(dir, faults, files) + "exec " + command(out), {dir.path(), {}});
    }
    void expect_input_unchanged() const { EXPECT_EQ(dir.read("in.raw"), raw); }
    // Only in.raw is left in the folder.
    void expect_no_output() const { EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"}); }
};

bool is_character_device(const char* path) {
    struct stat st{};
    return ::stat(path, &st) == 0 && S_ISCHR(st.st_mode);
}

struct sized_case {
    const char* name;
    std::size_t frames;
};

// The first write already fails: one line after the values line, and the
// device itself is left alone.
void dev_full_is_reported_and_left_in_place(const sized_case& c) {
    conversion_setup s(2, recording(2, c.frames));
    tool_result r = run_program(qvswrap_path(), s.operands("/dev/full"), {s.dir.path(), {}});
    EXPECT_EQ(r.out, s.using_line + "Cannot write /dev/full: No space left on device\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(is_character_device("/dev/full"));
    s.expect_input_unchanged();
    s.expect_no_output();
}

const sized_case no_space_inputs[] = {
    sized_case{"OneFrame", 1},
    sized_case{"FourMebibytes", 1 << 20}};
const bool no_space_inputs_registered =
    testing::register_rows("Inputs/NoSpace", "DevFullIsReportedAndLeftInPlace", no_space_inputs,
                           dev_full_is_reported_and_left_in_place);

struct limit_case {
    const char* name;
    const char* shell_set_up;
    std::size_t frames;
    bool output_existed = false;  // an earlier out.qvs, which must stay as it was
};

// `ulimit -f` counts blocks of 512 (dash) or 1024 bytes (bash): one block
// ends inside the two channel records (869 bytes), 64 blocks inside the data.
void is_reported_and_output_removed(const limit_case& c) {
    conversion_setup s(2, recording(2, c.frames));
    if (c.output_existed) s.dir.write("out.qvs", "earlier file");
    tool_result r =
        run_shell(std::string(c.shell_set_up) + "; exec " + s.command("out.qvs"), {s.dir.path(), {}});
    EXPECT_EQ(r.out, s.report + "Cannot write out.qvs: File too large\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.signal, 0);
    s.expect_input_unchanged();
    if (c.output_existed) {
        EXPECT_EQ(s.dir.entries(), (std::vector<std::string>{"in.raw", "out.qvs"}));
        EXPECT_EQ(text_of(s.dir, "out.qvs"), "earlier file");
    } else {
        s.expect_no_output();
    }
}

const limit_case file_size_limits[] = {
    limit_case{"InsideRecordsSigxfszIgnored", "trap '' XFSZ; ulimit -f 1", 100},
    limit_case{"InsideRecordsSigxfszDefault", "ulimit -f 1", 100},
    limit_case{"MidCopySigxfszIgnored", "trap '' XFSZ; ulimit -f 64", 64 * 1024},
    limit_case{"MidCopySigxfszDefault", "ulimit -f 64", 64 * 1024},
    limit_case{"MidCopyOverAnEarlierFile", "trap '' XFSZ; ulimit -f 64", 64 * 1024, true}};
const bool file_size_limits_registered =
    testing::register_rows("Limits/FileSizeLimit", "IsReportedAndOutputRemoved", file_size_limits,
                           is_reported_and_output_removed);

struct injected_case {
    const char* name;
    const char* faults;
    const char* file;       // the file whose calls misbehave
    bool after_report;      // fails after every calibration line was printed
    const char* message;
    // fails where the first bytes are read, to tell a WAV or EDF file from
    // raw data: before the values line
    bool before_values = false;
};

void is_reported_and_the_partial_output_removed(const injected_case& c) {
    // Four channels, 4 MiB: the window reads the first 8000 bytes.
    conversion_setup s(4, recording(4, 1 << 19));
    tool_result r = s.run_with_faults(c.faults, {c.file});
    const std::string before = c.before_values ? "" : c.after_report ? s.report : s.using_line;
    EXPECT_EQ(r.out, before + c.message + "\n");
    EXPECT_EQ(r.exit_code, 1);
    s.expect_input_unchanged();
    s.expect_no_output();
}

const injected_case injected_faults[] = {
    injected_case{"ReadErrorInWindow", "read:eio:100", "in.raw", false,
                  "Cannot read in.raw: Input/output error"},
    injected_case{"ReadErrorAtFirstByte", "read:eio:0", "in.raw", false,
                  "Cannot read in.raw: Input/output error", true},
    injected_case{"ReadErrorMidCopy", "read:eio:3000000", "in.raw", true,
                  "Cannot read in.raw: Input/output error"},
    injected_case{"DiskFullInHeader", "write:enospc:20", "out.qvs", false,
                  "Cannot write out.qvs: No space left on device"},
    injected_case{"DiskFullMidCopy", "write:enospc:2000000", "out.qvs", true,
                  "Cannot write out.qvs: No space left on device"},
    injected_case{"WriteErrorAtLastByte", "write:eio:4195984", "out.qvs", true,
                  "Cannot write out.qvs: Input/output error"},
    injected_case{"CloseFails", "close:eio", "out.qvs", true,
                  "Cannot write out.qvs: Input/output error"}};
const bool injected_faults_registered =
    testing::register_rows("Faults/InjectedFault", "IsReportedAndThePartialOutputRemoved",
                           injected_faults, is_reported_and_the_partial_output_removed);

// Transfers cut short and interrupted all the time, in both directions, are
// retried: the file is the one a clean run writes, but for its creation time.
TEST(ShortAndInterruptedTransfers, AreRetriedToTheExactFile) {
    conversion_setup s(3, recording(3, 5000, 3));
    tool_result clean = run_program(qvswrap_path(), s.operands("clean.qvs"), {s.dir.path(), {}});
    ASSERT_EQ(clean.exit_code, 0);
    tool_result r = s.run_with_faults("read:short:3,read:interrupt,write:short:5,write:interrupt",
                                      {"in.raw", "out.qvs"});
    EXPECT_EQ(r.out, renamed(s.report, {{"clean.qvs", "out.qvs"}}));
    EXPECT_EQ(r.exit_code, 0);
    std::vector<std::uint8_t> made = s.dir.read("out.qvs"), expected = s.dir.read("clean.qvs");
    ASSERT_EQ(made.size(), expected.size());
    ASSERT_EQ(made.size(), 37 + 20 + 3 * 406 + 3 * 2 * 5000u);
    for (std::size_t i = 33; i < 37; ++i) made[i] = expected[i] = 0;
    EXPECT_TRUE(made == expected);
    s.expect_input_unchanged();
}

// Standard output closed by its reader (as when piped into head): the
// conversion completes and its file is kept, but the lost report fails the
// run, with a line on standard error.
TEST(ClosedStandardOutput, TheConversionCompletesAndTheLostReportFailsTheRun) {
    conversion_setup s(2, recording(2, 3000));
    std::string line = "{ sleep 0.2; ";
    line += s.command("out.qvs");
    line += " 2> err; echo $? > status; } | true";
    run_shell(line, {s.dir.path(), {}});
    std::vector<std::uint8_t> status = s.dir.read("status");
    EXPECT_EQ(std::string(status.begin(), status.end()), "1\n");
    EXPECT_EQ(text_of(s.dir, "err"), "qvswrap: cannot write to standard output: Broken pipe\n");
    EXPECT_EQ(s.dir.read("out.qvs").size(), 37 + 20 + 2 * 406 + s.raw.size());
}

// The input that gives EIO when read from its start: not a file that can be
// measured, so the run ends at the measurement with the reason.
TEST(UnreadableInput, ProcSelfMemIsReportedAndTheOutputRemoved) {
    scratch_dir dir;
    tool_result r = run_program(qvswrap_path(), {"/proc/self/mem", "out.qvs", "2", "1000", "s"},
                                {dir.path(), {}});
    EXPECT_TRUE(r.out.starts_with("Cannot read /proc/self/mem: ")) << r.out;
    EXPECT_EQ(std::count(r.out.begin(), r.out.end(), '\n'), 1) << r.out;
    EXPECT_TRUE(r.out.ends_with("\n"));
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(dir.entries().empty());
}

// A failure with a symbolic link as the output leaves the file it points to
// and the link as they were, and no new file beside them.
TEST(SymbolicLinkOutput, TheFileItPointsToIsKeptOnFailure) {
    conversion_setup s(2, recording(2, 1000));
    s.dir.write("real.qvs", "old contents");
    fs::create_symlink("real.qvs", s.dir / "link.qvs");
    tool_result r = s.run_with_faults("write:enospc:20", {"real.qvs"}, "link.qvs");
    EXPECT_EQ(r.out, s.using_line + "Cannot write link.qvs: No space left on device\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(text_of(s.dir, "real.qvs"), "old contents");
    EXPECT_TRUE(fs::is_symlink(s.dir / "link.qvs"));
    EXPECT_EQ(temporary_file(s.dir, "real.qvs"), "");
    s.expect_input_unchanged();
}

struct early_case {
    const char* name;
    const char* infile;
};

void an_existing_output_survives(const early_case& c) {
    scratch_dir dir;
    dir.write("out.qvs", "earlier results");
    fs::create_directory(dir / "folder");
    const std::string infile = c.infile;
    tool_result r = run_program(qvswrap_path(), {infile, "out.qvs", "2", "1000", "s"},
                                {dir.path(), {}});
    EXPECT_EQ(r.out, "Cannot open " + infile + "\n");
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::uint8_t> kept = dir.read("out.qvs");
    EXPECT_EQ(std::string(kept.begin(), kept.end()), "earlier results");
}

const early_case early_failures[] = {
    early_case{"MissingInput", "missing.raw"},
    early_case{"DirectoryInput", "folder"}};
const bool early_failures_registered =
    testing::register_rows("Inputs/FailsBeforeTheOutputIsCreated", "AnExistingOutputSurvives",
                           early_failures, an_existing_output_survives);

}  // namespace
}  // namespace qvswrap::testing

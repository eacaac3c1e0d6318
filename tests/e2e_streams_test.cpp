// Raw data that cannot be repositioned (a pipe, a FIFO, /dev/stdin), and
// regular files that change while they are read.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <fstream>
#include <iterator>

#include "support/case_table.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {


const std::string qvswrap_command = sh_quoted(qvswrap_path());

// Equal but for bytes 33 to 36, the creation time.
void expect_same_qvs(const std::vector<std::uint8_t>& a, const std::vector<std::uint8_t>& b) {
    ASSERT_EQ(a.size(), b.size());
    ASSERT_GE(a.size(), 37u);
    EXPECT_TRUE(std::equal(a.begin(), a.begin() + 33, b.begin()));
    EXPECT_TRUE(std::equal(a.begin() + 37, a.end(), b.begin() + 37));
}

struct stream_source {
    const char* name;
    // A shell command that converts in.raw into out.qvs, reading it as a stream.
    const char* command;
    const char* input;  // the name it gives the stream
};

const stream_source sources[] = {
    {"pipe", "cat in.raw | Q /dev/fd/3 out.qvs 4 1000 s 3<&0 </dev/null", "/dev/fd/3"},
    {"fifo", "mkfifo in.fifo && { cat in.raw > in.fifo & Q in.fifo out.qvs 4 1000 s; }", "in.fifo"},
    {"dev_stdin", "cat in.raw | Q /dev/stdin out.qvs 4 1000 s", "/dev/stdin"},
};

void gives_the_bytes_and_console_of_the_file(const stream_source& source) {
    constexpr std::size_t frame = 8;
    const std::size_t sizes[] = {
        5,                        // shorter than one frame
        1000 * frame,             // exactly the window
        1001 * frame,             // one frame past it
        1000 * frame + 3,         // the window and a partial frame
        (3 << 20) + 1001 * frame + 7,  // many transfers, and a partial frame at the end
    };
    for (std::size_t size : sizes) {
        SCOPED_TRACE(size);
        scratch_dir dir;
        dir.write("in.raw", pattern_bytes(size));
        tool_result file =
            run_program(qvswrap_path(), {"in.raw", "file.qvs", "4", "1000", "s"}, {dir.path(), {}});
        ASSERT_EQ(file.exit_code, 0);
        tool_result stream = run_shell(with_tools(source.command), {dir.path(), {}});
        EXPECT_EQ(stream.exit_code, 0);
        // A partial frame at the end is named the same way.
        EXPECT_EQ(stream.out, renamed(file.out, {{"file.qvs", "out.qvs"}, {"in.raw", source.input}}));
        EXPECT_EQ(stream.err, "");
        expect_same_qvs(dir.read("out.qvs"), dir.read("file.qvs"));
    }
}

const bool stream_sources_registered =
    testing::register_rows("Sources/StreamInput", "GivesTheBytesAndConsoleOfTheFile", sources,
                           gives_the_bytes_and_console_of_the_file);

TEST(StreamInput, IntoADeviceThatCanBeRepositioned) {
    scratch_dir dir;
    dir.write("in.raw", pattern_bytes(20000));
    tool_result file =
        run_program(qvswrap_path(), {"in.raw", "file.qvs", "4", "1000", "s"}, {dir.path(), {}});
    tool_result stream =
        run_shell(with_tools("cat in.raw | Q /dev/stdin /dev/null 4 1000 s"), {dir.path(), {}});
    EXPECT_EQ(stream.exit_code, 0);
    EXPECT_EQ(stream.out, file.out);
}

// Runs `command` with in.raw on its standard input, then saves what qvswrap
// left unread to rest.raw and its exit status to status.
tool_result run_leaving_rest(const scratch_dir& dir, const std::string& command) {
    return run_shell("cat in.raw | { " + with_tools(command) +
                         "; echo $? > status; cat > rest.raw; }",
                     {dir.path(), {}});
}

TEST(StreamRefusals, StreamIntoAPipeIsRefusedBeforeReading) {
    scratch_dir dir;
    dir.write("in.raw", pattern_bytes(5000));
    // Standard output is a pipe, the would-be output: the message goes to
    // standard error instead.
    tool_result r = run_shell(with_tools("cat in.raw | { { Q /dev/stdin /dev/stdout 4 1000 s; "
                                        "echo $? > status; } | cat; cat > rest.raw; }"),
                              {dir.path(), {}});
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err,
              "Cannot write /dev/stdout: the input /dev/stdin is a stream, so the output must "
              "be a file that can be repositioned to write the block count at the end, not a "
              "pipe or a terminal\n");
    EXPECT_EQ(text_of(dir, "status"), "1\n");
    EXPECT_EQ(dir.read("rest.raw"), dir.read("in.raw"));
}

TEST(StreamRefusals, StandardInputAsInfileWhenAPromptIsNeeded) {
    const std::string message =
        "Cannot read /dev/stdin: it is standard input, which the prompts would read too; give "
        "the number of channels, the sampling frequency and the data format as operands\n";
    for (const char* operands : {"", " 4", " 4 1000"}) {
        SCOPED_TRACE(operands);
        scratch_dir dir;
        dir.write("in.raw", pattern_bytes(5000));
        dir.write("old.qvs", "kept");
        // A pipe: nothing is read, no file is created.
        tool_result r = run_leaving_rest(dir, std::string("Q /dev/stdin out.qvs") + operands);
        EXPECT_EQ(r.out, message);
        EXPECT_EQ(text_of(dir, "status"), "1\n");
        EXPECT_EQ(dir.read("rest.raw"), dir.read("in.raw"));
        EXPECT_FALSE(dir.exists("out.qvs"));
        // A regular file given as standard input: an existing output is kept.
        r = run_shell(with_tools(std::string("Q /proc/self/fd/0 old.qvs") + operands + " < in.raw"),
                      {dir.path(), {}});
        EXPECT_EQ(r.out, std::string(message).replace(12, 10, "/proc/self/fd/0"));
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(text_of(dir, "old.qvs"), "kept");
    }
}

TEST(StreamRefusals, StandardInputWithAllOperandsIsRead) {
    scratch_dir dir;
    dir.write("in.raw", pattern_bytes(12345));
    tool_result file =
        run_program(qvswrap_path(), {"in.raw", "file.qvs", "4", "1000", "s"}, {dir.path(), {}});
    tool_result r = run_shell(with_tools("Q /dev/stdin out.qvs 4 1000 s < in.raw"), {dir.path(), {}});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, renamed(file.out, {{"file.qvs", "out.qvs"}, {"in.raw", "/dev/stdin"}}));
    expect_same_qvs(dir.read("out.qvs"), dir.read("file.qvs"));
}

// A regular file that cannot be measured by moving to its end (the kernel
// makes it up as it is read) is read once, as a stream.
TEST(StreamInput, RegularFileThatCannotBeMeasuredIsReadAsAStream) {
    scratch_dir dir;
    std::ifstream version("/proc/version", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(version), {}};
    ASSERT_FALSE(text.empty());
    dir.write("copy.raw", text);
    tool_result reference =
        run_program(qvswrap_path(), {"copy.raw", "copy.qvs", "1", "1000", "u"}, {dir.path(), {}});
    tool_result r =
        run_program(qvswrap_path(), {"/proc/version", "out.qvs", "1", "1000", "u"}, {dir.path(), {}});
    EXPECT_EQ(r.out, renamed(reference.out, {{"copy.qvs", "out.qvs"}, {"copy.raw", "/proc/version"}}));
    EXPECT_EQ(r.exit_code, 0);
    expect_same_qvs(dir.read("out.qvs"), dir.read("copy.qvs"));
}

// A report without the warning lines after it.
std::string without_warnings(const std::string& report) {
    return report.substr(0, report.find("Warning: "));
}

// qvswrap measures in.raw, then waits at the frequency prompt while `change`
// runs; then it gets "1000 s" and converts. `environment` prefixes the run.
tool_result run_changing_at_prompt(const scratch_dir& dir, const std::string& change,
                                   const std::string& environment = "") {
    return run_shell(
        "mkfifo answers && { " + environment + qvswrap_command +
            " in.raw out.qvs 4 < answers > console 2> errors & } && "
        "exec 3> answers && "
        "i=0; until grep -q 'Sampling frequency: ' console; do "
        "  i=$((i+1)); [ $i -lt 3000 ] || exit 99; sleep 0.01; done; " +
            change + " && echo '1000 s' >&3 && exec 3>&- && wait $! ; echo $? > status",
        {dir.path(), {}});
}

TEST(ChangingInput, FileThatBecomesShorterGetsTheBlockCountOfItsFrames) {
    scratch_dir dir;
    // 700 blocks measured; 300 blocks, 7 frames and part of a frame remain.
    dir.write("in.raw", pattern_bytes(700 * 256 * 8 + 5));
    dir.write("short.raw", pattern_bytes((300 * 256 + 7) * 8 + 5));
    tool_result r = run_changing_at_prompt(dir, "truncate -s " +
                                                    std::to_string((300 * 256 + 7) * 8 + 5) +
                                                    " in.raw");
    EXPECT_EQ(text_of(dir, "status"), "0\n");
    tool_result reference =
        run_program(qvswrap_path(), {"short.raw", "short.qvs", "4", "1000", "s"}, {dir.path(), {}});
    // The end of a file that changed says nothing of the channel count: no
    // line for its partial frame, which the reference has.
    EXPECT_EQ(text_of(dir, "console"),
              "Sampling frequency: Data format: " + without_warnings(reference.out) +
                  "Warning: in.raw became shorter while it was read: out.qvs holds 76807 of "
                  "the 179200 whole frames it had at the start\n");
    expect_same_qvs(dir.read("out.qvs"), dir.read("short.qvs"));
}

// Disk space is set aside for the measured size before the copy; what the
// shorter file did not fill is given back.
TEST(ChangingInput, FileThatBecomesShorterKeepsNoSpaceForTheRest) {
    scratch_dir dir;
    dir.write("in.raw", pattern_bytes(700 * 256 * 8));
    dir.write("short.raw", pattern_bytes(300 * 256 * 8));
    run_changing_at_prompt(dir, "truncate -s " + std::to_string(300 * 256 * 8) + " in.raw");
    EXPECT_EQ(text_of(dir, "status"), "0\n");
    run_program(qvswrap_path(), {"short.raw", "short.qvs", "4", "1000", "s"}, {dir.path(), {}});
    expect_same_qvs(dir.read("out.qvs"), dir.read("short.qvs"));
    struct stat out{}, reference{};
    ASSERT_EQ(::stat((dir / "out.qvs").c_str(), &out), 0);
    ASSERT_EQ(::stat((dir / "short.qvs").c_str(), &reference), 0);
    EXPECT_LE(out.st_blocks, reference.st_blocks + 8);
}

// Giving back the space the shorter file did not fill can fail: the run
// fails, and no file is kept.
TEST(ChangingInput, SpaceThatCannotBeGivenBackFailsTheRun) {
    scratch_dir dir;
    dir.write("in.raw", pattern_bytes(700 * 256 * 8));
    dir.write("out.qvs", std::string("earlier results"));
    run_changing_at_prompt(dir, "truncate -s " + std::to_string(300 * 256 * 8) + " in.raw",
                           with_faults(dir, "truncate:eio", {"out.qvs"}));
    EXPECT_EQ(text_of(dir, "status"), "1\n");
    EXPECT_TRUE(text_of(dir, "console").ends_with("Cannot write out.qvs: Input/output error\n"))
        << text_of(dir, "console");
    EXPECT_EQ(text_of(dir, "out.qvs"), "earlier results");
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"answers", "console", "errors", "in.raw", "out.qvs", "status"}));
}

TEST(ChangingInput, FileThatGrowsIsConvertedAsMeasured) {
    scratch_dir dir;
    const auto first = pattern_bytes(500 * 8 + 3);
    dir.write("in.raw", first);
    dir.write("measured.raw", first);
    tool_result r = run_changing_at_prompt(dir, "head -c 100000 /dev/zero >> in.raw");
    EXPECT_EQ(text_of(dir, "status"), "0\n");
    tool_result reference = run_program(
        qvswrap_path(), {"measured.raw", "measured.qvs", "4", "1000", "s"}, {dir.path(), {}});
    EXPECT_EQ(text_of(dir, "console"),
              "Sampling frequency: Data format: " + without_warnings(reference.out) +
                  "Warning: in.raw grew while it was read: out.qvs holds the 500 whole frames "
                  "it had at the start\n");
    expect_same_qvs(dir.read("out.qvs"), dir.read("measured.qvs"));
}

}  // namespace
}  // namespace qvswrap::testing

namespace qvswrap::testing {
namespace {

// A file size limit makes the output's writes fail part way through the data
// section, inside the kernel's copy: the run reports it and removes the file.
TEST(CopyFailure, OutputLimitDuringTheCopy) {
    for (const char* source : {"in.raw", "/dev/stdin"}) {
        SCOPED_TRACE(source);
        scratch_dir dir;
        dir.write("in.raw", pattern_bytes(3 << 20));
        tool_result r = run_shell("trap '' XFSZ; ulimit -f 2048; cat in.raw | " + qvswrap_command + " " +
                                      source + " out.qvs 4 1000 s",
                                  {dir.path(), {}});
        EXPECT_EQ(r.exit_code, 1);
        const std::string last_line = r.out.substr(r.out.rfind('\n', r.out.size() - 2) + 1);
        EXPECT_EQ(last_line, "Cannot write out.qvs: File too large\n");
        EXPECT_FALSE(dir.exists("out.qvs"));
    }
}

}  // namespace
}  // namespace qvswrap::testing

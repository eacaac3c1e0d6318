// qvsinfo against hostile picture names and streams: links are written
// through, never replaced; standard output carries the picture alone; a
// recording reached through standard output is never the picture; long
// names work; a closed standard output is reported; streams are read in one
// pass. (The refusals that need no real process run in memory, in
// qvsinfo_run_test.cpp.)
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "raw_fixtures.h"
#include "support/json_value.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

// rec.qvs in the scratch folder: 2 channels, 300 frames at `frequency`, and
// ref.svg, its picture drawn into a plain file.
void make_recording(const scratch_dir& dir, const std::string& frequency = "1000") {
    dir.write("rec.raw", two_channel_recording());
    tool_result made = run_program(qvswrap_path(), {"rec.raw", "rec.qvs", "2", frequency, "s"},
                                   {dir.path(), std::nullopt});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    tool_result drawn = qvsinfo(dir, {"--plot", "ref.svg", "rec.qvs"});
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
}

const std::string usage_lines =
    "usage: qvsinfo [--json] [--stats] [--plot PICTURE.svg [--seconds S]] FILE...\n"
    "Try 'qvsinfo --help' for more.\n";

// A link is written through, to the file it points to.
TEST(PictureThroughALink, WritesTheFileItPointsToAndKeepsTheLink) {
    scratch_dir dir;
    make_recording(dir);
    dir.write("old.svg", "<?xml version=\"1.0\"?>\n<svg>an older picture</svg>\n");
    fs::create_symlink("old.svg", dir / "to_old.svg");
    fs::create_symlink("new.svg", dir / "to_new.svg");
    for (const char* link : {"to_old.svg", "to_new.svg"}) {
        tool_result r = qvsinfo(dir, {"--plot", link, "rec.qvs"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_TRUE(fs::is_symlink(dir / link)) << link;
    }
    EXPECT_EQ(dir.read("old.svg"), dir.read("ref.svg"));
    EXPECT_EQ(dir.read("new.svg"), dir.read("ref.svg"));
}

// The picture on standard output is all that goes there.
TEST(PictureOnStandardOutput, CarriesThePictureAlone) {
    scratch_dir dir;
    make_recording(dir);
    // A link in the scratch folder stands for /dev/stdout, which must never
    // be at risk of replacement.
    fs::create_symlink("/dev/stdout", dir / "stdout.link");
    for (const char* name : {"-", "stdout.link", "p.svg"}) {
        SCOPED_TRACE(name);
        tool_result r = run_shell(
            with_tools(std::string("I --stats --plot ") + name + " rec.qvs > p.svg"),
            {dir.path(), {}});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(r.err, "");
        EXPECT_EQ(text_of(dir, "p.svg"), text_of(dir, "ref.svg"));
    }
    EXPECT_TRUE(fs::is_symlink(dir / "stdout.link"));
    tool_result piped =
        run_shell(with_tools("I --plot - rec.qvs | cat > p.svg"), {dir.path(), {}});
    EXPECT_EQ(piped.err, "");
    EXPECT_EQ(text_of(dir, "p.svg"), text_of(dir, "ref.svg"));
}

// Standard output appended to the recording and named /dev/stdout is the
// recording, and the picture is not put into it. (`-` for it is a
// unit case, PictureOrReportOverAnInput.)
TEST(PictureOverARecording, ThroughStandardOutputIsRefusedAsByName) {
    scratch_dir dir;
    make_recording(dir);
    const std::vector<std::uint8_t> recording = dir.read("rec.qvs");
    tool_result r =
        run_shell(with_tools("I --plot /dev/stdout rec.qvs >> rec.qvs"), {dir.path(), {}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
              "qvsinfo: --plot /dev/stdout is the input file rec.qvs, not a picture");
    EXPECT_EQ(dir.read("rec.qvs"), recording);
}

// Appended to a recording that is not the input, the picture would spoil it
// all the same.
TEST(PictureOverARecording, AppendedToAnotherRecordingIsRefused) {
    scratch_dir dir;
    make_recording(dir);
    fs::copy_file(dir / "rec.qvs", dir / "other.qvs");
    const std::vector<std::uint8_t> recording = dir.read("rec.qvs");
    tool_result r =
        run_shell(with_tools("I --plot - rec.qvs >> other.qvs"), {dir.path(), {}});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, "qvsinfo: --plot - is standard output, a QVS file, not a picture\n" +
                         usage_lines);
    EXPECT_EQ(dir.read("other.qvs"), recording);
}

// Any name the file system takes is a name for the picture.
TEST(PictureName, OfTheLongestLengthWorks) {
    scratch_dir dir;
    make_recording(dir);
    for (std::size_t length : {249u, 255u}) {
        const std::string name = std::string(length - 4, 'p') + ".svg";
        tool_result r = qvsinfo(dir, {"--plot", name, "rec.qvs"});
        EXPECT_EQ(r.exit_code, 0) << r.err;
        EXPECT_EQ(dir.read(name), dir.read("ref.svg"));
    }
}

// A reader that goes away is a failure on standard error; the
// picture is still written whole.
TEST(ClosedStandardOutput, IsReportedAndThePictureWrittenWhole) {
    scratch_dir dir;
    make_recording(dir);
    tool_result r = run_shell(
        with_tools("{ sleep 0.2; I --stats --plot p.svg rec.qvs; echo $? > status; } | true"),
        {dir.path(), {}});
    EXPECT_EQ(text_of(dir, "status"), "1\n");
    EXPECT_EQ(r.err, "qvsinfo: cannot write to standard output: Broken pipe\n");
    EXPECT_EQ(dir.read("p.svg"), dir.read("ref.svg"));
}

// Every kind of run whose only product is its standard output says so when
// that cannot be written: a probe, the help and the version too.
TEST(ClosedStandardOutput, IsAFailureForEveryKindOfRun) {
    scratch_dir dir;
    make_recording(dir);
    for (const char* arguments :
         {"rec.qvs", "--probe rec.raw", "--probe --json rec.raw", "--help", "--version"}) {
        SCOPED_TRACE(arguments);
        tool_result r = run_shell(with_tools(std::string("I ") + arguments + " > /dev/full"),
                                  {dir.path(), {}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "qvsinfo: cannot write to standard output: No space left on device\n");
    }
}

// A standard output closed before the run starts loses everything written
// there: the run fails with a line on standard error, as for a failed write.
TEST(ClosedStandardOutput, AtTheStartIsAFailure) {
    scratch_dir dir;
    make_recording(dir);
    for (const char* arguments :
         {"--plot - rec.qvs", "--json rec.qvs", "--probe rec.raw", "--help"}) {
        SCOPED_TRACE(arguments);
        tool_result r =
            run_shell(with_tools(std::string("I ") + arguments + " >&-"), {dir.path(), {}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "qvsinfo: cannot write to standard output: Bad file descriptor\n");
    }
}

// `text` with every `from` replaced by `to`.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
        text.replace(at, from.size(), to);
    }
    return text;
}

// A stream is read in one pass, with every check, the statistics and
// the picture of the file it carries; its size is what came.
TEST(StreamInput, GivesTheReportAndPictureOfTheFile) {
    scratch_dir dir;
    make_recording(dir);
    std::vector<std::uint8_t> cut = dir.read("rec.qvs");
    cut.resize(cut.size() - 3);
    dir.write("cut.qvs", cut);
    struct stream_case {
        const char* file;
        const char* command;  // the same file as a stream, named NAME
        const char* name;
    };
    for (const stream_case& c :
         {stream_case{"rec.qvs", "cat rec.qvs | I ARGS /dev/stdin", "/dev/stdin"},
          stream_case{"cut.qvs", "cat cut.qvs | I ARGS /dev/stdin", "/dev/stdin"},
          stream_case{"rec.qvs", "exec bash -c \"I ARGS <(cat rec.qvs)\"", ""}}) {
        SCOPED_TRACE(c.command);
        for (const std::string args : {"--stats --plot s.svg", "--json --stats"}) {
            tool_result file = run_shell(with_tools("I " + args + " " + c.file), {dir.path(), {}});
            if (args.find("plot") != std::string::npos) {
                fs::rename(dir / "s.svg", dir / "f.svg");
            }
            tool_result stream = run_shell(with_tools(replaced(c.command, "ARGS", args)),
                                           {dir.path(), {}});
            EXPECT_EQ(stream.exit_code, file.exit_code);
            // The name bash gives a process substitution, such as /dev/fd/63.
            std::string name = c.name;
            if (name.empty()) {
                name = run_shell("exec bash -c 'echo <(true)'", {}).out;
                name.pop_back();
            }
            EXPECT_EQ(stream.out, replaced(file.out, c.file, name));
            if (args.find("plot") != std::string::npos) {
                EXPECT_EQ(text_of(dir, "s.svg"), replaced(text_of(dir, "f.svg"), c.file, name));
            }
        }
    }
}

// A long stream drawn to its end: the picture's columns are gathered as it
// goes, so memory stays a few MiB however much comes (here 256 MiB, once
// with 4 channels and once with more channels than are drawn).
TEST(StreamInput, DrawingALongStreamKeepsMemoryBounded) {
    for (int channels : {4, 1000}) {
        SCOPED_TRACE(channels);
        scratch_dir dir;
        dir.write("in.raw", std::vector<std::uint8_t>(2 * channels, 0));
        ASSERT_EQ(run_program(qvswrap_path(),
                              {"in.raw", "in.qvs", std::to_string(channels), "1000", "s"},
                              {dir.path(), {}})
                      .exit_code,
                  0);
        const std::vector<std::uint8_t> qvs = dir.read("in.qvs");
        running_tool run(qvsinfo_path(), {"--plot", "p.svg", "--seconds", "1e9", "/dev/stdin"},
                         dir.path());
        run.type(std::string(qvs.begin(), qvs.end() - 2 * channels));
        std::string frames(1 << 20, '\0');
        for (std::size_t i = 0; i < frames.size(); i += 2) frames[i] = static_cast<char>(i / 2 % 251);
        for (int i = 0; i < 256; ++i) run.type(frames);
        const std::size_t peak = peak_memory_kib(run.pid());
        tool_result r = run.finish();
        EXPECT_GT(peak, 0u);
        EXPECT_LT(peak, 48u * 1024) << "KiB at the peak";
        EXPECT_TRUE(text_of(dir, "p.svg").ends_with("</svg>\n"));
        EXPECT_EQ(r.err, "");
    }
}

}  // namespace
}  // namespace qvswrap::testing

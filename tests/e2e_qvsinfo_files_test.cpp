// qvsinfo against hostile picture names and streams: links are written
// through, never replaced; standard output carries the picture alone; a
// recording is never the picture; long names work; a closed standard output
// is reported; streams are read in one pass; frequencies and the picture's
// numbers read as in the report.
#include <gtest/gtest.h>

#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "support/json_value.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

tool_result qvsinfo(const scratch_dir& dir, const std::vector<std::string>& arguments) {
    return run_program(qvsinfo_path(), arguments, {dir.path(), std::nullopt});
}

// rec.qvs in the scratch folder: 2 channels, 300 frames at `frequency`, and
// ref.svg, its picture drawn into a plain file.
void make_recording(const scratch_dir& dir, const std::string& frequency = "1000") {
    // Two smooth channels, plainly two: no layout note.
    std::vector<int> samples;
    for (int f = 0; f < 300; ++f) {
        samples.push_back(static_cast<int>(std::lround(9000 * std::sin(f / 9.0))));
        samples.push_back(static_cast<int>(std::lround(-4000 + 300 * std::cos(f / 23.0))));
    }
    dir.write("rec.raw", samples_le(samples));
    tool_result made = run_program(qvswrap_path(), {"rec.raw", "rec.qvs", "2", frequency, "s"},
                                   {dir.path(), std::nullopt});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    tool_result drawn = qvsinfo(dir, {"--plot", "ref.svg", "rec.qvs"});
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
}

const std::string usage_lines =
    "usage: qvsinfo [--json] [--stats] [--plot PICTURE.svg [--seconds S]] FILE...\n"
    "Try 'qvsinfo --help' for more.\n";

// Row 13: a link is written through, to the file it points to.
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

// Row 13: the picture on standard output is all that goes there.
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

// Row 14: a recording is never the picture.
TEST(PictureOverARecording, IsAUsageErrorAndTouchesNothing) {
    scratch_dir dir;
    make_recording(dir);
    fs::copy_file(dir / "rec.qvs", dir / "other.qvs");
    fs::create_hard_link(dir / "rec.qvs", dir / "hard.svg");
    const auto before = dir.entries();
    const std::vector<std::uint8_t> recording = dir.read("rec.qvs");
    struct refusal_case {
        std::vector<std::string> arguments;
        std::string message;
    };
    const refusal_case cases[] = {
        {{"--plot", "other.qvs", "rec.qvs"},
         "--plot other.qvs is a QVS file, not a picture; name the picture to write"},
        {{"--plot", "hard.svg", "rec.qvs"},
         "--plot hard.svg is the input file rec.qvs, not a picture"},
    };
    for (const refusal_case& c : cases) {
        tool_result r = qvsinfo(dir, c.arguments);
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "qvsinfo: " + c.message + "\n" + usage_lines);
    }
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(dir.read("rec.qvs"), recording);
    EXPECT_EQ(dir.read("other.qvs"), recording);
}

// Standard output appended to the recording: `-` names it as surely as
// /dev/stdout does, and neither puts the picture into the recording.
TEST(PictureOverARecording, ThroughStandardOutputIsRefusedAsByName) {
    scratch_dir dir;
    make_recording(dir);
    const std::vector<std::uint8_t> recording = dir.read("rec.qvs");
    for (const char* picture : {"-", "/dev/stdout"}) {
        SCOPED_TRACE(picture);
        tool_result r = run_shell(
            with_tools(std::string("I --plot ") + picture + " rec.qvs >> rec.qvs"), {dir.path(), {}});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')),
                  std::string("qvsinfo: --plot ") + picture +
                      (picture == std::string("-") ? " is standard output, the input file"
                                                   : " is the input file") +
                      " rec.qvs, not a picture");
        EXPECT_EQ(dir.read("rec.qvs"), recording);
    }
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

// A picture replaces an earlier picture or an empty file; any other file
// (raw data, notes, through a link too) only with --force.
TEST(PictureOverAnotherFile, IsRefusedUnlessForced) {
    struct target_case {
        const char* name;
        std::string content;
        bool replaced_without_force;
    };
    const target_case cases[] = {
        {"raw data", "\x12\x34\x56\x78 raw samples", false},
        {"notes", "Recorded on Monday, 4 channels", false},
        {"empty file", "", true},
        {"earlier picture", "<?xml version=\"1.0\"?>\n<svg/>\n", true},
        {"bare svg", "\n  <svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
    };
    for (const target_case& c : cases) {
        for (bool through_link : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (through_link ? " through a link" : ""));
            scratch_dir dir;
            make_recording(dir);
            dir.write("target", c.content);
            const std::string picture = through_link ? "link.svg" : "target";
            if (through_link) fs::create_symlink("target", dir / "link.svg");
            tool_result r = qvsinfo(dir, {"--plot", picture, "rec.qvs"});
            if (c.replaced_without_force) {
                EXPECT_EQ(r.exit_code, 0) << r.err;
                EXPECT_EQ(dir.read("target"), dir.read("ref.svg"));
                continue;
            }
            EXPECT_EQ(r.exit_code, 2);
            EXPECT_EQ(r.err, "qvsinfo: --plot " + picture +
                                 " exists and is not an SVG picture; --force replaces it with "
                                 "the picture\n" + usage_lines);
            EXPECT_EQ(text_of(dir, "target"), c.content);
            tool_result forced = qvsinfo(dir, {"--plot", picture, "--force", "rec.qvs"});
            EXPECT_EQ(forced.exit_code, 0) << forced.err;
            EXPECT_EQ(dir.read("target"), dir.read("ref.svg"));
            EXPECT_EQ(fs::is_symlink(dir / "link.svg"), through_link);
        }
    }
}

// Nor does the report go into a file it reads, QVS or raw.
TEST(ReportIntoItsInput, IsAUsageErrorAndTouchesNothing) {
    scratch_dir dir;
    make_recording(dir);
    const std::vector<std::uint8_t> recording = dir.read("rec.qvs");
    const std::vector<std::uint8_t> raw = dir.read("rec.raw");
    struct report_case {
        const char* command;
        const char* file;
    };
    for (const report_case& c : {report_case{"I rec.qvs >> rec.qvs", "rec.qvs"},
                                 report_case{"I --json --stats rec.qvs >> rec.qvs", "rec.qvs"},
                                 report_case{"I --plot p.svg rec.qvs >> rec.qvs", "rec.qvs"},
                                 report_case{"I --probe rec.raw >> rec.raw", "rec.raw"}}) {
        SCOPED_TRACE(c.command);
        tool_result r = run_shell(with_tools(c.command), {dir.path(), {}});
        EXPECT_EQ(r.exit_code, 2);
        EXPECT_EQ(r.err, std::string("qvsinfo: standard output is the input file ") + c.file +
                             ", which the report would be written into\n" + usage_lines);
        EXPECT_EQ(dir.read("rec.qvs"), recording);
        EXPECT_EQ(dir.read("rec.raw"), raw);
        EXPECT_FALSE(dir.exists("p.svg"));
    }
}

// Row 15: any name the file system takes is a name for the picture.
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

// Row 16: a reader that goes away is a failure on standard error; the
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

// Row 17: a stream is read in one pass, with every check, the statistics and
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

// Row 18: the frequency is shown as typed, the interval as stored.
TEST(Frequency, IsTheShortestDecimalOfTheStoredInterval) {
    struct frequency_case {
        const char* typed;
        const char* interval;
    };
    for (const frequency_case& c : {frequency_case{"25000", "4e-05"},
                                    frequency_case{"50000", "2e-05"},
                                    frequency_case{"99", "0.010101010101010102"}}) {
        SCOPED_TRACE(c.typed);
        scratch_dir dir;
        make_recording(dir, c.typed);
        tool_result text = qvsinfo(dir, {"rec.qvs"});
        EXPECT_NE(text.out.find(std::string("  sampling frequency:  ") + c.typed + " Hz\n" +
                                "  sample interval:     " + c.interval + " s\n"),
                  std::string::npos)
            << text.out;
        tool_result json = qvsinfo(dir, {"--json", "rec.qvs"});
        EXPECT_NE(json.out.find(std::string("\"sampling_frequency\":") + c.typed +
                                ",\"sample_interval\":" + c.interval + ","),
                  std::string::npos)
            << json.out;
        EXPECT_NE(text_of(dir, "ref.svg").find(std::string(" ") + c.typed + " Hz</text>"),
                  std::string::npos);
    }
}

// Row 19: the picture writes numbers as the report does, with no
// three-digit exponents.
TEST(PictureNumbers, ReadAsInTheReport) {
    scratch_dir dir;
    make_recording(dir, "1e7");
    tool_result text = qvsinfo(dir, {"rec.qvs"});
    EXPECT_NE(text.out.find("  sampling frequency:  1e+07 Hz\n"), std::string::npos) << text.out;
    const std::string svg = text_of(dir, "ref.svg");
    EXPECT_NE(svg.find(": 2 channels, 1e+07 Hz</text>"), std::string::npos) << svg.substr(0, 600);
    EXPECT_NE(svg.find(">2e-05</text>"), std::string::npos);
    EXPECT_EQ(svg.find("e-00"), std::string::npos);
    EXPECT_EQ(svg.find("e+00"), std::string::npos);
}

}  // namespace
}  // namespace qvswrap::testing

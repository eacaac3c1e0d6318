// qvsexport's runs over a file system in memory: the refusals of its command
// line and of what the file does not hold, damaged files, and the output's
// hazards (standard output sent to a file of the run, a file another run is
// writing, calls that fail), each with the files the run leaves.
#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "support/case_table.h"
#include "support/memory_run.h"

namespace qvswrap::testing {
namespace {

// `name` in the folder, made by qvswrap from `frames` frames of `channels`
// signed channels at `frequency`; its bytes.
std::vector<std::uint8_t> record(memory_dir& dir, int channels, const std::string& frequency,
                                 int frames, const std::string& name = "rec.qvs") {
    std::vector<int> samples;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) samples.push_back((f * 37 + c * 1000) % 20001 - 10000);
    }
    const std::string raw = name == "rec.qvs" ? "input.raw" : "in2.raw";
    dir.write(raw, samples_le(samples));
    tool_result made = qvswrap(dir, {raw, name, std::to_string(channels), frequency, "s"});
    EXPECT_EQ(made.exit_code, 0) << made.out;
    return dir.read(name);
}

std::string first_line(const std::string& text) { return text.substr(0, text.find('\n')); }

TEST(ExportVersion, NamesTheVersionAndTheLicence) {
    memory_dir dir;
    tool_result r = qvsexport(dir, {"--version"});
    EXPECT_EQ(r.out, version_report("qvsexport"));
    EXPECT_EQ(r.exit_code, 0);
    tool_result help = qvsexport(dir, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_TRUE(help.out.starts_with("usage: qvsexport [options] INPUT.qvs OUTPUT\n\n")) << help.out;
    EXPECT_NE(help.out.find("\n  --values=V "), std::string::npos);
    EXPECT_EQ(help.err, "");
}

struct export_refusal {
    const char* name;
    std::vector<std::string> arguments;
    int exit_code;
    const char* first_line;  // of standard error
};

// Refusals of the command line and of what the file does not hold: the exit
// status, the line, and no output created.
void refuses_and_creates_nothing(const export_refusal& c) {
    memory_dir dir;
    record(dir, 4, "1000", 1000);
    // A rate whose whole-sample records need more than 8 characters.
    record(dir, 1, "12345.678901", 8, "rec2.qvs");
    dir.files.add("/dev/zero", memory_file_system::kind::device);
    const std::vector<std::string> before = dir.entries();
    tool_result r = qvsexport(dir, c.arguments);
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(first_line(r.err).substr(0, std::string(c.first_line).size()), c.first_line);
    if (c.exit_code == 2) {
        EXPECT_TRUE(r.err.ends_with("\nusage: qvsexport [options] INPUT.qvs OUTPUT\n"
                                    "Try 'qvsexport --help' for more.\n"))
            << r.err;
    }
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), before);
}

const export_refusal export_refusals[] = {
    {"NoOperands", {}, 2, "qvsexport: INPUT.qvs and OUTPUT are needed"},
    {"UnknownExtension", {"rec.qvs", "out.txt"}, 2,
     "qvsexport: the format of out.txt is not known by its extension (.raw, .bin, .dat, "
     ".wav, .edf, .csv); give --format"},
    {"StandardOutputWithoutFormat", {"rec.qvs", "-"}, 2,
     "qvsexport: OUTPUT - (standard output) needs --format"},
    {"ChannelPastTheLast", {"--channels=2,5", "rec.qvs", "out.wav"}, 2,
     "qvsexport: --channels: channel 5 is past the last channel of the file, 4"},
    {"Channel0", {"--channels=0-2", "rec.qvs", "out.wav"}, 2,
     "qvsexport: --channels=0-2: channels are numbered from 1"},
    {"StartAtTheEnd", {"--start=1", "rec.qvs", "out.wav"}, 2,
     "qvsexport: --start=1 is at or past the end of the recording, which lasts 1 s (1000 frames)"},
    {"DurationPastTheEnd", {"--start=0.5", "--duration=0.6", "rec.qvs", "out.csv"}, 2,
     "qvsexport: --start=0.5 --duration=0.6 ends past the end of the recording, which lasts 1 s "
     "(1000 frames)"},
    {"NegativeStart", {"--start=-1", "rec.qvs", "out.csv"}, 2,
     "qvsexport: --start needs a number of seconds, 0 or more"},
    {"StartNotANumber", {"--start=1s", "rec.qvs", "out.csv"}, 2,
     "qvsexport: --start needs a number of seconds"},
    {"LabelsWithWav", {"--labels=a,b,c,d", "rec.qvs", "out.wav"}, 2,
     "qvsexport: --labels goes with edf and csv"},
    {"TooFewLabels", {"--labels=a,b", "rec.qvs", "out.csv"}, 2,
     "qvsexport: --labels: 2 labels for 4 exported channels"},
    {"OneLabel", {"--labels=a", "rec.qvs", "out.csv"}, 2,
     "qvsexport: --labels: 1 label for 4 exported channels"},
    // A terminal would obey the escape sequence; it is shown instead.
    {"ControlCharactersInALabel", {"--labels=a,b\x1b[2J,c,d", "rec.qvs", "out.csv"}, 2,
     "qvsexport: --labels: \"b\\x1B[2J\" is not a label"},
    {"LongEdfLabel", {"--channels=1", "--labels=abcdefghijklmnopq", "rec.qvs", "out.edf"}, 2,
     "qvsexport: --labels: \"abcdefghijklmnopq\" does not fit EDF's labels of at most 16 ASCII "
     "characters"},
    // EDF readers take a signal so labelled for the annotations.
    {"EdfAnnotationsLabel", {"--channels=1,2", "--labels=Fz,EDF Annotations", "rec.qvs", "out.edf"},
     2, "qvsexport: --labels: \"EDF Annotations\" is the label EDF keeps for its annotations signal"},
    {"EdfAnnotationsLabelWithBlanks", {"--channels=1", "--labels=EDF annotations ", "rec.qvs", "out.edf"},
     2, "qvsexport: --labels: \"EDF annotations \" is the label EDF keeps for its annotations signal"},
    {"UnknownOption", {"--bits=24", "rec.qvs", "out.wav"}, 2, "qvsexport: unknown option --bits=24"},
    {"SingleDashWordIsAnOperand", {"-x", "rec.qvs", "out.wav"}, 2,
     "qvsexport: one INPUT.qvs and one OUTPUT are needed, and 3 operands were given"},
    {"MissingInput", {"none.qvs", "out.wav"}, 1, "Cannot open none.qvs: No such file or directory"},
    {"OutputIsTheInput", {"--format=raw", "rec.qvs", "rec.qvs"}, 1,
     "Cannot write rec.qvs: it is a QVS file, not an export; name the file to write"},
    {"OutputIsADirectory", {"rec.qvs", "."}, 2,
     "qvsexport: the format of . is not known by its extension (.raw, .bin, .dat, .wav, .edf, "
     ".csv); give --format"},
    {"EdfRateThatDrifts", {"rec2.qvs", "out.edf"}, 1,
     "Cannot export to EDF: EDF cannot hold this recording exactly"},
    // Names are shown with their control characters escaped.
    {"ControlCharactersInTheInputName", {"no\x1b]0;x\x07.qvs", "a\x1b[31m/out.raw"}, 1,
     "Cannot open no\\x1B]0;x\\x07.qvs: No such file or directory"},
    {"ControlCharactersInTheOutputName", {"rec.qvs", "a\x1b[31m/out.raw"}, 1,
     "Cannot write a\\x1B[31m/out.raw: No such file or directory"},
    // A FIFO or device as the input is refused, never waited for.
    {"DeviceAsTheInput", {"/dev/zero", "z.raw"}, 1,
     "Cannot export /dev/zero: it is not a regular file"},
};
const bool export_refusals_registered = testing::register_rows(
    "Refusals/ExportRefusal", "CreatesNothing", export_refusals, refuses_and_creates_nothing);

// Damaged files: a broken record is refused with qvsinfo's problem line; a
// data section cut short is exported as far as its whole frames go.
TEST(ExportDamagedFiles, BrokenRefusedCutExported) {
    memory_dir dir;
    const std::vector<std::uint8_t> qvs = record(dir, 2, "1000", 600);
    std::vector<std::uint8_t> broken = qvs;
    broken[11] = 1;  // file_header.reserved
    dir.write("broken.qvs", broken);
    tool_result r = qvsexport(dir, {"broken.qvs", "out.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Cannot export broken.qvs: file_header.reserved at byte 11: found 1, expected 0\n");
    EXPECT_FALSE(dir.exists("out.wav"));
    tool_result info = qvsinfo(dir, {"broken.qvs"});
    EXPECT_NE(info.out.find("file_header.reserved at byte 11: found 1, expected 0"), std::string::npos);

    dir.write("notqvs.qvs", std::vector<std::uint8_t>(100, 0));
    r = qvsexport(dir, {"notqvs.qvs", "out.wav"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_NE(r.err.find("this is not a QVS file"), std::string::npos) << r.err;

    // 600 frames make 2 blocks; cut to 300 frames and a partial one.
    std::vector<std::uint8_t> cut(qvs.begin(), qvs.begin() + 869 + 300 * 4 + 3);
    dir.write("cut.qvs", cut);
    r = qvsexport(dir, {"cut.qvs", "out.raw"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out,
              "Warning: cut.qvs is cut short (file size: found 2072 bytes, expected 2069 (300 whole "
              "frames of 4 bytes) or 2073: off by a partial frame of 3 bytes at byte 2069); its 300 "
              "whole frames are exported\n"
              "Warning: cut.qvs is cut short (layout_record.block_count at byte 53: found 2, expected "
              "1 (300 frames / 256)); its 300 whole frames are exported\n");
    EXPECT_EQ(dir.read("out.raw"), std::vector<std::uint8_t>(qvs.begin() + 869, qvs.begin() + 869 + 1200));
    // More frames than the block count says is not a cut file: refused.
    std::vector<std::uint8_t> longer = qvs;
    longer.insert(longer.end(), 1024 * 4, 0);
    dir.write("longer.qvs", longer);
    r = qvsexport(dir, {"longer.qvs", "out2.raw"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(dir.exists("out2.raw"));
}

// An EDF header gives each signal the extremes of its exported samples, the
// same whether written after the data (a file) or found first (standard
// output); the records leave no frame over where the count allows it.
TEST(ExportEdf, RangesOfTheExportedSamplesAndNoFrameAdded) {
    memory_dir dir;
    record(dir, 2, "1000", 600);
    tool_result file = qvsexport(dir, {"--start=0.1", "rec.qvs", "out.edf"});
    ASSERT_EQ(file.exit_code, 0) << file.err;
    EXPECT_TRUE(file.out.starts_with("EDF data records of 0.5 s (500 samples per channel), 1 "
                                     "record; the last holds 500 frames\n"))
        << file.out;
    const std::vector<std::uint8_t> edf = dir.read("out.edf");
    auto field = [&](std::size_t at) {
        std::string text(edf.begin() + static_cast<std::ptrdiff_t>(at),
                         edf.begin() + static_cast<std::ptrdiff_t>(at + 8));
        return text.substr(0, text.find(' '));
    };
    // Three signals, the annotations last; digital minimum and maximum.
    const std::size_t digital_minimum = 256 + 3 * (16 + 80 + 8 + 8 + 8);
    const std::size_t digital_maximum = digital_minimum + 3 * 8;
    for (int c = 0; c < 2; ++c) {
        int lowest = 32767, highest = -32768;
        for (int f = 100; f < 600; ++f) {
            const int v = (f * 37 + c * 1000) % 20001 - 10000;
            lowest = std::min(lowest, v);
            highest = std::max(highest, v);
        }
        EXPECT_EQ(field(digital_minimum + 8 * static_cast<std::size_t>(c)), std::to_string(lowest));
        EXPECT_EQ(field(digital_maximum + 8 * static_cast<std::size_t>(c)), std::to_string(highest));
    }
    tool_result stream = qvsexport(dir, {"--format=edf", "--start=0.1", "rec.qvs", "-"});
    ASSERT_EQ(stream.exit_code, 0) << stream.err;
    EXPECT_EQ(stream.err, file.out);
    EXPECT_EQ(std::vector<std::uint8_t>(stream.out.begin(), stream.out.end()), edf);
}

// A calibration EDF's 8-character physical ends cannot follow closely
// enough: refused, with the figure and the channel, and nothing left, on a
// file (found after the data) as on standard output (before it).
TEST(ExportEdf, AMappingOffByMoreThanATenthOfAPercentIsRefused) {
    memory_dir dir;
    std::vector<int> samples;
    for (int f = 0; f < 300; ++f) {
        samples.push_back(f);
        samples.push_back(-f);
    }
    dir.write("input.raw", samples_le(samples));
    ASSERT_EQ(qvswrap(dir, {"--scale=1,1e-12", "--offset=0,1e6", "input.raw", "rec.qvs", "2", "1000",
                            "s"})
                  .exit_code,
              0);
    const std::string line =
        "Cannot export channel 2 to EDF: its physical minimum and maximum in EDF's 8 characters, "
        "1000000 and 1000001, would put EDF's mapping off by 2.9e+09 of its physical range, more "
        "than the 0.001 an export allows\n";
    const std::vector<std::string> before = dir.entries();
    tool_result r = qvsexport(dir, {"rec.qvs", "out.edf"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(dir.entries(), before);
    r = qvsexport(dir, {"--format=edf", "rec.qvs", "-"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, line);
    EXPECT_EQ(r.out, "");
    // The channel alone that EDF can hold is exported.
    EXPECT_EQ(qvsexport(dir, {"--channels=1", "rec.qvs", "out.edf"}).exit_code, 0);
}

// An existing file stays as it was when the run is refused.
TEST(ExportOutput, ARefusedRunLeavesAnExistingFileAsItWas) {
    memory_dir dir;
    record(dir, 2, "1000", 600);
    dir.write("keep.wav", "precious");
    tool_result r = qvsexport(dir, {"--channels=3", "rec.qvs", "keep.wav"});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(dir.read("keep.wav"), bytes_of("precious"));
}

// An existing file of another kind than the export is not replaced unless
// --force says so; one of the same kind, or an empty one, is.
TEST(ExportOutput, ReplacesOnlyAFileOfItsFormatUnlessForced) {
    struct Case {
        std::vector<std::string> arguments;
        const char* existing;
        std::string contents;
        const char* err;  // "" where it is replaced
    };
    using namespace std::string_literals;
    const Case cases[] = {
        {{"rec.qvs", "out.wav"}, "out.wav", "a raw recording",
         "Cannot write out.wav: it exists and is not a WAV file; give --force to replace it\n"},
        {{"rec.qvs", "out.edf"}, "out.edf", "RIFF\x24\0\0\0WAVE"s,
         "Cannot write out.edf: it exists and is not an EDF file; give --force to replace it\n"},
        {{"--format=raw", "rec.qvs", "out.wav"}, "out.wav", "RIFF\x24\0\0\0WAVE"s,
         "Cannot write out.wav: it exists, is not empty and is not named as raw data (.raw, .bin, "
         ".dat); give --force to replace it\n"},
        {{"--format=csv", "rec.qvs", "notes.txt"}, "notes.txt", "my notes",
         "Cannot write notes.txt: it exists, is not empty and is not named as CSV (.csv); give "
         "--force to replace it\n"},
        {{"--force", "rec.qvs", "out.wav"}, "out.wav", "a raw recording", ""},
        {{"--format=csv", "rec.qvs", "notes.txt", "--force"}, "notes.txt", "my notes", ""},
        {{"rec.qvs", "out.wav"}, "out.wav", "", ""},
        {{"rec.qvs", "out.raw"}, "out.raw", "an earlier export", ""},
        {{"--format=csv", "rec.qvs", "empty.txt"}, "empty.txt", "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.arguments.back() + " " + c.contents);
        memory_dir dir;
        record(dir, 2, "1000", 600);
        dir.write(c.existing, c.contents);
        const std::vector<std::uint8_t> before = dir.read(c.existing);
        tool_result r = qvsexport(dir, c.arguments);
        EXPECT_EQ(r.err, c.err);
        if (*c.err != 0) {
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(dir.read(c.existing), before);
            std::vector<std::string> kept = {c.existing, "input.raw", "rec.qvs"};
            std::sort(kept.begin(), kept.end());
            EXPECT_EQ(dir.entries(), kept);
        } else {
            EXPECT_EQ(r.exit_code, 0);
            EXPECT_NE(dir.read(c.existing), before);
        }
    }
}

// Standard output sent by the shell to a file of the run: the export is not
// appended to the recording it reads nor to another one, and the report is
// not appended to the recording. Every file stays as it was.
struct export_stream_case {
    const char* name;
    std::vector<std::string> arguments;
    const char* standard_output;  // the file `>>` names
    std::string expected_err;
};

void export_is_refused_and_every_file_kept(const export_stream_case& c) {
    memory_dir dir;
    const std::vector<std::uint8_t> qvs = record(dir, 2, "1000", 600);
    dir.write("other.qvs", qvs);
    dir.files.standard_output_is(c.standard_output);
    const std::vector<std::string> before = dir.entries();
    tool_result r = qvsexport(dir, c.arguments);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.expected_err);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(dir.read("rec.qvs"), qvs);
    EXPECT_EQ(dir.read("other.qvs"), qvs);
}

const export_stream_case export_standard_output_as_a_file[] = {
    {"ExportAppendedToTheInput", {"--format=raw", "rec.qvs", "-"}, "rec.qvs",
     "Cannot write to standard output: it is the input file rec.qvs\n"},
    {"ExportAppendedToAnotherRecording", {"--format=raw", "rec.qvs", "-"}, "other.qvs",
     "Cannot write to standard output: it is a QVS file, not an export\n"},
    {"ReportAppendedToTheInput", {"rec.qvs", "out.edf"}, "rec.qvs",
     "Cannot export rec.qvs: standard output is the input file rec.qvs, which the report would "
     "be written into\n"}};
const bool export_standard_output_as_a_file_registered =
    testing::register_rows("Files/ExportStandardOutputIsAFile", "IsRefusedAndEveryFileKept",
                           export_standard_output_as_a_file, export_is_refused_and_every_file_kept);

// Named as the file standard output already is (`> same.edf`): the export
// goes into it, and the report moves to standard error.
TEST(ExportOutput, NamedAsStandardOutputTheReportMovesToStandardError) {
    memory_dir dir;
    record(dir, 2, "1000", 600);
    ASSERT_EQ(qvsexport(dir, {"rec.qvs", "file.edf"}).exit_code, 0);
    dir.write("same.edf", "");
    dir.files.standard_output_is("same.edf");
    tool_result r = qvsexport(dir, {"rec.qvs", "same.edf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "");
    EXPECT_TRUE(r.err.starts_with("EDF data records of ")) << r.err;
    EXPECT_EQ(dir.read("same.edf"), dir.read("file.edf"));
}

// A standard output that cannot be written (closed at start, a full disk)
// fails the run only where the run has lines for it; the export is kept
// either way.
TEST(ExportOutput, AFailingStandardOutputFailsOnlyARunWithAReport) {
    struct Case {
        const char* output;
        int exit_code;
        const char* err;
    };
    const Case cases[] = {
        {"out.wav", 0, ""},
        {"out.raw", 0, ""},
        {"out.edf", 1, "qvsexport: cannot write to standard output: Bad file descriptor\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.output);
        memory_dir dir;
        record(dir, 2, "1000", 600);
        dir.files.fail("standard_output", EBADF);
        tool_result r = qvsexport(dir, {"rec.qvs", c.output});
        EXPECT_EQ(r.exit_code, c.exit_code);
        EXPECT_EQ(r.err, c.err);
        EXPECT_TRUE(dir.exists(c.output));
    }
}

// Another run writing the output, an existing file or the new file beside a
// missing one: refused, and nothing of that run's is touched.
TEST(ExportOutput, AFileAnotherRunWritesIsLeftToIt) {
    for (bool exists : {true, false}) {
        SCOPED_TRACE(exists ? "existing output" : "missing output");
        memory_dir dir;
        record(dir, 2, "1000", 600);
        const std::string held = exists ? "out.raw" : ".out.raw.qvswrap-a1b2c3";
        dir.files.add_file(held, bytes_of("theirs")).held = output_lock::held_by_another_run;
        const std::vector<std::string> before = dir.entries();
        tool_result r = qvsexport(dir, {"rec.qvs", "out.raw"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.err, "Cannot write out.raw: another run is writing it\n");
        EXPECT_EQ(dir.entries(), before);
        EXPECT_EQ(dir.read(held), bytes_of("theirs"));
    }
}

// Calls on the output that fail: the line names the reason, the earlier file
// keeps its bytes, and the new file is removed unless that fails too.
struct export_fault_case {
    const char* name;
    std::vector<std::pair<const char*, int>> faults;  // call, errno
    std::string expected_err;
    bool left_behind;  // the new file, which could not be removed
};

void keeps_the_earlier_file(const export_fault_case& c) {
    memory_dir dir;
    record(dir, 2, "1000", 600);
    dir.write("out.raw", "earlier");
    for (const auto& [call, error] : c.faults) dir.files.fail(call, error);
    tool_result r = qvsexport(dir, {"rec.qvs", "out.raw"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.expected_err);
    EXPECT_EQ(dir.read("out.raw"), bytes_of("earlier"));
    std::vector<std::string> expected = {"input.raw", "out.raw", "rec.qvs"};
    if (c.left_behind) expected.insert(expected.begin(), ".out.raw.qvswrap-000000");
    EXPECT_EQ(dir.entries(), expected);
}

const export_fault_case export_output_faults[] = {
    {"OpenFails", {{"open_output", EACCES}}, "Cannot write out.raw: Permission denied\n", false},
    {"WriteFails", {{"write", ENOSPC}}, "Cannot write out.raw: No space left on device\n", false},
    {"KeepFails", {{"keep", EIO}}, "Cannot write out.raw: Input/output error\n", false},
    {"RemovalFailsToo", {{"write", ENOSPC}, {"remove", EACCES}},
     "Cannot write out.raw: No space left on device\n"
     "out.raw could not be removed and is incomplete: Permission denied\n",
     true}};
const bool export_output_faults_registered = testing::register_rows(
    "Faults/ExportOutput", "KeepsTheEarlierFile", export_output_faults, keeps_the_earlier_file);

}  // namespace
}  // namespace qvswrap::testing

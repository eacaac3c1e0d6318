// qvsinfo's runs over a file system in memory: the problems it names in
// damaged files, the mistakes on its command line, the files a picture or a
// report must not be written into, and the numbers of both.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <cstring>

#include "raw_fixtures.h"
#include "support/case_table.h"
#include "support/json_value.h"
#include "support/memory_run.h"

namespace qvswrap::testing {
namespace {

// Converts raw bytes with qvswrap into `name` in the folder.
void convert(memory_dir& dir, const std::vector<std::uint8_t>& raw, const std::string& name,
             int channels, const std::string& frequency, const std::string& format) {
    // The raw bytes go through a scratch file, input.raw, which stays in the folder beside the
    // converted file and is overwritten by the next call.
    dir.write("input.raw", raw);
    tool_result r = qvswrap(dir, {"input.raw", name, std::to_string(channels), frequency, format});
    // ASSERT_EQ returns from this helper only, which is why the helper is void. The caller runs on
    // after a failed conversion, so it needs a check of its own on what it reads back.
    ASSERT_EQ(r.exit_code, 0) << r.out;
}

// Collects the problems in the order of the JSON array. Callers compare the whole vector, so a
// missing problem, an extra one or a different order fails the test.
std::vector<std::string> problems_of(const json_value& report) {
    std::vector<std::string> problems;
    for (const json_value& p : report["problems"].items) problems.push_back(p.text);
    return problems;
}

// Overwrites `size` bytes at `offset` with the low bytes of `value`, lowest first, whatever the
// byte order of the host. For example, put_le(b, 9, 38, 2) stores 26 00 (hex) in bytes 9 and 10.
// `size` must be 8 at most, since a shift by 64 bits is undefined. An offset past the end throws
// from at() instead of growing the buffer, so a damage that also shortens the file has to patch
// the bytes while they are still there.
void put_le(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}

// Stores the double's bit pattern through put_le. Copying the bits with memcpy, rather than
// converting the value, is what lets NaN, the infinities and subnormal numbers reach the file
// unchanged.
void put_f64(std::vector<std::uint8_t>& bytes, std::size_t offset, double value) {
    std::uint64_t bits;
    std::memcpy(&bits, &value, sizeof bits);
    put_le(bytes, offset, bits, 8);
}

// A valid file to damage: 2 signed channels, 600 frames (2 blocks); 3269 bytes.
std::vector<std::uint8_t> base_file(memory_dir& dir) {
    // The 1200 values are interleaved, two to a frame, which gives the 600 frames. They run from
    // -1000 to 1000: the first is -1000, the second 37 - 1000 = -963.
    std::vector<int> samples;
    for (int i = 0; i < 1200; ++i) samples.push_back((i * 37) % 2001 - 1000);
    convert(dir, samples_le(samples), "base.qvs", 2, "1000", "s");
    std::vector<std::uint8_t> bytes = dir.read("base.qvs");
    // The size is 37 (file_header) + 20 (layout_record) + 2 * 406 (channel records) + 600 * 4
    // (frames) = 3269, so the data starts at byte 869. The offsets written into the damage table
    // rest on this layout. EXPECT is used because ASSERT cannot return from a function that has a
    // result.
    EXPECT_EQ(bytes.size(), 3269u);
    return bytes;
}

// One way to damage the valid file and the full list of problems the report must then give.
struct damage {
    const char* name;
    // A plain function pointer is enough because the lambdas in the table capture nothing. It
    // edits the bytes in place and may shorten them.
    void (*apply)(std::vector<std::uint8_t>&);
    // Compared as a whole and in order. Where a row lists two problems, the one at the lower byte
    // offset comes first.
    std::vector<std::string> problems;
};

// Damages one valid file in many ways and checks the problems twice: as an exact list in the JSON
// report, then as lines of the text report.
TEST(QvsinfoDamagedFiles, EachNamesTheFieldItsOffsetWhatWasFoundAndExpected) {
    // Offsets are those of the base file: layout_record at 37, channel records at 57 and 57 + 406
    // = 463, data at 869. Within a channel record, format_flag is at +388, scale at +390 and
    // offset at +398. For the cuts, 3268 - 869 = 2399 bytes hold 599 whole frames and 3 bytes
    // over, and 599 / 256 is still 2 blocks, so only the size is named. A cut at 500 whole frames
    // leaves no partial frame, but 500 / 256 gives 1 block where the file says 2, so only
    // block_count is named.
    const std::vector<damage> cases = {
        {"empty file", [](auto& b) { b.clear(); },
         {"file_header at byte 0: found 0 bytes, expected 37 bytes: the file is empty"}},
        {"ends inside the file_header", [](auto& b) { b.resize(20); },
         {"file_header at byte 0: found 20 bytes, expected 37 bytes: the file ends inside this "
          "record"}},
        {"ends inside the layout_record", [](auto& b) { b.resize(50); },
         {"layout_record at byte 37: found 13 bytes, expected 20 bytes: the file ends inside "
          "this record"}},
        {"ends inside the first channel_record", [](auto& b) { b.resize(100); },
         {"channel_record[0] of 2 at byte 57: found 43 bytes, expected 406 bytes: the file ends "
          "inside this record"}},
        {"ends inside the last channel_record", [](auto& b) { b.resize(868); },
         {"channel_record[1] of 2 at byte 463: found 405 bytes, expected 406 bytes: the file "
          "ends inside this record"}},
        {"ends inside a frame of the data", [](auto& b) { b.resize(3268); },
         {"file size: found 3268 bytes, expected 3265 (599 whole frames of 4 bytes) or 3269: "
          "off by a partial frame of 3 bytes at byte 3265"}},
        {"ends after 500 whole frames", [](auto& b) { b.resize(869 + 500 * 4); },
         {"layout_record.block_count at byte 53: found 2, expected 1 (500 frames / 256)"}},
        // Counts of 1 in the singular.
        {"one byte", [](auto& b) { b.resize(1); },
         {"file_header at byte 0: found 1 byte, expected 37 bytes: the file ends inside this "
          "record"}},
        {"one byte into a frame", [](auto& b) { b.resize(3266); },
         {"file size: found 3266 bytes, expected 3265 (599 whole frames of 4 bytes) or 3269: "
          "off by a partial frame of 1 byte at byte 3265"}},
        {"ends after one whole frame", [](auto& b) { b.resize(869 + 4); },
         {"layout_record.block_count at byte 53: found 2, expected 0 (1 frame / 256)"}},
        {"wrong signature", [](auto& b) { b[3] = 'X'; },
         {"file_header.signature at byte 0: found 51 56 53 58 0D 00 1A 49 4E, expected 51 56 53 "
          "48 0D 00 1A 49 4E: this is not a QVS file"}},
        {"header_size", [](auto& b) { put_le(b, 9, 38, 2); },
         {"file_header.header_size at byte 9: found 38, expected 37"}},
        {"channel_record_size", [](auto& b) { put_le(b, 17, 405, 2); },
         {"file_header.channel_record_size at byte 17: found 405, expected 406"}},
        {"channel count 0 in a 1 KiB file",
         [](auto& b) { put_le(b, 23, 0, 2); b.resize(1024); },
         {"file_header.channel_count at byte 23: found 0, expected 1 to 65535",
          "layout_record.channel_count at byte 39: found 2, expected 0 "
          "(file_header.channel_count)"}},
        {"channel count 65535 in a 1 KiB file",
         [](auto& b) { put_le(b, 23, 65535, 2); put_le(b, 39, 65535, 2); b.resize(1024); },
         {"channel_record[2] of 65535 at byte 869: found 155 bytes, expected 406 bytes: the "
          "file ends inside this record"}},
        {"zero interval", [](auto& b) { put_f64(b, 25, 0.0); },
         {"file_header.sample_interval at byte 25: found 0, expected a finite normal "
          "number of seconds above 0"}},
        {"negative interval", [](auto& b) { put_f64(b, 25, -0.001); },
         {"file_header.sample_interval at byte 25: found -0.001, expected a finite normal "
          "number of seconds above 0"}},
        {"infinite interval", [](auto& b) { put_f64(b, 25, INFINITY); },
         {"file_header.sample_interval at byte 25: found inf, expected a finite normal "
          "number of seconds above 0"}},
        {"NaN interval", [](auto& b) { put_f64(b, 25, NAN); },
         {"file_header.sample_interval at byte 25: found nan, expected a finite normal "
          "number of seconds above 0"}},
        {"subnormal interval", [](auto& b) { put_f64(b, 25, 5e-309); },
         {"file_header.sample_interval at byte 25: found 5e-309, expected a finite normal "
          "number of seconds above 0"}},
        // Normal intervals whose frequency is subnormal.
        {"interval of the smallest frequency", [](auto& b) { put_f64(b, 25, DBL_MAX); },
         {"file_header.sample_interval at byte 25: found 1.7976931348623157e+308, expected a "
          "number of seconds up to 4.49423283715579e+307: its frequency, 5.562684646268003e-309 "
          "Hz, is subnormal"}},
        {"interval of 1e+308", [](auto& b) { put_f64(b, 25, 1e308); },
         {"file_header.sample_interval at byte 25: found 1e+308, expected a number of seconds "
          "up to 4.49423283715579e+307: its frequency, 1e-308 Hz, is subnormal"}},
        {"NaN scale and infinite offset",
         [](auto& b) { put_f64(b, 57 + 390, NAN); put_f64(b, 463 + 398, -INFINITY); },
         {"channel_record[0].scale at byte 447: found nan, expected a finite number",
          "channel_record[1].offset at byte 861: found -inf, expected a finite number"}},
        {"channel counts disagree", [](auto& b) { put_le(b, 39, 3, 2); },
         {"layout_record.channel_count at byte 39: found 3, expected 2 "
          "(file_header.channel_count)"}},
        {"sample_bits", [](auto& b) { put_le(b, 45, 8, 2); },
         {"layout_record.sample_bits at byte 45: found 8, expected 16"}},
        {"block_length", [](auto& b) { put_le(b, 47, 512, 2); },
         {"layout_record.block_length at byte 47: found 512, expected 256"}},
        {"channel_record record_size", [](auto& b) { put_le(b, 57, 400, 2); },
         {"channel_record[0].record_size at byte 57: found 400, expected 406"}},
        {"format_flag out of range", [](auto& b) { put_le(b, 57 + 388, 2, 2); },
         {"channel_record[0].format_flag at byte 445: found 2, expected 0 (unsigned) or 1 "
          "(signed)"}},
        {"format_flags disagree", [](auto& b) { put_le(b, 463 + 388, 0, 2); },
         {"channel_record[1].format_flag at byte 851: found 0, expected 1 (as in "
          "channel_record[0])"}},
        {"reserved byte set", [](auto& b) { b[463 + 100] = 0x7F; },
         {"channel_record[1].reserved at byte 563: found 7F, expected 00 (384 zero bytes)"}},
    };
    // The folder is shared by the cases, and damaged.qvs is rewritten for each of them. The valid
    // bytes are built once and kept aside.
    memory_dir dir;
    const std::vector<std::uint8_t> base = base_file(dir);
    for (const damage& d : cases) {
        SCOPED_TRACE(d.name);
        // Each case starts from a fresh copy, so one damage never carries over into the next.
        std::vector<std::uint8_t> bytes = base;
        d.apply(bytes);
        dir.write("damaged.qvs", bytes);
        // --stats is given as well, so the run is also asked for figures from samples of a file
        // that may be empty or end inside its headers. It must still end with status 1 and no
        // signal.
        tool_result r = qvsinfo(dir, {"--json", "--stats", "damaged.qvs"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(r.signal, 0);
        // A damaged file still yields a complete JSON document on standard output; the exit status
        // and "valid" both say that the file is bad.
        json_value j = parse_json(r.out);
        EXPECT_FALSE(j["valid"].boolean);
        EXPECT_EQ(problems_of(j), d.problems);

        // The text report shows the same lines.
        tool_result text = qvsinfo(dir, {"--stats", "damaged.qvs"});
        EXPECT_EQ(text.exit_code, 1);
        for (const std::string& p : d.problems) {
            // The 13 blanks bring the text to column 23, where the report's other values start.
            // This search shows only that each line is present; the comparison of the JSON list
            // above is what rules out extra problems and a wrong order.
            EXPECT_NE(text.out.find("  problem:" + std::string(13, ' ') + p + "\n"), std::string::npos) << text.out;
        }
    }
}

// Each mistake must be caught before a file is needed: a.qvs and b.qvs do not exist in the folder,
// and the message is still about the command line, not about a missing file.
TEST(QvsinfoUsage, MistakesOnTheCommandLineGiveStatus2AndTheUsageOnStandardError) {
    // Each row holds the arguments and the text expected between "qvsinfo: " and the usage lines.
    // Several rows sit just outside a limit: widths of 99 and 10001 for a range of 100 to 10000,
    // and 1-60,70-66, which picks 60 + 5 = 65 channels where 64 are allowed. A range written
    // downwards, such as 70-66, counts like any other.
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{}, "no FILE given"},
        {{"--bogus", "a.qvs"}, "unknown option --bogus"},
        // A terminal would obey the escape sequence; it is shown instead.
        {{"--bogus=\x1b[2J\n", "a.qvs"}, "unknown option --bogus=\\x1B[2J\\x0A"},
        {{"--json=yes", "a.qvs"}, "unknown option --json=yes"},
        {{"--version=2", "a.qvs"}, "unknown option --version=2"},
        {{"a.qvs", "--plot"}, "--plot needs the name of the picture to write"},
        {{"--seconds", "2", "a.qvs"}, "--seconds goes with --plot"},
        {{"--plot", "p.svg", "--seconds", "0", "a.qvs"},
         "--seconds needs a finite number of seconds above 0"},
        {{"--plot", "p.svg", "--seconds=2s", "a.qvs"},
         "--seconds needs a finite number of seconds above 0"},
        {{"--plot", "p.svg", "a.qvs", "b.qvs"}, "--plot draws one FILE, and 2 were given"},
        {{"--plot", "p.svg", "--seconds=All", "a.qvs"},
         "--seconds needs a finite number of seconds above 0"},
        {{"--start=1", "a.qvs"}, "--start goes with --plot"},
        {{"--channels=1", "a.qvs"}, "--channels goes with --plot"},
        {{"--width=500", "a.qvs"}, "--width goes with --plot"},
        {{"--plot", "p.svg", "--start=-1", "a.qvs"}, "--start needs a number of seconds, 0 or more"},
        {{"--plot", "p.svg", "--start=inf", "a.qvs"}, "--start needs a number of seconds, 0 or more"},
        {{"--plot", "p.svg", "--width=99", "a.qvs"},
         "--width needs a whole number of pixels from 100 to 10000"},
        {{"--plot", "p.svg", "--width=10001", "a.qvs"},
         "--width needs a whole number of pixels from 100 to 10000"},
        {{"--plot", "p.svg", "--width=5e2", "a.qvs"},
         "--width needs a whole number of pixels from 100 to 10000"},
        {{"--plot", "p.svg", "--channels=0", "a.qvs"}, "--channels=0: channels are numbered from 1"},
        {{"--plot", "p.svg", "--channels=1-60,70-66", "a.qvs"},
         "--channels=1-60,70-66: a picture draws 64 channels at most, and the list picks 65"},
        {{"--browser=firefox", "a.qvs"}, "--browser goes with --view"},
        {{"--view", "--stats", "a.qvs"}, "--view goes with no other option than --browser"},
        {{"--view", "a.qvs", "b.qvs"}, "--view opens one FILE, and 2 were given"},
        {{"--view", "--browser=", "a.qvs"}, "--browser needs the name of a program"},
        {{"--plot", "p.svg", "a.qvs", "--channels"},
         "--channels needs a list of channels, such as 1,3-5"},
    };
    memory_dir dir;
    for (const auto& [arguments, message] : cases) {
        tool_result r = qvsinfo(dir, arguments);
        EXPECT_EQ(r.exit_code, 2) << message;
        EXPECT_EQ(r.out, "");
        // The whole of standard error is compared, so a second message or a changed usage line
        // fails too.
        EXPECT_EQ(r.err, "qvsinfo: " + message +
                             "\nusage: qvsinfo [--json] [--stats] [--plot PICTURE.svg "
                             "[--seconds S]] FILE...\nTry 'qvsinfo --help' for more.\n");
    }
    // The folder was shared by all the runs above and started empty, so this shows that none of
    // them created p.svg or a temporary file.
    EXPECT_TRUE(dir.entries().empty());
    tool_result help = qvsinfo(dir, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    // rfind with position 0 can match only at the start of the text, which makes this a test for a
    // prefix.
    EXPECT_EQ(help.out.rfind("usage: qvsinfo [--json] [--stats] [--plot PICTURE.svg", 0), 0u);
    EXPECT_NE(help.out.find("\n  --version "), std::string::npos);
    EXPECT_EQ(help.err, "");
}

TEST(QvsinfoUsage, VersionIsTheProjectsAndStatus0WhateverFollows) {
    memory_dir dir;
    // The first element spells out its type because the element type of the braced list is deduced
    // from it; the second is then converted to the same type. That second command line names a
    // file that does not exist, which must not turn the status into 1.
    for (const std::vector<std::string>& arguments :
         {std::vector<std::string>{"--version"}, {"--version", "missing.qvs"}}) {
        tool_result r = qvsinfo(dir, arguments);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(r.out, version_report("qvsinfo"));
        EXPECT_EQ(r.err, "");
    }
}

// The two lines that end a usage error on standard error. The tests below append them to the
// expected message and compare the whole text.
const std::string usage_lines =
    "usage: qvsinfo [--json] [--stats] [--plot PICTURE.svg [--seconds S]] FILE...\n"
    "Try 'qvsinfo --help' for more.\n";

// The file's bytes as a string, so that they can be searched with find and compared with literals.
// Zero bytes are kept, as the string is built from a range and not from a C string.
std::string text_of(const memory_dir& dir, const std::string& name) {
    const std::vector<std::uint8_t> bytes = dir.read(name);
    return {bytes.begin(), bytes.end()};
}

// rec.qvs in the folder: 2 channels, 300 frames at `frequency`, and ref.svg,
// its picture drawn into a plain file.
void make_recording(memory_dir& dir, const std::string& frequency = "1000") {
    // The order matters: qvswrap reads rec.raw to make rec.qvs, and qvsinfo reads rec.qvs to draw
    // ref.svg. All three files stay in the folder, and later checks use ref.svg as the expected
    // bytes of a picture with default options.
    dir.write("rec.raw", two_channel_recording());
    tool_result made = qvswrap(dir, {"rec.raw", "rec.qvs", "2", frequency, "s"});
    ASSERT_EQ(made.exit_code, 0) << made.out;
    tool_result drawn = qvsinfo(dir, {"--plot", "ref.svg", "rec.qvs"});
    // As in any helper, a failed ASSERT ends this function but not the test that called it.
    ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
}

// A recording is never the picture: named as one, under a second name, or
// as standard output appended to it (`>> rec.qvs`). Nor does the report go
// into a file it reads, QVS or raw. A usage error that touches nothing.
struct over_input_case {
    // One run that would write into a file it reads or into another recording, with the message it
    // must give between "qvsinfo: " and the usage lines.
    const char* name;
    std::vector<std::string> arguments;
    const char* standard_output;  // the file `>>` names, "" for none
    std::string message;
};

// Sets up a folder with a recording, a copy of it, a second name for it, and a raw file with its
// sidecar. It then makes the one run and checks that the names in the folder and the bytes of the
// recordings and the raw file are as before.
void is_a_usage_error_and_touches_nothing(const over_input_case& c) {
    memory_dir dir;
    make_recording(dir);
    dir.write("other.qvs", dir.read("rec.qvs"));
    dir.files.add_link("hard.svg", "rec.qvs");
    // A sidecar that states the raw file's layout: its probe reads both.
    dir.write("rec.hea", "rec 1 1000\nrec.raw 16\n");
    // Standard output becomes a file only after make_recording has finished. That helper draws a
    // picture from rec.qvs, and with standard output already set to rec.qvs its run would be
    // refused, as the ReportBesideAPicture row shows.
    if (*c.standard_output) dir.files.standard_output_is(c.standard_output);
    // Taken after the whole setup, so that a difference can only come from the run under test. The
    // entries are names, which is why the contents are read and compared separately.
    const auto before = dir.entries();
    const std::vector<std::uint8_t> recording = dir.read("rec.qvs");
    const std::vector<std::uint8_t> raw = dir.read("rec.raw");

    tool_result r = qvsinfo(dir, c.arguments);
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "qvsinfo: " + c.message + "\n" + usage_lines);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(dir.read("rec.qvs"), recording);
    // other.qvs began as a copy of rec.qvs, so the same bytes serve for both.
    EXPECT_EQ(dir.read("other.qvs"), recording);
    EXPECT_EQ(dir.read("rec.raw"), raw);
}

// Defined above the table because the table's rows copy it while they are initialised. Objects at
// namespace scope in one source file are initialised in the order of their definitions, so moving
// it below the table would have the rows read a string not yet constructed.
const std::string report_into_recording =
    "standard output is the input file rec.qvs, which the report would be written into";

// The two sidecar rows probe one file of the pair while standard output is the other. The check
// therefore has to cover each file a probe reads, not just the one named on the command line.
const over_input_case files_over_an_input[] = {
    over_input_case{"PictureOverAnotherRecording", {"--plot", "other.qvs", "rec.qvs"}, "",
                    "--plot other.qvs is a QVS file, not a picture; name the picture to write"},
    over_input_case{"PictureUnderASecondName", {"--plot", "hard.svg", "rec.qvs"}, "",
                    "--plot hard.svg is the input file rec.qvs, not a picture"},
    over_input_case{"PictureOnStandardOutputAppendedToTheInput", {"--plot", "-", "rec.qvs"},
                    "rec.qvs",
                    "--plot - is standard output, the input file rec.qvs, not a picture"},
    over_input_case{"ReportAppendedToTheInput", {"rec.qvs"}, "rec.qvs", report_into_recording},
    over_input_case{"JsonAppendedToTheInput", {"--json", "--stats", "rec.qvs"}, "rec.qvs",
                    report_into_recording},
    over_input_case{"ReportBesideAPicture", {"--plot", "p.svg", "rec.qvs"}, "rec.qvs",
                    report_into_recording},
    over_input_case{"ProbeAppendedToTheRawFile", {"--probe", "rec.raw"}, "rec.raw",
                    "standard output is the input file rec.raw, which the report would be "
                    "written into"},
    over_input_case{"ProbeAppendedToTheSidecarsData", {"--probe", "rec.hea"}, "rec.raw",
                    "standard output is the input file rec.raw, which the report would be "
                    "written into"},
    over_input_case{"ProbeAppendedToTheDataFilesSidecar", {"--probe", "rec.raw"}, "rec.hea",
                    "standard output is the input file rec.hea, which the report would be "
                    "written into"}};
// Initialising this variable is what registers the rows, before main runs. It has to stay below
// the table, which must be initialised first.
const bool files_over_an_input_registered =
    testing::register_rows("Files/PictureOrReportOverAnInput", "IsAUsageErrorAndTouchesNothing",
                           files_over_an_input, is_a_usage_error_and_touches_nothing);

// A picture replaces an earlier picture or an empty file; any other file
// (raw data, notes, through a link too) only with --force. A link is written
// through, never replaced.
TEST(PictureOverAnotherFile, IsRefusedUnlessForced) {
    struct target_case {
        const char* name;
        std::string content;
        bool replaced_without_force;
    };
    // The decision rests on the content, not on the name: an earlier picture is replaced although
    // its file is called just "target", and raw data is refused although the link to it ends in
    // .svg. An SVG counts as one with an XML declaration or without, and with white space before
    // its first tag.
    const target_case cases[] = {
        {"raw data", "\x12\x34\x56\x78 raw samples", false},
        {"notes", "Recorded on Monday, 4 channels", false},
        {"empty file", "", true},
        {"earlier picture", "<?xml version=\"1.0\"?>\n<svg/>\n", true},
        {"bare svg", "\n  <svg xmlns=\"http://www.w3.org/2000/svg\"/>", true},
    };
    for (const target_case& c : cases) {
        // Each content is tried directly and through the link, in a fresh folder each time, since
        // a run that succeeds changes the target.
        for (bool through_link : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (through_link ? " through a link" : ""));
            memory_dir dir;
            make_recording(dir);
            dir.write("target", c.content);
            const std::string picture = through_link ? "link.svg" : "target";
            if (through_link) dir.files.add_symbolic_link("link.svg", "target");
            tool_result r = qvsinfo(dir, {"--plot", picture, "rec.qvs"});
            // Read through "target" even when the link was named: had the run replaced the link
            // with a new file, "target" would still hold its old content and differ from ref.svg.
            // There is nothing left to force, so the case ends here.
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
            // The same folder is used again. The refused run has just been shown to leave the
            // target unchanged, so this run differs from it only by --force.
            tool_result forced = qvsinfo(dir, {"--plot", picture, "--force", "rec.qvs"});
            EXPECT_EQ(forced.exit_code, 0) << forced.err;
            EXPECT_EQ(dir.read("target"), dir.read("ref.svg"));
            // Covers both passes: through the link, link.svg must still be a symbolic link;
            // without it, no such link exists and the expected value is false.
            EXPECT_EQ(dir.files.is_symbolic_link("link.svg"), through_link);
        }
    }
}

// The frequency is shown as typed, the interval as stored.
TEST(Frequency, IsTheShortestDecimalOfTheStoredInterval) {
    struct frequency_case {
        const char* typed;
        const char* interval;
    };
    // The interval is 1 / frequency, such as 1 / 25000 = 4e-05. For 99 the quotient has no exact
    // double, so the interval needs 17 significant digits, yet the frequency must still read 99
    // and not a neighbouring decimal.
    for (const frequency_case& c : {frequency_case{"25000", "4e-05"},
                                    frequency_case{"50000", "2e-05"},
                                    frequency_case{"99", "0.010101010101010102"}}) {
        SCOPED_TRACE(c.typed);
        memory_dir dir;
        make_recording(dir, c.typed);
        tool_result text = qvsinfo(dir, {"rec.qvs"});
        // Both lines are searched for as one string, so they must follow each other directly and
        // keep their column.
        EXPECT_NE(text.out.find(std::string("  sampling frequency:  ") + c.typed + " Hz\n" +
                                "  sample interval:     " + c.interval + " s\n"),
                  std::string::npos)
            << text.out;
        tool_result json = qvsinfo(dir, {"--json", "rec.qvs"});
        // The commas belong to the check: they end each number, so a value with further digits
        // does not match.
        EXPECT_NE(json.out.find(std::string("\"sampling_frequency\":") + c.typed +
                                ",\"sample_interval\":" + c.interval + ","),
                  std::string::npos)
            << json.out;
        // ref.svg was drawn by make_recording at this frequency. The leading blank keeps a longer
        // number that merely ends in the same digits from matching.
        EXPECT_NE(text_of(dir, "ref.svg").find(std::string(" ") + c.typed + " Hz</text>"),
                  std::string::npos);
    }
}

// The picture writes numbers as the report does, with no three-digit
// exponents.
TEST(PictureNumbers, ReadAsInTheReport) {
    memory_dir dir;
    // At 1e7 Hz the 300 frames last 3e-05 s, so the time axis needs labels with exponents, such as
    // the 2e-05 looked for below.
    make_recording(dir, "1e7");
    tool_result text = qvsinfo(dir, {"rec.qvs"});
    EXPECT_NE(text.out.find("  sampling frequency:  1e+07 Hz\n"), std::string::npos) << text.out;
    const std::string svg = text_of(dir, "ref.svg");
    EXPECT_NE(svg.find(": 2 channels, 1e+07 Hz</text>"), std::string::npos) << svg.substr(0, 600);
    EXPECT_NE(svg.find(">2e-05</text>"), std::string::npos);
    // A three-digit exponent, as in 2e-005 or 1e+007, would contain one of these two strings; the
    // two-digit forms e-05 and e+07 do not.
    EXPECT_EQ(svg.find("e-00"), std::string::npos);
    EXPECT_EQ(svg.find("e+00"), std::string::npos);
}

// Options that fit the command line but not the file: the report stays,
// the picture is refused with status 1 and nothing is written.
TEST(QvsinfoPlotSpan, ChannelsAndStartThatTheFileDoesNotHaveAreRefused) {
    memory_dir dir;
    make_recording(dir);  // 2 channels, 300 frames at 1000 Hz
    // Whether these values fit is known only once the file has been read, so the status is 1 and
    // no usage lines follow. qvsexport gives status 2 for the same mistakes. A start of 0.3 s is
    // refused because 300 frames at 1000 Hz occupy the times 0 to 0.299 s.
    for (const auto& [option, message] : std::vector<std::pair<std::string, std::string>>{
             {"--channels=1,3", "--channels: channel 3 is past the last channel of the file, 2"},
             {"--start=0.3", "--start=0.3 is at or past the end of the recording, which lasts "
                             "0.3 s (300 frames)"}}) {
        tool_result r = qvsinfo(dir, {"--plot", "new.svg", option, "rec.qvs"});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_NE(r.out.find("  valid:               yes\n"), std::string::npos);
        EXPECT_EQ(r.err, "Cannot draw rec.qvs: " + message + "\n");
        // The folder is shared by both runs, so the successful run, which creates new.svg, has to
        // come after the loop.
        EXPECT_FALSE(dir.exists("new.svg"));
    }
    // The other side of the limit: 0.299 s is the time of the last frame, so exactly one frame is
    // left to draw. The channel list keeps its order and its repeated channel, as the title's
    // "2,1,2" shows.
    tool_result last = qvsinfo(dir, {"--plot", "new.svg", "--start=0.299", "--channels=2,1,2",
                                     "rec.qvs"});
    EXPECT_EQ(last.exit_code, 0) << last.err;
    const std::string svg = text_of(dir, "new.svg");
    EXPECT_NE(svg.find(" (channels 2,1,2 drawn)</text>"), std::string::npos);
    EXPECT_NE(svg.find(">0.299</text>"), std::string::npos);  // the one frame's time
}

}  // namespace
}  // namespace qvswrap::testing

// qvsinfo run end to end on files made by the built qvswrap: what it prints
// (text and JSON), its exit status, the problems it finds in damaged files,
// the picture it draws, and the command its layout probe suggests.
#include <gtest/gtest.h>

#include <algorithm>
#include <cfloat>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include <sys/stat.h>

#include "raw_fixtures.h"
#include "support/json_value.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

// Converts raw bytes with qvswrap into `name` in the scratch folder.
void convert(const scratch_dir& dir, const std::vector<std::uint8_t>& raw, const std::string& name,
             int channels, const std::string& frequency, const std::string& format) {
    // Each call overwrites input.raw and leaves it in the folder, so tests that list the folder
    // count it among the expected entries.
    dir.write("input.raw", raw);
    tool_result r = run_program(qvswrap_path(),
                                {"input.raw", name, std::to_string(channels), frequency, format},
                                {dir.path(), std::nullopt});
    // A failed ASSERT returns from this helper alone, not from the calling test, which goes on and
    // fails again at its next read of the file. ASSERT also needs a function returning void, so
    // convert cannot hand back the bytes itself.
    ASSERT_EQ(r.exit_code, 0) << r.out;
}

// The texts keep the report's order, so callers can compare the whole list and an extra problem
// fails the test as surely as a missing one.
std::vector<std::string> problems_of(const json_value& report) {
    std::vector<std::string> problems;
    for (const json_value& p : report["problems"].items) problems.push_back(p.text);
    return problems;
}

// Writes the low `size` bytes of value, lowest first: 1700000000 is 0x6553F100, so with size 4 it
// becomes 00 F1 53 65. at() throws past the end of the vector, so a wrong offset stops the test
// and never grows the file.
void put_le(std::vector<std::uint8_t>& bytes, std::size_t offset, std::uint64_t value, int size) {
    for (int i = 0; i < size; ++i) bytes.at(offset + i) = static_cast<std::uint8_t>(value >> (8 * i));
}


TEST(QvsinfoRoundTrip, JsonStatsGiveBackWhatQvswrapWrote) {
    // The fixed seed makes the rounds repeat from run to run with the same standard library, so a
    // failing round can be run again. Adding or removing a draw shifts the values of all that
    // follow it.
    std::mt19937 rng(2024);
    const std::vector<std::string> frequencies = {"1000", "250", "3", "44100", "0.5",
                                                  "12345.678"};
    for (int round = 0; round < 12; ++round) {
        const int channels = std::uniform_int_distribution<int>(1, 9)(rng);
        // Round 0 is kept empty on purpose: it is the case where the statistics must be null
        // instead of numbers.
        const int frames = round == 0 ? 0 : std::uniform_int_distribution<int>(1, 3000)(rng);
        const bool is_signed = round % 2 == 1;
        // Six frequencies over twelve rounds give each one twice. Rounds 6 apart have the same
        // parity, so a frequency keeps its format: 1000, 3 and 0.5 are unsigned, 250, 44100 and
        // 12345.678 signed.
        const std::string frequency = frequencies[round % frequencies.size()];
        // At most one byte less than a frame of 2 * channels bytes, so the surplus never adds a
        // frame and the report must still show exactly `frames`.
        const int trailing = std::uniform_int_distribution<int>(0, 2 * channels - 1)(rng);
        SCOPED_TRACE("round " + std::to_string(round) + ": " + std::to_string(channels) +
                     " channels, " + std::to_string(frames) + " frames");

        // Each channel its own level and spread, the extremes now and then.
        std::vector<int> samples;
        for (int f = 0; f < frames; ++f) {
            for (int c = 0; c < channels; ++c) {
                int centre = is_signed ? (c - 4) * 3000 : 30000 + c * 3000;
                int v = centre + std::uniform_int_distribution<int>(-2000 * c - 10, 2000 * c + 10)(rng);
                if (rng() % 500 == 0) v = is_signed ? -32768 : 0;
                if (rng() % 500 == 0) v = is_signed ? 32767 : 65535;
                // Samples are stored frame by frame, all channels of a frame together; the check
                // below relies on this when it reads channel c of frame f at f * channels + c.
                samples.push_back(v);
            }
        }
        std::vector<std::uint8_t> raw = samples_le(samples);
        for (int i = 0; i < trailing; ++i) raw.push_back(0x5A);

        scratch_dir dir;
        // The file stores whole seconds, so its time is checked against a bracket, not one value.
        // Here a lagging clock does no harm: it only moves the lower bound earlier.
        const std::time_t before = std::time(nullptr);
        convert(dir, raw, "out.qvs", channels, frequency, is_signed ? "s" : "u");
        // The precise clock: time() can lag the clock a Windows build reads
        // by up to a second at a second's turn.
        const std::time_t after =
            std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        const std::vector<std::uint8_t> qvs = dir.read("out.qvs");

        tool_result r = qvsinfo(dir, {"--json", "--stats", "out.qvs"});
        ASSERT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.err, "");
        ASSERT_EQ(lines_of(r.out).size(), 1u);
        json_value j = parse_json(r.out);

        double hz = 0;
        // from_chars gives the double nearest to the typed text whatever the locale. The
        // comparisons below are exact, so hz has to be that very double and not a value that went
        // through 1 / interval.
        std::from_chars(frequency.data(), frequency.data() + frequency.size(), hz);
        const double interval = 1.0 / hz;
        EXPECT_EQ(j["file"].text, "out.qvs");
        EXPECT_TRUE(j["valid"].boolean);
        EXPECT_TRUE(j["problems"].items.empty());
        EXPECT_EQ(j["channels"].number, channels);
        EXPECT_EQ(j["sample_interval"].number, interval);
        // The frequency typed comes back, not 1 / interval with its rounding.
        EXPECT_EQ(j["sampling_frequency"].number, hz);
        EXPECT_EQ(j["sample_format"].text, is_signed ? "s" : "u");
        EXPECT_EQ(j["frames"].number, frames);
        // Integer division: only full blocks of 256 frames count, so 600 frames give 2 and 255
        // give 0, though the frames of the incomplete block are still in the data.
        EXPECT_EQ(j["block_count"].number, frames / 256);
        // Compared without tolerance, so the report must multiply by the stored interval; dividing
        // the frames by the frequency could differ in the last bit.
        EXPECT_EQ(j["duration_seconds"].number, frames * interval);
        const double seconds = j["creation_time_seconds"].number;
        EXPECT_GE(seconds, before);
        EXPECT_LE(seconds, after);
        std::tm utc{};
        // The text and the number must name the same second. timegm reads the fields as UTC, as
        // the Z says; mktime would shift them by the local time zone of the machine.
        ASSERT_NE(strptime(j["creation_time"].text.c_str(), "%Y-%m-%dT%H:%M:%SZ", &utc), nullptr);
        EXPECT_EQ(timegm(&utc), seconds);

        // Both sizes are asserted before the loop indexes the arrays, so a short report ends the
        // test here.
        ASSERT_EQ(j["calibration"].items.size(), static_cast<std::size_t>(channels));
        ASSERT_EQ(j["stats"].items.size(), static_cast<std::size_t>(channels));
        for (int c = 0; c < channels; ++c) {
            // Channel records of 406 bytes follow the 57 bytes of header and layout. Scale and
            // offset are the last two doubles of a record, at 390 and 398, and 398 + 8 = 406.
            // Reading them from the file tests the report against the bytes, not against a second
            // calculation.
            const double scale = f64_at(qvs, 57 + 406 * c + 390);
            const double offset = f64_at(qvs, 57 + 406 * c + 398);
            EXPECT_EQ(j["calibration"][c]["scale"].number, scale);
            EXPECT_EQ(j["calibration"][c]["offset"].number, offset);
            // A channel centred on 0 has the offset -0.0, which compares equal to 0.0, so only the
            // sign bit shows whether the report kept the minus.
            EXPECT_EQ(std::signbit(j["calibration"][c]["offset"].number), std::signbit(offset));

            const json_value& s = j["stats"][c];
            if (frames == 0) {
                EXPECT_TRUE(s["min"].is_null() && s["mean"].is_null());
                continue;
            }
            // Both start outside the range of either 16-bit format, so the first sample replaces
            // them.
            int lo = 70000, hi = -70000;
            long long sum = 0;
            for (int f = 0; f < frames; ++f) {
                int v = samples[f * channels + c];
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
            }
            // The sum stays an exact integer and is divided once, so the mean is rounded a single
            // time. The tool has to work the same way for the exact comparison to hold.
            const double mean = static_cast<double>(sum) / frames;
            EXPECT_EQ(s["min"].number, lo);
            EXPECT_EQ(s["max"].number, hi);
            EXPECT_EQ(s["mean"].number, mean);
            // The calibrated figures are the raw ones put through value * scale + offset. Equality
            // to the last bit also shows that the JSON prints enough digits to give back the same
            // double.
            EXPECT_EQ(s["calibrated_min"].number, lo * scale + offset);
            EXPECT_EQ(s["calibrated_max"].number, hi * scale + offset);
            EXPECT_EQ(s["calibrated_mean"].number, mean * scale + offset);
        }
    }
}

TEST(QvsinfoJson, KeysInOrderAndNullsForWhatCannotBeRead) {
    scratch_dir dir;
    convert(dir, samples_le({1, 2, 3, 4}), "good.qvs", 2, "1000", "u");
    // These are the first four bytes of a real header with nothing after them: the file is
    // recognisable, but no field of it can be read.
    dir.write("short.qvs", std::string_view("QVSH"));
    // A file name that needs escaping comes back as it was.
    const std::string odd_name = "we\"ird\\na\tme\n.qvs";
    std::filesystem::copy_file(dir / "good.qvs", dir / odd_name);
    tool_result r = qvsinfo(dir, {"--json", "good.qvs", "short.qvs", odd_name});
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> lines = lines_of(r.out);
    // One line per file, even though the third name holds a newline: unescaped, it would split its
    // report and give a fourth line.
    ASSERT_EQ(lines.size(), 3u);
    json_value good = parse_json(lines[0]);
    EXPECT_EQ(good.keys, (std::vector<std::string>{
                             "file", "valid", "problems", "channels", "sampling_frequency",
                             "sample_interval", "creation_time", "creation_time_seconds",
                             "sample_format", "block_count", "frames", "duration_seconds",
                             "calibration", "layout_note"}));
    json_value bad = parse_json(lines[1]);
    EXPECT_FALSE(bad["valid"].boolean);
    // An unreadable file has the same keys in the same order, with null for what is unknown, so a
    // consumer can look up a key without first asking whether it is there.
    EXPECT_EQ(bad.keys, good.keys);
    for (const char* key : {"channels", "sampling_frequency", "creation_time", "sample_format",
                            "frames", "calibration"}) {
        EXPECT_TRUE(bad[key].is_null()) << key;
    }
    EXPECT_EQ(parse_json(lines[2])["file"].text, odd_name);
    EXPECT_TRUE(parse_json(lines[2])["valid"].boolean);
}

// A valid file to damage: 2 signed channels, 600 frames (2 blocks); 3269 bytes.
std::vector<std::uint8_t> base_file(const scratch_dir& dir) {
    std::vector<int> samples;
    // The values run over -1000 to 1000 and alternate between the two channels: 1200 samples are
    // 600 frames.
    for (int i = 0; i < 1200; ++i) samples.push_back((i * 37) % 2001 - 1000);
    convert(dir, samples_le(samples), "base.qvs", 2, "1000", "s");
    std::vector<std::uint8_t> bytes = dir.read("base.qvs");
    // 57 + 2 * 406 = 869 bytes before the data and 600 * 4 = 2400 of data make 3269. EXPECT is
    // used because ASSERT cannot stand in a function that returns a value.
    EXPECT_EQ(bytes.size(), 3269u);
    return bytes;
}

TEST(QvsinfoDamagedFiles, FilesThatCannotBeReadAndTheStatusOfSeveral) {
    scratch_dir dir;
    base_file(dir);
    std::filesystem::create_directory(dir / "folder.qvs");
    // Nothing ever writes to this pipe, and an ordinary open for reading would wait for a writer.
    // That the run ends at all is therefore part of the test.
    ASSERT_EQ(::mkfifo((dir / "pipe.qvs").c_str(), 0600), 0);
    tool_result r =
        qvsinfo(dir, {"--json", "base.qvs", "folder.qvs", "missing.qvs", "pipe.qvs"});
    // One unreadable file is enough for status 1, yet the files after it are still reported, each
    // in its place on the command line.
    EXPECT_EQ(r.exit_code, 1);
    std::vector<std::string> lines = lines_of(r.out);
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(problems_of(parse_json(lines[3])),
              std::vector<std::string>{"cannot read the file: it is not a regular file"});
    EXPECT_TRUE(parse_json(lines[0])["valid"].boolean);
    EXPECT_EQ(problems_of(parse_json(lines[1])),
              std::vector<std::string>{"cannot open the file: Is a directory"});
    EXPECT_EQ(problems_of(parse_json(lines[2])),
              std::vector<std::string>{"cannot open the file: No such file or directory"});

    EXPECT_EQ(qvsinfo(dir, {"base.qvs", "base.qvs"}).exit_code, 0);
}

TEST(QvsinfoText, OneBlockPerFileWithEveryField) {
    scratch_dir dir;
    convert(dir, samples_le({100, 7, -50, 7, 10, 7}), "a.qvs", 2, "250", "s");
    std::vector<std::uint8_t> bytes = dir.read("a.qvs");
    // Bytes 33 to 36, the last four of the 37-byte header, hold the creation time. A fixed value
    // lets the whole text be compared literally.
    put_le(bytes, 33, 1700000000, 4);
    dir.write("a.qvs", bytes);
    // a.qvs is already written, so only b.qvs loses the byte. It has 880 bytes: 869 + 2 * 4 = 877
    // for two whole frames and 3 over. The third frame is then left out of the frame count and the
    // statistics, and channel 1's mean goes from 20 to (100 - 50) / 2 = 25.
    bytes.pop_back();
    dir.write("b.qvs", bytes);

    tool_result r = qvsinfo(dir, {"--stats", "a.qvs", "b.qvs"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "");
    const std::string a_fields =
        "  channels:            2\n"
        "  sampling frequency:  250 Hz\n"
        "  sample interval:     0.004 s\n"
        "  creation time:       2023-11-14T22:13:20Z (1700000000)\n"
        "  sample format:       s (signed 16-bit)\n"
        "  block count:         0\n";
    // Shared by both files because the calibration is read from the records, not worked out again
    // from the frames left. Channel 1 spans 150, so its scale is 4/3 / 150 = 0.00888..., and its
    // mean of 20 gives the offset -0.1777.... Channel 2 is constant at 7: its range counts as 1,
    // which gives 4/3 and -7 * 4/3.
    const std::string calibration =
        "  channel  scale                  offset\n"
        "  1        0.0088888888888888889  -0.17777777777777778\n"
        "  2        1.3333333333333333     -9.3333333333333321\n";
    EXPECT_EQ(r.out,
              "a.qvs\n"
              "  valid:               yes\n" +
                  a_fields +
                  "  frames:              3\n"
                  "  duration:            0.012 s\n" +
                  calibration +
                  "  channel  min  max  mean  calibrated min       calibrated max     "
                  "calibrated mean\n"
                  "  1        -50  100  20    -0.6222222222222222  0.711111111111111  0\n"
                  "  2        7    7    7     0                    0                  0\n"
                  "\n"
                  "b.qvs\n"
                  "  valid:               no\n"
                  "  problem:             file size: found 880 bytes, expected 877 (2 whole "
                  "frames of 4 bytes) or 881: off by a partial frame of 3 bytes at byte 877\n" +
                  a_fields +
                  "  frames:              2\n"
                  "  duration:            0.008 s\n" +
                  calibration +
                  "  channel  min  max  mean  calibrated min       calibrated max     "
                  "calibrated mean\n"
                  "  1        -50  100  25    -0.6222222222222222  0.711111111111111  "
                  "0.044444444444444425\n"
                  "  2        7    7    7     0                    0                  0\n");
}

// Four channels of sine waves, `seconds` long at 1000 Hz.
std::vector<std::uint8_t> sine_recording(int seconds) {
    std::vector<int> samples;
    for (int f = 0; f < seconds * 1000; ++f) {
        for (int c = 0; c < 4; ++c) {
            // Channel c + 1 swings c + 1 times a second with an amplitude of (c + 1) * 5000. The
            // fourth reaches about 20000, within the signed 16-bit range.
            samples.push_back(static_cast<int>(std::lround(
                (c + 1) * 5000 * std::sin(2 * M_PI * (c + 1) * f / 1000.0))));
        }
    }
    return samples_le(samples);
}

// Each polyline's point count, in order.
std::vector<std::size_t> polyline_points(const std::string& svg) {
    std::vector<std::size_t> counts;
    for (std::size_t at = svg.find("points=\""); at != std::string::npos;
         at = svg.find("points=\"", at + 1)) {
        std::size_t end = svg.find('"', at + 8);
        // Each point is written as x,y with one comma, so the commas between the quotes are the
        // points. The 8 skipped is the length of points=" with its quote.
        counts.push_back(std::count(svg.begin() + at, svg.begin() + end, ','));
    }
    return counts;
}

std::string as_text(const std::vector<std::uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

TEST(QvsinfoPlot, FirstTenSecondsOfEveryChannelWithBoundedPoints) {
    scratch_dir dir;
    // The characters & and < are allowed in a file name but would break the SVG if the title took
    // them over unescaped.
    const std::string name = "rec&<one>.qvs";
    convert(dir, sine_recording(12), name, 4, "1000", "s");
    tool_result r = qvsinfo(dir, {"--plot", "p.svg", name});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.err, "");
    // The exact listing also shows that drawing leaves no temporary file beside the picture.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"input.raw", "p.svg", name}));
    const std::string svg = as_text(dir.read("p.svg"));
    EXPECT_EQ(svg.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg ", 0), 0u);
    EXPECT_TRUE(svg.ends_with("</svg>\n"));
    EXPECT_NE(svg.find(">rec&amp;&lt;one&gt;.qvs: 4 channels, 1000 Hz</text>"), std::string::npos);
    EXPECT_EQ(svg.find("rec&<"), std::string::npos);
    for (int c = 1; c <= 4; ++c) {
        EXPECT_NE(svg.find(">ch " + std::to_string(c) + "</text>"), std::string::npos);
    }
    // Ten seconds of 10000 frames in 1000 columns, at most two points each.
    std::vector<std::size_t> points = polyline_points(svg);
    ASSERT_EQ(points.size(), 4u);
    // More than 1000 points means that some columns have two, so both ends of a column's spread
    // are drawn and not a single sample out of its 10 frames.
    for (std::size_t n : points) {
        EXPECT_GT(n, 1000u);
        EXPECT_LE(n, 2000u);
    }
    // The recording lasts 12 seconds and no --seconds is given, so an axis ending at 10 shows the
    // default span at work.
    EXPECT_NE(svg.find(">10</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">12</text>"), std::string::npos);
    // Channel 4's calibrated axis: its extremes -20000 and 20000 map 4/3
    // apart, marked at -0.5, 0 and 0.5.
    const std::string band_4 = svg.substr(svg.find(">ch 4</text>"));
    EXPECT_NE(band_4.find(">-0.5</text>"), std::string::npos);
    EXPECT_NE(band_4.find(">0.5</text>"), std::string::npos);
    EXPECT_EQ(band_4.find(">1</text>"), std::string::npos);

    // Also covers the --plot=NAME spelling, drawing over an existing picture, and a report on
    // standard output in the same run.
    tool_result two = qvsinfo(dir, {"--json", "--plot=p.svg", "--seconds", "2.5", name});
    ASSERT_EQ(two.exit_code, 0);
    EXPECT_TRUE(parse_json(two.out)["valid"].boolean);
    const std::string short_svg = as_text(dir.read("p.svg"));
    EXPECT_NE(short_svg.find(">2.5</text>"), std::string::npos);
    EXPECT_EQ(short_svg.find(">3</text>"), std::string::npos);
}

// The x,y pairs of each polyline, in order.
std::vector<std::vector<std::pair<double, double>>> polylines_of(const std::string& svg) {
    std::vector<std::vector<std::pair<double, double>>> lines;
    for (std::size_t at = svg.find("points=\""); at != std::string::npos;
         at = svg.find("points=\"", at + 1)) {
        std::vector<std::pair<double, double>> points;
        const char* p = svg.data() + at + 8;
        const char* end = svg.data() + svg.find('"', at + 8);
        while (p < end) {
            double x = 0, y = 0;
            // from_chars stops at the comma, and the 1 steps over it. The y after it ends at a
            // space or at the closing quote, which is `end`; only a space is skipped.
            p = std::from_chars(p, end, x).ptr + 1;
            p = std::from_chars(p, end, y).ptr;
            points.push_back({x, y});
            if (p < end) ++p;
        }
        lines.push_back(points);
    }
    return lines;
}

// The x of the one point drawn at the band's top (smallest y), or -1 where
// more than one column reaches it.
double x_of_the_top(const std::vector<std::pair<double, double>>& points) {
    // SVG y grows downwards, so the highest point has the smallest y.
    double top = 1e9;
    for (const auto& [x, y] : points) top = std::min(top, y);
    double found = -1;
    for (const auto& [x, y] : points) {
        if (y != top) continue;
        // A column may have two points with the same x, and both may lie at the top; only a
        // different x makes the answer ambiguous.
        if (found >= 0 && x != found) return -1;
        found = x;
    }
    return found;
}

// A single sample far above the rest, at a random frame of a long file,
// is the top of its channel's picture at the column of that frame: at
// every width, over the whole file, from a start, and over a span short
// enough that the samples themselves are drawn.
TEST(QvsinfoPlot, ASingleSampleSpikeIsDrawnAtItsColumn) {
    const std::uint64_t frames = 1234567;
    const int channels = 3;
    // A new seed each run moves the spike to other frames over time. The failure message prints
    // it, since without it a failure could not be repeated.
    const unsigned seed = std::random_device{}();
    std::mt19937 rng(seed);
    // Frame 1000 at the earliest lies just past the first 1000 frames, the calibration window, so
    // the scale comes from the noise of -100 to 100 alone.
    const std::uint64_t spike = std::uniform_int_distribution<std::uint64_t>(1000, frames - 1000)(rng);
    std::vector<int> samples(frames * channels);
    for (int& v : samples) v = static_cast<int>(rng() % 201) - 100;
    // Index 1 within the frame is the second channel, the one that --channels=2 picks, as the
    // option counts from 1.
    samples[spike * channels + 1] = 32767;
    scratch_dir dir;
    convert(dir, samples_le(samples), "long.qvs", channels, "1000", "s");

    struct span_case {
        std::size_t width;
        std::uint64_t first;
        std::uint64_t count;  // 0: to the end
    };
    // The first five cases have more frames than columns, so several frames share a column. The
    // last three have fewer, such as 400 frames over 1000 columns, and take the other branch of
    // the expected position.
    const std::vector<span_case> cases = {
        {1000, 0, 0},       {100, 0, 0},          {10000, 0, 0},      {777, 0, 0},
        {1000, spike - 999, 0}, {4321, spike - 500, 2000}, {1000, spike - 300, 400},
        {10000, spike - 2000, 4000}};
    for (const span_case& c : cases) {
        const std::uint64_t count = c.count == 0 ? frames - c.first : c.count;
        // At 1000 Hz a frame lasts a millisecond, so three decimals name a frame exactly. Adding
        // 1000 and dropping the first digit keeps the leading zeros: frame 12007 becomes 1007,
        // then 007, and so 12.007.
        std::vector<std::string> arguments = {"--plot", "p.svg", "--channels=2",
                                              "--width=" + std::to_string(c.width),
                                              "--start=" + std::to_string(c.first / 1000) + "." +
                                                  std::to_string(1000 + c.first % 1000).substr(1)};
        arguments.push_back(c.count == 0 ? "--seconds=all"
                                         : "--seconds=" + std::to_string(c.count / 1000) + "." +
                                               std::to_string(1000 + c.count % 1000).substr(1));
        arguments.push_back("long.qvs");
        tool_result r = qvsinfo(dir, arguments);
        ASSERT_EQ(r.exit_code, 0) << r.err;
        const auto lines = polylines_of(as_text(dir.read("p.svg")));
        ASSERT_EQ(lines.size(), 1u);
        const std::uint64_t at = spike - c.first;
        // The drawing area starts at x 130, and a column is drawn at its middle, hence 0.5. With
        // 1234567 frames, width 1000 and the spike at 617283, (617284 * 1000 - 1) / 1234567 is
        // 500, so x is 630.5; a plain 617283 * 1000 / 1234567 would give 499, one column too far
        // left. Where samples are drawn singly, frame 300 of 400 lands at 130 + 0.75 * 1000 = 880.
        const double expected =
            count >= c.width
                // The last column c whose first frame, c × count / width
                // rounded down, is not after the spike.
                ? 130 + static_cast<double>(((at + 1) * c.width - 1) / count) + 0.5
                : 130 + static_cast<double>(at) / static_cast<double>(count) * static_cast<double>(c.width);
        // The tolerance leaves room for a coordinate rounded to one decimal, which is off by up to
        // 0.05, but not for a neighbouring column.
        EXPECT_NEAR(x_of_the_top(lines[0]), expected, 0.051)
            << "seed " << seed << ", spike at frame " << spike << ", width " << c.width
            << ", first " << c.first << ", " << count << " frames";
        EXPECT_LE(lines[0].size(), 2 * std::min<std::uint64_t>(count, c.width));
    }
}

// A stream gives the picture the file gives, from a start too.
TEST(QvsinfoPlot, AStreamIsDrawnAsTheFileIs) {
    scratch_dir dir;
    convert(dir, sine_recording(5), "rec.qvs", 4, "1000", "s");
    // The second set starts and ends inside the 5 seconds, so the stream has frames to pass over
    // before and after the span, and it names the channels out of order.
    for (const std::string options : {"--seconds=all", "--start=1.5 --seconds=2 --channels=4,1"}) {
        ASSERT_EQ(run_shell(with_tools("I --plot file.svg " + options + " rec.qvs"), {dir.path(), {}})
                      .exit_code,
                  0);
        ASSERT_EQ(run_shell(with_tools("cat rec.qvs | I --plot pipe.svg " + options + " /dev/stdin"),
                            {dir.path(), {}})
                      .exit_code,
                  0);
        std::string from_file = as_text(dir.read("file.svg"));
        std::string from_pipe = as_text(dir.read("pipe.svg"));
        // The title holds the input's name and is the one place where the pictures may differ;
        // after the swap they must match byte for byte. The 10 is the length of the text searched
        // for, and replace throws if the title is not found.
        from_file.replace(from_file.find(">rec.qvs: "), 10, ">/dev/stdin: ");
        EXPECT_EQ(from_pipe, from_file) << options;
    }
}

// --view names the page and the file, and starts the browser it is given
// with the page as its one argument, its output kept off qvsinfo's.
TEST(QvsinfoView, StartsTheBrowserGivenOnThePageAndNamesTheFile) {
    scratch_dir dir;
    convert(dir, sine_recording(1), "rec.qvs", 4, "1000", "s");
    const std::string page =
        std::filesystem::path(qvsinfo_path()).parent_path().string() + "/viewer/qvsview.html";
    const bool made = !std::filesystem::exists(page);
    if (made) {
        std::filesystem::create_directories(std::filesystem::path(page).parent_path());
        std::FILE* f = std::fopen(page.c_str(), "w");
        ASSERT_NE(f, nullptr);
        std::fclose(f);
    }
    dir.write("browser", std::vector<std::uint8_t>{});
    // The script records how many arguments it got and the first of them. It writes to opened.tmp
    // and renames it, so the wait below never sees a half-written file. Its "chatter" must not
    // turn up in r.out.
    ASSERT_EQ(run_shell("printf '#!/bin/sh\\necho \"$#:$1\" > opened.tmp; mv opened.tmp opened\\n"
                        "echo chatter\\n' > browser; chmod +x browser",
                        {dir.path(), std::nullopt})
                  .exit_code,
              0);
    tool_result r = qvsinfo(dir, {"--view", "rec.qvs", "--browser=./browser"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "viewer page: " + page + "\ndrop rec.qvs on the page, or choose it there\n"
                     "opened with ./browser\n");
    // qvsinfo may return before the browser has run, so the test waits for the file, for up to 100
    // * 20 ms = 2 seconds.
    for (int i = 0; i < 100 && !dir.exists("opened"); ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_EQ(as_text(dir.read("opened")), "1:" + page + "\n");

    tool_result missing = qvsinfo(dir, {"--view", "rec.qvs", "--browser=./no-such-browser"});
    EXPECT_EQ(missing.exit_code, 1);
    EXPECT_EQ(missing.err, "Cannot start ./no-such-browser: No such file or directory\n");
    tool_result not_a_file = qvsinfo(dir, {"--view", "."});
    EXPECT_EQ(not_a_file.exit_code, 1);
    EXPECT_EQ(not_a_file.err, "Cannot view .: it is not a regular file\n");
    if (made) std::filesystem::remove(page);
}

TEST(QvsinfoPlot, NoPictureFromABadFileNorOverTheRecording) {
    scratch_dir dir;
    convert(dir, sine_recording(1), "rec.qvs", 4, "1000", "s");
    std::vector<std::uint8_t> bytes = dir.read("rec.qvs");
    // Four channels need 57 + 4 * 406 = 1681 bytes before the data, so 300 bytes end within the
    // first channel's record.
    bytes.resize(300);
    dir.write("bad.qvs", bytes);

    tool_result bad = qvsinfo(dir, {"--plot", "p.svg", "bad.qvs"});
    EXPECT_EQ(bad.exit_code, 1);
    EXPECT_EQ(bad.err, "Cannot draw bad.qvs: its header cannot be read\n");
    EXPECT_FALSE(dir.exists("p.svg"));

    const std::vector<std::uint8_t> recording = dir.read("rec.qvs");
    // The two names are spelt differently, so comparing them as text would miss that they are one
    // file. The status is 2, as for a wrong command line, where a failed read or write gives 1.
    tool_result over = qvsinfo(dir, {"--plot", "./rec.qvs", "rec.qvs"});
    EXPECT_EQ(over.exit_code, 2);
    EXPECT_EQ(over.err,
              "qvsinfo: --plot ./rec.qvs is the input file rec.qvs, not a picture\n"
              "usage: qvsinfo [--json] [--stats] [--plot PICTURE.svg [--seconds S]] FILE...\n"
              "Try 'qvsinfo --help' for more.\n");
    EXPECT_EQ(dir.read("rec.qvs"), recording);

    tool_result nowhere = qvsinfo(dir, {"--plot", "no/such/p.svg", "rec.qvs"});
    EXPECT_EQ(nowhere.exit_code, 1);
    EXPECT_EQ(nowhere.err, "Cannot write no/such/p.svg: No such file or directory\n");
    // Neither the refused pictures nor the failed one left anything behind, not even a partly
    // written file.
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"bad.qvs", "input.raw", "rec.qvs"}));
}

// The probe's text report of a whole run, line by line (run under Wine too).
TEST(QvsinfoProbe, TextNamesTheGuessTheRemainderTheCommandAndTheRunnersUp) {
    scratch_dir dir;
    // 6000 frames of 6 bytes and 4 more make 36004; the 4 exceed half a frame, which is what
    // brings the hint in the remainder line.
    dir.write("rec.raw", smooth_raw(3, 6000, 's', 4));
    tool_result r = qvsinfo(dir, {"--probe", "rec.raw"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    const std::vector<std::string> lines = lines_of(r.out);
    // Eight field lines, the table's heading and four ranked layouts; the indexes below depend on
    // this count.
    ASSERT_EQ(lines.size(), 13u) << r.out;
    const std::vector<std::string> fields(lines.begin(), lines.begin() + 8);
    EXPECT_EQ(fields, (std::vector<std::string>{
                          "rec.raw",
                          "  size:                36004 bytes",
                          "  header:              none",
                          "  channels:            3",
                          "  sample format:       s (signed 16-bit)",
                          "  confidence:          high",
                          "  remainder:           4 bytes after 6000 whole frames: over half a "
                          "frame, which hints at a header or another channel count",
                          "  suggested command:   qvswrap rec.raw rec.qvs 3 FREQUENCY s"}))
        << r.out;
    EXPECT_EQ(lines[8], "  rank  channels  format  score");
    // Only the winner's layout is fixed. The scores and the order of the runners-up are left open,
    // so the loop checks no more than the form of the scores.
    EXPECT_EQ(lines[9].substr(0, 26), "  1     3         s       ");
    for (std::size_t k = 9; k < 13; ++k) {
        // rank, channels, format and a score with three decimals
        const std::string score = lines[k].substr(lines[k].size() - 5);
        EXPECT_TRUE(score == "1.000" || (score.rfind("0.", 0) == 0 && score.size() == 5))
            << lines[k];
    }
}

// The probe on a WAVE file: the layout its header states, exact, and the
// short command, carried out by a shell as a user would paste it; the QVS
// file made probed as raw data again.
TEST(QvsinfoProbe, AHeaderIsNamedAndSkippedAndTheSuggestedCommandConvertsRight) {
    scratch_dir dir;
    dir.write("talk.wav", wave_file(smooth_raw(2, 8000, 's'), 2));
    tool_result r = qvsinfo(dir, {"--probe", "--json", "talk.wav"});
    EXPECT_EQ(r.exit_code, 0);
    const json_value j = parse_json(r.out);
    EXPECT_EQ(j["header"]["format"].text, "RIFF/WAVE");
    EXPECT_EQ(j["header"]["skip_bytes"].number, 44);
    EXPECT_EQ(j["channels"].number, 2);
    EXPECT_EQ(j["confidence"].text, "exact");
    EXPECT_EQ(j["whole_frames"].number, 8000);
    const std::string command = j["suggested_command"].text;
    // No channels, frequency or format in the command: the header states them, so nothing is left
    // for the user to fill in.
    EXPECT_EQ(command, "qvswrap talk.wav talk.qvs");

    // Carried out, it gives the recording without its header.
    const std::string tools = std::filesystem::path(qvswrap_path()).parent_path().string();
    // The tools' folder goes first in PATH, so the bare name qvswrap in the command finds the
    // build under test and not an installed one.
    ASSERT_EQ(run_shell("PATH='" + tools + "':\"$PATH\"; " + command, {dir.path(), std::nullopt})
                  .exit_code,
              0);
    const json_value qvs = parse_json(qvsinfo(dir, {"--json", "talk.qvs"}).out);
    EXPECT_TRUE(qvs["valid"].boolean);
    EXPECT_EQ(qvs["channels"].number, 2);
    EXPECT_EQ(qvs["sample_format"].text, "s");
    // Had the 44 header bytes been taken for samples, there would be 44 / 4 = 11 frames more.
    EXPECT_EQ(qvs["frames"].number, 8000);
    EXPECT_TRUE(qvs["layout_note"].is_null());

    // A QVS file probed as raw data: its header is named, its data probed.
    r = qvsinfo(dir, {"--probe", "talk.qvs"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("  header:              QVS, 869 bytes skipped\n"), std::string::npos)
        << r.out;
    // The 869 bytes are 57 + 2 * 406, everything before the data. The output gets a name of its
    // own because talk.qvs is the input here, and FREQUENCY stays for the user to replace.
    EXPECT_NE(r.out.find("  suggested command:   qvswrap talk.qvs talk-probed.qvs 2 FREQUENCY s "
                         "--skip=869\n"),
              std::string::npos)
        << r.out;
}

}  // namespace
}  // namespace qvswrap::testing

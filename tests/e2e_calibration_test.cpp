// The calibration options end to end: the statistics window of any length or
// the whole recording, the user's own scale and offset, a header skipped, the
// warning for a container read as samples, and the refusals of bad values.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>

#include "e2e_fixtures.h"

namespace qvswrap::testing {
namespace {

constexpr std::size_t records_start = 57;
constexpr std::size_t record_size = 406;


double double_at(const std::vector<std::uint8_t>& file, std::size_t at) {
    std::uint64_t bits = 0;
    for (std::size_t i = 0; i < 8; ++i) bits |= std::uint64_t{file.at(at + i)} << (8 * i);
    return std::bit_cast<double>(bits);
}

struct stored {
    double scale, offset;
};

std::vector<stored> stored_calibrations(const std::vector<std::uint8_t>& file, std::size_t channels) {
    std::vector<stored> result;
    for (std::size_t c = 0; c < channels; ++c) {
        const std::size_t at = records_start + record_size * c + 390;
        result.push_back({double_at(file, at), double_at(file, at + 8)});
    }
    return result;
}

// The formulas applied plainly to the first `window` whole frames.
std::vector<stored> formulas(const std::vector<std::uint8_t>& raw, std::size_t channels,
                             bool is_signed, std::uint64_t window) {
    const std::size_t frames = std::min<std::uint64_t>(window, raw.size() / (2 * channels));
    std::vector<stored> result;
    for (std::size_t c = 0; c < channels; ++c) {
        long minimum = 0, maximum = 0, sum = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            const std::size_t at = 2 * (f * channels + c);
            const unsigned value = raw[at] | raw[at + 1] << 8;
            const long x = is_signed ? long{static_cast<std::int16_t>(value)} : long{value};
            minimum = f == 0 ? x : std::min(minimum, x);
            maximum = f == 0 ? x : std::max(maximum, x);
            sum += x;
        }
        const double centre = frames == 0 ? 0.0 : static_cast<double>(sum) / frames;
        double range = static_cast<double>(maximum - minimum);
        if (range == 0.0) range = 1.0;
        const double scale = (2.0 / range) / 1.5;
        result.push_back({scale, (-centre) * scale});
    }
    return result;
}

void expect_stored(const std::vector<stored>& got, const std::vector<stored>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t c = 0; c < got.size(); ++c) {
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[c].scale),
                  std::bit_cast<std::uint64_t>(expected[c].scale))
            << "scale of channel " << c << ": " << got[c].scale << ", expected " << expected[c].scale;
        EXPECT_EQ(std::bit_cast<std::uint64_t>(got[c].offset),
                  std::bit_cast<std::uint64_t>(expected[c].offset))
            << "offset of channel " << c << ": " << got[c].offset << ", expected "
            << expected[c].offset;
    }
}

// 1500 frames of two channels that wander, and an odd last byte.
std::vector<std::uint8_t> wandering_raw() {
    std::vector<int> samples;
    for (int f = 0; f < 1500; ++f) {
        samples.push_back((f * 37) % 2001 - 1000 + (f > 1200 ? 20000 : 0));
        samples.push_back(((f * f) % 65536) - 32768);
    }
    auto raw = samples_le(samples);
    raw.push_back(0x7F);
    return raw;
}

// Each window, from a file and from a pipe, gives the formulas' values for
// that window, bit for bit, and the same data section as always.
TEST(Window, AnyLengthGivesTheFormulasOfThatWindow) {
    const auto raw = wandering_raw();
    const std::pair<std::string, std::uint64_t> windows[] = {
        {"1", 1}, {"999", 999}, {"1000", 1000}, {"1001", 1001}, {"99999", 99999},
        {"all", std::uint64_t(-1)}};
    for (bool is_signed : {false, true}) {
        for (const auto& [text, frames] : windows) {
            SCOPED_TRACE("--window=" + text + (is_signed ? " s" : " u"));
            scratch_dir dir;
            dir.write("in.raw", raw);
            const std::string format = is_signed ? "s" : "u";
            timed_result file = qvswrap(dir, in_and_out({"2", "1000", format, "--window=" + text}));
            EXPECT_EQ(file.exit_code, 0);
            const auto qvs = dir.read("out.qvs");
            expect_stored(stored_calibrations(qvs, 2), formulas(raw, 2, is_signed, frames));
            ASSERT_EQ(qvs.size(), records_start + 2 * record_size + raw.size() - 1);
            EXPECT_TRUE(std::equal(raw.begin(), raw.end() - 1, qvs.begin() + 869));

            tool_result piped = run_shell("cat in.raw | " + sh_quoted(qvswrap_path()) +
                                              " /dev/stdin piped.qvs 2 1000 " + format +
                                              " --window " + text,
                                          {dir.path(), {}});
            EXPECT_EQ(piped.out, renamed(file.out, {{"out.qvs", "piped.qvs"}, {"in.raw", "/dev/stdin"}}));
            EXPECT_EQ(piped.exit_code, 0);
            const auto piped_qvs = dir.read("piped.qvs");
            EXPECT_EQ(difference_outside_time(piped_qvs, qvs), "");
        }
    }
}

// The user's values are stored as the doubles their text names, and printed
// as usual; a scale alone puts the window's mean at 0 in the user's units.
TEST(UserCalibration, StoredExactlyAsGiven) {
    struct user_case {
        const char* name;
        std::vector<std::string> options;
        std::vector<stored> expected;
    };
    // four_channel_raw(), signed: centres 2, -2, 106.5, 0.
    const user_case cases[] = {
        {"one for all", {"--scale=0.005", "--offset=-5.12"},
         std::vector<stored>(4, {0.005, -5.12})},
        {"one per channel", {"--scale", "0.1,0.2,0.3,1e-7", "--offset=1,2,3,4"},
         {{0.1, 1}, {0.2, 2}, {0.3, 3}, {1e-7, 4}}},
        {"scale only", {"--scale=0.5"},
         {{0.5, -2 * 0.5}, {0.5, 2 * 0.5}, {0.5, -106.5 * 0.5}, {0.5, -0.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write("in.raw", four_channel_raw());
        std::vector<std::string> arguments = in_and_out({"4", "1000", "s"});
        arguments.insert(arguments.end(), c.options.begin(), c.options.end());
        timed_result r = qvswrap(dir, arguments);
        EXPECT_EQ(r.exit_code, 0);
        expect_stored(stored_calibrations(dir.read("out.qvs"), 4), c.expected);
    }
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    timed_result r = qvswrap(dir, in_and_out({"4", "1000", "s", "--scale=0.005", "--offset=-5.12"}));
    EXPECT_EQ(r.out, "Using values: Chans = 4, Fp =       1000, Data format = s\n"
                     "0.005 -5.12\n0.005 -5.12\n0.005 -5.12\n0.005 -5.12\n");
}

bool have_sox() { return std::system("command -v sox > /dev/null 2>&1") == 0; }

// A WAV file written by sox and read as raw data (--layout=raw): without
// --skip its header is read as samples
// and a warning names the skip; with --skip=44 the data section is the WAV's
// samples and the calibration is theirs, from a file and from a pipe.
TEST(Skip, WavHeaderFromSox) {
    if (!have_sox()) GTEST_SKIP() << "sox is not installed";
    scratch_dir dir;
    tool_result made = run_shell(
        "sox -n -r 8000 -c 2 -b 16 -e signed-integer tone.wav synth 0.5 sine 440 sine 660 vol 0.4",
        {dir.path(), {}});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const auto wav = dir.read("tone.wav");
    ASSERT_EQ(wav.size(), 44u + 4 * 4000);
    const std::vector<std::uint8_t> samples(wav.begin() + 44, wav.end());

    timed_result plain = qvswrap(dir, {"tone.wav", "plain.qvs", "2", "8000", "s", "--layout=raw"});
    EXPECT_EQ(plain.exit_code, 0);
    const std::string warning =
        "Warning: tone.wav starts with a RIFF/WAVE header, which was converted as samples; "
        "--skip=44 leaves it out\n";
    ASSERT_GE(plain.out.size(), warning.size());
    EXPECT_EQ(plain.out.substr(plain.out.size() - warning.size()), warning);

    timed_result skipped = qvswrap(dir, {"tone.wav", "skipped.qvs", "2", "8000", "s", "--skip=44",
                                        "--layout=raw"});
    EXPECT_EQ(skipped.exit_code, 0);
    EXPECT_EQ(skipped.out.find("Warning"), std::string::npos);
    const auto qvs = dir.read("skipped.qvs");
    ASSERT_EQ(qvs.size(), records_start + 2 * record_size + samples.size());
    EXPECT_TRUE(std::equal(samples.begin(), samples.end(), qvs.begin() + 869));
    expect_stored(stored_calibrations(qvs, 2), formulas(samples, 2, true, 1000));
    // block count: 4000 frames are 15 blocks
    EXPECT_EQ(qvs.at(53), 15);

    tool_result piped = run_shell("cat tone.wav | " + sh_quoted(qvswrap_path()) +
                                      " /dev/stdin piped.qvs 2 8000 s --skip=44 --layout=raw",
                                  {dir.path(), {}});
    EXPECT_EQ(piped.out, skipped.out);
    EXPECT_EQ(difference_outside_time(dir.read("piped.qvs"), qvs), "");
}

TEST(ContainerWarning, AQvsFileGivenAsRawData) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    ASSERT_EQ(qvswrap(dir, in_and_out({"4", "1000", "s"})).exit_code, 0);
    timed_result r = qvswrap(dir, {"out.qvs", "again.qvs", "4", "1000", "s"});
    EXPECT_EQ(r.exit_code, 0);
    // Its 1697 bytes hold no whole number of frames either.
    const std::string warning =
        "Warning: out.qvs starts with a QVS header, which was converted as samples; "
        "--skip=1681 leaves it out\n"
        "Warning: again.qvs leaves out the last byte of out.qvs, less than a frame of 4 channels; "
        "its size is odd (1697 bytes), so no channel count divides it into whole frames\n";
    ASSERT_GE(r.out.size(), warning.size());
    EXPECT_EQ(r.out.substr(r.out.size() - warning.size()), warning);
}

// Records written last need an output that can be repositioned: a pipe is
// refused before anything is read or written.
TEST(Window, LongWindowIntoAPipeIsRefused) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    tool_result r = run_shell("{ " + sh_quoted(qvswrap_path()) +
                                  " in.raw /dev/stdout 4 1000 s --window=1001; echo \"exit $?\"; } | cat",
                              {dir.path(), {}});
    // The message concerns standard output, so it goes to standard error.
    EXPECT_EQ(r.out, "exit 1\n");
    EXPECT_EQ(r.err,
              "Cannot write /dev/stdout: a window of more than 1000 frames is read along the copy, "
              "so the output must be a file that can be repositioned to write the channel records "
              "at the end, not a pipe or a terminal\n");
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
}

}  // namespace
}  // namespace qvswrap::testing

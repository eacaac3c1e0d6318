#include "calibration/calibration.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <iomanip>
#include <sstream>
#include <string>
#include <vector>

#include "support/faulty_streams.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {

constexpr auto u = sample_format::unsigned_16;
constexpr auto s = sample_format::signed_16;
constexpr double four_thirds = 1.3333333333333333;

// A sample as the raw data file holds it: 16-bit little-endian, a negative
// value in two's complement.
void put_sample(std::vector<std::uint8_t>& bytes, int value) {
    bytes.push_back(static_cast<std::uint8_t>(value & 0xFF));
    bytes.push_back(static_cast<std::uint8_t>((value >> 8) & 0xFF));
}

std::vector<std::uint8_t> samples(std::initializer_list<int> values) {
    std::vector<std::uint8_t> bytes;
    for (int v : values) put_sample(bytes, v);
    return bytes;
}

// Frames of `channels` equal samples: `value` for every frame but those named.
std::vector<std::uint8_t> window(std::uint32_t channels, std::size_t frames, int value,
                                 std::initializer_list<std::pair<std::size_t, int>> exceptions) {
    std::vector<std::uint8_t> bytes;
    for (std::size_t f = 0; f < frames; ++f) {
        int x = value;
        for (auto [frame, other] : exceptions) {
            if (frame == f) x = other;
        }
        for (std::uint32_t c = 0; c < channels; ++c) put_sample(bytes, x);
    }
    return bytes;
}

std::vector<channel_calibration> repeated(channel_calibration c, std::size_t n) {
    return std::vector<channel_calibration>(n, c);
}

struct calibration_case {
    const char* name;
    std::uint32_t channels;
    sample_format format;
    std::vector<std::uint8_t> raw;
    std::vector<channel_calibration> expected;  // scale, offset per channel
};

std::vector<calibration_case> calibration_cases() {
    return {
        {"all equal", 1, u, samples({7, 7, 7}), {{four_thirds, -9.333333333333332}}},
        {"full unsigned range", 1, u, samples({0, 65535}),
         {{2.034536252892856e-05, -0.6666666666666666}}},
        {"range 13", 1, u, samples({100, 113}),
         {{std::bit_cast<double>(0x3FBA41A41A41A41BULL), -10.923076923076923}}},
        {"signed -5 and 3", 1, s, samples({-5, 3}),
         {{0.16666666666666666, 0.16666666666666666}}},
        {"the same bytes unsigned", 1, u, samples({-5, 3}),
         {{2.0347535913400886e-05, -0.6667277092744068}}},
        {"all zero", 1, u, samples({0, 0, 0}), {{four_thirds, -0.0}}},
        {"mean includes the first frame", 1, u, samples({2, 4, 9}),
         {{0.19047619047619047, -0.9523809523809523}}},
        {"two channels", 2, u, samples({1, 2, 3, 4}),
         {{0.6666666666666666, -1.3333333333333333}, {0.6666666666666666, -2.0}}},
        {"partial last frame adds nothing", 2, u,
         {0x01, 0x00, 0x02, 0x00, 0x03, 0x00, 0x04, 0x00, 0xFF, 0xFF, 0xFF},
         {{0.6666666666666666, -1.3333333333333333}, {0.6666666666666666, -2.0}}},
        {"exactly one frame", 2, u, samples({5, 60000}),
         {{four_thirds, -6.666666666666666}, {four_thirds, -80000.0}}},
        {"no bytes", 2, u, {}, repeated({four_thirds, -0.0}, 2)},
        {"no whole frame", 2, s, {0x01, 0x80, 0x03}, repeated({four_thirds, -0.0}, 2)},
        // 999 frames after the first, divided by the 1000 frames of the window.
        {"mean over a full window", 1, u, window(1, 1000, 1, {{0, 1000}}),
         {{0.001334668001334668, -0.002668001334668002}}},
        // The 1000th frame counts, the 1001st and later do not.
        {"window edge", 1, u, window(1, 1500, 100, {{999, 110}, {1000, 200}, {1200, 0}}),
         {{0.13333333333333333, -13.334666666666667}}},
        // Frames of 1200 bytes: the window is read in more than one piece, and
        // the extremes of the first piece hold through the later ones.
        {"window edge, 600 channels", 600, u,
         window(600, 1001, 100, {{1, 90}, {999, 110}, {1000, 200}}),
         repeated({0.06666666666666667, -6.666666666666667}, 600)},
    };
}

std::string shown(double v) {
    std::ostringstream out;
    out << std::setprecision(17) << v << " (" << std::hex << std::bit_cast<std::uint64_t>(v) << ")";
    return out.str();
}

void expect_calibrations(const std::vector<channel_calibration>& got,
                         const std::vector<channel_calibration>& expected) {
    ASSERT_EQ(got.size(), expected.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
        EXPECT_EQ(shown(got[i].scale), shown(expected[i].scale)) << "scale of channel " << i;
        EXPECT_EQ(shown(got[i].offset), shown(expected[i].offset)) << "offset of channel " << i;
    }
}

TEST(ComputeCalibration, Table) {
    for (const auto& c : calibration_cases()) {
        SCOPED_TRACE(c.name);
        memory_input raw(c.raw);
        calibration_result result = compute_calibration(raw, 0, c.channels, c.format);
        EXPECT_EQ(result.error, 0);
        expect_calibrations(result.channels, c.expected);
        // The stream is back at the first sample.
        std::uint8_t first[2] = {};
        io_result r = read_full(raw, first, 2);
        ASSERT_EQ(r.count, std::min<std::size_t>(2, c.raw.size()));
        if (c.raw.size() >= 2) {
            EXPECT_EQ(first[0], c.raw[0]);
            EXPECT_EQ(first[1], c.raw[1]);
        }
    }
}

TEST(ComputeCalibration, ShortReadsAndInterruptsChangeNothing) {
    for (const auto& c : calibration_cases()) {
        SCOPED_TRACE(c.name);
        memory_input source(c.raw);
        testing::faulty_input raw(source, {.call_sizes = {1, 3, 4093}, .interrupt_every = 5});
        calibration_result result = compute_calibration(raw, 0, c.channels, c.format);
        EXPECT_EQ(result.error, 0);
        expect_calibrations(result.channels, c.expected);
    }
}

TEST(ComputeCalibration, FailedReadIsReported) {
    memory_input source(window(2, 100, 5, {}));
    testing::faulty_input raw(
        source, {.kind = testing::fault_kind::error, .at_byte = 100, .call_sizes = {64}});
    EXPECT_EQ(compute_calibration(raw, 0, 2, u).error, EIO);
}

// The formulas written out plainly, sample by sample: the reference that a
// window of any length and any way of adding frames must match bit for bit.
std::vector<channel_calibration> reference(const std::vector<std::uint8_t>& raw,
                                           std::uint32_t channels, sample_format format,
                                           std::uint64_t window_frames) {
    const std::size_t frames =
        std::min<std::uint64_t>(window_frames, raw.size() / (2 * channels));
    std::vector<channel_calibration> result;
    for (std::uint32_t c = 0; c < channels; ++c) {
        long minimum = 0, maximum = 0, sum = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            const std::size_t at = 2 * (f * channels + c);
            const unsigned raw_value = raw[at] | raw[at + 1] << 8;
            const long x = format == s ? long{static_cast<std::int16_t>(raw_value)} : long{raw_value};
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

std::vector<std::uint8_t> random_bytes(std::size_t n, unsigned seed) {
    std::vector<std::uint8_t> bytes(n);
    for (auto& b : bytes) {
        seed = seed * 1103515245 + 12345;
        b = static_cast<std::uint8_t>(seed >> 16);
    }
    return bytes;
}

// Window lengths around the default and past the end, with channel counts
// whose lanes hold one frame, several, or a frame that is not a whole vector.
TEST(ComputeCalibration, AnyWindowLengthMatchesTheFormulas) {
    const std::uint64_t windows[] = {1, 2, 59, 60, 999, 1000, 1001, 1499, 1500, 5000,
                                     whole_recording};
    // 4104 channels: rows of one frame whose last 8 lanes take the narrower
    // vectors.
    for (std::uint32_t channels : {1u, 3u, 4u, 64u, 65u, 2000u, 4104u}) {
        // Many channels: fewer frames, still read in several pieces.
        const std::size_t frames = channels > 100 ? 60 : 1500;
        const auto raw = random_bytes(frames * 2 * channels + 1, channels);
        for (auto format : {u, s}) {
            for (std::uint64_t window_frames : windows) {
                SCOPED_TRACE(std::to_string(channels) + " channels, window " +
                             std::to_string(window_frames));
                memory_input input(raw);
                calibration_request request;
                request.window_frames = window_frames;
                calibration_result result =
                    compute_calibration(input, 0, channels, format, frames, request);
                EXPECT_EQ(result.error, 0);
                expect_calibrations(result.channels,
                                    reference(raw, channels, format, window_frames));
            }
        }
    }
}

// A long window of extreme samples: the sums pass what 32 bits hold many
// times over and stay exact, so the mean is that of one piece.
TEST(StatisticsWindow, LongWindowsKeepExactSums) {
    for (std::uint32_t channels : {1u, 3u}) {
        for (auto format : {u, s}) {
            SCOPED_TRACE(std::to_string(channels) + " channels");
            // Pieces of many whole rows, and pieces shorter than a row.
            for (std::size_t piece_frames : {std::size_t{4096}, std::size_t{64}}) {
                std::vector<std::uint8_t> piece(piece_frames * 2 * channels,
                                                format == u ? 0xFF : 0x00);
                for (std::size_t i = 1; i < piece.size(); i += 2) {
                    piece[i] = format == u ? 0xFF : 0x80;
                }
                piece[2] = 0x07;
                statistics_window window(channels, format);
                const std::size_t repeats = 70000 * 512 / piece_frames / channels + 1;
                for (std::size_t r = 0; r < repeats; ++r) {
                    window.add_frames(piece.data(), piece_frames);
                }
                expect_calibrations(window.calibrations(),
                                    reference(piece, channels, format, piece_frames));
            }
        }
    }
}

// Frames added in pieces of any size, as a copy hands them over, give what
// one piece gives.
TEST(StatisticsWindow, FramesAddedInPiecesOfAnySize) {
    for (std::uint32_t channels : {1u, 5u, 64u}) {
        const std::size_t frames = 7000 * 32 / channels + 17;
        const auto raw = random_bytes(frames * 2 * channels, channels);
        for (auto format : {u, s}) {
            SCOPED_TRACE(std::to_string(channels) + " channels");
            statistics_window window(channels, format);
            std::size_t done = 0;
            for (std::size_t piece = 1; done < frames; piece = piece * 3 + 1) {
                const std::size_t n = std::min(piece, frames - done);
                window.add_frames(raw.data() + done * 2 * channels, n);
                done += n;
            }
            EXPECT_EQ(window.frame_count(), frames);
            expect_calibrations(window.calibrations(), reference(raw, channels, format, frames));
        }
    }
}

// The user's values replace the window's: both given, a scale only (the
// offset puts the window's mean at 0), an offset only (the window's scale),
// one value for all channels or one per channel.
TEST(StatisticsWindow, UserValuesReplaceTheWindows) {
    const auto raw = samples({1, 10, 3, 20});  // two channels: centres 2 and 15
    const auto window_values = reference(raw, 2, u, 1000);
    struct user_case {
        const char* name;
        std::vector<double> scales, offsets;
        std::vector<channel_calibration> expected;
    };
    const user_case cases[] = {
        {"both, one for all", {0.005}, {-5.12}, {{0.005, -5.12}, {0.005, -5.12}}},
        {"both, per channel", {0.25, 0.5}, {1.0, -2.0}, {{0.25, 1.0}, {0.5, -2.0}}},
        {"scale only", {0.1, 3.0}, {}, {{0.1, -2.0 * 0.1}, {3.0, -15.0 * 3.0}}},
        {"offset only", {}, {7.0}, {{window_values[0].scale, 7.0}, {window_values[1].scale, 7.0}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        statistics_window window(2, u);
        window.add_frames(raw.data(), 2);
        calibration_request request;
        request.scales = c.scales;
        request.offsets = c.offsets;
        expect_calibrations(window.calibrations(request), c.expected);
    }
}

TEST(ComputeCalibration, BothUserValuesReadNothing) {
    memory_input source(samples({1, 2}));
    testing::faulty_input raw(source, {.kind = testing::fault_kind::error, .at_byte = 0, .call_sizes = {}});
    calibration_request request;
    request.scales = {2.0};
    request.offsets = {-1.0};
    calibration_result result = compute_calibration(raw, 0, 1, u, whole_recording, request);
    EXPECT_EQ(result.error, 0);
    expect_calibrations(result.channels, {{2.0, -1.0}});
}

TEST(FitsChannels, NoneOneOrOnePerChannel) {
    EXPECT_TRUE(fits_channels({}, 4));
    EXPECT_TRUE(fits_channels({1.0}, 4));
    EXPECT_TRUE(fits_channels({1, 2, 3, 4}, 4));
    EXPECT_FALSE(fits_channels({1, 2}, 4));
    EXPECT_FALSE(fits_channels({1, 2, 3, 4, 5}, 4));
}

}  // namespace
}  // namespace qvswrap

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

}  // namespace
}  // namespace qvswrap

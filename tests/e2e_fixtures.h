// Shared pieces of the end-to-end tests: running qvswrap in a scratch folder
// and comparing a QVS file with one written out by hand, apart from the
// creation time, which is checked against the run's wall-clock window.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <ctime>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "support/tool_runner.h"

namespace qvswrap::testing {

// Console text of the usage case.
inline const std::string usage_text =
    "Adds header to raw data file creating a .QVS file\n"
    "usage: qvswrap infile outfile [number_of_channels] [samplng_frequency] [data_format]\n"
    "   data_format can be: u - unsigned short (default), s - signed short\n";

// Where the creation time sits in the file.
constexpr std::size_t time_offset = 33;
constexpr std::size_t time_size = 4;

// A run of qvswrap in `dir` and the wall-clock seconds it ran within.
struct timed_result : tool_result {
    std::time_t started = 0;
    std::time_t ended = 0;
};

// The usual file names, in.raw and out.qvs, followed by further operands.
inline std::vector<std::string> in_and_out(const std::vector<std::string>& operands) {
    std::vector<std::string> arguments = {"in.raw", "out.qvs"};
    arguments.insert(arguments.end(), operands.begin(), operands.end());
    return arguments;
}

inline timed_result qvswrap(const scratch_dir& dir, const std::vector<std::string>& arguments,
                            std::optional<std::string> standard_input = std::nullopt) {
    timed_result r;
    r.started = std::time(nullptr);
    static_cast<tool_result&>(r) =
        run_program(qvswrap_path(), arguments, {dir.path(), std::move(standard_input)});
    // time() reads a clock that may lag the precise one by a few
    // milliseconds; a tool that reads the precise one (Windows under Wine)
    // can be a second past time() at a second's turn, never past this.
    r.ended = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
    return r;
}

inline std::vector<std::uint8_t> operator+(std::vector<std::uint8_t> a,
                                           const std::vector<std::uint8_t>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline std::vector<std::uint8_t> zero_bytes(std::size_t n) { return std::vector<std::uint8_t>(n); }

// A channel record: size 406, 1, 384 zero bytes, the format flag, then the
// scale and offset given as the bytes of their 64-bit values.
inline std::vector<std::uint8_t> channel_record(int format_flag, const char* scale_hex,
                                                const char* offset_hex) {
    return hex_bytes("96 01 01 00") + zero_bytes(384) +
           std::vector<std::uint8_t>{static_cast<std::uint8_t>(format_flag), 0} +
           hex_bytes(scale_hex) + hex_bytes(offset_hex);
}

inline std::uint32_t creation_time_in(const std::vector<std::uint8_t>& file) {
    std::uint32_t t = 0;
    for (std::size_t i = 0; i < time_size; ++i) {
        t |= std::uint32_t{file.at(time_offset + i)} << (8 * i);
    }
    return t;
}

// Empty when `actual` is `expected` in every byte but the creation time;
// otherwise where they part.
inline std::string difference_outside_time(const std::vector<std::uint8_t>& actual,
                                           const std::vector<std::uint8_t>& expected) {
    for (std::size_t i = 0; i < std::min(actual.size(), expected.size()); ++i) {
        if (i >= time_offset && i < time_offset + time_size) continue;
        if (actual[i] != expected[i]) {
            return "byte " + std::to_string(i) + " is " + std::to_string(actual[i]) +
                   ", expected " + std::to_string(expected[i]);
        }
    }
    if (actual.size() != expected.size()) {
        return "size " + std::to_string(actual.size()) + ", expected " +
               std::to_string(expected.size());
    }
    return "";
}

// The file equals `expected` (whose creation-time bytes are ignored) and its
// creation time lies within the run.
inline void expect_qvs_file(const std::vector<std::uint8_t>& actual,
                            const std::vector<std::uint8_t>& expected, const timed_result& run) {
    EXPECT_EQ(difference_outside_time(actual, expected), "");
    ASSERT_GE(actual.size(), time_offset + time_size);
    std::uint32_t t = creation_time_in(actual);
    EXPECT_GE(t, static_cast<std::uint32_t>(run.started));
    EXPECT_LE(t, static_cast<std::uint32_t>(run.ended));
}

// Four channels, two frames: (1, -1, 100, 0) and (3, -3, 113, 0). Channel 1
// reads as 65535 and 65533 when unsigned; channel 2 has range 13; channel 3
// is all zeros.
inline std::vector<std::uint8_t> four_channel_raw() {
    return samples_le({1, -1, 100, 0, 3, -3, 113, 0});
}

// Its calibration lines, for signed and for unsigned samples.
inline const std::string four_channel_signed_lines =
    "0.666667 -1.33333\n0.666667 1.33333\n0.102564 -10.9231\n1.33333 0\n";
inline const std::string four_channel_unsigned_lines =
    "0.666667 -1.33333\n0.666667 -43689.3\n0.102564 -10.9231\n1.33333 0\n";

// The console of a run that prompts for every value, and of the four-channel
// file's signed run.
inline const std::string prompts_all = "Number of channels: Sampling frequency: Data format: ";
inline const std::string values_s = "Using values: Chans = 4, Fp =       1000, Data format = s\n";
inline const std::string signed_run = values_s + four_channel_signed_lines;

// Its QVS file with the sample interval given as bytes (1/1000 by default).
inline std::vector<std::uint8_t> four_channel_qvs(
    bool is_signed, const char* interval_hex = "FC A9 F1 D2 4D 62 50 3F") {
    const int flag = is_signed ? 1 : 0;
    return hex_bytes("51 56 53 48 0D 00 1A 49 4E 25 00 00 00 01 00 14 00 96 01 00 00 00 00 04 00") +
           hex_bytes(interval_hex) + hex_bytes("00 00 00 00") +
           hex_bytes("14 00 04 00 00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 00") +
           // range 2, centre 2
           channel_record(flag, "55 55 55 55 55 55 E5 3F", "55 55 55 55 55 55 F5 BF") +
           // range 2, centre -2 signed, 65534 unsigned
           channel_record(flag, "55 55 55 55 55 55 E5 3F",
                          is_signed ? "55 55 55 55 55 55 F5 3F" : "AA AA AA AA 2A 55 E5 C0") +
           // range 13, centre 106.5
           channel_record(flag, "1B A4 41 1A A4 41 BA 3F", "8A 9D D8 89 9D D8 25 C0") +
           // all zero: range 1.0, offset -0.0
           channel_record(flag, "55 55 55 55 55 55 F5 3F", "00 00 00 00 00 00 00 80") +
           four_channel_raw();
}

}  // namespace qvswrap::testing

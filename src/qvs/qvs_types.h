// The values that the raw data, the QVS records and the calibration share.
#pragma once

#include <cstdint>

namespace qvswrap {

// How the 16-bit samples are read: unsigned (0 to 65535, the default) or
// signed two's complement (-32768 to 32767). The raw bytes are the same.
enum class sample_format { unsigned_16, signed_16 };

// A channel's calibration: sample × scale + offset.
struct channel_calibration {
    double scale = 0.0;
    double offset = 0.0;
};

// The physical value of a sample. Every tool computes it through here, in
// this one order, so that a report, a picture and an export of the same
// sample round alike.
constexpr double calibrated_value(const channel_calibration& c, double sample) {
    return c.scale * sample + c.offset;
}

// The physical values of the samples from `lowest` to `highest`, smallest
// first: a negative scale swaps the ends. A NaN end comes first, so that a
// NaN calibration gives NaN at both.
struct value_range {
    double minimum = 0.0;
    double maximum = 0.0;
};
constexpr value_range calibrated_range(const channel_calibration& c, double lowest,
                                       double highest) {
    const double at_lowest = calibrated_value(c, lowest);
    const double at_highest = calibrated_value(c, highest);
    const bool ordered = at_lowest <= at_highest || at_lowest != at_lowest;
    return ordered ? value_range{at_lowest, at_highest} : value_range{at_highest, at_lowest};
}

// The most channels a QVS file holds: its channel count fields are 16-bit.
constexpr std::uint16_t max_channel_count = 0xFFFF;

// Bytes per sample, and per frame (one little-endian sample of every channel).
constexpr std::uint64_t sample_bytes = 2;
constexpr std::uint64_t frame_bytes(std::uint64_t channel_count) {
    return sample_bytes * channel_count;
}

}  // namespace qvswrap

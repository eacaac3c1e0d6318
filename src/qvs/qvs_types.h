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

// The most channels a QVS file holds: its channel count fields are 16-bit.
constexpr std::uint16_t max_channel_count = 0xFFFF;

// Bytes per sample, and per frame (one little-endian sample of every channel).
constexpr std::uint64_t sample_bytes = 2;
constexpr std::uint64_t frame_bytes(std::uint64_t channel_count) {
    return sample_bytes * channel_count;
}

}  // namespace qvswrap

// Per-channel calibration from the statistics window: the first frames of
// the raw data (at most 1000), each channel's extremes and mean there, and
// the scale and offset that put the mean at 0 and the extremes 4/3 apart.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/byte_stream.h"
#include "qvs/qvs_types.h"

namespace qvswrap {

// Frames taken into the window, the first one included.
constexpr std::size_t statistics_window_frames = 1000;

// Extremes and sums of each channel over the frames added so far.
class statistics_window {
public:
    statistics_window(std::uint32_t channel_count, sample_format format);

    // Adds whole frames of little-endian 16-bit samples, in channel order.
    void add_frames(const std::uint8_t* frames, std::size_t frame_count);
    std::size_t frame_count() const { return frames_; }

    // scale = (2 / range) / 1.5 and offset = -centre * scale per channel, where
    // centre is the mean over the window. A window without a whole frame gives
    // range 1 and centre 0.
    std::vector<channel_calibration> calibrations() const;

private:
    struct channel_statistics {
        std::int32_t minimum = 0;
        std::int32_t maximum = 0;
        double sum = 0.0;
    };
    sample_format format_;
    std::vector<channel_statistics> channels_;
    std::size_t frames_ = 0;
};

// The calibration of every channel from the first frames of a raw data stream
// standing at `start`, at most `frame_limit` of them (the whole frames the
// file was measured to hold); the stream is moved back to `start` afterwards.
struct calibration_result {
    std::vector<channel_calibration> channels;
    int error = 0;  // errno value of a failed read or move
};
calibration_result compute_calibration(byte_input& raw, std::int64_t start,
                                       std::uint32_t channel_count, sample_format format,
                                       std::uint64_t frame_limit = statistics_window_frames);

// For raw data that can be read only once: the window's frames are read,
// kept and handed back with the calibration, to be written before the rest.
struct stream_window {
    std::vector<channel_calibration> channels;
    std::unique_ptr<std::uint8_t[]> frames;
    std::size_t frame_bytes = 0;  // whole frames only
    bool ended = false;           // the raw data ended within the window
    int error = 0;                // errno value of a failed read
};
stream_window read_stream_window(byte_input& raw, std::uint32_t channel_count,
                                 sample_format format);

}  // namespace qvswrap

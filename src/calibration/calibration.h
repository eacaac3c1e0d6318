// Per-channel calibration from the statistics window: the first frames of
// the raw data (1000 unless the user asks for more, or for all of them),
// each channel's extremes and mean there, and the scale and offset that put
// the mean at 0 and the extremes 4/3 apart; or the user's own values.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <memory>
#include <vector>

#include "base/byte_stream.h"
#include "qvs/qvs_types.h"

namespace qvswrap {

// Frames taken into the window, the first one included, unless asked otherwise.
constexpr std::uint64_t statistics_window_frames = 1000;
// A window of every whole frame of the raw data.
constexpr std::uint64_t whole_recording = std::numeric_limits<std::uint64_t>::max();

// What the user asked of the calibration. `scales` and `offsets` hold one
// value for every channel, one per channel, or none (from the window).
struct calibration_request {
    std::uint64_t window_frames = statistics_window_frames;
    std::vector<double> scales;
    std::vector<double> offsets;

    // A channel given both values needs no window; one list covers all channels.
    bool needs_window() const { return scales.empty() || offsets.empty(); }
    // Frames to read for the window, of a raw data of `frames` whole frames.
    std::uint64_t frames_to_read(std::uint64_t frames) const {
        return needs_window() ? std::min(window_frames, frames) : 0;
    }
};

// Whether a list of the user's values fits `channel_count` channels: none,
// one for all, or one per channel.
bool fits_channels(const std::vector<double>& values, std::uint32_t channel_count);

// Extremes and sums of each channel over the frames added so far. Samples
// are kept in lanes, several frames side by side, so that the work on each
// lane is the same and runs many samples per instruction.
class statistics_window {
public:
    statistics_window(std::uint32_t channel_count, sample_format format);

    // Adds whole frames of little-endian 16-bit samples, in channel order.
    void add_frames(const std::uint8_t* frames, std::size_t frame_count);
    // The same for samples already in host byte order.
    void add_samples(const std::uint16_t* samples, std::size_t frame_count);
    std::uint64_t frame_count() const { return frames_; }

    // A channel's extremes, as sample values in the file's format, and the
    // exact sum of its samples over the frames added; a channel of no frame
    // gives the neutral extremes (minimum above maximum) and sum 0.
    struct channel_totals {
        std::int32_t minimum, maximum;
        std::int64_t sum;
    };
    channel_totals totals(std::size_t channel) const;

    // scale = (2 / range) / 1.5 and offset = -centre * scale per channel, where
    // centre is the mean over the window; a value the user gave replaces the
    // window's (a user's scale S alone gives the offset -centre * S). A window
    // without a whole frame gives range 1 and centre 0.
    std::vector<channel_calibration> calibrations(const calibration_request& request = {}) const;

    // The channels whose scale comes from this window (none the user gave)
    // while their samples there span less than 1/64 of the 16-bit range: a
    // start in silence or at a constant, whose scale says little of the rest.
    std::vector<std::uint32_t> narrow_channels(const calibration_request& request = {}) const;

private:
    void add_lanes(const std::uint8_t* samples, std::size_t first, std::size_t end);
    void add_partial_sums();

    std::uint32_t channels_;
    // Unsigned samples are stored minus 32768, so that both formats compare
    // and add as signed 16-bit values.
    std::uint16_t bias_;
    std::size_t frames_per_row_;
    std::vector<std::int16_t> minimum_;
    std::vector<std::int16_t> maximum_;
    std::vector<std::int32_t> partial_sum_;  // added into sum_ before it can overflow
    std::vector<std::int64_t> sum_;
    std::size_t rows_in_partial_sum_ = 0;
    std::uint64_t frames_ = 0;
};

// The calibration of every channel from the first frames of a raw data stream
// standing at `start`: the window the request asks for, at most `frame_limit`
// frames (the whole frames the file was measured to hold); the stream is
// moved back to `start` afterwards. Nothing is read when no window is needed.
struct calibration_result {
    std::vector<channel_calibration> channels;
    int error = 0;  // errno value of a failed read or move
    std::vector<std::uint32_t> narrow_channels;  // as statistics_window says
    std::uint64_t window_frames = 0;              // frames the window held
};
calibration_result compute_calibration(byte_input& raw, std::int64_t start,
                                       std::uint32_t channel_count, sample_format format,
                                       std::uint64_t frame_limit = whole_recording,
                                       const calibration_request& request = {});

// For raw data that can be read only once: its first bytes are read and kept,
// at least `head_bytes` of them and the whole window if the window is at most
// statistics_window_frames long, to be written before the rest. When the
// kept frames hold the window (or the raw data ended), `channels` is the
// calibration; otherwise `statistics` holds the frames of the window seen so
// far and `channels` is empty.
struct stream_window {
    std::vector<channel_calibration> channels;
    std::vector<std::uint32_t> narrow_channels;  // with `channels`
    std::uint64_t window_frames = 0;              // with `channels`
    std::unique_ptr<statistics_window> statistics;
    std::unique_ptr<std::uint8_t[]> frames;
    std::size_t bytes_read = 0;             // also a partial frame at the end
    std::size_t bytes_in_whole_frames = 0;  // of bytes_read
    bool ended = false;                     // the raw data ended within what was kept
    int error = 0;                          // errno value of a failed read
};
stream_window read_stream_window(byte_input& raw, std::uint32_t channel_count,
                                 sample_format format, const calibration_request& request = {},
                                 std::size_t head_bytes = 0);

}  // namespace qvswrap

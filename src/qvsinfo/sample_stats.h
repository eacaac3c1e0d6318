// Minimum, maximum and mean of every channel over a whole data section, fed
// chunk by chunk in one streaming pass. Memory stays a few small arrays
// whatever the length of the data.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "calibration/calibration.h"

namespace qvswrap {

struct channel_stats {
    std::int32_t minimum = 0;  // sample values in the file's format
    std::int32_t maximum = 0;
    double mean = 0.0;
    // x * scale + offset at the extremes and at the mean.
    double calibrated_minimum = 0.0;
    double calibrated_maximum = 0.0;
    double calibrated_mean = 0.0;
};

class sample_stats {
public:
    sample_stats(std::uint32_t channel_count, sample_format format);

    // Whole frames of host-order samples, channel after channel.
    void add(const std::uint16_t* samples, std::size_t frame_count);
    std::uint64_t frame_count() const { return frames_; }

    // One entry per channel; empty when no frame was added. The mean is the
    // exact sum divided by the frame count, rounded once.
    std::vector<channel_stats> result(const std::vector<channel_calibration>& calibration) const;

private:
    // Samples are kept as signed 16-bit "lanes" (unsigned ones shifted down
    // by 32768, which keeps their order), several frames side by side, so
    // that the inner loop runs over a contiguous row and vectorises.
    void add_rows(const std::uint16_t* samples, std::size_t rows);
    void add_lanes(const std::uint16_t* samples, std::size_t first_lane, std::size_t count);
    void flush_sums();

    std::uint32_t channels_;
    std::uint16_t flip_;           // 0x8000 for unsigned samples, 0 for signed
    std::size_t frames_per_row_;
    std::vector<std::int16_t> lane_min_;
    std::vector<std::int16_t> lane_max_;
    std::vector<std::int32_t> lane_sum_;  // flushed before it can overflow
    std::vector<std::int64_t> channel_sum_;
    std::size_t rows_in_lane_sum_ = 0;
    std::uint64_t frames_ = 0;
};

}  // namespace qvswrap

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

// The calibration's statistics window over every frame, read out as the
// summary qvsinfo prints.
class sample_stats {
public:
    sample_stats(std::uint32_t channel_count, sample_format format)
        : window_(channel_count, format), channels_(channel_count) {}

    // Whole frames of host-order samples, channel after channel.
    void add(const std::uint16_t* samples, std::size_t frame_count) {
        window_.add_samples(samples, frame_count);
    }
    std::uint64_t frame_count() const { return window_.frame_count() + other_frames_; }
    // Takes in the frames `other` was given (of the same channels and
    // format): extremes and sums do not depend on the order of the frames.
    void merge(const sample_stats& other);

    // One entry per channel; empty when no frame was added. The mean is the
    // exact sum divided by the frame count, rounded once.
    std::vector<channel_stats> result(const std::vector<channel_calibration>& calibration) const;

private:
    // A channel's totals over this window and the ones merged in.
    statistics_window::channel_totals totals(std::uint32_t channel) const;

    statistics_window window_;
    std::uint32_t channels_;
    std::vector<statistics_window::channel_totals> other_;  // of merged windows
    std::uint64_t other_frames_ = 0;
};

}  // namespace qvswrap

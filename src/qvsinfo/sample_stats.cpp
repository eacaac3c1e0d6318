#include "qvsinfo/sample_stats.h"

#include <algorithm>
#include <limits>

namespace qvswrap {

namespace {

// Lanes per row: whole frames adding up to at least this many samples.
constexpr std::size_t row_samples = 64;
// Rows a 32-bit lane sum takes before it must be flushed: 65535 x 32768 < 2^31.
constexpr std::size_t rows_per_flush = 65535;

}  // namespace

sample_stats::sample_stats(std::uint32_t channel_count, sample_format format)
    : channels_(channel_count),
      flip_(format == sample_format::unsigned_16 ? 0x8000 : 0),
      frames_per_row_(channel_count == 0 ? 1 : (row_samples + channel_count - 1) / channel_count),
      lane_min_(frames_per_row_ * channel_count, std::numeric_limits<std::int16_t>::max()),
      lane_max_(frames_per_row_ * channel_count, std::numeric_limits<std::int16_t>::min()),
      lane_sum_(frames_per_row_ * channel_count, 0),
      channel_sum_(channel_count, 0) {}

void sample_stats::add_lanes(const std::uint16_t* samples, std::size_t first_lane,
                             std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const std::size_t lane = first_lane + i;
        const auto v = static_cast<std::int16_t>(samples[i] ^ flip_);
        lane_min_[lane] = std::min(lane_min_[lane], v);
        lane_max_[lane] = std::max(lane_max_[lane], v);
        lane_sum_[lane] += v;
    }
}

void sample_stats::add_rows(const std::uint16_t* samples, std::size_t rows) {
    const std::size_t lanes = lane_min_.size();
    std::int16_t* __restrict mn = lane_min_.data();
    std::int16_t* __restrict mx = lane_max_.data();
    std::int32_t* __restrict sum = lane_sum_.data();
    const std::uint16_t flip = flip_;
    for (std::size_t r = 0; r < rows; ++r) {
        const std::uint16_t* __restrict row = samples + r * lanes;
        for (std::size_t j = 0; j < lanes; ++j) {
            const auto v = static_cast<std::int16_t>(row[j] ^ flip);
            mn[j] = std::min(mn[j], v);
            mx[j] = std::max(mx[j], v);
            sum[j] += v;
        }
    }
}

void sample_stats::flush_sums() {
    for (std::size_t lane = 0; lane < lane_sum_.size(); ++lane) {
        channel_sum_[lane % channels_] += lane_sum_[lane];
        lane_sum_[lane] = 0;
    }
    rows_in_lane_sum_ = 0;
}

void sample_stats::add(const std::uint16_t* samples, std::size_t frame_count) {
    if (channels_ == 0) return;
    // Frames before the next row boundary go one lane at a time.
    const std::size_t phase = frames_ % frames_per_row_;
    std::size_t head = phase == 0 ? 0 : std::min(frames_per_row_ - phase, frame_count);
    add_lanes(samples, phase * channels_, head * channels_);
    samples += head * channels_;
    frames_ += head;
    frame_count -= head;
    if (phase + head == frames_per_row_) ++rows_in_lane_sum_;

    std::size_t rows = frame_count / frames_per_row_;
    while (rows > 0) {
        if (rows_in_lane_sum_ >= rows_per_flush) flush_sums();
        const std::size_t step = std::min(rows, rows_per_flush - rows_in_lane_sum_);
        add_rows(samples, step);
        samples += step * lane_min_.size();
        rows_in_lane_sum_ += step;
        frames_ += step * frames_per_row_;
        frame_count -= step * frames_per_row_;
        rows -= step;
    }
    if (rows_in_lane_sum_ >= rows_per_flush) flush_sums();
    add_lanes(samples, 0, frame_count * channels_);
    frames_ += frame_count;
}

std::vector<channel_stats> sample_stats::result(
    const std::vector<channel_calibration>& calibration) const {
    std::vector<channel_stats> stats;
    if (frames_ == 0) return stats;
    std::vector<std::int16_t> mn(channels_, std::numeric_limits<std::int16_t>::max());
    std::vector<std::int16_t> mx(channels_, std::numeric_limits<std::int16_t>::min());
    std::vector<std::int64_t> sum = channel_sum_;
    for (std::size_t lane = 0; lane < lane_min_.size(); ++lane) {
        const std::size_t c = lane % channels_;
        mn[c] = std::min(mn[c], lane_min_[lane]);
        mx[c] = std::max(mx[c], lane_max_[lane]);
        sum[c] += lane_sum_[lane];
    }
    // Unsigned lanes were shifted down by 32768: shift the results back.
    const std::int64_t shift = flip_ != 0 ? 32768 : 0;
    for (std::uint32_t c = 0; c < channels_; ++c) {
        channel_stats s;
        s.minimum = static_cast<std::int32_t>(mn[c] + shift);
        s.maximum = static_cast<std::int32_t>(mx[c] + shift);
        const std::int64_t total = sum[c] + shift * static_cast<std::int64_t>(frames_);
        s.mean = static_cast<double>(total) / static_cast<double>(frames_);
        const channel_calibration k = c < calibration.size() ? calibration[c]
                                                             : channel_calibration{1.0, 0.0};
        const double at_min = s.minimum * k.scale + k.offset;
        const double at_max = s.maximum * k.scale + k.offset;
        // A negative scale turns the raw extremes around; NaN stays NaN.
        const bool ordered = at_min <= at_max || at_min != at_min;
        s.calibrated_minimum = ordered ? at_min : at_max;
        s.calibrated_maximum = ordered ? at_max : at_min;
        s.calibrated_mean = s.mean * k.scale + k.offset;
        stats.push_back(s);
    }
    return stats;
}

}  // namespace qvswrap

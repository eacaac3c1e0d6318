/*
 * Joins the totals of one statistics window with those merged in from other objects, and turns
 * them into a minimum, maximum and mean per channel. merge() adds another object's totals to
 * other_, and totals() combines that store with the object's own window. Both merge() and result()
 * read through totals(), so an object that has taken in others can itself be merged.
 */
#include "qvsinfo/sample_stats.h"

#include <algorithm>

namespace qvswrap {

void sample_stats::merge(const sample_stats& other) {
    if (other.frame_count() == 0) return;
    // These zeros just size the array. While other_frames_ is 0 the loop copies the first totals
    // over them, since a 0 left in the comparison would become the minimum of samples 5 to 9.
    if (other_frames_ == 0) other_.assign(channels_, {0, 0, 0});
    for (std::uint32_t c = 0; c < channels_; ++c) {
        const statistics_window::channel_totals t = other.totals(c);
        statistics_window::channel_totals& o = other_[c];
        o = other_frames_ == 0 ? t
                               : statistics_window::channel_totals{std::min(o.minimum, t.minimum),
                                                                   std::max(o.maximum, t.maximum),
                                                                   o.sum + t.sum};
    }
    // Raised after the loop, which reads 0 as the sign of a first merge.
    other_frames_ += other.frame_count();
}

statistics_window::channel_totals sample_stats::totals(std::uint32_t channel) const {
    // A window of no frame has neutral extremes in the lanes' terms, not the
    // file's: only windows that saw frames take part.
    if (other_frames_ == 0) return window_.totals(channel);
    const statistics_window::channel_totals& o = other_[channel];
    if (window_.frame_count() == 0) return o;
    const statistics_window::channel_totals t = window_.totals(channel);
    return {std::min(t.minimum, o.minimum), std::max(t.maximum, o.maximum), t.sum + o.sum};
}

std::vector<channel_stats> sample_stats::result(
    const std::vector<channel_calibration>& calibration) const {
    std::vector<channel_stats> stats;
    const std::uint64_t frames = frame_count();
    // Returning here also keeps the mean from dividing by zero.
    if (frames == 0) return stats;
    for (std::uint32_t c = 0; c < channels_; ++c) {
        const statistics_window::channel_totals t = totals(c);
        channel_stats s;
        s.minimum = t.minimum;
        s.maximum = t.maximum;
        s.mean = static_cast<double>(t.sum) / static_cast<double>(frames);
        const channel_calibration k = c < calibration.size() ? calibration[c]
                                                             : channel_calibration{1.0, 0.0};
        const value_range range = calibrated_range(k, s.minimum, s.maximum);
        s.calibrated_minimum = range.minimum;
        s.calibrated_maximum = range.maximum;
        s.calibrated_mean = calibrated_value(k, s.mean);
        stats.push_back(s);
    }
    return stats;
}

}  // namespace qvswrap

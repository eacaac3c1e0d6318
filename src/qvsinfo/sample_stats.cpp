#include "qvsinfo/sample_stats.h"

namespace qvswrap {

std::vector<channel_stats> sample_stats::result(
    const std::vector<channel_calibration>& calibration) const {
    std::vector<channel_stats> stats;
    const std::uint64_t frames = window_.frame_count();
    if (frames == 0) return stats;
    for (std::uint32_t c = 0; c < channels_; ++c) {
        const statistics_window::channel_totals t = window_.totals(c);
        channel_stats s;
        s.minimum = t.minimum;
        s.maximum = t.maximum;
        s.mean = static_cast<double>(t.sum) / static_cast<double>(frames);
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

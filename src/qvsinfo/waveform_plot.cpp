#include "qvsinfo/waveform_plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/number_text.h"
#include "qvsinfo/markup_text.h"

namespace qvswrap {

waveform_columns::waveform_columns(std::uint32_t channel_count, std::uint32_t drawn_channels,
                                   sample_format format, std::uint64_t frame_count,
                                   std::size_t max_columns)
    : channels_(channel_count),
      drawn_(std::min(drawn_channels, channel_count)),
      signed_(format == sample_format::signed_16),
      planned_(frame_count),
      columns_(static_cast<std::size_t>(std::min<std::uint64_t>(max_columns, frame_count))),
      extremes_(columns_ * drawn_,
                extremes{std::numeric_limits<std::int32_t>::max(),
                         std::numeric_limits<std::int32_t>::min()}) {
    column_end_ = columns_ > 0 ? column_start(1) : 0;
}

std::uint64_t waveform_columns::column_start(std::size_t column) const {
    // column x frames / columns, split so that the product cannot overflow.
    const std::uint64_t c = column;
    return c * (planned_ / columns_) + c * (planned_ % columns_) / columns_;
}

void waveform_columns::add(const std::uint16_t* samples, std::size_t frame_count) {
    for (std::size_t f = 0; f < frame_count && next_frame_ < planned_; ++f, ++next_frame_) {
        while (next_frame_ >= column_end_) column_end_ = column_start(++column_ + 1);
        const std::uint16_t* frame = samples + f * channels_;
        extremes* column = &extremes_[column_ * drawn_];
        for (std::uint32_t c = 0; c < drawn_; ++c) {
            const std::int32_t v = signed_ ? static_cast<std::int16_t>(frame[c]) : frame[c];
            column[c].minimum = std::min(column[c].minimum, v);
            column[c].maximum = std::max(column[c].maximum, v);
        }
    }
}

void waveform_columns::add_reduced(std::uint64_t first, std::uint64_t end,
                                   const extremes* per_channel) {
    end = std::min(end, planned_);
    if (first >= end || columns_ == 0) return;
    // The column of `first`: the last one that starts at or before it.
    std::size_t column = static_cast<std::size_t>(
        std::min<std::uint64_t>(first / std::max<std::uint64_t>(planned_ / columns_, 1),
                                columns_ - 1));
    while (column > 0 && column_start(column) > first) --column;
    while (column + 1 < columns_ && column_start(column + 1) <= first) ++column;
    for (; column < columns_ && column_start(column) < end; ++column) {
        extremes* target = &extremes_[column * drawn_];
        for (std::uint32_t c = 0; c < drawn_; ++c) {
            target[c].minimum = std::min(target[c].minimum, per_channel[c].minimum);
            target[c].maximum = std::max(target[c].maximum, per_channel[c].maximum);
        }
    }
    next_frame_ = std::max(next_frame_, end);
}

stream_columns::stream_columns(std::uint32_t channel_count, std::uint32_t drawn_channels,
                               sample_format format, std::uint64_t frame_limit)
    : channels_(channel_count),
      drawn_(std::min(drawn_channels, channel_count)),
      format_(format),
      limit_(frame_limit),
      max_runs_(std::max<std::size_t>(
          4 * plot_columns,
          memory_budget / (sizeof(waveform_columns::extremes) * std::max<std::uint32_t>(drawn_, 1)))) {}

void stream_columns::add(const std::uint16_t* samples, std::size_t frame_count) {
    const bool is_signed = format_ == sample_format::signed_16;
    for (std::size_t f = 0; f < frame_count && frames_ < limit_; ++f, ++frames_) {
        const std::uint16_t* frame = samples + f * channels_;
        if (run_length_ == 0) {
            kept_.insert(kept_.end(), frame, frame + drawn_);
            // Half the budget, as the vector may hold twice its size.
            if (kept_.size() * sizeof(std::uint16_t) > memory_budget / 2) reduce_kept_frames();
            continue;
        }
        const std::uint64_t run = frames_ / run_length_;
        if (run >= max_runs_) merge_runs();
        const std::size_t at = static_cast<std::size_t>(frames_ / run_length_) * drawn_;
        if (at >= runs_.size()) {
            runs_.resize(at + drawn_, {std::numeric_limits<std::int32_t>::max(),
                                       std::numeric_limits<std::int32_t>::min()});
        }
        for (std::uint32_t c = 0; c < drawn_; ++c) {
            const std::int32_t v = is_signed ? static_cast<std::int16_t>(frame[c]) : frame[c];
            runs_[at + c].minimum = std::min(runs_[at + c].minimum, v);
            runs_[at + c].maximum = std::max(runs_[at + c].maximum, v);
        }
    }
}

void stream_columns::reduce_kept_frames() {
    const std::uint64_t kept_frames = drawn_ == 0 ? 0 : kept_.size() / drawn_;
    run_length_ = 1;
    while (kept_frames / run_length_ >= max_runs_ / 2) run_length_ *= 2;
    const bool is_signed = format_ == sample_format::signed_16;
    runs_.assign(static_cast<std::size_t>((kept_frames + run_length_ - 1) / run_length_) * drawn_,
                 {std::numeric_limits<std::int32_t>::max(),
                  std::numeric_limits<std::int32_t>::min()});
    for (std::uint64_t f = 0; f < kept_frames; ++f) {
        const std::size_t at = static_cast<std::size_t>(f / run_length_) * drawn_;
        for (std::uint32_t c = 0; c < drawn_; ++c) {
            const std::uint16_t raw = kept_[static_cast<std::size_t>(f) * drawn_ + c];
            const std::int32_t v = is_signed ? static_cast<std::int16_t>(raw) : raw;
            runs_[at + c].minimum = std::min(runs_[at + c].minimum, v);
            runs_[at + c].maximum = std::max(runs_[at + c].maximum, v);
        }
    }
    kept_.clear();
    kept_.shrink_to_fit();
}

void stream_columns::merge_runs() {
    const std::size_t runs = runs_.size() / std::max<std::uint32_t>(drawn_, 1);
    for (std::size_t r = 0; r < runs; r += 2) {
        for (std::uint32_t c = 0; c < drawn_; ++c) {
            waveform_columns::extremes merged = runs_[r * drawn_ + c];
            if (r + 1 < runs) {
                const waveform_columns::extremes& next = runs_[(r + 1) * drawn_ + c];
                merged.minimum = std::min(merged.minimum, next.minimum);
                merged.maximum = std::max(merged.maximum, next.maximum);
            }
            runs_[r / 2 * drawn_ + c] = merged;
        }
    }
    runs_.resize((runs + 1) / 2 * drawn_);
    run_length_ *= 2;
}

waveform_columns stream_columns::columns() const {
    waveform_columns columns(drawn_, drawn_, format_, frames_);
    if (run_length_ == 0) {
        if (frames_ > 0) columns.add(kept_.data(), static_cast<std::size_t>(frames_));
        return columns;
    }
    for (std::size_t r = 0; r * drawn_ < runs_.size(); ++r) {
        const std::uint64_t first = r * run_length_;
        columns.add_reduced(first, std::min(first + run_length_, frames_), &runs_[r * drawn_]);
    }
    return columns;
}

namespace {

// Picture geometry, in pixels.
constexpr double left_margin = 130;
constexpr double right_margin = 30;
constexpr double title_height = 50;
constexpr double band_height = 90;
constexpr double band_gap = 14;
constexpr double axis_height = 56;
constexpr double plot_width = static_cast<double>(plot_columns);

std::string px(double v) { return fixed_text(v); }

// A step of 1, 2 or 5 times a power of ten that cuts `span` into at most ten parts.
double tick_step(double span) {
    if (!(span > 0) || !std::isfinite(span)) return 1;
    double step = std::pow(10.0, std::floor(std::log10(span / 10)));
    for (double factor : {1.0, 2.0, 5.0, 10.0}) {
        if (span / (step * factor) <= 10) return step * factor;
    }
    return step * 10;
}

struct band_range {
    double low = 0;
    double high = 0;
    bool calibrated = true;  // false: the calibration is not finite, raw values shown
    bool empty = true;
};

double value_at(std::int32_t raw, const channel_calibration& k, bool calibrated) {
    return calibrated ? calibrated_value(k, raw) : raw;
}

band_range range_of(const waveform_columns& columns, std::uint32_t channel,
                    const channel_calibration& k) {
    band_range range;
    // Finite at the ends of every format's samples, so finite between them.
    const value_range ends = calibrated_range(k, -32768, 65535);
    range.calibrated = std::isfinite(ends.minimum) && std::isfinite(ends.maximum);
    for (std::size_t c = 0; c < columns.column_count(); ++c) {
        auto e = columns.at(channel, c);
        if (e.minimum > e.maximum) continue;
        double a = value_at(e.minimum, k, range.calibrated);
        double b = value_at(e.maximum, k, range.calibrated);
        if (range.empty) {
            range.low = range.high = a;
            range.empty = false;
        }
        range.low = std::min({range.low, a, b});
        range.high = std::max({range.high, a, b});
    }
    return range;
}

}  // namespace

std::string draw_svg(const waveform_columns& columns, const plot_labels& labels) {
    const std::uint32_t drawn = columns.drawn_channels();
    const double width = left_margin + plot_width + right_margin;
    const double bands_end = title_height + drawn * (band_height + band_gap);
    const double height = bands_end + axis_height;
    const double frames = static_cast<double>(columns.planned_frames());
    const double seconds = frames * labels.sample_interval;
    auto x_of_frame = [&](std::uint64_t frame) {
        return left_margin + (frames > 0 ? static_cast<double>(frame) / frames * plot_width : 0);
    };

    std::string svg;
    svg += "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
    svg += "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"" + px(width) + "\" height=\"" +
           px(height) + "\" viewBox=\"0 0 " + px(width) + " " + px(height) +
           "\" font-family=\"sans-serif\" font-size=\"12\">\n";
    svg += "<rect width=\"100%\" height=\"100%\" fill=\"white\"/>\n";

    std::string title = xml_text(labels.file_name) + ": " +
                        format_int(std::uint64_t{labels.channel_count}) +
                        (labels.channel_count == 1 ? " channel, " : " channels, ") +
                        xml_text(shortest_text(shortest_reciprocal(labels.sample_interval))) + " Hz";
    if (drawn < labels.channel_count) {
        title += " (channels 1 to " + format_int(std::uint64_t{drawn}) + " drawn)";
    }
    svg += "<text x=\"" + px(left_margin) + "\" y=\"30\" font-size=\"16\" font-weight=\"bold\">" +
           title + "</text>\n";

    // Time axis and grid, shared by every channel.
    const double step = tick_step(seconds);
    svg += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    std::string tick_labels;
    for (int i = 0; i <= 10 && i * step <= seconds * (1 + 1e-9); ++i) {
        const double t = i * step;
        const double x = left_margin + (seconds > 0 ? t / seconds * plot_width : 0);
        svg += "<line x1=\"" + px(x) + "\" y1=\"" + px(title_height) + "\" x2=\"" + px(x) +
               "\" y2=\"" + px(bands_end + 4) + "\"/>\n";
        tick_labels += "<text x=\"" + px(x) + "\" y=\"" + px(bands_end + 20) +
                       "\" text-anchor=\"middle\">" + general_text(t, 6) + "</text>\n";
    }
    svg += "</g>\n";
    svg += "<line x1=\"" + px(left_margin) + "\" y1=\"" + px(bands_end) + "\" x2=\"" +
           px(left_margin + plot_width) + "\" y2=\"" + px(bands_end) +
           "\" stroke=\"#444444\" stroke-width=\"1\"/>\n";
    svg += tick_labels;
    svg += "<text x=\"" + px(left_margin + plot_width / 2) + "\" y=\"" + px(bands_end + 42) +
           "\" text-anchor=\"middle\">time in seconds</text>\n";

    static constexpr const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                              "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};
    for (std::uint32_t ch = 0; ch < drawn; ++ch) {
        const double top = title_height + ch * (band_height + band_gap) + band_gap / 2;
        const double bottom = top + band_height;
        const channel_calibration k = ch < labels.calibration.size()
                                          ? labels.calibration[ch]
                                          : channel_calibration{1.0, 0.0};
        const band_range range = range_of(columns, ch, k);
        auto y_of = [&](double v) {
            if (!(range.high > range.low)) return (top + bottom) / 2;
            return bottom - 2 - (v - range.low) / (range.high - range.low) * (band_height - 4);
        };

        svg += "<rect x=\"" + px(left_margin) + "\" y=\"" + px(top) + "\" width=\"" +
               px(plot_width) + "\" height=\"" + px(band_height) +
               "\" fill=\"none\" stroke=\"#bbbbbb\"/>\n";
        svg += "<text x=\"10\" y=\"" + px((top + bottom) / 2 + 5) +
               "\" font-size=\"14\" font-weight=\"bold\">ch " +
               format_int(std::uint64_t{ch} + 1) + "</text>\n";
        if (!range.empty) {
            const std::string unit = range.calibrated ? "" : " raw";
            svg += "<text x=\"" + px(left_margin - 6) + "\" y=\"" + px(top + 12) +
                   "\" text-anchor=\"end\">" + general_text(range.high, 5) + unit +
                   "</text>\n";
            svg += "<text x=\"" + px(left_margin - 6) + "\" y=\"" + px(bottom - 3) +
                   "\" text-anchor=\"end\">" + general_text(range.low, 5) + unit +
                   "</text>\n";
        }

        // Each column is a vertical stroke from its maximum to its minimum,
        // joined to the next column.
        std::string points;
        for (std::size_t c = 0; c < columns.column_count(); ++c) {
            auto e = columns.at(ch, c);
            if (e.minimum > e.maximum) continue;
            const std::string x = px(x_of_frame(columns.column_start(c)));
            double a = y_of(value_at(e.minimum, k, range.calibrated));
            double b = y_of(value_at(e.maximum, k, range.calibrated));
            points += x + "," + px(a) + " ";
            if (b != a) points += x + "," + px(b) + " ";
        }
        if (!points.empty()) {
            points.pop_back();
            svg += "<polyline fill=\"none\" stroke=\"" + std::string(colours[ch % 8]) +
                   "\" stroke-width=\"1\" stroke-linejoin=\"round\" points=\"" + points +
                   "\"/>\n";
        }
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace qvswrap

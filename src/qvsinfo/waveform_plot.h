// A picture of a span of a recording: each chosen channel reduced to the
// exact minimum and maximum of the frames of each pixel column (so any length
// of data gives a bounded number of points; a span of fewer frames than
// columns keeps every sample), then drawn calibrated as an SVG picture with
// the channels stacked on a shared time axis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calibration.h"

namespace qvswrap {

// Width of the drawing area in pixels, and so the most columns a picture
// has: the default and the bounds a user may set. The widest keeps the
// columns of the most channels within a few MiB.
constexpr std::size_t plot_columns = 1000;
constexpr std::size_t plot_columns_least = 100;
constexpr std::size_t plot_columns_most = 10000;
// Channels drawn at most; a file with more shows its first ones.
constexpr std::uint32_t plot_channels_drawn = 64;

// The first frame of `column` when `frames` frames are cut into `columns`
// columns: column × frames / columns, rounded down, without overflow. Each
// frame falls in exactly one column, the last whose first frame it is not
// before; with frames >= columns no column is empty.
std::uint64_t column_first_frame(std::uint64_t column, std::uint64_t frames,
                                 std::uint64_t columns);

// The column frame `frame` falls in (columns > 0, frame < frames).
std::uint64_t column_of_frame(std::uint64_t frame, std::uint64_t frames, std::uint64_t columns);

// The file's first `count` channels of `channel_count` (0-based).
std::vector<std::uint32_t> first_channels(std::uint32_t channel_count, std::uint32_t count);

class waveform_columns {
public:
    // Plans columns for `frame_count` frames of data with `channel_count`
    // channels, of which `drawn` (0-based, in the order drawn) are kept.
    waveform_columns(std::uint32_t channel_count, std::vector<std::uint32_t> drawn,
                     sample_format format, std::uint64_t frame_count,
                     std::size_t max_columns = plot_columns);

    // Whole frames in order from the span's first (or from the one given to
    // start_at()); frames past the planned count are ignored.
    void add(const std::uint16_t* samples, std::size_t frame_count);
    // The frames added from now on start at `frame` of the span: for the
    // columns of a later part of it, read apart and merged.
    void start_at(std::uint64_t frame);
    // Takes in the extremes of columns of the same plan.
    void merge(const waveform_columns& other);

    struct extremes {
        std::int32_t minimum;
        std::int32_t maximum;
    };
    // The extremes of frames [first, end) of each drawn channel, already
    // reduced, into every column those frames reach.
    void add_reduced(std::uint64_t first, std::uint64_t end, const extremes* per_channel);
    std::uint32_t drawn_channels() const { return static_cast<std::uint32_t>(drawn_.size()); }
    std::size_t column_count() const { return columns_; }
    // Pixel columns of the picture: column_count() where the span has as
    // many frames, else more than there are frames.
    std::size_t width() const { return width_; }
    std::uint64_t planned_frames() const { return planned_; }
    std::uint64_t frames_added() const { return next_frame_; }
    // First frame of a column (column_count() gives the planned count).
    std::uint64_t column_start(std::size_t column) const {
        return column_first_frame(column, planned_, columns_);
    }
    // Extremes of a column; minimum > maximum when no frame reached it.
    extremes at(std::uint32_t channel, std::size_t column) const {
        return extremes_[column * drawn_.size() + channel];
    }

private:
    void fold_lanes();

    std::uint32_t channels_;
    std::vector<std::uint32_t> drawn_;
    bool signed_;
    std::uint64_t planned_;
    std::size_t width_;
    std::size_t columns_;
    std::vector<extremes> extremes_;  // column after column, drawn channels within
    std::uint64_t next_frame_ = 0;
    std::size_t column_ = 0;
    std::uint64_t column_end_ = 0;
    // The current column's extremes so far, as samples keyed to sort as
    // signed 16-bit numbers, in lanes of whole frames side by side: lane j
    // holds channel j % channels_, so that the loop over a run of frames is
    // one plain loop over as many lanes as a vector unit takes.
    std::vector<std::int16_t> lane_minimum_;
    std::vector<std::int16_t> lane_maximum_;
    std::size_t lanes_used_ = 0;
};

// The columns of a stream, whose length is known only at its end. Its
// frames (the drawn channels only) are kept as they come while they are
// few; past that they are reduced to the extremes of runs of frames, runs
// that double in length whenever the list of them is full. Memory stays
// within a few MiB at any length and channel count; a picture of a long
// stream may then widen a column by part of a run at its edges.
class stream_columns {
public:
    stream_columns(std::uint32_t channel_count, std::vector<std::uint32_t> drawn,
                   sample_format format, std::uint64_t frame_limit,
                   std::size_t max_columns = plot_columns);
    // Whole frames in order; frames past `frame_limit` are ignored.
    void add(const std::uint16_t* samples, std::size_t frame_count);
    // The columns of the frames added.
    waveform_columns columns() const;

    // Bytes kept at most, for the frames or for the runs.
    static constexpr std::size_t memory_budget = std::size_t{4} << 20;

private:
    void reduce_kept_frames();
    void merge_runs();

    std::uint32_t channels_;
    std::vector<std::uint32_t> drawn_;
    sample_format format_;
    std::uint64_t limit_;
    std::size_t max_columns_;
    std::uint64_t frames_ = 0;
    std::vector<std::uint16_t> kept_;  // drawn channels, frame after frame
    std::vector<waveform_columns::extremes> runs_;  // run after run, drawn channels within
    std::uint64_t run_length_ = 0;     // 0 while the frames are kept as they are
    std::size_t max_runs_;
};

// Round marks on an axis from `low` to `high`: every multiple of a step of
// 1, 2 or 5 times a power of ten that lies within them, the step the
// smallest giving at most `most` marks. Each mark is units × 10^exponent
// (step_units × 10^exponent apart), so its text is exact.
struct axis_ticks {
    std::int64_t first_units = 0;
    std::int64_t step_units = 1;
    int exponent = 0;
    std::size_t count = 0;
    double value(std::size_t i) const;
    // The mark's value as "%g" writes it, exactly ("0.25", "-1500", "2e-05").
    std::string text(std::size_t i) const;
};
axis_ticks nice_ticks(double low, double high, std::size_t most);

// The marks of a time axis from `low` to `high` seconds: as nice_ticks()
// below an hour ("12.5"); past an hour, h:mm:ss ("1:02:30") on steps of
// whole seconds, minutes and hours that a clock shows (1, 2, 5, 10, 15,
// 30 s; 1, 2, 5, 10, 15, 20, 30 min; 1, 2, 3, 6, 12 h; then whole days), fractions of a
// second shown where the step is shorter.
struct time_tick {
    double seconds;
    std::string text;
};
struct time_axis {
    std::vector<time_tick> ticks;
    bool clock = false;  // h:mm:ss
};
time_axis time_ticks(double low, double high, std::size_t most);

struct plot_labels {
    std::string file_name;
    std::uint32_t channel_count = 0;
    double sample_interval = 0.0;  // seconds between frames, above 0
    std::uint64_t first_frame = 0;  // of the span, in the recording
    std::string chosen;  // the channel list as given, "" for the file's first channels
    std::vector<std::uint32_t> channels;  // the file's channels drawn (0-based), in order
    std::vector<channel_calibration> calibration;  // of every channel of the file
};

// The SVG document for the columns gathered.
std::string draw_svg(const waveform_columns& columns, const plot_labels& labels);

}  // namespace qvswrap

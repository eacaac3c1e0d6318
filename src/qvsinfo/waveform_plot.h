// A picture of the first seconds of a recording: each channel reduced to its
// minimum and maximum per pixel column (so any length of data gives a
// bounded number of points), then drawn calibrated as an SVG picture with the
// channels stacked on a shared time axis.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "calibration/calibration.h"

namespace qvswrap {

// Width of the drawing area in pixels, and so the most columns a picture has.
constexpr std::size_t plot_columns = 1000;
// Channels drawn at most; a file with more shows its first ones.
constexpr std::uint32_t plot_channels_drawn = 64;

class waveform_columns {
public:
    // Plans columns for the first `frame_count` frames of data with
    // `channel_count` channels, of which the first `drawn_channels` are kept.
    waveform_columns(std::uint32_t channel_count, std::uint32_t drawn_channels,
                     sample_format format, std::uint64_t frame_count,
                     std::size_t max_columns = plot_columns);

    // Whole frames in order from the start of the data section; frames past
    // the planned count are ignored.
    void add(const std::uint16_t* samples, std::size_t frame_count);

    struct extremes {
        std::int32_t minimum;
        std::int32_t maximum;
    };
    // The extremes of frames [first, end) of each drawn channel, already
    // reduced, into every column those frames reach.
    void add_reduced(std::uint64_t first, std::uint64_t end, const extremes* per_channel);
    std::uint32_t drawn_channels() const { return drawn_; }
    std::size_t column_count() const { return columns_; }
    std::uint64_t planned_frames() const { return planned_; }
    std::uint64_t frames_added() const { return next_frame_; }
    // First frame of a column (column_count() gives the planned count).
    std::uint64_t column_start(std::size_t column) const;
    // Extremes of a column; minimum > maximum when no frame reached it.
    extremes at(std::uint32_t channel, std::size_t column) const {
        return extremes_[column * drawn_ + channel];
    }

private:
    std::uint32_t channels_;
    std::uint32_t drawn_;
    bool signed_;
    std::uint64_t planned_;
    std::size_t columns_;
    std::vector<extremes> extremes_;  // column after column, drawn channels within
    std::uint64_t next_frame_ = 0;
    std::size_t column_ = 0;
    std::uint64_t column_end_ = 0;
};

// The columns of a stream, whose length is known only at its end. Its
// frames (the drawn channels only) are kept as they come while they are
// few; past that they are reduced to the extremes of runs of frames, runs
// that double in length whenever the list of them is full. Memory stays
// within a few MiB at any length and channel count; a picture of a long
// stream may then widen a column by part of a run at its edges.
class stream_columns {
public:
    stream_columns(std::uint32_t channel_count, std::uint32_t drawn_channels,
                   sample_format format, std::uint64_t frame_limit);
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
    std::uint32_t drawn_;
    sample_format format_;
    std::uint64_t limit_;
    std::uint64_t frames_ = 0;
    std::vector<std::uint16_t> kept_;  // drawn channels, frame after frame
    std::vector<waveform_columns::extremes> runs_;  // run after run, drawn channels within
    std::uint64_t run_length_ = 0;     // 0 while the frames are kept as they are
    std::size_t max_runs_;
};

struct plot_labels {
    std::string file_name;
    std::uint32_t channel_count = 0;
    double sample_interval = 0.0;  // seconds between frames, above 0
    std::vector<channel_calibration> calibration;
};

// The SVG document for the columns gathered.
std::string draw_svg(const waveform_columns& columns, const plot_labels& labels);

}  // namespace qvswrap

/*
 * Reduces 16-bit samples to a minimum and maximum per drawn channel and pixel column, and draws
 * these as an SVG picture. waveform_columns needs the frame count beforehand: add() gathers
 * extremes in parallel lanes and fold_lanes() moves them into the current column. stream_columns
 * serves input whose length is not known yet: it keeps frames, later runs of frames, and columns()
 * turns either into a waveform_columns. draw_svg() reads the finished columns, scales them through
 * the calibration and places axis marks chosen by nice_ticks() and time_ticks().
 */
#include "qvsinfo/waveform_plot.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>

#include "base/number_text.h"
#include "qvsinfo/markup_text.h"

namespace qvswrap {

namespace {

// Samples side by side in the lanes of a column's running extremes: enough
// for the widest vector unit, unrolled.
constexpr std::size_t lane_samples = 128;

// Neutral values for a lane that has seen no sample. The first key sets both extremes, and until
// then the minimum lies above the maximum.
constexpr std::int16_t no_minimum = std::numeric_limits<std::int16_t>::max();
constexpr std::int16_t no_maximum = std::numeric_limits<std::int16_t>::min();

// The same for a column, in 32 bits because unsigned samples reach 65535. range_of() and
// draw_svg() recognise a column without samples by its minimum lying above its maximum.
constexpr waveform_columns::extremes no_extremes{std::numeric_limits<std::int32_t>::max(),
                                                 std::numeric_limits<std::int32_t>::min()};

}  // namespace

// Spreads the remainder over the columns, so their lengths differ by at most one frame. Ten frames
// in 4 columns start at 0, 2, 5 and 7, and asking for column 4 gives 10, the end of the last one.
std::uint64_t column_first_frame(std::uint64_t column, std::uint64_t frames,
                                 std::uint64_t columns) {
    if (columns == 0) return 0;
    // column × frames / columns, split so that the product cannot overflow
    // (column and columns stay far below 2^32).
    return column * (frames / columns) + column * (frames % columns) / columns;
}

// Inverse of column_first_frame(), found by binary search. `columns` must be at least 1, or
// columns - 1 wraps around. With 10 frames in 4 columns, frame 5 gives column 2.
std::uint64_t column_of_frame(std::uint64_t frame, std::uint64_t frames, std::uint64_t columns) {
    // The last column whose first frame is not after it.
    std::uint64_t low = 0;
    std::uint64_t high = columns - 1;
    while (low < high) {
        // Rounded up so that low = middle makes progress: with low 2 and high 3, rounding down
        // would pick 2 again and loop forever.
        const std::uint64_t middle = low + (high - low + 1) / 2;
        if (column_first_frame(middle, frames, columns) <= frame) {
            low = middle;
        } else {
            high = middle - 1;
        }
    }
    return low;
}

std::vector<std::uint32_t> first_channels(std::uint32_t channel_count, std::uint32_t count) {
    std::vector<std::uint32_t> channels;
    for (std::uint32_t c = 0; c < std::min(channel_count, count); ++c) channels.push_back(c);
    return channels;
}

// Plans at most one column per frame, so that no column is without a frame of its own. A recording
// shorter than the width therefore gets fewer columns than pixels. The channel count is raised to
// at least 1 because the lane count divides by it.
waveform_columns::waveform_columns(std::uint32_t channel_count, std::vector<std::uint32_t> drawn,
                                   sample_format format, std::uint64_t frame_count,
                                   std::size_t max_columns)
    : channels_(std::max<std::uint32_t>(channel_count, 1)),
      drawn_(std::move(drawn)),
      signed_(format == sample_format::signed_16),
      planned_(frame_count),
      width_(std::max<std::size_t>(max_columns, 1)),
      columns_(static_cast<std::size_t>(std::min<std::uint64_t>(width_, frame_count))),
      extremes_(columns_ * drawn_.size(), no_extremes) {
    // A whole multiple of the channel count, so lane j holds channel j % channels_ in each block.
    // Three channels give 3 * 42 = 126 lanes, and 200 channels give 200.
    const std::size_t lanes = channels_ * std::max<std::size_t>(1, lane_samples / channels_);
    lane_minimum_.assign(lanes, no_minimum);
    lane_maximum_.assign(lanes, no_maximum);
    column_end_ = columns_ > 0 ? column_start(1) : 0;
}

// Takes the next frames in recording order, in chunks of whatever length; a chunk may end inside a
// column and the next one carries on there. Frames past the planned count are ignored.
void waveform_columns::add(const std::uint16_t* samples, std::size_t frame_count) {
    // Keys that sort as signed numbers in either format: unsigned samples
    // with their top bit flipped.
    const std::uint16_t key_flip = signed_ ? 0 : 0x8000;
    const std::size_t lanes = lane_minimum_.size();
    std::int16_t* const lo = lane_minimum_.data();
    std::int16_t* const hi = lane_maximum_.data();
    std::size_t f = 0;
    while (f < frame_count && next_frame_ < planned_) {
        // The lanes belong to the column just ended, so they are folded before column_ moves on.
        // The inner loop can pass several columns, because merge() and add_reduced() advance
        // next_frame_ without touching column_.
        if (next_frame_ >= column_end_) {
            fold_lanes();
            while (next_frame_ >= column_end_) column_end_ = column_start(++column_ + 1);
        }
        // The run stops at the end of the chunk or of the column, whichever comes first, so the
        // lanes hold samples of a single column.
        const auto run = static_cast<std::size_t>(
            std::min<std::uint64_t>(frame_count - f, column_end_ - next_frame_));
        const std::uint16_t* const x = samples + f * channels_;
        const std::size_t n = run * channels_;
        std::size_t i = 0;
        // Whole blocks first, with a fixed count of independent lanes that a compiler can turn
        // into vector code. A run of 100 stereo frames is 200 samples: one block of 128, then 72
        // left for the loop below.
        for (; i + lanes <= n; i += lanes) {
            const std::uint16_t* const block = x + i;
            for (std::size_t j = 0; j < lanes; ++j) {
                const auto v = static_cast<std::int16_t>(block[j] ^ key_flip);
                lo[j] = v < lo[j] ? v : lo[j];
                hi[j] = v > hi[j] ? v : hi[j];
            }
        }
        if (i > 0) lanes_used_ = lanes;
        // Fewer samples than lanes remain: whole frames, in the same lanes.
        for (std::size_t j = 0; i + j < n; ++j) {
            const auto v = static_cast<std::int16_t>(x[i + j] ^ key_flip);
            lo[j] = v < lo[j] ? v : lo[j];
            hi[j] = v > hi[j] ? v : hi[j];
        }
        // Tells fold_lanes() how far the lanes hold data. A run without a full block uses just the
        // first n lanes; after a full block the count stays at the total.
        lanes_used_ = std::max(lanes_used_, n - i);
        f += run;
        next_frame_ += run;
    }
    // Folding before returning leaves extremes_ complete after each call, so that merge() and the
    // drawing code need not know about the lanes.
    fold_lanes();
}

// Positions an object that is to take in a later stretch of the recording, such as one whose
// result is merged into another afterwards. A frame at or past the planned end makes add() ignore
// its input, and the early return also keeps column_of_frame() from being called with zero
// columns.
void waveform_columns::start_at(std::uint64_t frame) {
    next_frame_ = std::min(frame, planned_);
    if (next_frame_ >= planned_) return;
    column_ = static_cast<std::size_t>(column_of_frame(next_frame_, planned_, columns_));
    column_end_ = column_start(column_ + 1);
}

// Both objects must be planned alike (same frames, width and drawn channels), because entries are
// matched by index alone. Columns the other object did not reach hold neutral extremes and change
// nothing, and a column reached by both gets the wider range.
void waveform_columns::merge(const waveform_columns& other) {
    for (std::size_t i = 0; i < extremes_.size() && i < other.extremes_.size(); ++i) {
        extremes_[i].minimum = std::min(extremes_[i].minimum, other.extremes_[i].minimum);
        extremes_[i].maximum = std::max(extremes_[i].maximum, other.extremes_[i].maximum);
    }
    next_frame_ = std::max(next_frame_, other.next_frame_);
}

// Reduces the lanes to one minimum and maximum per drawn channel, widens the current column by
// them and clears the lanes for the next run.
void waveform_columns::fold_lanes() {
    if (lanes_used_ == 0) return;
    extremes* const column = &extremes_[column_ * drawn_.size()];
    for (std::size_t k = 0; k < drawn_.size(); ++k) {
        std::int16_t lo = no_minimum;
        std::int16_t hi = no_maximum;
        // Steps from lane to lane of one channel: channel 1 of 2 reads lanes 1, 3, 5 and so on. A
        // drawn channel must be below channels_, or the walk starts in a lane of another channel.
        for (std::size_t j = drawn_[k]; j < lanes_used_; j += channels_) {
            lo = std::min(lo, lane_minimum_[j]);
            hi = std::max(hi, lane_maximum_[j]);
        }
        if (lo > hi) continue;
        // Undoes the flipped top bit of unsigned samples: key -32768 becomes 0 again and key 32767
        // becomes 65535.
        const std::int32_t shift = signed_ ? 0 : 32768;
        column[k].minimum = std::min(column[k].minimum, lo + shift);
        column[k].maximum = std::max(column[k].maximum, hi + shift);
    }
    // Lanes beyond lanes_used_ were not written since the last reset and are still neutral.
    std::fill_n(lane_minimum_.begin(), lanes_used_, no_minimum);
    std::fill_n(lane_maximum_.begin(), lanes_used_, no_maximum);
    lanes_used_ = 0;
}

// Adds extremes already reduced over the frames from `first` up to, not including, `end`.
// `per_channel` has one entry per drawn channel, in drawing order and in sample values rather than
// lane keys.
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
    // Widens each column the run overlaps, as it is not known which of its frames held the
    // extremes. With columns starting at 0, 2, 5 and 7, frames 4 and 5 go into the columns at 2
    // and 5. A peak can thus show one column too wide, but none is lost.
    for (; column < columns_ && column_start(column) < end; ++column) {
        extremes* target = &extremes_[column * drawn_.size()];
        for (std::size_t c = 0; c < drawn_.size(); ++c) {
            target[c].minimum = std::min(target[c].minimum, per_channel[c].minimum);
            target[c].maximum = std::max(target[c].maximum, per_channel[c].maximum);
        }
    }
    next_frame_ = std::max(next_frame_, end);
}

// Allows as many runs as the memory budget holds, but no fewer than four per pixel column, so that
// a run stays short against a column even with many channels.
stream_columns::stream_columns(std::uint32_t channel_count, std::vector<std::uint32_t> drawn,
                               sample_format format, std::uint64_t frame_limit,
                               std::size_t max_columns)
    : channels_(channel_count),
      drawn_(std::move(drawn)),
      format_(format),
      limit_(frame_limit),
      max_columns_(max_columns),
      max_runs_(std::max<std::size_t>(
          4 * max_columns,
          memory_budget / (sizeof(waveform_columns::extremes) * std::max<std::size_t>(drawn_.size(), 1)))) {}

// Works in two stages told apart by run_length_. While it is 0 the drawn samples are kept as they
// came; once they outgrow their share of the budget, frames are folded into runs of run_length_
// frames. Frames from limit_ on are ignored.
void stream_columns::add(const std::uint16_t* samples, std::size_t frame_count) {
    const bool is_signed = format_ == sample_format::signed_16;
    const std::size_t drawn = drawn_.size();
    for (std::size_t f = 0; f < frame_count && frames_ < limit_; ++f, ++frames_) {
        const std::uint16_t* frame = samples + f * channels_;
        if (run_length_ == 0) {
            for (std::uint32_t c : drawn_) kept_.push_back(frame[c]);
            // Half the budget, as the vector may hold twice its size.
            if (kept_.size() * sizeof(std::uint16_t) > memory_budget / 2) reduce_kept_frames();
            // The frame is dealt with, in kept_ or in the runs just made from it. Going on with
            // run_length_ still 0 would divide by zero below.
            continue;
        }
        const std::uint64_t run = frames_ / run_length_;
        // One merge is enough, since the run number grows by at most one per frame. With 1000 runs
        // of 4 frames, frame 4000 would open run 1000; after merging, runs are 8 frames long and
        // it falls into run 500. That is why the index is worked out anew on the next line.
        if (run >= max_runs_) merge_runs();
        const std::size_t at = static_cast<std::size_t>(frames_ / run_length_) * drawn;
        if (at >= runs_.size()) runs_.resize(at + drawn, no_extremes);
        for (std::size_t c = 0; c < drawn; ++c) {
            const std::uint16_t raw = frame[drawn_[c]];
            const std::int32_t v = is_signed ? static_cast<std::int16_t>(raw) : raw;
            runs_[at + c].minimum = std::min(runs_[at + c].minimum, v);
            runs_[at + c].maximum = std::max(runs_[at + c].maximum, v);
        }
    }
}

// Switches from kept frames to runs of frames, once, when kept_ has grown too large.
void stream_columns::reduce_kept_frames() {
    const std::size_t drawn = drawn_.size();
    const std::uint64_t kept_frames = drawn == 0 ? 0 : kept_.size() / drawn;
    // Doubles the length until the runs fill less than half the allowance, leaving room to grow
    // before the first merge. For 5000 kept frames and at most 1000 runs the length becomes 16, as
    // 5000 / 16 = 312 is the first result below 500. Rounded up, that is 313 runs.
    run_length_ = 1;
    while (kept_frames / run_length_ >= max_runs_ / 2) run_length_ *= 2;
    const bool is_signed = format_ == sample_format::signed_16;
    runs_.assign(static_cast<std::size_t>((kept_frames + run_length_ - 1) / run_length_) * drawn,
                 no_extremes);
    for (std::uint64_t f = 0; f < kept_frames; ++f) {
        const std::size_t at = static_cast<std::size_t>(f / run_length_) * drawn;
        for (std::size_t c = 0; c < drawn; ++c) {
            const std::uint16_t raw = kept_[static_cast<std::size_t>(f) * drawn + c];
            const std::int32_t v = is_signed ? static_cast<std::int16_t>(raw) : raw;
            runs_[at + c].minimum = std::min(runs_[at + c].minimum, v);
            runs_[at + c].maximum = std::max(runs_[at + c].maximum, v);
        }
    }
    // clear() alone would keep the capacity, so the memory is asked back now that the runs replace
    // the frames.
    kept_.clear();
    kept_.shrink_to_fit();
}

// Joins neighbouring runs in pairs and doubles the run length, halving the memory in use while
// frames_ / run_length_ still finds the right run.
void stream_columns::merge_runs() {
    const std::size_t drawn = std::max<std::size_t>(drawn_.size(), 1);
    const std::size_t runs = runs_.size() / drawn;
    for (std::size_t r = 0; r < runs; r += 2) {
        for (std::size_t c = 0; c < drawn_.size(); ++c) {
            waveform_columns::extremes merged = runs_[r * drawn + c];
            if (r + 1 < runs) {
                const waveform_columns::extremes& next = runs_[(r + 1) * drawn + c];
                merged.minimum = std::min(merged.minimum, next.minimum);
                merged.maximum = std::max(merged.maximum, next.maximum);
            }
            // Writing in place works because r / 2 is not above r, so no run is overwritten before
            // it is read. An odd last run moves down alone: 5 runs become 3.
            runs_[r / 2 * drawn + c] = merged;
        }
    }
    runs_.resize((runs + 1) / 2 * drawn);
    run_length_ *= 2;
}

// Builds the columns from what has been taken in so far, now that the frame count is known. The
// stream itself is not changed.
waveform_columns stream_columns::columns() const {
    // The frames kept hold the drawn channels alone, in the order drawn.
    const auto drawn = static_cast<std::uint32_t>(drawn_.size());
    waveform_columns columns(drawn, first_channels(drawn, drawn), format_, frames_, max_columns_);
    if (run_length_ == 0) {
        if (frames_ > 0) columns.add(kept_.data(), static_cast<std::size_t>(frames_));
        return columns;
    }
    for (std::size_t r = 0; r * drawn < runs_.size(); ++r) {
        const std::uint64_t first = r * run_length_;
        // The last run may be only partly filled, so its end is cut at frames_: with runs of 8 and
        // 4001 frames, run 500 covers just frame 4000.
        columns.add_reduced(first, std::min(first + run_length_, frames_), &runs_[r * drawn]);
    }
    return columns;
}

namespace {

// Picture geometry, in pixels.
constexpr double left_margin = 130;
constexpr double right_margin = 30;
constexpr double title_height = 50;
constexpr double band_height = 90;
// Split in two around each band: draw_svg() leaves half of it above the frame and half below.
constexpr double band_gap = 14;
constexpr double axis_height = 56;
// Marks on each channel's value axis, and pixels of time axis per part
// between its marks.
constexpr std::size_t value_ticks_most = 4;
constexpr std::size_t pixels_per_time_tick = 100;
// Seconds from which the time axis reads as a clock.
constexpr double clock_from_seconds = 3600;

std::string px(double v) { return fixed_text(v); }

// Exact in integers up to exponent 18; 10^19 does not fit in 64 bits. A zero or negative exponent
// gives 1.
std::int64_t power_of_ten(int exponent) {
    std::int64_t p = 1;
    for (int i = 0; i < exponent; ++i) p *= 10;
    return p;
}

// Marks every `step` (units × 10^exponent) from low to high; none where the
// units do not stay well inside 64 bits.
axis_ticks ticks_every(double low, double high, std::int64_t step_units, int exponent) {
    axis_ticks ticks;
    ticks.step_units = step_units;
    ticks.exponent = exponent;
    // For a negative exponent it divides by the positive power, because 10, 100 and so on are
    // exact as doubles while 0.1 and 0.01 are not.
    const double step = exponent >= 0 ? static_cast<double>(step_units) * std::pow(10.0, exponent)
                                      : static_cast<double>(step_units) / std::pow(10.0, -exponent);
    // A mark a rounding error beyond an end still counts: 0.3 / 0.1 is
    // 2.9999999999999996.
    const double first = std::ceil(low / step - 1e-9);
    const double last = std::floor(high / step + 1e-9);
    // Written as a negated test so that NaN, which fails every comparison, also ends here without
    // marks. The bound keeps the conversions to 64-bit integers below in range.
    if (!(std::fabs(first) < 1e15 && std::fabs(last) < 1e15) || last < first) return ticks;
    ticks.first_units = static_cast<std::int64_t>(first) * step_units;
    ticks.count = static_cast<std::size_t>(last - first) + 1;
    return ticks;
}

// h:mm:ss of whole seconds, then `decimals` digits of `fraction`.
std::string clock_text(std::uint64_t seconds, std::uint64_t fraction, int decimals) {
    // Pads to two digits. The hours are left unpadded and may pass 24: 3725 seconds read 1:02:05,
    // and five days read 120:00:00.
    auto two = [](std::uint64_t v) {
        std::string digits = format_int(v);
        if (v < 10) digits.insert(digits.begin(), '0');
        return digits;
    };
    std::string text = format_int(seconds / 3600) + ":" + two(seconds / 60 % 60) + ":" +
                       two(seconds % 60);
    // Leading zeros are put back, so fraction 5 with 2 decimals reads .05. The fraction may not
    // have more digits than `decimals`, or the unsigned subtraction wraps around.
    if (decimals > 0) {
        std::string digits = format_int(fraction);
        text += "." + std::string(static_cast<std::size_t>(decimals) - digits.size(), '0') + digits;
    }
    return text;
}

}  // namespace

// The position is counted in whole units and scaled once at the end, so rounding errors do not add
// up from mark to mark.
double axis_ticks::value(std::size_t i) const {
    const auto units = static_cast<double>(first_units + static_cast<std::int64_t>(i) * step_units);
    return exponent >= 0 ? units * std::pow(10.0, exponent) : units / std::pow(10.0, -exponent);
}

std::string axis_ticks::text(std::size_t i) const {
    // Fifteen digits give back the decimal the units stand for: 0.3, not
    // 0.30000000000000004.
    return general_text(value(i), 15);
}

// Finds the smallest step of 1, 2 or 5 times a power of ten that gives at most `most` marks. For 0
// to 7 with 4 marks, the search starts at 1, which gives 8 marks; step 2 gives 0, 2, 4 and 6 and
// is taken.
axis_ticks nice_ticks(double low, double high, std::size_t most) {
    if (!(high > low) || !std::isfinite(high - low) || most == 0) return {};
    // A step below the normal doubles has no power of ten a double holds
    // (and rounds to 0 at the very least): no marks, as for a flat range.
    const double step = (high - low) / static_cast<double>(most);
    if (!std::isnormal(step)) return {};
    int exponent = static_cast<int>(std::floor(std::log10(step)));
    for (;; ++exponent) {
        for (std::int64_t factor : {1, 2, 5}) {
            axis_ticks ticks = ticks_every(low, high, factor, exponent);
            // A count of 0 is accepted too. It occurs when ticks_every() refuses numbers that are
            // too large, such as a range of a few units near 1e16, and callers must cope with
            // having no marks.
            if (ticks.count <= most) return ticks;
        }
    }
}

// Chooses marks and labels for the time axis. Below an hour, or when marks lie less than a second
// apart, the steps are decimal; otherwise they are steps natural to a clock. Times must not be
// negative where the clock is used, as they are converted to unsigned integers.
time_axis time_ticks(double low, double high, std::size_t most) {
    time_axis axis;
    axis.clock = high >= clock_from_seconds;
    if (!(high > low) || most == 0) {
        axis.ticks.push_back({low, axis.clock ? clock_text(static_cast<std::uint64_t>(low), 0, 0)
                                              : general_text(low, 6)});
        return axis;
    }
    if (!axis.clock || (high - low) / static_cast<double>(most) < 1) {
        const axis_ticks ticks = nice_ticks(low, high, most);
        for (std::size_t i = 0; i < ticks.count; ++i) {
            std::string text = ticks.text(i);
            if (axis.clock) {
                // Whole seconds and the step's decimals, from the exact units.
                const std::uint64_t units =
                    static_cast<std::uint64_t>(ticks.first_units) +
                    i * static_cast<std::uint64_t>(ticks.step_units);
                // Splits exact units into seconds and fraction. From 3600 to 3605 with 11 marks
                // the step is 0.5, that is 5 units of 0.1; the second mark is 36005 units, 3600
                // seconds and 5 tenths, so 1:00:00.5.
                const std::uint64_t scale =
                    static_cast<std::uint64_t>(power_of_ten(std::max(0, -ticks.exponent)));
                text = ticks.exponent >= 0
                           ? clock_text(units * static_cast<std::uint64_t>(
                                                    power_of_ten(ticks.exponent)), 0, 0)
                           : clock_text(units / scale, units % scale, -ticks.exponent);
            }
            axis.ticks.push_back({ticks.value(i), text});
        }
        return axis;
    }
    static constexpr std::int64_t clock_steps[] = {1,    2,    5,     10,    15,    30,
                                                   60,   120,  300,   600,   900,   1200,
                                                   1800, 3600, 7200,  10800, 21600, 43200,
                                                   86400};
    // 0 means that no step has fitted yet, and the loop over days below runs on that condition.
    std::int64_t step = 0;
    for (std::int64_t s : clock_steps) {
        // The steps rise, so the first that fits gives the most marks. Two hours with at most 11
        // marks reject 600 seconds (13 marks) and take 900 (9 marks).
        if (ticks_every(low, high, s, 0).count <= most) {
            step = s;
            break;
        }
    }
    // Whole days past the last: 1, 2, 5, 10, ... of them.
    for (std::int64_t days = 1; step == 0; days *= 10) {
        // The break leaves just this inner loop; the outer one then ends because step is set.
        // Thirty days with 11 marks try 1 day (31 marks) and 2 days (16), then take 5 (7).
        for (std::int64_t factor : {1, 2, 5}) {
            if (ticks_every(low, high, 86400 * days * factor, 0).count <= most) {
                step = 86400 * days * factor;
                break;
            }
        }
    }
    const axis_ticks ticks = ticks_every(low, high, step, 0);
    for (std::size_t i = 0; i < ticks.count; ++i) {
        axis.ticks.push_back({ticks.value(i),
                              clock_text(static_cast<std::uint64_t>(ticks.first_units) +
                                             i * static_cast<std::uint64_t>(step),
                                         0, 0)});
    }
    return axis;
}

namespace {

// The span of values in one channel's band, which sets its vertical scale. `empty` stays true when
// no column holds a sample, and then no value marks are drawn.
struct band_range {
    double low = 0;
    double high = 0;
    bool calibrated = true;  // false: the calibration is not finite, raw values shown
    bool empty = true;
};

double value_at(std::int32_t raw, const channel_calibration& k, bool calibrated) {
    return calibrated ? calibrated_value(k, raw) : raw;
}

// `channel` counts among the drawn channels, as waveform_columns::at() expects, and is not the
// channel's number in the recording; the caller picks the matching calibration.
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
        // Both values go into both comparisons, because a negative scale turns the raw minimum
        // into the larger calibrated value.
        range.low = std::min({range.low, a, b});
        range.high = std::max({range.high, a, b});
    }
    return range;
}

}  // namespace

// Writes the picture from back to front: background, title, time grid and labels, then per channel
// the frame, value marks and curve. Later SVG elements cover earlier ones, so the order matters.
std::string draw_svg(const waveform_columns& columns, const plot_labels& labels) {
    const std::uint32_t drawn = columns.drawn_channels();
    const auto plot_width = static_cast<double>(columns.width());
    const double width = left_margin + plot_width + right_margin;
    const double bands_end = title_height + drawn * (band_height + band_gap);
    const double height = bands_end + axis_height;
    const std::uint64_t frames = columns.planned_frames();
    // A column per pixel where the frames outnumber them, each drawn at the
    // pixel's middle; else each sample at its time.
    const bool envelope = frames >= columns.width();
    // With 1000 pixels, column 3 of a long recording lies at 130 + 3.5 = 133.5, while sample 3 of
    // a recording of 10 lies at 130 + 300 = 430. Without frames there are no columns, so the
    // division by `frames` is not reached.
    auto x_of_column = [&](std::size_t c) {
        if (envelope) return left_margin + static_cast<double>(c) + 0.5;
        return left_margin + static_cast<double>(c) / static_cast<double>(frames) * plot_width;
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
    if (!labels.chosen.empty()) {
        title += " (channels " + xml_text(labels.chosen) + " drawn)";
    } else if (drawn < labels.channel_count) {
        title += " (channels 1 to " + format_int(std::uint64_t{drawn}) + " drawn)";
    }
    svg += "<text x=\"" + px(left_margin) + "\" y=\"30\" font-size=\"16\" font-weight=\"bold\">" +
           title + "</text>\n";

    // Time axis and grid, shared by every channel, in the recording's time.
    const double start = static_cast<double>(labels.first_frame) * labels.sample_interval;
    const double end =
        static_cast<double>(labels.first_frame + frames) * labels.sample_interval;
    const time_axis axis = time_ticks(
        start, end, columns.width() / pixels_per_time_tick + 1);
    svg += "<g stroke=\"#dddddd\" stroke-width=\"1\">\n";
    // Collected apart from the lines, because text inside the group would inherit its grey stroke.
    std::string tick_labels;
    for (const time_tick& tick : axis.ticks) {
        // A recording without frames has equal start and end; its single mark then goes to the
        // left edge instead of dividing by zero.
        const double x = left_margin + (end > start ? (tick.seconds - start) / (end - start) * plot_width : 0);
        svg += "<line x1=\"" + px(x) + "\" y1=\"" + px(title_height) + "\" x2=\"" + px(x) +
               "\" y2=\"" + px(bands_end + 4) + "\"/>\n";
        tick_labels += "<text x=\"" + px(x) + "\" y=\"" + px(bands_end + 20) +
                       "\" text-anchor=\"middle\">" + tick.text + "</text>\n";
    }
    svg += "</g>\n";
    svg += "<line x1=\"" + px(left_margin) + "\" y1=\"" + px(bands_end) + "\" x2=\"" +
           px(left_margin + plot_width) + "\" y2=\"" + px(bands_end) +
           "\" stroke=\"#444444\" stroke-width=\"1\"/>\n";
    svg += tick_labels;
    svg += "<text x=\"" + px(left_margin + plot_width / 2) + "\" y=\"" + px(bands_end + 42) +
           "\" text-anchor=\"middle\">" + (axis.clock ? "time in h:mm:ss" : "time in seconds") +
           "</text>\n";

    static constexpr const char* colours[] = {"#1f77b4", "#d62728", "#2ca02c", "#9467bd",
                                              "#ff7f0e", "#17becf", "#8c564b", "#e377c2"};
    // `ch` is the position in the picture and indexes the columns; `channel` is the number in the
    // recording and selects calibration and label. Drawing channels 4 and 7 gives ch 0 and 1 but
    // channel 3 and 6, as numbers count from 0 here and from 1 in the label.
    for (std::uint32_t ch = 0; ch < drawn; ++ch) {
        const std::uint32_t channel = ch < labels.channels.size() ? labels.channels[ch] : ch;
        const double top = title_height + ch * (band_height + band_gap) + band_gap / 2;
        const double bottom = top + band_height;
        const channel_calibration k = channel < labels.calibration.size()
                                          ? labels.calibration[channel]
                                          : channel_calibration{1.0, 0.0};
        const band_range range = range_of(columns, ch, k);
        // SVG y grows downwards, so larger values are subtracted from the bottom. Two pixels stay
        // free at either end: the lowest value lies at bottom - 2, the highest at top + 2. A
        // constant channel has no range to divide by and is drawn along the middle.
        auto y_of = [&](double v) {
            if (!(range.high > range.low)) return (top + bottom) / 2;
            return bottom - 2 - (v - range.low) / (range.high - range.low) * (band_height - 4);
        };

        svg += "<rect x=\"" + px(left_margin) + "\" y=\"" + px(top) + "\" width=\"" +
               px(plot_width) + "\" height=\"" + px(band_height) +
               "\" fill=\"none\" stroke=\"#bbbbbb\"/>\n";
        svg += "<text x=\"10\" y=\"" + px((top + bottom) / 2 + 5) +
               "\" font-size=\"14\" font-weight=\"bold\">ch " +
               format_int(std::uint64_t{channel} + 1) + "</text>\n";
        if (!range.empty) {
            // Round values within the band's range, each with a faint line
            // across; a range too narrow for them shows its ends.
            const std::string unit = range.calibrated ? "" : " raw";
            const axis_ticks ticks = nice_ticks(range.low, range.high, value_ticks_most);
            std::vector<std::pair<double, std::string>> marks;
            for (std::size_t i = 0; i < ticks.count; ++i) marks.push_back({ticks.value(i), ticks.text(i)});
            // nice_ticks() gives no marks for a flat range, which then gets one mark with its
            // value rather than the same label twice.
            if (marks.empty()) {
                marks.push_back({range.high, general_text(range.high, 5)});
                if (range.high > range.low) marks.push_back({range.low, general_text(range.low, 5)});
            }
            for (const auto& [value, text] : marks) {
                const double y = y_of(value);
                svg += "<line x1=\"" + px(left_margin - 4) + "\" y1=\"" + px(y) + "\" x2=\"" +
                       px(left_margin + plot_width) + "\" y2=\"" + px(y) +
                       "\" stroke=\"#eeeeee\" stroke-width=\"1\"/>\n";
                svg += "<text x=\"" + px(left_margin - 6) + "\" y=\"" + px(y + 4) +
                       "\" text-anchor=\"end\">" + text + unit + "</text>\n";
            }
        }

        // Each column is a vertical stroke from its minimum to its maximum,
        // joined to the next column.
        std::string points;
        for (std::size_t c = 0; c < columns.column_count(); ++c) {
            auto e = columns.at(ch, c);
            // Columns without samples add no point, so the line runs straight on to the next
            // column that has some.
            if (e.minimum > e.maximum) continue;
            const std::string x = px(x_of_column(c));
            double a = y_of(value_at(e.minimum, k, range.calibrated));
            double b = y_of(value_at(e.maximum, k, range.calibrated));
            points += x + "," + px(a) + " ";
            // Equal ends need one point only, as for a column of a single sample. Otherwise the
            // second point makes the vertical stroke.
            if (b != a) points += x + "," + px(b) + " ";
        }
        if (!points.empty()) {
            points.pop_back();
            // The divisor matches the eight colours above, so a ninth channel starts again with
            // the first; change both together.
            svg += "<polyline fill=\"none\" stroke=\"" + std::string(colours[ch % 8]) +
                   "\" stroke-width=\"1\" stroke-linejoin=\"round\" points=\"" + points +
                   "\"/>\n";
        }
    }
    svg += "</svg>\n";
    return svg;
}

}  // namespace qvswrap

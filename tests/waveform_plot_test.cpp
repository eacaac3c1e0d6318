// The picture's pure parts: which frames make each column, the round marks
// of its axes, and the exact extremes of every column at any channel count.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

#include "qvsinfo/waveform_plot.h"
#include "support/case_table.h"

namespace qvswrap::testing {
namespace {

// A row needs at least as many frames as columns, or some column would have to be empty. The
// largest row also rules out plain 64-bit products: (2^62 + 3) * 4 already exceeds 2^64, so
// multiplying frames by a column number would wrap from column 4 on.
struct columns_case {
    const char* name;
    std::uint64_t frames;
    std::uint64_t columns;
};

// Every frame in exactly one column, in order, none empty; the column of a
// frame found again from the frame alone. Long spans are checked at each
// column's edges.
const bool columns_registered = register_rows(
    "ColumnFirstFrame", "EachFrameInOneColumnAndNoneEmpty",
    std::vector<columns_case>{{"equal", 1000, 1000},
                              {"one_more_frame", 1001, 1000},
                              {"a_prime", 7919, 1000},
                              {"few_columns", 7, 3},
                              {"one_column", 5, 1},
                              {"a_gibibyte_of_4_channels", 134217728, 1000},
                              {"ten_hours_at_20_khz", 720000000, 10000},
                              {"near_2_to_the_62", (std::uint64_t{1} << 62) + 3, 10000}},
    [](const columns_case& c) {
        // The column number one past the last is a valid argument and gives the frame count, which
        // is what lets the loop ask for k + 1 on its final turn.
        EXPECT_EQ(column_first_frame(0, c.frames, c.columns), 0u);
        EXPECT_EQ(column_first_frame(c.columns, c.frames, c.columns), c.frames);
        for (std::uint64_t k = 0; k < c.columns; ++k) {
            const std::uint64_t first = column_first_frame(k, c.frames, c.columns);
            const std::uint64_t end = column_first_frame(k + 1, c.frames, c.columns);
            // One column's end is the next one's first frame, so with both outer ends pinned
            // above, a strict increase is enough to prove there are no gaps, overlaps or empty
            // columns.
            ASSERT_LT(first, end) << k;
            // Keeps the widths even: 1001 frames in 1000 columns allow at most 1001 / 1000 + 1 = 2
            // frames in a column.
            ASSERT_LE(end - first, c.frames / c.columns + 1) << k;
            ASSERT_EQ(column_of_frame(first, c.frames, c.columns), k);
            ASSERT_EQ(column_of_frame(end - 1, c.frames, c.columns), k);
        }
    });

struct ticks_case {
    const char* name;
    double low;
    double high;
    // An inclusive limit on the number of marks, not a target. From 0 to 10, a limit of 11 admits
    // step 1 with its eleven marks, while 10 forces step 2 and leaves six.
    std::size_t most;
    // Compared as exact text, so trailing zeros or a "-0" would fail. An empty list means the
    // range must yield no ticks at all.
    std::vector<std::string> marks;
};

// The variable exists for its initializer, which registers the rows during static initialization.
const bool ticks_registered = register_rows(
    "NiceTicks", "RoundMarksWithinTheRange",
    std::vector<ticks_case>{
        {"unit_range", 0, 1, 4, {"0", "0.5", "1"}},
        {"ends_a_rounding_error_off", 0.1, 0.3, 4, {"0.1", "0.2", "0.3"}},
        {"around_zero", -0.66667, 0.66667, 4, {"-0.5", "0", "0.5"}},
        {"raw_unsigned", 0, 65535, 4, {"0", "20000", "40000", "60000"}},
        {"microvolts", -0.000123, 0.000456, 4, {"0", "0.0002", "0.0004"}},
        {"ten_seconds_in_ten_parts", 0, 10, 11, {"0", "1", "2", "3", "4", "5", "6", "7", "8", "9", "10"}},
        {"ten_seconds_in_fewer", 0, 10, 10, {"0", "2", "4", "6", "8", "10"}},
        {"offset_far_from_zero", 1000.25, 1000.75, 4, {"1000.4", "1000.6"}},
        {"flat", 3, 3, 4, {}},
        {"reversed", 2, 1, 4, {}},
        {"too_narrow_for_64_bits", 1e300, 1e300 * (1 + 1e-15), 4, {}},
        // A step too small for a normal double: no power of ten names it.
        {"step_below_the_normal_doubles", 0, 5e-324, 8, {}},
        {"step_subnormal", 0, 1e-310, 4, {}}},
    [](const ticks_case& c) {
        const axis_ticks ticks = nice_ticks(c.low, c.high, c.most);
        std::vector<std::string> marks;
        for (std::size_t i = 0; i < ticks.count; ++i) {
            marks.push_back(ticks.text(i));
            // The slack is relative, because a mark such as 3 * 0.1 comes out as
            // 0.30000000000000004, just past a high end of 0.3. At an end of exactly 0 the slack
            // is 0 too.
            EXPECT_GE(ticks.value(i), c.low - 1e-9 * std::abs(c.low));
            EXPECT_LE(ticks.value(i), c.high + 1e-9 * std::abs(c.high));
        }
        EXPECT_EQ(marks, c.marks);
        EXPECT_LE(marks.size(), c.most);
    });

struct time_case {
    const char* name;
    double low;
    double high;
    std::size_t most;
    // Follows the high end of the range, not its length: 3600 to 3720 spans two minutes and still
    // uses the clock, while 0 to 3599 does not.
    bool clock;
    // Hours run on past a day, so 172800 seconds reads 48:00:00. A step below one second adds a
    // decimal to every mark, whole seconds included.
    std::vector<std::string> marks;
};

const bool time_registered = register_rows(
    "TimeTicks", "SecondsBelowAnHourAClockPastIt",
    std::vector<time_case>{
        {"first_ten_seconds", 0, 10, 6, false, {"0", "2", "4", "6", "8", "10"}},
        {"a_span_that_starts_late", 125.5, 127.5, 5, false, {"125.5", "126", "126.5", "127", "127.5"}},
        {"just_under_an_hour", 0, 3599, 4, false, {"0", "1000", "2000", "3000"}},
        {"a_whole_hour", 0, 3600, 4, true, {"0:00:00", "0:20:00", "0:40:00", "1:00:00"}},
        {"ten_hours", 0, 36000, 11, true,
         {"0:00:00", "1:00:00", "2:00:00", "3:00:00", "4:00:00", "5:00:00", "6:00:00",
          "7:00:00", "8:00:00", "9:00:00", "10:00:00"}},
        {"two_minutes_an_hour_in", 3600, 3720, 5, true,
         {"1:00:00", "1:00:30", "1:01:00", "1:01:30", "1:02:00"}},
        {"a_second_past_an_hour", 3600, 3601, 3, true, {"1:00:00.0", "1:00:00.5", "1:00:01.0"}},
        {"past_a_day", 0, 200000, 3, true, {"0:00:00", "24:00:00", "48:00:00"}},
        {"empty_span", 12, 12, 4, false, {"12"}}},
    [](const time_case& c) {
        // Unlike nice_ticks, an empty span still gives one mark, at the instant itself.
        const time_axis axis = time_ticks(c.low, c.high, c.most);
        std::vector<std::string> marks;
        for (const time_tick& t : axis.ticks) marks.push_back(t.text);
        EXPECT_EQ(axis.clock, c.clock);
        EXPECT_EQ(marks, c.marks);
    });

// The lanes of the running extremes at channel counts that do and do not
// divide them, channels chosen out of order and twice, odd chunks, and a
// span read as two parts merged: each column the exact extremes of its
// frames.
TEST(WaveformColumns, ExactAtAnyChannelCountChoiceAndSplit) {
    std::mt19937 rng(11);
    for (std::uint32_t channels : {1u, 3u, 4u, 64u, 200u}) {
        for (sample_format format : {sample_format::signed_16, sample_format::unsigned_16}) {
            // Not a multiple of the 777-frame chunk: 64 full chunks cover 49728 frames and the
            // last add gets 293.
            const std::size_t frames = 50021;
            std::vector<std::uint16_t> samples(frames * channels);
            for (auto& s : samples) s = static_cast<std::uint16_t>(rng());
            // With 200 channels this is 199, 0, 100, 0; with one channel all four entries are 0.
            const std::vector<std::uint32_t> drawn = {channels - 1, 0, channels / 2, 0};
            const bool is_signed = format == sample_format::signed_16;
            // The last width exceeds the 50021 frames, so the column count is capped there and
            // each column holds a single frame.
            for (std::size_t width : {std::size_t{100}, std::size_t{1000}, std::size_t{60000}}) {
                waveform_columns whole(channels, drawn, format, frames, width);
                for (std::size_t f = 0; f < frames; f += 777) {
                    // The pointer advances in samples, channels per frame, but the count passed is
                    // in frames. Successive calls carry on from where the previous one ended.
                    whole.add(samples.data() + f * channels, std::min<std::size_t>(777, frames - f));
                }
                // Frame 25015 falls inside a column at widths 100 and 1000 (column 50 of 100
                // starts near frame 25010), so merge has to combine two partial extremes there,
                // not just copy whole columns.
                const std::size_t half = frames / 2 + 5;
                waveform_columns front(channels, drawn, format, frames, width);
                waveform_columns back(channels, drawn, format, frames, width);
                front.add(samples.data(), half);
                // Must come before add, so that the second part's frames are counted from 25015
                // and land in their own columns instead of from column 0.
                back.start_at(half);
                back.add(samples.data() + half * channels, frames - half);
                front.merge(back);
                ASSERT_EQ(whole.column_count(), std::min(width, frames));
                for (std::size_t c = 0; c < whole.column_count(); ++c) {
                    for (std::uint32_t k = 0; k < drawn.size(); ++k) {
                        // Both starting values lie outside the signed and unsigned 16-bit ranges,
                        // so the first frame replaces them both.
                        std::int32_t lo = 70000, hi = -70000;
                        for (std::uint64_t f = whole.column_start(c); f < whole.column_start(c + 1); ++f) {
                            // Samples are interleaved by frame, and k is a position in drawn, not
                            // a channel number; the same k goes to at() below. Positions 1 and 3
                            // both name channel 0 and must both be filled.
                            const std::uint16_t raw = samples[f * channels + drawn[k]];
                            // The same bits read differently by format: 0xFFFF is -1 when signed
                            // and 65535 when unsigned.
                            const std::int32_t v = is_signed ? static_cast<std::int16_t>(raw) : raw;
                            lo = std::min(lo, v);
                            hi = std::max(hi, v);
                        }
                        ASSERT_EQ(whole.at(k, c).minimum, lo) << channels << " " << width << " " << c;
                        ASSERT_EQ(whole.at(k, c).maximum, hi);
                        ASSERT_EQ(front.at(k, c).minimum, lo);
                        ASSERT_EQ(front.at(k, c).maximum, hi);
                    }
                }
            }
        }
    }
}

}  // namespace
}  // namespace qvswrap::testing

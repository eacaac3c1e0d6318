// The reader, the statistics, the picture's columns and the text forms, on
// QVS images built in memory with the writer's own encoders.
#include <gtest/gtest.h>

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <limits>
#include <random>
#include <string>
#include <vector>

#include "base/byte_coding.h"
#include "base/number_text.h"
#include "base/system_file.h"
#include "base/time_text.h"
#include "qvs/qvs_reader.h"
#include "qvs/qvs_records.h"
#include "qvsinfo/markup_text.h"
#include "qvsinfo/sample_stats.h"
#include "qvsinfo/waveform_plot.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {

// A QVS file: records from the encoders, then the samples.
std::vector<std::uint8_t> qvs_image(std::uint16_t channels, sample_format format,
                                    const std::vector<std::uint16_t>& samples,
                                    std::uint32_t block_count, double frequency = 1000) {
    // The block count is written as given and not worked out from the samples, so a caller can
    // build a file whose layout record disagrees with its data.
    std::vector<std::uint8_t> bytes;
    auto append = [&](const auto& record) { bytes.insert(bytes.end(), record.begin(), record.end()); };
    append(encode_file_header(channels, frequency, 1700000000));
    append(encode_layout_record(channels, block_count));
    // Each channel gets its own calibration, so records read in the wrong order show: channel 2
    // has scale 2.5 and offset -2.
    for (std::uint16_t c = 0; c < channels; ++c) {
        append(encode_channel_record(format, {0.5 + c, -1.0 * c}));
    }
    // Samples are stored low byte first, frame after frame, with the channels of a frame side by
    // side.
    for (std::uint16_t s : samples) {
        bytes.push_back(static_cast<std::uint8_t>(s));
        bytes.push_back(static_cast<std::uint8_t>(s >> 8));
    }
    return bytes;
}

// The generator is taken by reference, so successive calls go on with its sequence, while a fixed
// seed in the test keeps the data the same in each run.
std::vector<std::uint16_t> random_samples(std::size_t n, std::mt19937& rng) {
    std::uniform_int_distribution<int> any(0, 65535);
    std::uniform_int_distribution<int> pick(0, 9);
    std::vector<std::uint16_t> samples(n);
    for (auto& s : samples) {
        // Four of the ten draws give a fixed extreme, so each of them turns up in about a tenth of
        // the samples. Uniform draws alone would rarely hit them.
        int p = pick(rng);
        // Now and then the extremes of both formats.
        s = static_cast<std::uint16_t>(p == 0 ? 0 : p == 1 ? 0xFFFF : p == 2 ? 0x8000
                                     : p == 3 ? 0x7FFF : any(rng));
    }
    return samples;
}

// What one pass over an image gave. An empty data_problem means that the data section was read
// without trouble.
struct read_back {
    qvs_header header;
    std::vector<std::uint16_t> samples;
    std::string data_problem;
};

// file_size is the size the reader is told, apart from the bytes it can really read. Passing more
// than bytes.size() acts out a file that shrank after it was measured.
read_back read_image(const std::vector<std::uint8_t>& bytes, std::uint64_t file_size,
                     std::size_t chunk_bytes = 1 << 20) {
    memory_input in(bytes);
    read_back r;
    r.header = read_qvs_header(in, file_size);
    r.data_problem = read_data_section(
        in, r.header, std::numeric_limits<std::uint64_t>::max(),
        [&](const std::uint16_t* s, std::size_t frames) {
            // The callback is given a count of frames, not of samples, so the length has to be
            // multiplied by the channel count.
            r.samples.insert(r.samples.end(), s, s + frames * r.header.channel_count);
        },
        chunk_bytes);
    return r;
}

TEST(QvsReader, DecodesWhatTheWriterEncodes) {
    std::mt19937 rng(1);
    auto samples = random_samples(3 * 600, rng);
    auto bytes = qvs_image(3, sample_format::signed_16, samples, 2, 250);
    // A chunk of 47 bytes holds 7 frames of 6 bytes with 5 bytes to spare, so a chunk size that is
    // no multiple of the frame must still give whole frames.
    read_back r = read_image(bytes, bytes.size(), 6 * 7 + 5);  // chunks of 7 frames
    const qvs_header& h = r.header;
    EXPECT_TRUE(h.valid()) << (h.problems.empty() ? "" : h.problems[0]);
    EXPECT_TRUE(h.has_channel_records);
    EXPECT_EQ(h.channel_count, 3);
    // Exact equality is right here: the same division gives the same double, and the file keeps
    // all of its bits.
    EXPECT_EQ(h.sample_interval, 1.0 / 250);
    EXPECT_EQ(h.creation_time, 1700000000u);
    EXPECT_EQ(h.block_count, 2u);
    EXPECT_EQ(h.format(), sample_format::signed_16);
    // Stops the test on a wrong count, since the lines below index the third channel.
    ASSERT_EQ(h.channels.size(), 3u);
    EXPECT_EQ(h.channels[2].calibration.scale, 2.5);
    EXPECT_EQ(h.channels[2].calibration.offset, -2.0);
    EXPECT_EQ(h.data_offset, 57u + 3 * 406);
    EXPECT_EQ(h.frames, 600u);
    EXPECT_EQ(r.data_problem, "");
    EXPECT_EQ(r.samples, samples);
}

// A stream gives the same header, problems and samples as the file of the
// same bytes, whatever its length and the size of the chunks read.
TEST(QvsReader, StreamReadsAsTheFileOfTheSameBytes) {
    // The cuts take away nothing, part of a frame, one frame, 345 frames and 4 bytes, or all the
    // samples. The fourth leaves 3600 - 2074 = 1526 bytes, which is 254 whole frames and so less
    // than one block of 256.
    std::mt19937 rng(7);
    auto samples = random_samples(3 * 600, rng);
    const auto whole = qvs_image(3, sample_format::unsigned_16, samples, 2);
    for (std::size_t cut : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{6},
                            std::size_t{6 * 345 + 4}, std::size_t{6 * 600}}) {
        // The chunk sizes are a single frame, a size that is no multiple of a frame, and one
        // larger than the whole image.
        for (std::size_t chunk : {std::size_t{6}, std::size_t{6 * 7 + 5}, std::size_t{1} << 20}) {
            SCOPED_TRACE("cut " + std::to_string(cut) + ", chunk " + std::to_string(chunk));
            std::vector<std::uint8_t> bytes(whole.begin(), whole.end() - cut);
            read_back file = read_image(bytes, bytes.size(), chunk);
            memory_input in(bytes);
            read_back stream;
            stream.header = read_qvs_stream_header(in);
            stream.data_problem = read_stream_data_section(
                in, stream.header,
                [&](const std::uint16_t* s, std::size_t frames) {
                    stream.samples.insert(stream.samples.end(), s, s + frames * 3);
                },
                chunk);
            // The headers are compared after the data has been read, because the length of a
            // stream, and with it the frame count, can be known only once its end is reached.
            EXPECT_EQ(stream.header.problems, file.header.problems);
            EXPECT_EQ(stream.header.frames, file.header.frames);
            EXPECT_EQ(stream.header.file_size, bytes.size());
            // A stream has no measured size to fall short of, so an early end is not a problem of
            // the data section here. The header's problems, compared above, must still match those
            // of the file.
            EXPECT_EQ(stream.data_problem, "");
            EXPECT_EQ(stream.samples, file.samples);
        }
    }
}

TEST(QvsReader, KeepsOnlyTheRecordsTheFileHolds) {
    // 65535 channels claimed by a file of 1 KiB: two records are there.
    auto bytes = qvs_image(3, sample_format::unsigned_16, {}, 0);
    // Both records that hold the channel count are changed alike. If they disagreed, that could be
    // reported too, and the test expects exactly one problem.
    put_u16(&bytes[file_header::channel_count], 65535);
    put_u16(&bytes[file_header::size + layout_record::channel_count], 65535);
    // Two channel records end at byte 57 + 2 * 406 = 869. The 1024 bytes kept leave 155 for the
    // third, which are the numbers in the message below.
    bytes.resize(1024);
    read_back r = read_image(bytes, bytes.size());
    EXPECT_FALSE(r.header.has_channel_records);
    EXPECT_EQ(r.header.channels.size(), 2u);
    EXPECT_TRUE(r.samples.empty());
    ASSERT_EQ(r.header.problems.size(), 1u);
    EXPECT_EQ(r.header.problems[0],
              "channel_record[2] of 65535 at byte 869: found 155 bytes, expected 406 bytes: "
              "the file ends inside this record");
}

TEST(QvsReader, ManyBrokenRecordsEndWithACountOfTheRest) {
    auto bytes = qvs_image(200, sample_format::unsigned_16, {}, 0);
    // The data offset for c channels is also where channel record c starts, since c records come
    // before it. The version lies 2 bytes in, so record 0 has it at byte 59.
    for (std::size_t c = 0; c < 200; ++c) put_u16(&bytes[data_section_offset(c) + 2], 7);
    read_back r = read_image(bytes, bytes.size());
    // One problem arises for each of the 200 records; 64 are listed and the last line counts the
    // other 200 - 64 = 136.
    ASSERT_EQ(r.header.problems.size(), 65u);
    EXPECT_EQ(r.header.problems[0],
              "channel_record[0].version at byte 59: found 7, expected 1");
    EXPECT_EQ(r.header.problems[64], "and 136 more problems not shown");
    // The flag tells that the records are all present, not that their fields are right.
    EXPECT_TRUE(r.header.has_channel_records);
}

TEST(QvsReader, DataEndingBeforeTheMeasuredSizeIsAProblem) {
    std::mt19937 rng(2);
    auto samples = random_samples(2 * 10, rng);
    auto bytes = qvs_image(2, sample_format::unsigned_16, samples, 0);
    // Measured with two more frames than the stream then gives.
    read_back r = read_image(bytes, bytes.size() + 8, 4 * 3);
    // The frame count follows the size that was measured: 48 bytes at 4 bytes a frame is 12,
    // though only 10 frames can be read. Code that uses it must not take it for the number of
    // frames delivered.
    EXPECT_EQ(r.header.frames, 12u);
    EXPECT_EQ(r.samples, samples);
    // The position is where the data stopped: 869 + 10 * 4 = 909.
    EXPECT_EQ(r.data_problem,
              "data section at byte 909: found the end of the file, expected 8 more bytes: "
              "the file shrank while it was read");
}

// The two halves read at once give the frames, in two parts, and the problem
// line of one pass, where the data is whole and where it ends early.
TEST(QvsReader, HalvesReadAtOnceGiveWhatOnePassGives) {
    std::mt19937 rng(4);
    for (std::size_t frames : {std::size_t{1}, std::size_t{2}, std::size_t{7}, std::size_t{600}}) {
        auto samples = random_samples(3 * frames, rng);
        const auto bytes = qvs_image(3, sample_format::signed_16, samples, 2);
        // Measured as it is, and with 1, 5 and 300 frames more than there are.
        for (std::size_t missing : {std::size_t{0}, std::size_t{1}, std::size_t{5}, std::size_t{300}}) {
            SCOPED_TRACE(std::to_string(frames) + " frames, " + std::to_string(missing) + " missing");
            const std::uint64_t size = bytes.size() + 6 * missing;
            const read_back one_pass = read_image(bytes, size, 6 * 7);
            memory_input in(bytes);
            const qvs_header h = read_qvs_header(in, size);
            std::vector<std::uint16_t> parts[2];
            // Makes the callback for part k. The index is captured by value because the callback
            // outlives this call; each half appends to its own vector, so two halves running at
            // once share no container.
            auto sink = [&](int k) {
                return [&parts, k](const std::uint16_t* s, std::size_t n) {
                    parts[k].insert(parts[k].end(), s, s + 3 * n);
                };
            };
            const std::optional<std::string> problem = read_data_section_in_halves(
                in, h, std::numeric_limits<std::uint64_t>::max(), sink(0), sink(1), 6 * 7);
            // The result must hold a value before it is read below. A string that is present but
            // empty is the answer for data without a problem.
            ASSERT_TRUE(problem);
            EXPECT_EQ(*problem, one_pass.data_problem);
            // The split is at half of the measured frames, not of those present. With 7 frames and
            // 5 missing, 12 / 2 = 6 go to the first part and 1 to the second; with 300 missing the
            // half is 153, so all 7 go to the first.
            EXPECT_EQ(parts[0].size(), 3 * std::min<std::size_t>(frames, h.frames / 2));
            parts[0].insert(parts[0].end(), parts[1].begin(), parts[1].end());
            EXPECT_EQ(parts[0], one_pass.samples);
        }
    }
}

// Extremes and sums one sample at a time, for comparison.
std::vector<channel_stats> plain_stats(const std::vector<std::uint16_t>& samples,
                                       std::uint32_t channels, sample_format format) {
    // There must be at least one whole frame: with none the mean would be 0 / 0 and the extremes
    // would keep their starting values. The calibrated fields are not filled in.
    std::vector<channel_stats> stats(channels);
    const std::size_t frames = samples.size() / channels;
    for (std::uint32_t c = 0; c < channels; ++c) {
        // Both starting values lie outside the ranges of the two formats, so the first sample
        // replaces them.
        std::int32_t lo = 70000, hi = -70000;
        std::int64_t sum = 0;
        for (std::size_t f = 0; f < frames; ++f) {
            std::uint16_t raw = samples[f * channels + c];
            // The same 16 bits are read in two ways: 0x8000 is -32768 as signed and 32768 as
            // unsigned.
            std::int32_t v = format == sample_format::signed_16 ? static_cast<std::int16_t>(raw)
                                                                : std::int32_t{raw};
            lo = std::min(lo, v);
            hi = std::max(hi, v);
            sum += v;
        }
        stats[c].minimum = lo;
        stats[c].maximum = hi;
        stats[c].mean = static_cast<double>(sum) / static_cast<double>(frames);
    }
    return stats;
}

TEST(SampleStats, MatchTheirPlainCountWhateverTheChunks) {
    std::mt19937 rng(3);
    for (std::uint32_t channels : {1u, 2u, 3u, 4u, 5u, 7u, 16u, 63u, 64u, 65u, 130u}) {
        for (sample_format format : {sample_format::unsigned_16, sample_format::signed_16}) {
            std::uniform_int_distribution<std::size_t> frame_count(1, 3000);
            const std::size_t frames = frame_count(rng);
            auto samples = random_samples(frames * channels, rng);
            sample_stats stats(channels, format);
            // Chunks of 0 frames are drawn too, so an empty add must change nothing. The loop then
            // draws again without moving on.
            std::uniform_int_distribution<std::size_t> chunk(0, 200);
            for (std::size_t f = 0; f < frames;) {
                std::size_t n = std::min(chunk(rng), frames - f);
                stats.add(samples.data() + f * channels, n);
                f += n;
            }
            std::vector<channel_calibration> calibration(channels, {1.0, 0.0});
            auto got = stats.result(calibration);
            auto expected = plain_stats(samples, channels, format);
            ASSERT_EQ(got.size(), channels);
            for (std::uint32_t c = 0; c < channels; ++c) {
                SCOPED_TRACE(std::to_string(channels) + " channels, channel " + std::to_string(c));
                EXPECT_EQ(got[c].minimum, expected[c].minimum);
                EXPECT_EQ(got[c].maximum, expected[c].maximum);
                // The means can be compared exactly, because integer sums have no rounding and
                // each side is expected to round once, in the division.
                EXPECT_EQ(got[c].mean, expected[c].mean);
            }
        }
    }
}

// Statistics of two parts merged are those of the whole, an empty part
// included (whose neutral extremes must not take part).
TEST(SampleStats, MergedPartsMatchTheWhole) {
    std::mt19937 rng(5);
    for (sample_format format : {sample_format::unsigned_16, sample_format::signed_16}) {
        // A split at 0 leaves the front part empty and one at 999 the back part, so an empty part
        // is tried on each side of the merge.
        for (std::size_t split : {std::size_t{0}, std::size_t{1}, std::size_t{400}, std::size_t{999}}) {
            SCOPED_TRACE("split at frame " + std::to_string(split));
            constexpr std::uint32_t channels = 5;
            auto samples = random_samples(999 * channels, rng);
            // Unsigned samples all above mid-scale: a neutral extreme would show.
            if (format == sample_format::unsigned_16) {
                for (auto& s : samples) s = static_cast<std::uint16_t>(s | 0x8000);
            }
            sample_stats front(channels, format), back(channels, format);
            front.add(samples.data(), split);
            back.add(samples.data() + split * channels, 999 - split);
            // The earlier frames are merged into the later ones. The order does not matter, as
            // minimum, maximum and sum are the same either way.
            back.merge(front);
            EXPECT_EQ(back.frame_count(), 999u);
            const std::vector<channel_calibration> calibration(channels, {1.0, 0.0});
            const auto got = back.result(calibration);
            const auto expected = plain_stats(samples, channels, format);
            ASSERT_EQ(got.size(), channels);
            for (std::uint32_t c = 0; c < channels; ++c) {
                EXPECT_EQ(got[c].minimum, expected[c].minimum);
                EXPECT_EQ(got[c].maximum, expected[c].maximum);
                EXPECT_EQ(got[c].mean, expected[c].mean);
            }
        }
    }
}

TEST(SampleStats, LongRunsOfExtremeSamplesSumExactly) {
    // Enough rows of the widest values to pass every partial-sum flush.
    const std::size_t frames = 5'000'001;
    // Each row gives the stored bits and the number they stand for in that format. The sum of
    // 5000001 samples of 65535 is about 3.3e11, far past 32 bits yet still exact in a double.
    for (auto [format, raw, value] :
         {std::tuple{sample_format::signed_16, std::uint16_t{0x8000}, -32768},
          std::tuple{sample_format::signed_16, std::uint16_t{0x7FFF}, 32767},
          std::tuple{sample_format::unsigned_16, std::uint16_t{0xFFFF}, 65535}}) {
        std::vector<std::uint16_t> samples(frames, raw);
        sample_stats stats(1, format);
        // Adding the run in two uneven calls checks that sums carry over from one call to the
        // next.
        stats.add(samples.data(), 12345);
        stats.add(samples.data(), frames - 12345);
        auto got = stats.result({{1.0, 0.0}});
        EXPECT_EQ(got[0].minimum, value);
        EXPECT_EQ(got[0].maximum, value);
        EXPECT_EQ(got[0].mean, value);
    }
}

// A negative scale turns the order round, so the largest sample gives the calibrated minimum: 40 *
// -0.5 + 3 = -17, while 10 gives the maximum, -2.
TEST(SampleStats, CalibratedExtremesFollowTheSignOfTheScale) {
    std::vector<std::uint16_t> samples = {10, 20, 40};
    sample_stats stats(1, sample_format::unsigned_16);
    stats.add(samples.data(), 3);
    auto got = stats.result({{-0.5, 3.0}});
    EXPECT_EQ(got[0].calibrated_minimum, 40 * -0.5 + 3.0);
    EXPECT_EQ(got[0].calibrated_maximum, 10 * -0.5 + 3.0);
    EXPECT_EQ(got[0].calibrated_mean, (70.0 / 3) * -0.5 + 3.0);
    // Without any frames there are no statistics, and the result is empty instead of one entry for
    // each channel. Callers must check this before they index it.
    EXPECT_TRUE(sample_stats(1, sample_format::signed_16).result({{1.0, 0.0}}).empty());
}

TEST(WaveformColumns, ReduceAnyLengthToBoundedColumnsWithExactExtremes) {
    std::mt19937 rng(4);
    for (std::size_t frames : {7u, 1000u, 1001u, 123457u}) {
        const std::uint32_t channels = 3;
        auto samples = random_samples(frames * channels, rng);
        // Only channels 0 and 1 of the three are kept, so the third must be skipped in each frame.
        // The total number of frames is needed up front to place the columns.
        waveform_columns columns(channels, {0, 1}, sample_format::signed_16, frames);
        // Pieces of 333 frames need not end where a column ends, so a column's extremes may have
        // to be gathered over several calls.
        for (std::size_t f = 0; f < frames; f += 333) {
            columns.add(samples.data() + f * channels, std::min<std::size_t>(333, frames - f));
        }
        ASSERT_EQ(columns.column_count(), std::min<std::size_t>(frames, plot_columns));
        // The start of the column after the last is a valid question and gives the total, which
        // lets the loop below take each column's end from the next one's start.
        EXPECT_EQ(columns.column_start(columns.column_count()), frames);
        for (std::size_t c = 0; c < columns.column_count(); ++c) {
            const std::uint64_t first = columns.column_start(c);
            const std::uint64_t end = columns.column_start(c + 1);
            // No column may be empty, or its extremes would have no sample behind them. A
            // recording shorter than plot_columns gets one column for each frame.
            ASSERT_LT(first, end);
            for (std::uint32_t ch = 0; ch < 2; ++ch) {
                std::int32_t lo = 40000, hi = -40000;
                for (std::uint64_t f = first; f < end; ++f) {
                    std::int32_t v = static_cast<std::int16_t>(samples[f * channels + ch]);
                    lo = std::min(lo, v);
                    hi = std::max(hi, v);
                }
                EXPECT_EQ(columns.at(ch, c).minimum, lo);
                EXPECT_EQ(columns.at(ch, c).maximum, hi);
            }
        }
    }
}

TEST(WaveformPlot, DrawsAtMostTwoPointsPerColumnAndEscapesTheName) {
    const std::uint32_t channels = 70;
    const std::size_t frames = 20000;
    std::mt19937 rng(5);
    auto samples = random_samples(frames * channels, rng);
    // Of the 70 channels 64 are drawn, and the title has to say so. The samples passed in still
    // hold all 70 in each frame.
    waveform_columns columns(channels, first_channels(channels, plot_channels_drawn),
                             sample_format::unsigned_16, frames);
    columns.add(samples.data(), frames);
    plot_labels labels;
    labels.file_name = "a&b<c>\"'.qvs";
    labels.channel_count = channels;
    // The title shows the frequency, the reciprocal of this interval: 1 / 0.001 = 1000 Hz.
    labels.sample_interval = 0.001;
    labels.calibration = std::vector<channel_calibration>(channels, {0.001, -30.0});
    std::string svg = draw_svg(columns, labels);

    EXPECT_NE(svg.find(">a&amp;b&lt;c&gt;&quot;&apos;.qvs: 70 channels, 1000 Hz (channels 1 to 64 "
                       "drawn)</text>"),
              std::string::npos);
    std::size_t polylines = 0;
    for (std::size_t at = svg.find("points=\""); at != std::string::npos;
         at = svg.find("points=\"", at + 1)) {
        ++polylines;
        // The search text is 8 characters long, so at + 8 is the first character of the list and
        // the next quote closes it.
        std::size_t end = svg.find('"', at + 8);
        // Each point is written as x,y with one comma, so counting commas counts points.
        std::size_t points = std::count(svg.begin() + at, svg.begin() + end, ',');
        // A column gives at most its minimum and its maximum, and at least one point, which bounds
        // the size of the picture however long the recording is.
        EXPECT_LE(points, 2 * plot_columns);
        EXPECT_GE(points, plot_columns);
    }
    EXPECT_EQ(polylines, 64u);
    EXPECT_NE(svg.find(">ch 64</text>"), std::string::npos);
    EXPECT_EQ(svg.find(">ch 65</text>"), std::string::npos);
}

TEST(TextForms, CalendarTimesInUtc) {
    EXPECT_EQ(iso8601_utc(0), "1970-01-01T00:00:00Z");
    // The year 2000 is a leap year because it is divisible by 400, though other century years are
    // not.
    EXPECT_EQ(iso8601_utc(951782400), "2000-02-29T00:00:00Z");
    EXPECT_EQ(iso8601_utc(1700000000), "2023-11-14T22:13:20Z");
    // This is the largest unsigned 32-bit time; read as signed it would come out as -1, the case
    // below. That one needs days rounded down, not towards zero, to land on the last second of
    // 1969.
    EXPECT_EQ(iso8601_utc(4294967295), "2106-02-07T06:28:15Z");
    EXPECT_EQ(iso8601_utc(-1), "1969-12-31T23:59:59Z");
}

TEST(TextForms, NumbersReadBackExactly) {
    // The values include negative zero, the smallest positive double and the largest finite one,
    // along with fractions that have no exact binary form.
    for (double v : {0.1, 1.0 / 3, -0.0, 5e-324, 1.7976931348623157e308, 2.034536252892856e-05,
                     0.10256410256410257}) {
        for (const std::string& text : {shortest_text(v), significant_17_text(v)}) {
            // A failed from_chars leaves its target untouched. Starting at 1, which is none of the
            // values tried, keeps a failure from passing as a match.
            double back = 1;
            std::from_chars(text.data(), text.data() + text.size(), back);
            EXPECT_EQ(std::bit_cast<std::uint64_t>(back), std::bit_cast<std::uint64_t>(v)) << text;
        }
    }
    EXPECT_EQ(shortest_text(0.001), "0.001");
    EXPECT_EQ(significant_17_text(0.1), "0.10000000000000001");
    // JSON has no way to write infinity or NaN as a number, so both become null.
    EXPECT_EQ(json_number(std::numeric_limits<double>::infinity()), "null");
    EXPECT_EQ(json_number(std::numeric_limits<double>::quiet_NaN()), "null");
    EXPECT_EQ(json_number(-0.0), "-0");
}

TEST(TextForms, StringsEscapedForJsonAndXml) {
    EXPECT_EQ(json_string("a\"b\\c\n\t\x01\x7f"), "\"a\\\"b\\\\c\\n\\t\\u0001\\u007f\"");
    // Well-formed UTF-8 sequences of two, three and four bytes pass through unchanged instead of
    // being escaped.
    EXPECT_EQ(json_string("\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5"),
              "\"\xc3\xa9\xe2\x82\xac\xf0\x9f\x8e\xb5\"");
    // Not UTF-8: a lone byte, an overlong form, a surrogate, a cut sequence.
    EXPECT_EQ(json_string("\xff|\xc0\xaf|\xed\xa0\x80|\xe2\x82"),
              "\"\\ufffd|\\ufffd\\ufffd|\\ufffd\\ufffd\\ufffd|\\ufffd\\ufffd\"");
    EXPECT_EQ(xml_text("<a href=\"x\">&'</a>"),
              "&lt;a href=&quot;x&quot;&gt;&amp;&apos;&lt;/a&gt;");
    // XML 1.0 allows neither the control character 1 nor U+FFFF, even as references, so both
    // become U+FFFD, as does the stray byte FF; the tab is allowed and stays. The literals are
    // split before b because it is a hex digit and would be read as part of the escape.
    EXPECT_EQ(xml_text("a\x01" "b\xff\tc\xef\xbf\xbf"),
              "a\xef\xbf\xbd" "b\xef\xbf\xbd\tc\xef\xbf\xbd");
}

}  // namespace
}  // namespace qvswrap

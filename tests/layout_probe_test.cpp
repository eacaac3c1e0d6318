#include "qvsinfo/layout_probe.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "support/case_table.h"

namespace qvswrap {
namespace {

// A deterministic value in -1..1 for (a, b): the noise of the fixtures.
double noise(std::uint64_t a, std::uint64_t b) {
    std::uint64_t x = a * 0x9e3779b97f4a7c15ULL + b * 0xc2b2ae3d27d4eb4fULL + 1;
    x = (x ^ (x >> 31)) * 0xbf58476d1ce4e5b9ULL;
    x ^= x >> 29;
    return static_cast<double>(x % 20001) / 10000.0 - 1.0;
}

// One channel of a smooth recording: two tones of periods that are no whole
// number of frames, a level of its own, and a little noise.
double smooth(std::uint32_t channel, std::uint64_t frame) {
    const double t = static_cast<double>(frame);
    const double p1 = 37.3 + 11.1 * channel, p2 = 211.7 + 29.3 * channel;
    const double level = 1500.0 * noise(channel, 7);
    const double gain = 1000.0 + 800.0 * noise(channel, 9);
    return level + gain * (std::sin(2 * M_PI * t / p1 + channel) + 0.5 * std::sin(2 * M_PI * t / p2)) +
           20.0 * noise(channel, frame);
}

// One channel whose tones glide, as a voice or an instrument does: two tones
// held forever repeat exactly every few hundred frames, which a long frame
// of channels explains as well.
double gliding(std::uint32_t channel, std::uint64_t frame) {
    const double t = static_cast<double>(frame);
    return 2000.0 * std::sin(2 * M_PI * (t / 41.3 + t * t / 4.0e6)) +
           1000.0 * std::sin(2 * M_PI * (t / 203.9 - t * t / 9.0e6) + 1) + 20.0 * noise(channel, frame);
}

using signal = std::function<double(std::uint32_t channel, std::uint64_t frame)>;

// The sample at `index` of the data, in `format`.
std::uint16_t sample_at(const signal& s, std::uint32_t channels, char format, std::uint64_t index) {
    const double v = std::clamp(std::round(s(static_cast<std::uint32_t>(index % channels), index / channels)),
                                -32768.0, 32767.0);
    const int value = static_cast<int>(v) + (format == 'u' ? 32768 : 0);
    return static_cast<std::uint16_t>(value & 0xFFFF);
}

// The bytes of a raw file of `frames` frames and `extra` bytes of a partial
// last frame.
std::vector<unsigned char> raw_file(const signal& s, std::uint32_t channels, char format,
                                    std::uint64_t frames, std::size_t extra = 0) {
    std::vector<unsigned char> bytes;
    for (std::uint64_t i = 0; i < frames * channels; ++i) {
        const std::uint16_t v = sample_at(s, channels, format, i);
        bytes.push_back(static_cast<unsigned char>(v & 0xFF));
        bytes.push_back(static_cast<unsigned char>(v >> 8));
    }
    for (std::size_t k = 0; k < extra; ++k) bytes.push_back(static_cast<unsigned char>(0x5a + k));
    return bytes;
}

// Probes data of `size` bytes the way qvsinfo does: only the stretches that
// probe_reads asks for, made by `byte_at`.
layout_guess probe(std::uint64_t size, const std::function<unsigned char(std::uint64_t)>& byte_at) {
    std::vector<std::vector<unsigned char>> buffers;
    std::vector<probe_chunk> chunks;
    const std::vector<probe_read> reads = probe_reads(size);
    for (const probe_read& r : reads) {
        std::vector<unsigned char> b(r.length);
        for (std::size_t i = 0; i < r.length; ++i) b[i] = byte_at(r.offset + i);
        buffers.push_back(std::move(b));
    }
    for (std::size_t k = 0; k < reads.size(); ++k) chunks.push_back({reads[k].offset, buffers[k]});
    return probe_layout(chunks, size);
}

layout_guess probe(const std::vector<unsigned char>& bytes) {
    return probe(bytes.size(), [&](std::uint64_t i) { return bytes[i]; });
}

struct layout_case {
    std::string name;
    signal source;
    std::uint32_t channels;
    char format;
    std::uint64_t frames;
    std::size_t extra;  // bytes of a partial last frame
    probe_confidence at_least;
};

void known_layouts_are_found(const layout_case& c) {
    const layout_guess g = probe(raw_file(c.source, c.channels, c.format, c.frames, c.extra));
    ASSERT_FALSE(g.candidates.empty());
    EXPECT_EQ(g.candidates[0].channels, c.channels) << g.no_basis;
    EXPECT_EQ(g.candidates[0].sample_format, c.format);
    EXPECT_GE(static_cast<int>(g.confidence), static_cast<int>(c.at_least)) << g.no_basis;
    EXPECT_LE(g.candidates.size(), 4u);
}

double stereo_alike(std::uint32_t channel, std::uint64_t frame) {
    // Left and right carry the same music, the right a little quieter and
    // with its own noise: steps between them are as small as steps in time.
    return (channel == 0 ? 1.0 : 0.9) * smooth(0, frame) + 40.0 * noise(channel + 5, frame);
}

double hum_and_noise(std::uint32_t channel, std::uint64_t frame) {
    // Channel 1 is an unconnected input: white noise only.
    if (channel == 1) return 3000.0 * noise(99, frame);
    return smooth(channel, frame) + 300.0 * std::sin(2 * M_PI * static_cast<double>(frame) / 6.0);
}

// One source seen by every channel: tones and a slow wave at a time `t` in
// frames that may fall between samples.
double source(double t) {
    return 6000.0 * std::sin(2 * M_PI * t / 37.3) + 3000.0 * std::sin(2 * M_PI * t / 211.7 + 1) +
           1500.0 * std::sin(2 * M_PI * t / 9.7 + 2);
}

double close_microphones(std::uint32_t channel, std::uint64_t frame) {
    // Delays of 0 to 1 sample and gains of 0.8 to 1.2, a little noise each.
    const double delay = 0.5 + 0.5 * noise(channel, 11);
    const double gain = 1.0 + 0.2 * noise(channel, 12);
    return gain * source(static_cast<double>(frame) - delay) + 4.0 * noise(channel, frame);
}

double line_array(std::uint32_t channel, std::uint64_t frame) {
    // Each microphone 0.4 samples later than the one before.
    return source(static_cast<double>(frame) - 0.4 * channel) + 3.0 * noise(channel, frame);
}

double dual_mono(std::uint32_t channel, std::uint64_t frame) {
    // The same signal on both sides, the right at 80%.
    return (channel == 0 ? 1.0 : 0.8) * source(static_cast<double>(frame)) + 2.0 * noise(channel, frame);
}

double referenced_eeg(std::uint32_t channel, std::uint64_t frame) {
    // The reference's activity in every channel, each electrode's own
    // smaller and of its own strength, and an offset each.
    const double t = static_cast<double>(frame);
    return 2000.0 * std::sin(2 * M_PI * t / 61.3) + 900.0 * std::sin(2 * M_PI * t / 23.9) +
           (250.0 + 200.0 * noise(channel, 13)) * std::sin(2 * M_PI * t / (17.0 + 3.1 * channel) + channel) +
           60.0 * noise(channel, 5) + 8.0 * noise(channel, frame);
}

double neural_probe(std::uint32_t channel, std::uint64_t frame) {
    // Slow waves shared by neighbouring sites, a gain drifting along the
    // shank, an offset and a little noise per site.
    const double t = static_cast<double>(frame), depth = channel / 384.0;
    return 3000.0 * (1.0 - 0.5 * depth) * std::sin(2 * M_PI * t / 173.1) +
           1200.0 * depth * std::sin(2 * M_PI * t / 57.7 + 1) + 200.0 * noise(channel, 6) +
           6.0 * noise(channel, frame);
}

double alike_sites(std::uint32_t channel, std::uint64_t frame) {
    // A long probe whose neighbouring sites are so alike (a gain and an
    // offset that drift slowly along the shank) that a step from one site to
    // the next is smaller than a step in time: 1 channel is the smoothest
    // reading, and only the frame's end gives the sites away.
    const double t = static_cast<double>(frame), depth = channel / 1024.0;
    return (3000.0 - 1500.0 * depth) * std::sin(2 * M_PI * t / 173.1) +
           1200.0 * depth * std::sin(2 * M_PI * t / 57.7 + 1) + 400.0 * depth + 3.0 * noise(channel, frame);
}

const layout_case known_layouts[] = {
    layout_case{"mono_signed", gliding, 1, 's', 40000, 0, probe_confidence::high},
    layout_case{"mono_unsigned_odd_byte", gliding, 1, 'u', 40000, 1, probe_confidence::high},
    layout_case{"four_unsigned", smooth, 4, 'u', 20000, 0, probe_confidence::high},
    layout_case{"four_signed_partial_frame", smooth, 4, 's', 20000, 5, probe_confidence::high},
    layout_case{"seven_signed", smooth, 7, 's', 8000, 3, probe_confidence::high},
    layout_case{"sixty_four_unsigned", smooth, 64, 'u', 3000, 100, probe_confidence::high},
    layout_case{"stereo_alike", stereo_alike, 2, 's', 30000, 0, probe_confidence::medium},
    layout_case{"mains_hum_and_a_noise_channel", hum_and_noise, 3, 's', 20000, 2,
                probe_confidence::medium},
    // Channels that carry one source, each read as fewer before.
    layout_case{"close_microphones", close_microphones, 16, 's', 3000, 3, probe_confidence::medium},
    layout_case{"line_array", line_array, 6, 'u', 5000, 0, probe_confidence::medium},
    layout_case{"dual_mono", dual_mono, 2, 's', 6000, 1, probe_confidence::medium},
    layout_case{"referenced_eeg", referenced_eeg, 19, 's', 3000, 0, probe_confidence::medium},
    layout_case{"neural_probe", neural_probe, 384, 'u', 3000, 100, probe_confidence::medium},
    layout_case{"alike_sites_signed", alike_sites, 1024, 's', 2000, 0, probe_confidence::medium},
    layout_case{"alike_sites_unsigned_partial_frame", alike_sites, 1024, 'u', 2000, 300,
                probe_confidence::medium}};
const bool known_layouts_registered =
    testing::register_rows("probe/known_layouts", "are_found", known_layouts, known_layouts_are_found);

struct no_basis_case {
    std::string name;
    std::vector<unsigned char> bytes;
};

void no_basis_gives_confidence_none(const no_basis_case& c) {
    const layout_guess g = probe(c.bytes);
    EXPECT_EQ(g.confidence, probe_confidence::none);
    EXPECT_FALSE(g.no_basis.empty());
}

std::vector<unsigned char> white_noise(std::size_t bytes) {
    std::vector<unsigned char> b(bytes);
    for (std::size_t i = 0; i < bytes; ++i) b[i] = static_cast<unsigned char>(noise(i, 3) * 127.5 + 128);
    return b;
}

const no_basis_case no_basis_inputs[] = {
    no_basis_case{"empty", {}},
    no_basis_case{"one_byte", {0x42}},
    no_basis_case{"white_noise", white_noise(600000)},
    no_basis_case{"zeros", std::vector<unsigned char>(100000, 0)},
    no_basis_case{"constant_mid_scale", raw_file([](auto, auto) { return 0.0; }, 1, 'u', 5000)},
    no_basis_case{"few_frames_of_eight", raw_file(smooth, 8, 's', 12)},
    no_basis_case{"few_frames_of_one", raw_file(smooth, 1, 's', 20)}};
const bool no_basis_registered = testing::register_rows(
    "probe/no_basis", "gives_confidence_none", no_basis_inputs, no_basis_gives_confidence_none);

// The evidence for a guess that every test speaks for clearly; each row of
// the table below changes it.
guess_evidence clear_evidence() {
    guess_evidence e;
    e.frames = 5000;
    e.roughness = 0.1;
    e.median_roughness = 0.8;
    e.rival_roughness = 0.9;
    e.format_for = 400;
    e.format_against = 0;
    e.steps = 100000;
    e.passed = true;
    e.doubled_compared = true;
    return e;
}

struct grade_case {
    std::string name;
    std::function<void(guess_evidence&)> change;
    probe_confidence confidence;
    std::string no_basis;  // with none
};

void evidence_gives_its_confidence(const grade_case& c) {
    guess_evidence e = clear_evidence();
    c.change(e);
    const guess_grade g = grade_guess(e);
    EXPECT_EQ(g.confidence, c.confidence);
    EXPECT_EQ(g.no_basis, c.no_basis);
}

const std::string too_few_frames = "too few whole frames to compare";
const std::string like_noise =
    "neighbouring samples are no more alike than random ones, as in white noise";
constexpr probe_confidence none = probe_confidence::none, medium = probe_confidence::medium,
                           high = probe_confidence::high;

const grade_case grade_cases[] = {
    {"clear", [](guess_evidence&) {}, high, ""},
    // Whole frames: a basis from 32, high from 256.
    {"frames_31", [](guess_evidence& e) { e.frames = 31; }, none, too_few_frames},
    {"frames_31_of_noise", [](guess_evidence& e) { e.frames = 31, e.roughness = 0.9; }, none,
     too_few_frames},
    {"frames_32", [](guess_evidence& e) { e.frames = 32; }, medium, ""},
    {"frames_255", [](guess_evidence& e) { e.frames = 255; }, medium, ""},
    {"frames_256", [](guess_evidence& e) { e.frames = 256; }, high, ""},
    // Roughness: noise from 0.75, or above 0.85 of the median count's.
    {"as_rough_as_noise",
     [](guess_evidence& e) { e.roughness = 0.75, e.median_roughness = 1, e.rival_roughness = 3; },
     none, like_noise},
    {"no_smoother_than_most_counts",
     [](guess_evidence& e) { e.roughness = 0.5, e.median_roughness = 0.58, e.rival_roughness = 3; },
     none, like_noise},
    {"smoother_than_most_counts_but_rough",
     [](guess_evidence& e) { e.roughness = 0.5, e.median_roughness = 0.6, e.rival_roughness = 3; },
     medium, ""},
    {"score_0_65", [](guess_evidence& e) { e.roughness = 0.35, e.rival_roughness = 1.1; }, high,
     ""},
    {"score_0_64", [](guess_evidence& e) { e.roughness = 0.36, e.rival_roughness = 1.1; }, medium,
     ""},
    // Every count that is no multiple: 0.25 rougher and three times as rough.
    {"rival_0_24_rougher", [](guess_evidence& e) { e.rival_roughness = 0.34; }, medium, ""},
    {"rival_0_26_rougher", [](guess_evidence& e) { e.rival_roughness = 0.36; }, high, ""},
    {"rival_under_three_times",
     [](guess_evidence& e) { e.roughness = 0.3, e.rival_roughness = 0.85; }, medium, ""},
    {"rival_over_three_times",
     [](guess_evidence& e) { e.roughness = 0.3, e.rival_roughness = 0.95; }, high, ""},
    // The format: 16 steps across a wrap point, at most one in 20 the other way.
    {"format_on_15_steps", [](guess_evidence& e) { e.format_for = 15; }, medium, ""},
    {"format_on_16_steps", [](guess_evidence& e) { e.format_for = 16; }, high, ""},
    {"format_against_6_in_120",
     [](guess_evidence& e) { e.format_for = 120, e.format_against = 6; }, high, ""},
    {"format_against_6_in_119",
     [](guess_evidence& e) { e.format_for = 119, e.format_against = 6; }, medium, ""},
    {"steps_999", [](guess_evidence& e) { e.steps = 999; }, medium, ""},
    {"steps_1000", [](guess_evidence& e) { e.steps = 1000; }, high, ""},
    // Each test that did not speak.
    {"no_count_passed", [](guess_evidence& e) { e.passed = false; }, medium, ""},
    {"doubled_frame_not_compared", [](guess_evidence& e) { e.doubled_compared = false; }, medium,
     ""},
    {"long_frame_found_by_its_end", [](guess_evidence& e) { e.long_frame = true; }, medium, ""},
    {"far_count_alike", [](guess_evidence& e) { e.far_alike = true; }, medium, ""}};
const bool grade_registered = testing::register_rows("probe/grade", "gives_its_confidence",
                                                     grade_cases, evidence_gives_its_confidence);

TEST(probe_layout, says_when_a_multiple_scores_nearly_as_well) {
    // Slow signals: two frames apart is as alike as one.
    const signal slow = [](std::uint32_t c, std::uint64_t f) {
        return 4000.0 * std::sin(static_cast<double>(f) / (900.0 + 50 * c) + c) + 2000.0 * c;
    };
    const layout_guess g = probe(raw_file(slow, 3, 's', 20000));
    ASSERT_FALSE(g.candidates.empty());
    EXPECT_EQ(g.candidates[0].channels, 3u);
    EXPECT_EQ(g.close_multiple, std::optional<std::uint32_t>(6));
}

TEST(probe_layout, a_format_that_cannot_matter_is_said_so) {
    // Every sample below 32768: signed and unsigned readings agree.
    const signal positive = [](std::uint32_t c, std::uint64_t f) { return 5000.0 + smooth(c, f); };
    const layout_guess g = probe(raw_file(positive, 2, 's', 20000));
    ASSERT_FALSE(g.candidates.empty());
    EXPECT_EQ(g.candidates[0].channels, 2u);
    EXPECT_FALSE(g.format_matters);
    EXPECT_NE(g.confidence, probe_confidence::high);
}

TEST(probe_layout, reads_a_few_stretches_of_a_large_file) {
    const std::uint64_t size = 6ULL << 30;  // 6 GiB
    const std::vector<probe_read> reads = probe_reads(size);
    std::uint64_t total = 0;
    for (const probe_read& r : reads) {
        EXPECT_EQ(r.offset % 2, 0u);
        EXPECT_LE(r.offset + r.length, size);
        total += r.length;
    }
    EXPECT_LE(total, 4u << 20);
    EXPECT_EQ(reads.front().offset, 0u);
    EXPECT_EQ(reads.back().offset + reads.back().length, size);

    // The stretches are placed in the data by their offsets: 24 channels of
    // unsigned samples, 6 GiB and a partial frame of 10 bytes.
    const std::uint64_t bytes = size + 10;
    const layout_guess g = probe(bytes, [](std::uint64_t i) {
        const std::uint16_t v = sample_at(smooth, 24, 'u', i / 2);
        return static_cast<unsigned char>(i % 2 ? v >> 8 : v & 0xFF);
    });
    ASSERT_FALSE(g.candidates.empty());
    EXPECT_EQ(g.candidates[0].channels, 24u);
    EXPECT_EQ(g.candidates[0].sample_format, 'u');
    EXPECT_EQ(g.confidence, probe_confidence::high);
}

TEST(probe_layout, small_data_is_read_whole) {
    const std::vector<probe_read> reads = probe_reads(1000);
    ASSERT_EQ(reads.size(), 1u);
    EXPECT_EQ(reads[0].offset, 0u);
    EXPECT_EQ(reads[0].length, 1000u);
    EXPECT_TRUE(probe_reads(0).empty());
}

}  // namespace
}  // namespace qvswrap

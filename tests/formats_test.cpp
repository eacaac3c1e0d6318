// The foreign formats: each one's header found in a file, and the headers
// and EDF's record plan and physical ranges written for an export.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstdio>
#include <random>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "formats/container_header.h"
#include "formats/edf.h"
#include "formats/wav.h"
#include "qvs/qvs_records.h"
#include "support/tool_runner.h"

namespace qvswrap {
namespace {

using testing::bytes_of;
using testing::hex_bytes;

// A WAVE file's head: RIFF header, a 16-byte "fmt " chunk, optionally an odd
// "LIST" chunk (padded to even), then the "data" chunk's head.
std::vector<std::uint8_t> wave_head(bool with_list) {
    std::string head("RIFF\x24\x10\0\0WAVEfmt \x10\0\0\0", 20);
    head += std::string(16, '\x01');
    if (with_list) head += std::string("LIST\x03\0\0\0abc\0", 12);
    head += std::string("data\0\x10\0\0", 8);
    return bytes_of(head);
}

TEST(ContainerHeader, NamesWaveAndQvsAndWhereTheirSamplesStart) {
    auto plain = find_container_header(wave_head(false));
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->format, "RIFF/WAVE");
    EXPECT_EQ(plain->data_start, 44u);
    EXPECT_EQ(find_container_header(wave_head(true))->data_start, 56u);

    auto qvs = encode_file_header(3, 1000.0, 0);
    auto found = find_container_header(qvs);
    ASSERT_TRUE(found);
    EXPECT_EQ(found->format, "QVS");
    EXPECT_EQ(found->data_start, 37u + 20u + 3u * 406u);
}

TEST(ContainerHeader, RawSamplesAndCutHeadsAreNotContainers) {
    EXPECT_FALSE(find_container_header(bytes_of("RIFX....WAVE")));
    EXPECT_FALSE(find_container_header(bytes_of("QVSH\r")));
    EXPECT_FALSE(find_container_header(std::vector<std::uint8_t>(64, 0)));
    // The "data" chunk beyond the bytes looked at: named, start unknown.
    auto cut = wave_head(false);
    cut.resize(30);
    EXPECT_EQ(find_container_header(cut)->data_start, 0u);
}


TEST(WavHeader, PlainExtensibleAndRf64) {
    // Two channels at 1000 Hz, 3 frames: the 44-byte RIFF header.
    std::vector<std::uint8_t> plain = wav_header(2, 1000, 3);
    ASSERT_EQ(plain.size(), 44u);
    EXPECT_EQ(hex_bytes(plain, 0, 44),
              "52 49 46 46 30 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 00 "
              "E8 03 00 00 A0 0F 00 00 04 00 10 00 64 61 74 61 0C 00 00 00");
    // Three channels: WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
    std::vector<std::uint8_t> extensible = wav_header(3, 8000, 1);
    ASSERT_EQ(extensible.size(), 68u);
    EXPECT_EQ(hex_bytes(extensible, 16, 8), "28 00 00 00 FE FF 03 00");
    EXPECT_EQ(hex_bytes(extensible, 36, 24),
              "16 00 10 00 00 00 00 00 01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71");
    // The largest plain file, and one frame more: RF64 with ds64.
    const std::uint64_t last_plain = (0xFFFFFFFFull - 36) / 2;
    std::vector<std::uint8_t> largest = wav_header(1, 1000, last_plain);
    EXPECT_EQ(hex_bytes(largest, 0, 8), "52 49 46 46 FE FF FF FF");
    std::vector<std::uint8_t> rf64 = wav_header(1, 1000, last_plain + 1);
    ASSERT_EQ(rf64.size(), 80u);
    EXPECT_EQ(hex_bytes(rf64, 0, 16), "52 46 36 34 FF FF FF FF 57 41 56 45 64 73 36 34");
    const std::uint64_t data = 2 * (last_plain + 1);
    std::vector<std::uint8_t> sizes(16);
    for (int i = 0; i < 8; ++i) sizes[i] = static_cast<std::uint8_t>((data + 72) >> (8 * i));
    for (int i = 0; i < 8; ++i) sizes[8 + i] = static_cast<std::uint8_t>(data >> (8 * i));
    EXPECT_EQ(hex_bytes(rf64, 20, 16), hex_bytes(sizes, 0, 16));
    EXPECT_EQ(hex_bytes(rf64, 72, 8), "64 61 74 61 FF FF FF FF");
}

TEST(WavRate, WholeHertzAtLeastOne) {
    EXPECT_EQ(wav_rate(1000, 4), 1000u);
    EXPECT_EQ(wav_rate(333.3333333333333, 4), 333u);
    EXPECT_EQ(wav_rate(0.25, 1), 1u);
    EXPECT_EQ(wav_rate(1e12, 1), std::nullopt);
}

TEST(EdfLabels, TheAnnotationsLabelAsReadersCompareIt) {
    for (const char* label : {"EDF Annotations", "EDF Annotations ", "  edf annotations", "BDF Annotations"}) {
        EXPECT_TRUE(edf_reserved_label(label)) << label;
    }
    for (const char* label : {"EDF Annotation", "EDF  Annotations", "EDF Annotations2", "", "   "}) {
        EXPECT_FALSE(edf_reserved_label(label)) << label;
    }
}

TEST(EdfRecords, TheFewestFramesAddedThenTheLongestUpToOneSecond) {
    struct Case {
        double interval; std::uint32_t signals; std::uint64_t frames; const char* duration;
        std::uint64_t samples;
    };
    const Case cases[] = {
        {0.001, 4, 100000, "1", 1000},
        {0.001, 64, 47900, "0.479", 479},         // 1 s would pass 61440 bytes
        {1.0 / 25000, 1, 100000, "1", 25000},
        {1.0 / 25000, 2, 153280, "0.61312", 15328},
        {0.003, 4, 33300, "0.999", 333},          // 1000/3 Hz: exact as the interval 0.003 s
        {1.0 / 3, 32, 300, "1", 3},               // exact as the frequency 3 Hz
        {1.0 / 7, 16, 700, "1", 7},
        {1.0 / 44100, 1, 91287, "0.69", 30429},   // 1 s would pass 61440 bytes
        // No frame added where a shorter record divides the frames.
        {0.001, 64, 100000, "0.4", 400},
        {1.0 / 25000, 2, 100000, "0.5", 12500},
        {1.0 / 100000, 1, 5000, "0.05", 5000},
        // 2 x 3 x 8011 frames: records of 6 samples would be mostly
        // annotations, so the longer one that divides them.
        {0.001, 1, 48066, "8.011", 8011},
        // A prime count: one frame added, the longest such record within 1 s.
        {0.001, 4, 10007, "0.834", 834},
    };
    for (const Case& c : cases) {
        auto plan = plan_edf_records(c.interval, c.signals, c.frames);
        ASSERT_TRUE(std::holds_alternative<edf_record_plan>(plan))
            << c.interval << " " << std::get<format_error>(plan).message;
        const edf_record_plan& p = std::get<edf_record_plan>(plan);
        EXPECT_EQ(p.duration_text, c.duration) << c.interval << " " << c.frames;
        EXPECT_EQ(p.samples, c.samples) << c.interval << " " << c.frames;
        EXPECT_LE(2 * p.samples * c.signals + p.annotation_bytes, edf::max_record_bytes);
        EXPECT_EQ(p.records * p.samples - c.frames, c.frames == 10007 ? 1u : 0u) << c.frames;
    }
    // A sample every 2.5 s: nothing within a second, so the shortest record.
    auto slow = std::get<edf_record_plan>(plan_edf_records(2.5, 1, 10));
    EXPECT_EQ(slow.duration_text, "2.5");
    EXPECT_EQ(slow.samples, 1u);
    // A rate whose exact records need more than 8 characters is refused.
    // Seven samples a second do not fit 9998 channels' records of 3 samples.
    EXPECT_TRUE(std::holds_alternative<format_error>(plan_edf_records(1.0 / 7, 9998, 100)));
    auto odd = plan_edf_records(1 / 12345.678901, 1, 1000);
    ASSERT_TRUE(std::holds_alternative<format_error>(odd));
    EXPECT_NE(std::get<format_error>(odd).message.find("12345.678901 Hz"), std::string::npos);
}

TEST(EdfRecords, RecordCountAndTheLastShortRecord) {
    auto p = std::get<edf_record_plan>(plan_edf_records(0.001, 4, 3000));
    EXPECT_EQ(p.records, 3u);
    EXPECT_EQ(p.last_samples, 1000u);
    EXPECT_EQ(edf_record_start(p, 2), "2");
    std::string first = edf_annotations(p, 0);
    EXPECT_EQ(first.size(), p.annotation_bytes);
    EXPECT_EQ(first.substr(0, 5), std::string("+0\x14\x14\0", 5));
    std::string last = edf_annotations(p, 2);
    EXPECT_EQ(last.substr(0, 20), std::string("+2\x14\x14\0+3\x14Recording ends", 20));
    // A last record that holds fewer frames: the end is after its last.
    auto short_last = std::get<edf_record_plan>(plan_edf_records(0.001, 4, 10007));
    EXPECT_EQ(short_last.last_samples, 833u);
    EXPECT_EQ(edf_annotations(short_last, 11).substr(0, 31),
              std::string("+9.174\x14\x14\0+10.007\x14Recording ends", 31));
    // An export from inside a second: its records count from there.
    auto late = std::get<edf_record_plan>(plan_edf_records(0.001, 4, 3000, 250000000000));
    EXPECT_EQ(edf_record_start(late, 0), "0.25");
    EXPECT_EQ(edf_annotations(late, 2).substr(0, 28),
              std::string("+2.25\x14\x14\0+3.25\x14Recording ends", 28));
    // Fractional records: starts are exact decimals, not sums of doubles.
    auto q = std::get<edf_record_plan>(plan_edf_records(0.001, 64, 479 * 2100));
    EXPECT_EQ(edf_record_start(q, 3), "1.437");
    EXPECT_EQ(edf_record_start(q, 2087), "999.673");
}

TEST(EdfPhysical, NearestEightCharacterEnds) {
    struct Case {
        double scale, offset; sample_format format; const char* minimum; const char* maximum;
    };
    const Case cases[] = {
        {1, 0, sample_format::signed_16, "-32768", "32767"},
        {1, 0, sample_format::unsigned_16, "0", "65535"},
        {0.001, 0, sample_format::signed_16, "-32.768", "32.767"},
        {1.0 / 3, 0, sample_format::signed_16, "-10922.7", "10922.33"},
        {1e-9, 0, sample_format::signed_16, "-0.00003", "0.000033"},
        {-1, 0, sample_format::signed_16, "32768", "-32767"},  // inverted, as EDF allows
        {0, 5, sample_format::signed_16, "5", "5.000001"},     // constant: distinct ends
        {0, 0, sample_format::signed_16, "0", "0.000001"},
        {0, 99999999, sample_format::signed_16, "99999999", "99999998"},
        {1e-12, 1, sample_format::signed_16, "1", "1.000001"},
    };
    for (const Case& c : cases) {
        auto r = edf_physical({c.scale, c.offset}, c.format);
        ASSERT_TRUE(std::holds_alternative<edf_physical_range>(r)) << c.scale;
        EXPECT_EQ(std::get<edf_physical_range>(r).minimum, c.minimum) << c.scale << " " << c.offset;
        EXPECT_EQ(std::get<edf_physical_range>(r).maximum, c.maximum) << c.scale << " " << c.offset;
    }
    EXPECT_TRUE(std::holds_alternative<format_error>(edf_physical({1e4, 0}, sample_format::signed_16)));
    EXPECT_TRUE(std::holds_alternative<format_error>(edf_physical({NAN, 0}, sample_format::signed_16)));
}

// Over random calibrations, each written end is within half a unit of its
// last digit, so EDF's linear mapping is nowhere off by more.
TEST(EdfPhysical, RandomCalibrationsWithinHalfAUnitOfTheLastDigit) {
    std::mt19937_64 random(17);
    std::uniform_real_distribution<double> exponent(-9, 3);
    std::uniform_real_distribution<double> unit(-1, 1);
    std::uniform_int_distribution<int> sample(0, 65535);
    double worst = 0, worst_wrapped = 0;
    for (int i = 0; i < 40000; ++i) {
        // Half arbitrary, half as qvswrap calibrates: the extremes of the
        // first frames 4/3 apart, their average at 0.
        double scale = unit(random) * std::pow(10.0, exponent(random));
        double offset = unit(random) * std::pow(10.0, exponent(random) + 2);
        const bool wrapped = i % 4 >= 2;
        if (wrapped) {
            int a = sample(random), b = sample(random);
            if (a == b) continue;
            scale = (4.0 / 3.0) / std::abs(a - b);
            offset = -scale * (a + b) / 2.0;
        }
        const auto format = i % 2 ? sample_format::signed_16 : sample_format::unsigned_16;
        auto r = edf_physical({scale, offset}, format);
        if (std::holds_alternative<format_error>(r)) continue;
        const edf_physical_range& p = std::get<edf_physical_range>(r);
        const double low = format == sample_format::signed_16 ? -32768.0 : 0.0;
        const bool collapsed = fitted_decimal(scale * low + offset, 8) ==
                               fitted_decimal(scale * (low + 65535) + offset, 8);
        for (auto [text, value] : {std::pair{p.minimum, scale * low + offset},
                                   std::pair{p.maximum, scale * (low + 65535) + offset}}) {
            ASSERT_LE(text.size(), 8u);
            ASSERT_EQ(text.find('e'), std::string::npos);
            // Rounded at the last digit that fits in 8 characters, a sign
            // included.
            const int integer_width = static_cast<int>(fixed_text(value, 0).size());
            const int decimals = std::max(0, 8 - integer_width - 1);
            const double half_unit = 0.5 * std::pow(10.0, -decimals);
            // A range within one step of the last digit gets a second end
            // of its own, one step away.
            if (collapsed) continue;
            ASSERT_LE(std::fabs(*exact_decimal(text) - value), half_unit * (1 + 1e-9))
                << text << " " << value;
        }
        if (collapsed) continue;
        (wrapped ? worst_wrapped : worst) = std::max(wrapped ? worst_wrapped : worst, p.relative_difference);
    }
    std::printf("largest relative difference over random calibrations: %s as qvswrap makes them, "
                "%s for any scale and offset\n",
                general_text(worst_wrapped, 2).c_str(), general_text(worst, 2).c_str());
}

}  // namespace
}  // namespace qvswrap

// qvsexport's pure parts: the choices from the command line, the WAV and
// EDF headers, the EDF record plan and physical ranges, and the data written
// for each format from frames in memory.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <variant>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "qvsexport/edf_header.h"
#include "qvsexport/export_choices.h"
#include "qvsexport/export_writer.h"
#include "qvsexport/wav_header.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {

// Bytes as upper-case pairs with single spaces, so {0x0A, 0xFF} reads "0A FF". The indexing is
// unchecked: from + n must not pass the end, which is why callers assert the size first where it
// could fall short.
std::string hex(const std::vector<std::uint8_t>& bytes, std::size_t from, std::size_t n) {
    std::string text;
    for (std::size_t i = from; i < from + n; ++i) {
        if (i > from) text += ' ';
        text += "0123456789ABCDEF"[bytes[i] >> 4];
        text += "0123456789ABCDEF"[bytes[i] & 0xF];
    }
    return text;
}

TEST(ExportFormat, ByExtensionInAnyCase) {
    struct Case { const char* name; std::optional<export_format> format; };
    // The extension is what follows the last dot of the last path component: the dot in
    // "dir.wav/a" belongs to the directory, "wav" has no dot, and "a." has nothing after it.
    const Case cases[] = {
        {"a.raw", export_format::raw}, {"a.BIN", export_format::raw},
        {"dir.x/a.dat", export_format::raw}, {"a.Wav", export_format::wav},
        {"a.edf", export_format::edf}, {"a.csv", export_format::csv},
        {"a.txt", std::nullopt}, {"dir.wav/a", std::nullopt}, {"wav", std::nullopt},
        {"a.", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(format_of_name(c.name), c.format) << c.name;
}

// Runs both steps, parsing and then fitting to the channel count, and folds their errors into
// marker values so that one table can compare everything. 999999 means the text was refused,
// 888888 that the channels were. Both lie above 65534, the highest index these cases can give, so
// neither can pass for a real channel.
std::vector<std::uint32_t> channels_of(std::string_view list, std::uint32_t count) {
    auto parsed = parse_channel_list(list);
    if (std::holds_alternative<choice_error>(parsed)) return {999999};
    auto chosen = chosen_channels(std::get<std::vector<channel_range>>(parsed), count);
    if (std::holds_alternative<choice_error>(chosen)) return {888888};
    return std::get<std::vector<std::uint32_t>>(chosen);
}

TEST(ChannelList, NumbersAndRangesInTheOrderGiven) {
    struct Case { const char* list; std::uint32_t count; std::vector<std::uint32_t> chosen; };
    const std::vector<std::uint32_t> bad_text{999999}, past_end{888888};
    // Lists count channels from 1 and results from 0. Order and repeats survive: "5-3" gives 4, 3,
    // 2 and "2,2" gives 1, 1. The two twenty-digit numbers sit on either side of the 64-bit limit:
    // the largest that fits parses and is then past the end, while one more is already bad text.
    const Case cases[] = {
        {"1", 1, {0}},
        {"1,3-5", 5, {0, 2, 3, 4}},
        {"4,1", 4, {3, 0}},
        {"5-3", 5, {4, 3, 2}},
        {"2,2", 2, {1, 1}},
        {"65535", 65535, {65534}},
        {"5", 4, past_end},
        {"1-65536", 65535, past_end},
        {"18446744073709551615", 4, past_end},
        {"18446744073709551616", 4, bad_text},
        {"0", 4, bad_text}, {"", 4, bad_text}, {"1,", 4, bad_text}, {",1", 4, bad_text},
        {"1-", 4, bad_text}, {"-1", 4, bad_text}, {"1-2-3", 4, bad_text}, {"a", 4, bad_text},
        {"+1", 4, bad_text}, {" 1", 4, bad_text}, {"1.0", 4, bad_text},
    };
    for (const Case& c : cases) EXPECT_EQ(channels_of(c.list, c.count), c.chosen) << c.list;
    // More than 65535 channels in all, by repeating ranges.
    EXPECT_EQ(channels_of("1-65535,1", 65535), past_end);
    // Exactly 65535 channels pass. The list above names one more and is refused, although each
    // number in it is in range by itself.
    EXPECT_EQ(channels_of("1-65535", 65535).size(), 65535u);
}

TEST(TimeRange, WholeFramesFromTheFirstAtOrAfterTheStart) {
    struct Case {
        double start; std::optional<double> duration; double interval; std::uint64_t frames;
        std::uint64_t first, count;  // count 0: refused
    };
    // The range is half-open. Start 1 for 2 s at 0.001 s takes frames 1000 to 2999, and the frame
    // at 3 s is left out. A start between frames moves up to the next one, so 0.0005 begins at
    // frame 1. Quotients such as 0.3 / 0.1 must not lose or gain a frame through rounding.
    const Case cases[] = {
        {0, std::nullopt, 0.001, 5000, 0, 5000},
        {1, std::nullopt, 0.001, 5000, 1000, 4000},
        {1, 2, 0.001, 5000, 1000, 2000},
        {0.0005, 0.001, 0.001, 5000, 1, 1},     // frames at 0.001 only
        {0, 0.0015, 0.001, 5000, 0, 2},         // frames at 0 and 0.001
        {0.3, 0.3, 0.1, 10, 3, 3},              // 0.3 / 0.1 is 2.9999999999999996
        {0, 5, 0.001, 5000, 0, 5000},           // exactly to the end
        {4.999, std::nullopt, 0.001, 5000, 4999, 1},
        {5, std::nullopt, 0.001, 5000, 0, 0},   // at the end
        {0, 5.001, 0.001, 5000, 0, 0},          // past the end
        {-1, std::nullopt, 0.001, 5000, 0, 0},
        {0, 0, 0.001, 5000, 0, 0},
        {0, 0.0004, 0.001, 5000, 0, 1},         // frame 0 alone
        {0.0001, 0.0004, 0.001, 5000, 0, 0},    // no frame in it
        {0, std::nullopt, 0.001, 0, 0, 0},      // an empty recording
        {NAN, std::nullopt, 0.001, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = chosen_frames(c.start, c.duration, c.interval, c.frames);
        // A missing duration appears as -1 in the failure label, a value that no case uses as a
        // real duration.
        const std::string name = shortest_text(c.start) + "+" + shortest_text(c.duration.value_or(-1));
        if (c.count == 0) {
            EXPECT_TRUE(std::holds_alternative<choice_error>(r)) << name;
            // A refused case holds no frame_range, so the std::get calls below would throw. Its
            // first column is not compared.
            continue;
        }
        // The streamed message is evaluated just when the assertion fails, which is when the
        // variant does hold a choice_error. On success that std::get would throw, so it must stay
        // in the stream.
        ASSERT_TRUE(std::holds_alternative<frame_range>(r)) << name << std::get<choice_error>(r).message;
        EXPECT_EQ(std::get<frame_range>(r).first, c.first) << name;
        EXPECT_EQ(std::get<frame_range>(r).count, c.count) << name;
    }
}

TEST(Labels, DefaultsNameTheFileChannelAndListsMustFit) {
    // Default labels use the number counted from 1 and follow the chosen order, so indexes 2 and 0
    // become ch3 and ch1.
    auto labels = chosen_labels(std::nullopt, {2, 0});
    EXPECT_EQ(std::get<std::vector<std::string>>(labels), (std::vector<std::string>{"ch3", "ch1"}));
    EXPECT_EQ(std::get<std::vector<std::string>>(chosen_labels("Fz,Cz", {0, 1})),
              (std::vector<std::string>{"Fz", "Cz"}));
    // For two channels these are, in turn, one label too few, one too many, an empty second label,
    // a quote and a control character.
    for (const char* bad : {"Fz", "Fz,Cz,Pz", "Fz,", "F\"z,Cz", "F\tz,Cz"}) {
        EXPECT_TRUE(std::holds_alternative<choice_error>(chosen_labels(std::string(bad), {0, 1})))
            << bad;
    }
}

TEST(WavHeader, PlainExtensibleAndRf64) {
    // Two channels at 1000 Hz, 3 frames: the 44-byte RIFF header.
    std::vector<std::uint8_t> plain = wav_header(2, 1000, 3);
    ASSERT_EQ(plain.size(), 44u);
    // Numbers are little-endian. The data is 3 frames of 4 bytes, 0C, and the RIFF size is 36
    // more, 48 or 30 in hex. The byte rate is 1000 * 4 = 4000, written A0 0F.
    EXPECT_EQ(hex(plain, 0, 44),
              "52 49 46 46 30 00 00 00 57 41 56 45 66 6D 74 20 10 00 00 00 01 00 02 00 "
              "E8 03 00 00 A0 0F 00 00 04 00 10 00 64 61 74 61 0C 00 00 00");
    // Three channels: WAVE_FORMAT_EXTENSIBLE with the PCM sub-format.
    std::vector<std::uint8_t> extensible = wav_header(3, 8000, 1);
    ASSERT_EQ(extensible.size(), 68u);
    // The format chunk grows from 16 to 40 bytes, 28 in hex, which accounts for the header's 68
    // bytes instead of 44.
    EXPECT_EQ(hex(extensible, 16, 8), "28 00 00 00 FE FF 03 00");
    EXPECT_EQ(hex(extensible, 36, 24),
              "16 00 10 00 00 00 00 00 01 00 00 00 00 00 10 00 80 00 00 AA 00 38 9B 71");
    // The largest plain file, and one frame more: RF64 with ds64.
    const std::uint64_t last_plain = (0xFFFFFFFFull - 36) / 2;
    // last_plain is 2147483629 mono frames, or 4294967258 data bytes. With the 36 header bytes
    // that the RIFF size counts, this makes 4294967294, written FE FF FF FF. One more frame gives
    // 4294967296, which no longer fits in 32 bits.
    std::vector<std::uint8_t> largest = wav_header(1, 1000, last_plain);
    EXPECT_EQ(hex(largest, 0, 8), "52 49 46 46 FE FF FF FF");
    std::vector<std::uint8_t> rf64 = wav_header(1, 1000, last_plain + 1);
    ASSERT_EQ(rf64.size(), 80u);
    EXPECT_EQ(hex(rf64, 0, 16), "52 46 36 34 FF FF FF FF 57 41 56 45 64 73 36 34");
    const std::uint64_t data = 2 * (last_plain + 1);
    std::vector<std::uint8_t> sizes(16);
    // The RIFF size leaves out the first 8 bytes of the file, so an 80-byte header adds 72 to the
    // data. The data size follows it, and both are 64-bit little-endian.
    for (int i = 0; i < 8; ++i) sizes[i] = static_cast<std::uint8_t>((data + 72) >> (8 * i));
    for (int i = 0; i < 8; ++i) sizes[8 + i] = static_cast<std::uint8_t>(data >> (8 * i));
    EXPECT_EQ(hex(rf64, 20, 16), hex(sizes, 0, 16));
    // The 32-bit data size is filled with ones, which in RF64 sends the reader to the 64-bit size
    // in ds64.
    EXPECT_EQ(hex(rf64, 72, 8), "64 61 74 61 FF FF FF FF");
}

TEST(WavRate, WholeHertzAtLeastOne) {
    // A WAV header stores a whole rate in 32 bits. 333.33 becomes 333, 0.25 is raised to 1, and
    // 1e12 does not fit, so there is no rate to give.
    EXPECT_EQ(wav_rate(1000, 4), 1000u);
    EXPECT_EQ(wav_rate(333.3333333333333, 4), 333u);
    EXPECT_EQ(wav_rate(0.25, 1), 1u);
    EXPECT_EQ(wav_rate(1e12, 1), std::nullopt);
}

TEST(EdfRecords, TheLongestExactDurationUpToOneSecond) {
    struct Case {
        double interval; std::uint32_t signals; const char* duration; std::uint64_t samples;
    };
    // A record needs a whole number of samples and a duration that is exact in 8 characters. At
    // 44100 Hz only multiples of 441 samples last a finite decimal: 30429 samples last 0.69 s, and
    // the next step, 30870, would take 61740 bytes. With 64 signals, 480 samples would fill all
    // 61440 bytes and leave no room for the annotations.
    const Case cases[] = {
        {0.001, 4, "1", 1000},
        {0.001, 64, "0.479", 479},          // 1 s would pass 61440 bytes
        {1.0 / 25000, 1, "1", 25000},
        {1.0 / 25000, 2, "0.61312", 15328},
        {0.003, 4, "0.999", 333},           // 1000/3 Hz: exact as the interval 0.003 s
        {1.0 / 3, 1, "1", 3},               // exact as the frequency 3 Hz
        {1.0 / 7, 4, "1", 7},
        {1.0 / 44100, 1, "0.69", 30429},    // 1 s would pass 61440 bytes
    };
    for (const Case& c : cases) {
        auto plan = plan_edf_records(c.interval, c.signals, 100000);
        ASSERT_TRUE(std::holds_alternative<edf_record_plan>(plan))
            << c.interval << " " << std::get<choice_error>(plan).message;
        const edf_record_plan& p = std::get<edf_record_plan>(plan);
        EXPECT_EQ(p.duration_text, c.duration) << c.interval;
        EXPECT_EQ(p.samples, c.samples) << c.interval;
        // Each sample takes two bytes in each signal, and the annotations share the same limit.
        EXPECT_LE(2 * p.samples * c.signals + p.annotation_bytes, edf::max_record_bytes);
    }
    // A sample every 2.5 s: nothing within a second, so the shortest record.
    auto slow = std::get<edf_record_plan>(plan_edf_records(2.5, 1, 10));
    EXPECT_EQ(slow.duration_text, "2.5");
    EXPECT_EQ(slow.samples, 1u);
    // A rate whose exact records need more than 8 characters is refused.
    // Seven samples a second do not fit 9998 channels' records of 3 samples.
    EXPECT_TRUE(std::holds_alternative<choice_error>(plan_edf_records(1.0 / 7, 9998, 100)));
    auto odd = plan_edf_records(1 / 12345.678901, 1, 1000);
    ASSERT_TRUE(std::holds_alternative<choice_error>(odd));
    // The caller passes the interval, but the message has to name the rate in hertz, its
    // reciprocal.
    EXPECT_NE(std::get<choice_error>(odd).message.find("12345.678901 Hz"), std::string::npos);
}

TEST(EdfRecords, RecordCountAndTheLastShortRecord) {
    auto p = std::get<edf_record_plan>(plan_edf_records(0.001, 4, 2500));
    // 2500 frames make two records of 1000 and a third of 500, which starts at 2 s.
    EXPECT_EQ(p.records, 3u);
    EXPECT_EQ(p.last_samples, 500u);
    EXPECT_EQ(edf_record_start(p, 2), "2");
    std::string first = edf_annotations(p, 0);
    // Annotations are padded to one fixed size, since EDF records all have the same length.
    EXPECT_EQ(first.size(), p.annotation_bytes);
    // The explicit length keeps the zero byte inside the text. Built from the bare literal, the
    // string would stop before it.
    EXPECT_EQ(first.substr(0, 5), std::string("+0\x14\x14\0", 5));
    std::string last = edf_annotations(p, 2);
    // The last record also marks where the real samples stop: 2500 frames of 0.001 s end at 2.5 s,
    // inside the record that starts at 2.
    EXPECT_EQ(last.substr(0, 22), std::string("+2\x14\x14\0+2.5\x14Recording ends", 22));
    // An export from inside a second: its records count from there.
    auto late = std::get<edf_record_plan>(plan_edf_records(0.001, 4, 2500, 250000000000));
    // The last argument counts in steps of 1e-12 s, so 250000000000 is 0.25 s. It shifts the
    // record starts and the end mark alike: 0.25 + 2 = 2.25 and 0.25 + 2.5 = 2.75.
    EXPECT_EQ(edf_record_start(late, 0), "0.25");
    EXPECT_EQ(edf_annotations(late, 2).substr(0, 28),
              std::string("+2.25\x14\x14\0+2.75\x14Recording ends", 28));
    // Fractional records: starts are exact decimals, not sums of doubles.
    auto q = std::get<edf_record_plan>(plan_edf_records(0.001, 64, 1000000));
    // Records last 0.479 s here: 3 * 0.479 = 1.437 and 2087 * 0.479 = 999.673, with no trailing
    // digits from rounding.
    EXPECT_EQ(edf_record_start(q, 3), "1.437");
    EXPECT_EQ(edf_record_start(q, 2087), "999.673");
}

TEST(EdfPhysical, NearestEightCharacterEnds) {
    struct Case {
        double scale, offset; sample_format format; const char* minimum; const char* maximum;
    };
    // The ends are the calibrated values of the lowest and highest stored sample, rounded to 8
    // characters with sign and point included. -32768 / 3 = -10922.667 becomes "-10922.7", while
    // the positive end has room for one more decimal. Equal ends would leave EDF no slope, so the
    // maximum is moved by one step, downwards at 99999999 because 100000000 has nine characters.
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
    // A scale of 1e4 puts the ends at -327680000 and 327670000, both too long for 8 characters,
    // and NaN has no decimal text at all.
    EXPECT_TRUE(std::holds_alternative<choice_error>(edf_physical({1e4, 0}, sample_format::signed_16)));
    EXPECT_TRUE(std::holds_alternative<choice_error>(edf_physical({NAN, 0}, sample_format::signed_16)));
}

// Over random calibrations, each written end is within half a unit of its
// last digit, so EDF's linear mapping is nowhere off by more.
TEST(EdfPhysical, RandomCalibrationsWithinHalfAUnitOfTheLastDigit) {
    // The fixed seed makes a failure repeat with the same standard library.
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
        // Bit 1 of i picks the kind of calibration and bit 0 the sample format below, so all four
        // combinations are met equally often.
        const bool wrapped = i % 4 >= 2;
        if (wrapped) {
            int a = sample(random), b = sample(random);
            // Equal extremes would divide by zero in the scale.
            if (a == b) continue;
            // With a = 10000 and b = 40000 the scale is 4/3 / 30000 and the offset -1.111, which
            // puts the two at -0.667 and 0.667.
            scale = (4.0 / 3.0) / std::abs(a - b);
            offset = -scale * (a + b) / 2.0;
        }
        const auto format = i % 2 ? sample_format::signed_16 : sample_format::unsigned_16;
        auto r = edf_physical({scale, offset}, format);
        // A refusal is legitimate here: a signed scale near 1000 has an end near -32768000, nine
        // characters.
        if (std::holds_alternative<choice_error>(r)) continue;
        const edf_physical_range& p = std::get<edf_physical_range>(r);
        const double low = format == sample_format::signed_16 ? -32768.0 : 0.0;
        // Both ends print alike when the whole range is smaller than the last digit. One end is
        // then moved on purpose, so the half-unit bound does not hold for it.
        const bool collapsed = fitted_decimal(scale * low + offset, 8) ==
                               fitted_decimal(scale * (low + 65535) + offset, 8);
        for (auto [text, value] : {std::pair{p.minimum, scale * low + offset},
                                   std::pair{p.maximum, scale * (low + 65535) + offset}}) {
            ASSERT_LE(text.size(), 8u);
            ASSERT_EQ(text.find('e'), std::string::npos);
            // Rounded at the last digit that fits in 8 characters, a sign
            // included.
            const int integer_width = static_cast<int>(fixed_text(value, 0).size());
            // The width includes the sign, and one more character goes to the point. For
            // -10922.667 the whole part "-10923" takes 6, leaving 1 decimal and a half unit of
            // 0.05.
            const int decimals = std::max(0, 8 - integer_width - 1);
            const double half_unit = 0.5 * std::pow(10.0, -decimals);
            // A range within one step of the last digit gets a second end
            // of its own, one step away.
            if (collapsed) continue;
            // The factor just above 1 allows for rounding in the doubles of the check itself.
            ASSERT_LE(std::fabs(*exact_decimal(text) - value), half_unit * (1 + 1e-9))
                << text << " " << value;
        }
        if (collapsed) continue;
        (wrapped ? worst_wrapped : worst) = std::max(wrapped ? worst_wrapped : worst, p.relative_difference);
    }
    // These figures are printed for information and not asserted. The temporary strings live until
    // printf returns, so their pointers hold for the call.
    std::printf("largest relative difference over random calibrations: %s as qvswrap makes them, "
                "%s for any scale and offset\n",
                general_text(worst_wrapped, 2).c_str(), general_text(worst, 2).c_str());
}

// The data of each format from frames in memory: 3 channels, unsigned.
struct written {
    std::vector<std::uint8_t> bytes;
    export_result result;
};

// Packs the samples as 16-bit little-endian data and exports them. The masks keep the low 16 bits,
// so 65535 and -1 give the same bytes. The input must begin at the plan's first chosen frame,
// because the writer does not skip to it.
written export_of(export_plan plan, const std::vector<int>& samples) {
    std::vector<std::uint8_t> raw;
    for (int s : samples) {
        raw.push_back(static_cast<std::uint8_t>(s & 0xFF));
        raw.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    memory_input in(raw);
    memory_output out;
    written w;
    w.result = write_export_data(in, out, plan, nullptr);
    w.bytes = out.bytes();
    return w;
}

export_plan three_channels(export_format format) {
    export_plan plan;
    plan.format = format;
    plan.file_channels = 3;
    plan.samples = sample_format::unsigned_16;
    // Channels are counted from 0 and deliberately out of file order. The calibrations below go by
    // position in this list, so {0.5, -1} belongs to file channel 2.
    plan.channels = {2, 0};
    plan.frames = {0, 3};
    plan.sample_interval = 0.1;
    plan.calibration = {{0.5, -1}, {1, 0}};
    return plan;
}

// Three frames of three channels: {0, 1, 0x8000}, {65535, 4, 2} and {7, 8, 9}. The large values
// lie where signed and unsigned readings differ.
const std::vector<int> three_frames = {0, 1, 0x8000, 65535, 4, 2, 7, 8, 9};

TEST(ExportData, RawAndWavSamplesOfTheChosenChannels) {
    written raw = export_of(three_channels(export_format::raw), three_frames);
    EXPECT_EQ(hex(raw.bytes, 0, raw.bytes.size()), "00 80 00 00 02 00 FF FF 09 00 07 00");
    written wav = export_of(three_channels(export_format::wav), three_frames);
    // WAV holds signed 16-bit samples, so unsigned ones drop by 32768: 0x8000 becomes 0 and 0
    // becomes -32768, written 00 80. Raw output above keeps the stored bytes.
    EXPECT_EQ(hex(wav.bytes, 0, wav.bytes.size()), "00 00 00 80 02 80 FF 7F 09 80 07 80");
    EXPECT_EQ(wav.result.frames_written, 3u);
}

TEST(ExportData, CsvTimesAndShortestValues) {
    export_plan plan = three_channels(export_format::csv);
    plan.frames = {1, 2};
    // The samples start at frame 1 to match the plan, and the times still count from the start of
    // the recording. Channel 2 gives 2 * 0.5 - 1 = 0 and 9 * 0.5 - 1 = 3.5.
    written csv = export_of(plan, std::vector<int>(three_frames.begin() + 3, three_frames.end()));
    EXPECT_EQ(std::string(csv.bytes.begin(), csv.bytes.end()),
              "0.1,0,65535\n0.2,3.5,7\n");
    // Stored values bypass the calibration, and the signed format turns the same 65535 into -1.
    plan.stored_values = true;
    plan.samples = sample_format::signed_16;
    csv = export_of(plan, std::vector<int>(three_frames.begin() + 3, three_frames.end()));
    EXPECT_EQ(std::string(csv.bytes.begin(), csv.bytes.end()), "0.1,2,-1\n0.2,9,7\n");
    EXPECT_EQ(csv_header({"a", "b"}), "time_s,a,b\n");
}

TEST(ExportData, EdfRecordsWithTheLastFilledByItsLastFrame) {
    export_plan plan = three_channels(export_format::edf);
    // Three frames in records of two leave one frame for the second record, which has to be filled
    // up.
    plan.records = std::get<edf_record_plan>(plan_edf_records(0.5, 2, 3));  // 2 samples a record
    ASSERT_EQ(plan.records.samples, 2u);
    written edf = export_of(plan, three_frames);
    const std::size_t a = plan.records.annotation_bytes;
    // Two signals of two 2-byte samples take 8 bytes, followed by the annotations, in each of the
    // two records.
    ASSERT_EQ(edf.bytes.size(), 2 * (8 + a));
    // Unlike WAV, a record holds all samples of one signal before the next: 0x8000 and 2 of
    // channel 2, then 0 and 65535 of channel 0, each lowered by 32768.
    EXPECT_EQ(hex(edf.bytes, 0, 8), "00 00 02 80 00 80 FF 7F");
    // The last frame, 9 and 7, is repeated to fill the record.
    EXPECT_EQ(hex(edf.bytes, 8 + a, 8), "09 80 09 80 07 80 07 80");
    EXPECT_EQ(edf.bytes[8 + a + 8], '+');
}

// The CSV times made from integers are exactly the shortest texts.
TEST(CsvTimes, TheShortestTextOfFrameTimesInterval) {
    for (double interval : {0.001, 1e-05, 0.1, 1.0 / 3, 2.5, 100000.0, 1.0 / 44100, 4e-05, 0.003,
                            1.0 / 12345.678901, 1e-300, 7.0}) {
        csv_time_text times(interval);
        // The frames include both sides of 10^15 and the largest 64-bit number. Beyond 2^53 the
        // conversion to double rounds, and the written time must round the same way.
        for (std::uint64_t frame : {0ull, 1ull, 2ull, 3ull, 10ull, 999ull, 1000ull, 12345ull, 100000ull,
                                    99999999ull, 1234567890123ull, 999999999999999ull,
                                    1000000000000000ull, 18446744073709551615ull}) {
            char text[32];
            // put returns the length it wrote, and the string is built from that count instead of
            // relying on a terminating zero.
            const std::string made(text, times.put(text, frame));
            EXPECT_EQ(made, shortest_text(static_cast<double>(frame) * interval))
                << interval << " " << frame;
        }
        // A dense run catches carries between digits that the selected frames could miss. It
        // asserts, so one mismatch ends the test instead of printing thousands.
        for (std::uint64_t frame = 0; frame < 20000; ++frame) {
            char text[32];
            const std::string made(text, times.put(text, frame));
            ASSERT_EQ(made, shortest_text(static_cast<double>(frame) * interval)) << interval << " " << frame;
        }
    }
}

TEST(ExportData, AnInputThatEndsEarlyIsReported) {
    // The plan wants three frames, but the data holds one whole frame and a single sample of the
    // next. Even the whole frame is not counted as written.
    written w = export_of(three_channels(export_format::csv), {1, 2, 3, 4});
    EXPECT_TRUE(w.result.input_ended);
    EXPECT_EQ(w.result.frames_written, 0u);
}

}  // namespace
}  // namespace qvswrap

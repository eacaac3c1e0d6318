// The bytes of the QVS file, against files worked out by hand: header,
// layout record and block count, calibration records and the data section.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "e2e_fixtures.h"
#include "support/case_table.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

std::vector<std::uint8_t> slice(const std::vector<std::uint8_t>& bytes, std::size_t from,
                                std::size_t count) {
    if (from + count > bytes.size()) return {};
    return {bytes.begin() + static_cast<std::ptrdiff_t>(from),
            bytes.begin() + static_cast<std::ptrdiff_t>(from + count)};
}

// Two channels, three frames and an odd byte. Channel 0 holds 10, 23, 12:
// range 13 and centre 15, the mean of all three frames (a sum of the later
// frames over 1001 would give a centre near 0.035). Channel 1 is all zeros.
TEST(OutputFile, TwoChannelsByteForByte) {
    scratch_dir dir;
    const auto frames = samples_le({10, 0, 23, 0, 12, 0});
    dir.write("in.raw", frames + hex_bytes("7F"));

    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "2", "1000", "u"});
    EXPECT_EQ(r.out,
              "Using values: Chans = 2, Fp =       1000, Data format = u\n"
              "0.102564 -1.53846\n"
              "1.33333 0\n"
              "Warning: out.qvs leaves out the last byte of in.raw, less than a frame of 2 "
              "channels; its size is odd (13 bytes), so no channel count divides it into whole "
              "frames\n");
    EXPECT_EQ(r.exit_code, 0);

    const auto file = dir.read("out.qvs");
    expect_qvs_file(
        file,
        hex_bytes("51 56 53 48 0D 00 1A 49 4E 25 00 00 00 01 00 14 00 96 01 00 00 00 00 02 00"
                  "FC A9 F1 D2 4D 62 50 3F"  // 1/1000
                  "00 00 00 00") +           // creation time, checked apart
            hex_bytes("14 00 02 00 00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 00") +
            channel_record(0, "1B A4 41 1A A4 41 BA 3F", "D9 89 9D D8 89 9D F8 BF") +
            channel_record(0, "55 55 55 55 55 55 F5 3F", "00 00 00 00 00 00 00 80") + frames,
        r);
    // The data section starts at 37 + 20 + 2 * 406; the odd byte stays out.
    EXPECT_EQ(file.size(), 869u + 12u);
    EXPECT_EQ(slice(file, 869, 12), frames);
}

TEST(OutputFile, FourChannelsSignedByteForByte) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "4", "1000", "s"});
    EXPECT_EQ(r.exit_code, 0);
    expect_qvs_file(dir.read("out.qvs"), four_channel_qvs(true), r);
}

// The same two samples, -5 and 3, compare and add up by the format letter.
struct signedness_case {
    const char* name;
    const char* letter;
    const char* line;
    int flag;
    const char* scale_hex;
    const char* offset_hex;
};

void decides_extremes_centre_and_flag(const signedness_case& c) {
    scratch_dir dir;
    dir.write("in.raw", samples_le({-5, 3}));
    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "1", "1000", c.letter});
    EXPECT_EQ(r.out, std::string("Using values: Chans = 1, Fp =       1000, Data format = ") +
                         c.letter + "\n" + c.line);
    EXPECT_EQ(r.exit_code, 0);
    expect_qvs_file(
        dir.read("out.qvs"),
        hex_bytes("51 56 53 48 0D 00 1A 49 4E 25 00 00 00 01 00 14 00 96 01 00 00 00 00 01 00"
                  "FC A9 F1 D2 4D 62 50 3F 00 00 00 00"
                  "14 00 01 00 00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 00") +
            channel_record(c.flag, c.scale_hex, c.offset_hex) + samples_le({-5, 3}),
        r);
}

const signedness_case signedness_formats[] = {
    // range 8, centre -1
    signedness_case{"Signed", "s", "0.166667 0.166667\n", 1, "55 55 55 55 55 55 C5 3F",
                    "55 55 55 55 55 55 C5 3F"},
    // 65531 and 3: range 65528, centre 32767
    signedness_case{"Unsigned", "u", "2.03475e-005 -0.666728\n", 0, "01 80 55 05 00 56 F5 3E",
                    "56 75 55 59 D5 55 E5 BF"}};
const bool signedness_formats_registered =
    testing::register_rows("Formats/Signedness", "DecidesExtremesCentreAndFlag", signedness_formats,
                           decides_extremes_centre_and_flag);

// 1001 frames: 999 of 100, then 113 as the 1000th frame, which is in the
// window, then 60000, which is not. Range 13, centre 100.013.
TEST(OutputFile, CalibrationSeesTheFirstThousandFramesOnly) {
    scratch_dir dir;
    std::vector<int> samples(999, 100);
    samples.push_back(113);
    samples.push_back(60000);
    dir.write("in.raw", samples_le(samples));

    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "1", "1000", "u"});
    // The window saw a span of 13 of the 65536 sample values: its scale is
    // far too large for the frame after it, which the run points out.
    EXPECT_EQ(r.out, "Using values: Chans = 1, Fp =       1000, Data format = u\n"
                     "0.102564 -10.2577\n"
                     "Warning: channel 1 barely varies in the 1000 frames of the calibration "
                     "window, so its scale may not fit the rest of the recording; --window=all "
                     "calibrates from every frame\n");
    EXPECT_EQ(r.exit_code, 0);
    expect_qvs_file(
        dir.read("out.qvs"),
        hex_bytes("51 56 53 48 0D 00 1A 49 4E 25 00 00 00 01 00 14 00 96 01 00 00 00 00 01 00"
                  "FC A9 F1 D2 4D 62 50 3F 00 00 00 00"
                  // 2002 bytes: 3 blocks of 256 frames
                  "14 00 01 00 00 00 00 00 10 00 00 01 00 00 00 00 03 00 00 00") +
            channel_record(0, "1B A4 41 1A A4 41 BA 3F", "9C 67 C1 F7 F6 83 24 C0") +
            samples_le(samples),
        r);
}

// Block count from the raw file's size; the data section holds every whole
// frame, the last incomplete block too, and nothing of a partial frame.
struct size_case {
    const char* name;
    int channels;
    std::size_t raw_bytes;
    const char* layout_hex;
    std::size_t data_bytes;
};

void gives_block_count_and_data_section(const size_case& c) {
    scratch_dir dir;
    std::vector<std::uint8_t> raw(c.raw_bytes);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 37 + 11);
    dir.write("in.raw", raw);

    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", std::to_string(c.channels), "1000", "u"});
    EXPECT_EQ(r.exit_code, 0);
    const auto file = dir.read("out.qvs");
    const std::size_t data_start = 57 + 406 * static_cast<std::size_t>(c.channels);
    ASSERT_EQ(file.size(), data_start + c.data_bytes);
    EXPECT_EQ(slice(file, 37, 20), hex_bytes(c.layout_hex));
    EXPECT_EQ(slice(file, data_start, c.data_bytes), slice(raw, 0, c.data_bytes));
}

const size_case raw_sizes[] = {
    size_case{"OneChannel510", 1, 510,
              "14 00 01 00 00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 00", 510},
    size_case{"OneChannel511", 1, 511,
              "14 00 01 00 00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 00", 510},
    size_case{"OneChannel512", 1, 512,
              "14 00 01 00 00 00 00 00 10 00 00 01 00 00 00 00 01 00 00 00", 512},
    size_case{"OneChannel513", 1, 513,
              "14 00 01 00 00 00 00 00 10 00 00 01 00 00 00 00 01 00 00 00", 512},
    size_case{"ThreeChannels14", 3, 14,
              "14 00 03 00 00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 00", 12},
    size_case{"ThreeChannels1535", 3, 1535,
              "14 00 03 00 00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 00", 1530},
    size_case{"ThreeChannels1536", 3, 1536,
              "14 00 03 00 00 00 00 00 10 00 00 01 00 00 00 00 01 00 00 00", 1536},
    // 2600 frames: 10 whole blocks and 40 frames more, all copied.
    size_case{"TwoChannels10400", 2, 10400,
              "14 00 02 00 00 00 00 00 10 00 00 01 00 00 00 00 0A 00 00 00", 10400}};
const bool raw_sizes_registered =
    testing::register_rows("Sizes/RawSize", "GivesBlockCountAndDataSection", raw_sizes,
                           gives_block_count_and_data_section);

// No whole frame: every channel gets range 1.0 and centre 0, so scale 4/3
// and a negative-zero offset, printed as 0; the data section is empty.
struct no_frame_case {
    const char* name;
    int channels;
    std::size_t raw_bytes;
    const char* count_hex;
    const char* warning = "";  // the line after the report, for the bytes left out
};

void gives_neutral_calibration_and_no_data(const no_frame_case& c) {
    scratch_dir dir;
    dir.write("in.raw", std::vector<std::uint8_t>(c.raw_bytes, 0xA5));

    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", std::to_string(c.channels), "1000"},
                             "s\n");
    std::string expected_out = "Data format: Using values: Chans = " +
                               std::to_string(c.channels) + ", Fp =       1000, Data format = s\n";
    auto expected_file =
        hex_bytes("51 56 53 48 0D 00 1A 49 4E 25 00 00 00 01 00 14 00 96 01 00 00 00 00") +
        hex_bytes(c.count_hex) + hex_bytes("FC A9 F1 D2 4D 62 50 3F 00 00 00 00 14 00") +
        hex_bytes(c.count_hex) + hex_bytes("00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 00");
    for (int k = 0; k < c.channels; ++k) {
        expected_out += "1.33333 0\n";
        expected_file = expected_file + channel_record(1, "55 55 55 55 55 55 F5 3F",
                                                       "00 00 00 00 00 00 00 80");
    }
    EXPECT_EQ(r.out, expected_out + c.warning);
    EXPECT_EQ(r.exit_code, 0);
    expect_qvs_file(dir.read("out.qvs"), expected_file, r);
}

const no_frame_case no_whole_frame_inputs[] = {
    no_frame_case{"EmptyFile", 1, 0, "01 00"},
    no_frame_case{"OddByte", 1, 1, "01 00",
                  "Warning: out.qvs leaves out the last byte of in.raw, less than a frame of 1 "
                  "channel; its size is odd (1 byte), so no channel count divides it into whole "
                  "frames\n"},
    no_frame_case{"PartialFrame", 3, 5, "03 00",
                  "Warning: out.qvs leaves out the last 5 bytes of in.raw, less than a frame of 3 "
                  "channels; its size is odd (5 bytes), so no channel count divides it into whole "
                  "frames\n"}};
const bool no_whole_frame_inputs_registered =
    testing::register_rows("Inputs/NoWholeFrame", "GivesNeutralCalibrationAndNoData",
                           no_whole_frame_inputs, gives_neutral_calibration_and_no_data);

TEST(OutputFile, MostChannelsAreAccepted) {
    scratch_dir dir;
    dir.write("in.raw", "");
    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "65535", "1000", "u"});
    std::string expected_out = "Using values: Chans = 65535, Fp =       1000, Data format = u\n";
    for (int k = 0; k < 65535; ++k) expected_out += "1.33333 0\n";
    EXPECT_TRUE(r.out == expected_out) << r.out.substr(0, 200);
    EXPECT_EQ(r.exit_code, 0);
    const auto file = dir.read("out.qvs");
    ASSERT_EQ(file.size(), 57u + 406u * 65535u);
    EXPECT_EQ(slice(file, 23, 2), hex_bytes("FF FF"));
    EXPECT_EQ(slice(file, 37, 20),
              hex_bytes("14 00 FF FF 00 00 00 00 10 00 00 01 00 00 00 00 00 00 00 00"));
    EXPECT_EQ(slice(file, 57 + 406 * 65534, 406),
              channel_record(0, "55 55 55 55 55 55 F5 3F", "00 00 00 00 00 00 00 80"));
}

// Runs a second apart write the same file but for the creation time.
TEST(OutputFile, TwoRunsDifferOnlyInCreationTime) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    timed_result first = qvswrap(dir, {"in.raw", "first.qvs", "4", "1000", "s"});
    while (std::time(nullptr) == first.ended) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    timed_result second = qvswrap(dir, {"in.raw", "second.qvs", "4", "1000", "s"});
    ASSERT_EQ(first.exit_code, 0);
    ASSERT_EQ(second.exit_code, 0);
    EXPECT_EQ(first.out, second.out);

    const auto a = dir.read("first.qvs");
    const auto b = dir.read("second.qvs");
    EXPECT_EQ(difference_outside_time(a, b), "");
    EXPECT_NE(slice(a, time_offset, time_size), slice(b, time_offset, time_size));
    expect_qvs_file(a, four_channel_qvs(true), first);
    expect_qvs_file(b, four_channel_qvs(true), second);
}

// A sparse raw file of 4 GiB and one byte: its size needs more than 32 bits.
// The output goes to a pipe that takes the header only, so nothing large is
// written (the tool then reports the closed pipe); the whole conversion is run
// by the large-file test.
TEST(OutputFile, SizePastFourGibibytesGivesExactBlockCount) {
    scratch_dir dir;
    dir.write("in.raw", "");
    std::error_code error;
    fs::resize_file(dir / "in.raw", (std::uintmax_t{1} << 32) + 1, error);
    if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();

    std::string command = "'";
    command += qvswrap_path();
    command += "' in.raw /dev/fd/3 1 1000 u 3>&1 >console.txt | head -c 463 >header.bin";
    tool_result r = run_shell(command, {dir.path(), std::nullopt});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    const auto console = dir.read("console.txt");
    EXPECT_EQ(std::string(console.begin(), console.end()),
              "Using values: Chans = 1, Fp =       1000, Data format = u\n1.33333 0\n"
              "Cannot write /dev/fd/3: Broken pipe\n");
    // 2^32 bytes of whole frames: 2^31 frames, 2^23 blocks.
    EXPECT_EQ(difference_outside_time(
                  dir.read("header.bin"),
                  hex_bytes("51 56 53 48 0D 00 1A 49 4E 25 00 00 00 01 00 14 00 96 01 00 00 00"
                            "00 01 00 FC A9 F1 D2 4D 62 50 3F 00 00 00 00"
                            "14 00 01 00 00 00 00 00 10 00 00 01 00 00 00 00 00 00 80 00") +
                      channel_record(0, "55 55 55 55 55 55 F5 3F", "00 00 00 00 00 00 00 80")),
              "");
}

}  // namespace
}  // namespace qvswrap::testing

// A whole conversion of a raw file past 4 GiB: sizes and positions must not
// be cut to 32 bits anywhere, in the input, the output or the header. Writes
// over 4 GiB, so it runs under its own label rather than with every test run.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "e2e_fixtures.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t four_gib = std::uint64_t{1} << 32;
constexpr std::uint64_t two_gib = std::uint64_t{1} << 31;

// One channel, 2000 whole frames past 4 GiB and an odd byte; marks across
// the 2 GiB boundary, at the 4 GiB one and in the frames past it. The first
// 1000 frames are zeros.
TEST(LargeFile, PastFourGibibytesConvertsExactly) {
    scratch_dir dir(four_gib + (std::uint64_t{1} << 28));
    const fs::path raw = dir / "in.raw";
    dir.write("in.raw", "");
    std::error_code error;
    fs::resize_file(raw, four_gib + 4001, error);
    if (error) GTEST_SKIP() << "no sparse file of 4 GiB here: " << error.message();
    if (fs::space(dir.path()).available < four_gib + (std::uint64_t{1} << 28)) {
        GTEST_SKIP() << "not enough free space for a 4 GiB output";
    }
    write_at(raw, two_gib - 2, hex_bytes("AB CD EF 01"));
    write_at(raw, four_gib - 2, hex_bytes("12 34"));
    const std::vector<std::uint8_t> past = pattern_bytes(4000);
    write_at(raw, four_gib, past);
    write_at(raw, four_gib + 4000, hex_bytes("99"));

    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "1", "1000", "u"});
    // A window of zeros: the run points out that its scale may not fit.
    EXPECT_EQ(r.out, "Using values: Chans = 1, Fp =       1000, Data format = u\n1.33333 0\n"
                     "Warning: out.qvs leaves out the last byte of in.raw, less than a frame of 1 "
                     "channel; its size is odd (4294971297 bytes), so no channel count divides it "
                     "into whole frames\n"
                     "Warning: channel 1 barely varies in the 1000 frames of the calibration "
                     "window, so its scale may not fit the rest of the recording; --window=all "
                     "calibrates from every frame\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(r.exit_code, 0);

    const fs::path out = dir / "out.qvs";
    constexpr std::uint64_t data_start = 57 + 406;
    EXPECT_EQ(fs::file_size(out), data_start + four_gib + 4000);
    // 2^31 + 2000 frames: 2^23 + 7 blocks.
    expect_qvs_file(
        read_at(out, 0, data_start),
        hex_bytes("51 56 53 48 0D 00 1A 49 4E 25 00 00 00 01 00 14 00 96 01 00 00 00 00 01 00"
                  "FC A9 F1 D2 4D 62 50 3F 00 00 00 00"
                  "14 00 01 00 00 00 00 00 10 00 00 01 00 00 00 00 07 00 80 00") +
            channel_record(0, "55 55 55 55 55 55 F5 3F", "00 00 00 00 00 00 00 80"),
        r);
    EXPECT_EQ(read_at(out, data_start + two_gib - 4, 8), hex_bytes("00 00 AB CD EF 01 00 00"));
    EXPECT_EQ(read_at(out, data_start + four_gib - 4, 4), hex_bytes("00 00 12 34"));
    // The frames past 4 GiB, and not the odd byte.
    EXPECT_EQ(read_at(out, data_start + four_gib, 4001), past);
}

}  // namespace
}  // namespace qvswrap::testing

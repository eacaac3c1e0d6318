#include <gtest/gtest.h>

#include <numeric>

#include "qvswrap/conversion.h"
#include "base/posix_file.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {

std::vector<std::uint8_t> pattern_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    for (std::size_t i = 0; i < n; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 + i / 5);
    return bytes;
}

struct converted {
    std::vector<std::uint8_t> bytes;
    std::string console;
    conversion_result result;
};

converted from_file(const std::vector<std::uint8_t>& raw, std::uint64_t measured_size,
                    std::uint32_t channels) {
    memory_input input(raw);
    memory_output out;
    string_text_output console;
    converted c;
    c.result = convert(input, measured_size, out, channels, 1000.0, sample_format::signed_16, 7,
                       console);
    c.bytes = out.bytes();
    c.console = console.text();
    return c;
}

converted from_stream(const std::vector<std::uint8_t>& raw, std::uint32_t channels) {
    memory_input input(raw);
    memory_output out;
    string_text_output console;
    converted c;
    c.result =
        convert_single_pass(input, out, channels, 1000.0, sample_format::signed_16, 7, console);
    c.bytes = out.bytes();
    c.console = console.text();
    return c;
}

std::uint32_t block_count_in(const std::vector<std::uint8_t>& qvs) {
    return qvs[53] | qvs[54] << 8 | qvs[55] << 16 | static_cast<std::uint32_t>(qvs[56]) << 24;
}

TEST(Convert, RawDataShorterThanMeasuredGetsTheBlockCountOfItsFrames) {
    // Measured as 600 frames (2 blocks); only 260 frames and a partial one
    // are there when the copy reads.
    const auto raw = pattern_bytes(521);
    converted c = from_file(raw, 1200, 1);
    ASSERT_FALSE(c.result.failure);
    EXPECT_EQ(c.result.frames_copied, 260u);
    EXPECT_EQ(block_count_in(c.bytes), 1u);
    // The same as a file that had 521 bytes from the start.
    EXPECT_EQ(c.bytes, from_file(raw, 521, 1).bytes);
}

TEST(Convert, RawDataLongerThanMeasuredIsCopiedAsMeasured) {
    const auto raw = pattern_bytes(4000);
    const std::vector<std::uint8_t> measured(raw.begin(), raw.begin() + 1030);
    converted c = from_file(raw, 1030, 3);
    ASSERT_FALSE(c.result.failure);
    EXPECT_EQ(c.result.frames_copied, 171u);
    // The calibration too sees only the measured frames.
    EXPECT_EQ(c.bytes, from_file(measured, 1030, 3).bytes);
}

TEST(ConvertStream, SameBytesAndConsoleAsTheFile) {
    for (std::uint32_t channels : {1u, 3u}) {
        const std::size_t frame = 2 * channels;
        for (std::size_t size : {std::size_t{0}, frame - 1, 999 * frame, 1000 * frame,
                                 1000 * frame + 1, 1001 * frame, 300000 * frame + 5}) {
            const auto raw = pattern_bytes(size);
            converted file = from_file(raw, size, channels);
            converted stream = from_stream(raw, channels);
            ASSERT_FALSE(stream.result.failure);
            EXPECT_EQ(stream.result.frames_copied, file.result.frames_copied);
            EXPECT_EQ(stream.console, file.console) << channels << " channels, " << size;
            EXPECT_EQ(stream.bytes, file.bytes) << channels << " channels, " << size;
        }
    }
}

}  // namespace
}  // namespace qvswrap

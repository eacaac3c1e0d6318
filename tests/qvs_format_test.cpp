/*
 * Checks the bytes of QVS records, the copying of raw samples behind them, and the calibration
 * arithmetic. The encoders are compared with literal byte lists; the write functions are then
 * compared with the encoders, through outputs that take few bytes at a time, are interrupted or
 * fail. The copy tests run one table of cases twice, over plain reads and over broken-up ones, and
 * share one checking function. The calibration cases at the end are table rows that are registered
 * as tests while the program starts.
 */
#include "qvs/qvs_records.h"
#include "qvs/data_copy.h"
#include "qvs/qvs_types.h"
#include "qvs/qvs_writer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "support/case_table.h"
#include "support/faulty_streams.h"
#include "support/memory_streams.h"
#include "support/tool_runner.h"

namespace qvswrap {
namespace {

using bytes = std::vector<std::uint8_t>;

// Nothing checks the range, so from + count must stay within N. The fields read below end at byte
// 33 of the file header and at byte 406 of a channel record.
template <std::size_t N>
bytes range_of(const std::array<std::uint8_t, N>& record, std::size_t from, std::size_t count) {
    return bytes(record.begin() + from, record.begin() + from + count);
}

TEST(FileHeader, Bytes) {
    auto header = encode_file_header(2, 1000.0, 0x65A1B2C3);
    EXPECT_EQ(bytes(header.begin(), header.end()),
              (bytes{0x51, 0x56, 0x53, 0x48, 0x0D, 0x00, 0x1A, 0x49, 0x4E,  // "QVSH" CR NUL 1A "IN"
                     0x25, 0x00, 0x00, 0x00, 0x01, 0x00, 0x14, 0x00, 0x96, 0x01,
                     0x00, 0x00, 0x00, 0x00, 0x02, 0x00,               // channel count
                     0xFC, 0xA9, 0xF1, 0xD2, 0x4D, 0x62, 0x50, 0x3F,  // 1/1000 s
                     0xC3, 0xB2, 0xA1, 0x65}));                       // creation time
}

// The header stores seconds per sample, not the frequency: 0.5 gives 1 / 0.5 = 2.0, in the 8 bytes
// after the channel count. The reciprocal of 44100 has no exact double, so the second check also
// fixes how it is rounded.
TEST(FileHeader, SampleIntervalIsTheReciprocal) {
    EXPECT_EQ(range_of(encode_file_header(1, 0.5, 0), 25, 8),
              (bytes{0, 0, 0, 0, 0, 0, 0, 0x40}));  // 2.0
    EXPECT_EQ(range_of(encode_file_header(1, 44100.0, 0), 25, 8),
              (bytes{0x77, 0xF1, 0x51, 0xC7, 0xF8, 0xC6, 0xF7, 0x3E}));
}

// The block count fills the last four bytes, low byte first. Its four bytes all differ, so a wrong
// byte order shows.
TEST(LayoutRecord, Bytes) {
    auto record = encode_layout_record(1, 0xDEADBEEF);
    EXPECT_EQ(bytes(record.begin(), record.end()),
              (bytes{0x14, 0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                     0x00, 0x01, 0x00, 0x00, 0x00, 0x00, 0xEF, 0xBE, 0xAD, 0xDE}));
}

// A block is 256 whole frames of 2-byte samples, so the count is raw_size / (512 * channels),
// rounded down: 1535 bytes of 3 channels fall one short of 1536 and give 0. The result is 64 bits
// wide, which lets a caller see a count too large for the record's 32-bit field.
TEST(LayoutRecord, BlockCount) {
    struct block_case {
        std::uint64_t raw_size;
        std::uint32_t channels;
        std::uint64_t expected;
    };
    const block_case cases[] = {
        {512, 1, 1},
        {510, 1, 0},
        {511, 1, 0},
        {1023, 1, 1},
        {1024, 1, 2},
        {14, 3, 0},
        {1536, 3, 1},
        {1535, 3, 0},
        {0, 2, 0},
        {2 * 65535 * 256, 65535, 1},
        {2 * 65535 * 256 - 1, 65535, 0},
        {(std::uint64_t{1} << 32) + 512, 1, (std::uint64_t{1} << 23) + 1},  // past 4 GiB
        {std::uint64_t{1} << 42, 1, std::uint64_t{1} << 33},  // does not fit the record
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.raw_size);
        EXPECT_EQ(block_count_for(c.raw_size, c.channels), c.expected);
    }
}

// The scale is given by its bits, so the bytes expected at 390 are the same hex digits read from
// the low end. The two formats differ in the 16-bit field at 388: 1 for signed, 0 for unsigned.
TEST(ChannelRecord, Fields) {
    const double range_13_scale = std::bit_cast<double>(0x3FBA41A41A41A41BULL);
    auto signed_record = encode_channel_record(sample_format::signed_16, {range_13_scale, -0.0});
    auto unsigned_record = encode_channel_record(sample_format::unsigned_16, {0.5, -1.0});

    EXPECT_EQ(range_of(signed_record, 0, 4), (bytes{0x96, 0x01, 0x01, 0x00}));
    EXPECT_EQ(range_of(signed_record, 4, 384), bytes(384, 0));
    EXPECT_EQ(range_of(signed_record, 388, 2), (bytes{0x01, 0x00}));
    EXPECT_EQ(range_of(signed_record, 390, 8),
              (bytes{0x1B, 0xA4, 0x41, 0x1A, 0xA4, 0x41, 0xBA, 0x3F}));
    // Negative zero differs from zero in the sign bit alone, which lands in the last byte as 0x80.
    // Encoding must not turn it into plain zero.
    EXPECT_EQ(range_of(signed_record, 398, 8), (bytes{0, 0, 0, 0, 0, 0, 0, 0x80}));

    EXPECT_EQ(range_of(unsigned_record, 388, 2), (bytes{0x00, 0x00}));
    EXPECT_EQ(range_of(unsigned_record, 390, 8), (bytes{0, 0, 0, 0, 0, 0, 0xE0, 0x3F}));
    EXPECT_EQ(range_of(unsigned_record, 398, 8), (bytes{0, 0, 0, 0, 0, 0, 0xF0, 0xBF}));
}

// The fixed records take 57 bytes and each channel adds 406: 57 + 2 * 406 = 869. The largest count
// gives 26607267, far past 16 bits.
TEST(Records, DataSectionOffset) {
    EXPECT_EQ(data_section_offset(1), 463u);
    EXPECT_EQ(data_section_offset(2), 869u);
    EXPECT_EQ(data_section_offset(65535), 57u + 406u * 65535u);
}

// The records reach the file whole, however the output takes them.
TEST(WriteRecords, ShortWritesAndInterrupts) {
    // With such small and interrupted writes a record takes several calls, so each write function
    // has to carry on from where the last call stopped. A repeated or skipped piece would make the
    // bytes differ from the encoders' output below.
    memory_output written;
    testing::faulty_output out(written, {.call_sizes = {1, 5, 1000}, .interrupt_every = 3});
    EXPECT_EQ(write_file_header(out, 2, 1000.0, 7), 0);
    EXPECT_EQ(write_layout_record(out, 2, 3), 0);
    EXPECT_EQ(write_channel_record(out, sample_format::unsigned_16, {1.0, -0.0}), 0);
    EXPECT_EQ(write_channel_record(out, sample_format::unsigned_16, {2.0, 0.5}), 0);

    auto header = encode_file_header(2, 1000.0, 7);
    auto layout = encode_layout_record(2, 3);
    auto first = encode_channel_record(sample_format::unsigned_16, {1.0, -0.0});
    auto second = encode_channel_record(sample_format::unsigned_16, {2.0, 0.5});
    bytes expected(header.begin(), header.end());
    expected.insert(expected.end(), layout.begin(), layout.end());
    expected.insert(expected.end(), first.begin(), first.end());
    expected.insert(expected.end(), second.begin(), second.end());
    EXPECT_EQ(written.bytes(), expected);
    EXPECT_EQ(written.bytes().size(), data_section_offset(2));
}

// The header's 37 bytes fit before the fault at byte 40, so the first write succeeds. The 20-byte
// layout record would reach byte 57 and meets the fault, and its error number comes back as the
// return value.
TEST(WriteRecords, FailedWriteIsReturned) {
    memory_output written;
    testing::faulty_output out(written, {.kind = testing::fault_kind::error, .at_byte = 40,
                                         .error = ENOSPC, .call_sizes = {16}});
    EXPECT_EQ(write_file_header(out, 2, 1000.0, 7), 0);
    EXPECT_EQ(write_layout_record(out, 2, 3), ENOSPC);
}

// A channel count past the 16-bit fields is never written as its low bits
// (65536 channels would read back as 0): the program stops instead.
TEST(WriteRecordsDeathTest, ChannelCountPastTheFieldsIsNeverWrapped) {
    memory_output out;
    EXPECT_EQ(write_file_header(out, max_channel_count, 1000.0, 7), 0);
    // Adding 1u keeps the sum in unsigned int, so the value passed is really one too many. The
    // death test runs the call in a child process, and the empty pattern accepts whatever message
    // it prints.
    EXPECT_DEATH(write_file_header(out, max_channel_count + 1u, 1000.0, 7), "");
    EXPECT_DEATH(write_layout_record(out, max_channel_count + 1u, 3), "");
}

// Raw data whose bytes differ from their neighbours and from those one
// buffer further on, so a misplaced or repeated piece shows.
bytes pattern(std::size_t size) {
    bytes b(size);
    // Without i / 251 the bytes would repeat every 256 positions, since 7 * 256 is a multiple of
    // 256. Bytes 0 and 256 are now 0 and 1.
    for (std::size_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 251);
    return b;
}

struct record_copy_case {
    const char* name;
    std::uint32_t channels;
    std::size_t raw_size;
    std::uint64_t limit;  // the size measured before the copy
    std::uint64_t expected;
};

// The expected size is the smaller of raw_size and limit, rounded down to whole frames of 2 *
// channels bytes. In "shrank after measuring" 7 bytes are there of 100 measured, so 7 is rounded
// down to 6; in "grew after measuring" the 4 bytes past the limit stay uncopied.
const record_copy_case record_copy_cases[] = {
    {"256 frames", 1, 512, 512, 512},
    {"255 frames", 1, 510, 510, 510},
    {"odd byte dropped", 1, 511, 511, 510},
    {"7 samples of 3 channels", 3, 14, 14, 12},
    {"empty", 2, 0, 0, 0},
    {"no whole frame", 2, 3, 3, 0},
    {"grew after measuring", 1, 10, 6, 6},
    {"shrank after measuring", 1, 7, 100, 6},
    {"many buffers, frames across their ends", 3, 6 * 400000 + 4, 6 * 400000 + 4, 6 * 400000},
    {"65535 channels", 65535, 131070 * 20 + 5, 131070 * 20 + 5, 131070 * 20},
    {"frame larger than the buffer", 600000, 1200000 * 2 + 1, 1200000 * 2 + 1, 1200000 * 2},
};

void expect_copy(byte_input& raw, const bytes& data, const record_copy_case& c) {
    memory_output out;
    copy_result result = copy_data_section(raw, out, c.channels, c.limit);
    EXPECT_EQ(result.read_error, 0);
    EXPECT_EQ(result.write_error, 0);
    EXPECT_EQ(result.bytes_copied, c.expected);
    // This has to stop the check on a mismatch: the comparison below walks the whole output, and
    // an output longer than data would take it past the end of data.
    ASSERT_EQ(out.bytes().size(), c.expected);
    EXPECT_TRUE(std::equal(out.bytes().begin(), out.bytes().end(), data.begin()));
}

TEST(CopyDataSection, WholeFramesOnly) {
    for (const auto& c : record_copy_cases) {
        SCOPED_TRACE(c.name);
        bytes data = pattern(c.raw_size);
        memory_input raw(data);
        expect_copy(raw, data, c);
    }
}

// Most of these read sizes are odd, so reads end inside samples and inside frames, and the copy
// must join the pieces.
TEST(CopyDataSection, ShortReadsAndInterruptsGiveTheSameBytes) {
    for (const auto& c : record_copy_cases) {
        SCOPED_TRACE(c.name);
        bytes data = pattern(c.raw_size);
        memory_input source(data);
        testing::faulty_input raw(source,
                                   {.call_sizes = {1, 7, 4096, 300001, 3}, .interrupt_every = 4});
        expect_copy(raw, data, c);
    }
}

// Three channels make frames of 6 bytes. Of the 1000 bytes before the fault 166 frames are whole,
// 166 * 6 = 996; the 4 bytes of the next frame must not reach the output.
TEST(CopyDataSection, ReadFailureKeepsTheWholeFramesBeforeIt) {
    bytes data = pattern(6000);
    memory_input source(data);
    testing::faulty_input raw(
        source, {.kind = testing::fault_kind::error, .at_byte = 1000, .call_sizes = {512}});
    memory_output out;
    copy_result result = copy_data_section(raw, out, 3, data.size());
    EXPECT_EQ(result.read_error, EIO);
    EXPECT_EQ(result.bytes_copied, 996u);
    EXPECT_EQ(out.bytes(), bytes(data.begin(), data.begin() + 996));
}

TEST(CopyDataSection, WriteFailureIsReported) {
    bytes data = pattern(6000);
    memory_input raw(data);
    memory_output written;
    testing::faulty_output out(written, {.kind = testing::fault_kind::error, .at_byte = 100,
                                         .error = ENOSPC, .call_sizes = {4096}});
    EXPECT_EQ(copy_data_section(raw, out, 3, data.size()).write_error, ENOSPC);
}

}  // namespace
}  // namespace qvswrap

namespace qvswrap {
namespace {

constexpr double inf = INFINITY;
// Inside this namespace the name hides the C library function nan.
constexpr double nan = NAN;

// Equal to the bit, so that -0 is not 0; any NaN matches any NaN.
::testing::AssertionResult same_double(double actual, double expected) {
    // NaNs can differ in sign and payload, so they have to be matched before the bits are
    // compared.
    if (std::isnan(actual) && std::isnan(expected)) return ::testing::AssertionSuccess();
    if (std::bit_cast<std::uint64_t>(actual) == std::bit_cast<std::uint64_t>(expected)) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure() << actual << " where " << expected << " was expected";
}

// The samples from `lowest` to `highest` of a channel, their values at each
// end, and the range those give.
struct calibrated_case {
    const char* name;
    channel_calibration calibration;
    double lowest;
    double highest;
    double at_lowest;
    double at_highest;
    double minimum;
    double maximum;
};

// Checks the value at each end first, then the range built from them, so a failure shows whether
// the arithmetic or the ordering of the ends is wrong.
void calibrates(const calibrated_case& c) {
    EXPECT_TRUE(same_double(calibrated_value(c.calibration, c.lowest), c.at_lowest));
    EXPECT_TRUE(same_double(calibrated_value(c.calibration, c.highest), c.at_highest));
    const value_range range = calibrated_range(c.calibration, c.lowest, c.highest);
    EXPECT_TRUE(same_double(range.minimum, c.minimum)) << "minimum";
    EXPECT_TRUE(same_double(range.maximum, c.maximum)) << "maximum";
}

// With scale -0.25 and offset 10 the lowest sample gives -0.25 * -32768 + 10 = 8202 and the
// highest gives -8181.75, so the range has to swap them. In the overflow row 1e305 * 65535 exceeds
// the largest double and becomes infinity.
const calibrated_case calibrated_cases[] = {
    {"SignedEnds", {0.5, 1}, -32768, 32767, -16383, 16384.5, -16383, 16384.5},
    {"UnsignedEnds", {2, -65535}, 0, 65535, -65535, 65535, -65535, 65535},
    {"OneSample", {3, 1}, 5, 5, 16, 16, 16, 16},
    {"NegativeScaleSwapsTheEnds", {-0.25, 10}, -32768, 32767, 8202, -8181.75, -8181.75, 8202},
    // -1 × 0 is -0, and -0 + 0 is +0.
    {"NegativeScaleOverUnsigned", {-1, 0}, 0, 65535, 0.0, -65535, -65535, 0.0},
    {"ZeroScaleIsTheOffset", {0, -7.5}, -32768, 32767, -7.5, -7.5, -7.5, -7.5},
    {"NanScale", {nan, 0}, -32768, 32767, nan, nan, nan, nan},
    {"NanOffset", {1, nan}, 0, 65535, nan, nan, nan, nan},
    {"InfiniteScale", {inf, 0}, -32768, 32767, -inf, inf, -inf, inf},
    {"MinusInfiniteScaleSwaps", {-inf, 0}, -32768, 32767, inf, -inf, -inf, inf},
    {"InfiniteOffset", {1, -inf}, -32768, 32767, -inf, -inf, -inf, -inf},
    // Infinity × 0 is NaN: a NaN end comes first, whichever end it is.
    {"NanAtTheLowestEnd", {inf, 0}, 0, 65535, nan, inf, nan, inf},
    {"NanAtTheHighestEnd", {inf, 0}, -32768, 0, -inf, nan, nan, -inf},
    {"OverflowAtTheEnds", {1e305, 0}, -32768, 65535, -inf, inf, -inf, inf},
    // The product rounded, then the sum: a fused multiply-add would give
    // 2.7755575615628914e-17.
    {"RoundsTheProductThenTheSum", {0.1, -0.3}, 3, 3, 5.551115123125783e-17,
     5.551115123125783e-17, 5.551115123125783e-17, 5.551115123125783e-17},
};
// The variable exists for its initializer, which runs before main and so before the tests start.
// It must stay below the table, because initialization within a file follows the order of
// definition.
const bool calibrated_registered =
    testing::register_rows("Calibrated", "ValueAndRange", calibrated_cases, calibrates);

}  // namespace
}  // namespace qvswrap

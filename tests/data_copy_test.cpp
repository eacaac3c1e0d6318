#include <gtest/gtest.h>

#include <cerrno>
#include <numeric>

#include "base/system_file.h"
#include "qvs/data_copy.h"
#include "support/case_table.h"
#include "support/faulty_streams.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {

// Byte i holds (i + 1) mod 256: the count starts at 1 and wraps from 255 to 0, so the content
// repeats every 256 bytes.
std::vector<std::uint8_t> counting_bytes(std::size_t n) {
    std::vector<std::uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), std::uint8_t{1});
    return bytes;
}

// An output that takes data "inside the kernel" `step` bytes at a time, like
// copy_file_range stopping anywhere, and fails that way with `error` after
// `transfers` transfers.
class kernel_output : public memory_output {
public:
    // With the default count the transfers practically never run out, so `error` matters only to a
    // test that passes its own count.
    kernel_output(std::size_t step, int transfers = INT32_MAX, int error = EIO)
        : step_(step), transfers_left_(transfers), error_(error) {}
    io_result transfer_from(byte_input& input, std::size_t n) override {
        // The count is tested before it is lowered: with 3, calls one to three move data and the
        // fourth returns the error with nothing read, leaving the input where the third call
        // ended.
        if (transfers_left_-- <= 0) return {0, error_};
        std::vector<std::uint8_t> piece(std::min(n, step_));
        io_result r = input.read_some(piece.data(), piece.size());
        // Only the bytes really read are passed on, and the input's own result is returned, so a
        // read error inside a transfer reaches the caller as a failed transfer.
        if (r.count > 0) write_all(*this, piece.data(), r.count);
        ++transfers_;
        return r;
    }
    // Counts the calls that got as far as reading, including one whose read failed or found the
    // end; refused calls are left out.
    int transfers() const { return transfers_; }

private:
    std::size_t step_;
    int transfers_left_;
    int error_;
    int transfers_ = 0;
};

// `n` must not exceed the size of `bytes`, since the end iterator is not checked.
std::vector<std::uint8_t> prefix(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

struct copy_case {
    const char* name;
    std::size_t raw_bytes;
    std::uint64_t frame_bytes;
    std::uint64_t limit;
    std::size_t expected;  // bytes copied: the whole frames among the first `limit`
    // The partial frame read where the raw data ends before the limit (a
    // limit inside the raw data stops the reading at a frame's end).
    std::size_t partial = 0;
};

const copy_case copy_cases[] = {
    {"all_whole_frames", 24, 4, 24, 24},
    {"partial_last_frame_left_out", 23, 4, 23, 20},
    {"limit_inside_a_frame", 40, 4, 18, 16},
    {"raw_data_shorter_than_the_limit", 22, 4, 40, 20, 2},
    {"less_than_one_frame", 3, 4, 3, 0},
    {"less_than_one_frame_before_the_limit", 3, 4, 40, 0, 3},
    {"frames_larger_than_the_buffer", (3u << 20) + 5, (1u << 20) + 6, 1u << 30, 2 * ((1u << 20) + 6),
     (1u << 20) - 7},
};

void through_buffer_short_reads(const copy_case& c) {
    const auto raw = counting_bytes(c.raw_bytes);
    memory_input source(raw);
    testing::faulty_input input(source, {.call_sizes = {3}});
    memory_output out;
    copy_result r = copy_data_section(input, out, c.frame_bytes / 2, c.limit);
    EXPECT_EQ(r.bytes_copied, c.expected);
    EXPECT_EQ(r.partial_frame_bytes, c.partial);
    EXPECT_EQ(r.read_error, 0);
    EXPECT_EQ(r.write_error, 0);
    EXPECT_EQ(out.bytes(), prefix(raw, c.expected));
}

void in_kernel_stopping_mid_frame(const copy_case& c) {
    const auto raw = counting_bytes(c.raw_bytes);
    memory_input input(raw);
    kernel_output out(5);
    copy_result r = copy_data_section(input, out, c.frame_bytes / 2, c.limit);
    EXPECT_EQ(r.bytes_copied, c.expected);
    EXPECT_EQ(r.partial_frame_bytes, c.partial);
    EXPECT_EQ(r.read_error, 0);
    EXPECT_EQ(r.write_error, 0);
    EXPECT_EQ(out.bytes(), prefix(raw, c.expected));
}

const bool copy_cases_through_buffer_registered = testing::register_rows(
    "Cases/CopyWholeFrames", "ThroughBufferShortReads", copy_cases, through_buffer_short_reads);
const bool copy_cases_in_kernel_registered = testing::register_rows(
    "Cases/CopyWholeFrames", "InKernelStoppingMidFrame", copy_cases, in_kernel_stopping_mid_frame);

TEST(CopyWholeFrames, KernelFailureIsRetriedByPlainReadsAndWrites) {
    // Failing transfers say nothing about which file failed: the plain path
    // goes on from where the kernel stopped.
    const auto raw = counting_bytes(4000);
    memory_input input(raw);
    // Three transfers of 7 bytes move 21, which is three 6-byte frames and half of a fourth, so
    // the plain path takes over in the middle of a frame. Of 4000 bytes, 666 frames or 3996 bytes
    // are whole.
    kernel_output out(7, 3, EIO);
    copy_result r = copy_data_section(input, out, 3, 4000);
    EXPECT_EQ(out.transfers(), 3);
    EXPECT_EQ(r.bytes_copied, 3996u);
    EXPECT_EQ(r.read_error, 0);
    EXPECT_EQ(out.bytes(), prefix(raw, 3996));
}

TEST(CopyWholeFrames, ReadErrorKeepsOnlyWholeFrames) {
    const auto raw = counting_bytes(100);
    memory_input source(raw);
    // The 30 bytes before the fault still arrive, the last two of them in a shortened read. With
    // 4-byte frames that is seven frames, 28 bytes, and a remainder that must not stay in the
    // output.
    testing::faulty_input input(
        source, {.kind = testing::fault_kind::error, .at_byte = 30, .call_sizes = {7}});
    memory_output out;
    copy_result r = copy_data_section(input, out, 2, 100);
    EXPECT_EQ(r.read_error, EIO);
    EXPECT_EQ(r.bytes_copied, 28u);
    EXPECT_EQ(out.bytes(), prefix(raw, 28));
}

TEST(CopyWholeFrames, ReadErrorAfterAKernelPartialFrameTakesItBack) {
    const auto raw = counting_bytes(100);
    // The kernel gets 10 bytes, then reads fail.
    memory_input source(raw);
    testing::faulty_input input(
        source, {.kind = testing::fault_kind::error, .at_byte = 10, .call_sizes = {100}});
    // One transfer puts all 10 bytes into the output, two frames and a half, before the error
    // shows. The last 2 bytes are therefore already written and have to be removed to leave 8.
    kernel_output out(10);
    copy_result r = copy_data_section(input, out, 2, 100);
    EXPECT_EQ(r.read_error, EIO);
    EXPECT_EQ(r.bytes_copied, 8u);
    EXPECT_EQ(out.bytes(), prefix(raw, 8));
}

}  // namespace
}  // namespace qvswrap

namespace qvswrap::testing {
namespace {

// Reading ahead on a second thread gives the blocks a plain read_full of
// each would: whole blocks, a short one where the input ends or fails, the
// error with it, and nothing after.
struct read_ahead_case {
    const char* name;
    std::size_t input_bytes;
    std::uint64_t total;
    std::size_t block_bytes;
    fault_plan faults;
    std::vector<std::size_t> counts;  // of each block, the closing 0 included
    int error_in_last;                // of the last block with bytes
};

// The counts follow from cutting the smaller of input and total into blocks: 1500 gives 1024 and
// 476. In the failing row the error at byte 2500 comes after two full blocks, so the third holds
// 2500 - 2048 = 452 bytes and carries the error itself.
const read_ahead_case read_ahead_cases[] = {
    {"whole_blocks", 4096, 4096, 1024, {}, {1024, 1024, 1024, 1024, 0}, 0},
    {"a_shorter_last_block", 4000, 4000, 1024, {}, {1024, 1024, 1024, 928, 0}, 0},
    {"stops_at_the_total", 4000, 1500, 1024, {}, {1024, 476, 0}, 0},
    {"input_ends_before_the_total", 1500, 4096, 1024, {}, {1024, 476, 0}, 0},
    {"nothing_asked", 100, 0, 1024, {}, {0}, 0},
    {"short_reads_and_EINTR_retried", 3000, 3000, 1024,
     {fault_kind::interrupt, 1500, EIO, {7, 300, 1}, 3}, {1024, 1024, 952, 0}, 0},
    {"a_failed_read_ends_it", 4096, 4096, 1024, {fault_kind::error, 2500, EIO, {}, 0},
     {1024, 1024, 452, 0}, EIO},
};

void gives_the_blocks_of_plain_reads(const read_ahead_case& c) {
    const std::vector<std::uint8_t> bytes = counting_bytes(c.input_bytes);
    memory_input memory(bytes);
    faulty_input input(memory, c.faults);
    read_ahead reader(input, c.total, c.block_bytes);
    std::vector<std::uint8_t> got;
    std::vector<std::size_t> counts;
    int last_error = 0;
    for (;;) {
        const read_ahead::block b = reader.next();
        counts.push_back(b.read.count);
        // The closing empty block is counted but leaves the loop before its error is looked at, so
        // last_error belongs to the last block that had bytes.
        if (b.read.count == 0) break;
        const auto* p = reinterpret_cast<const std::uint8_t*>(b.samples);
        got.insert(got.end(), p, p + b.read.count);
        last_error = b.read.error;
    }
    EXPECT_EQ(counts, c.counts);
    EXPECT_EQ(last_error, c.error_in_last);
    EXPECT_EQ(got, prefix(bytes, got.size()));
}

// Has to stay below the table: objects in one source file are initialised from top to bottom, and
// the rows' vectors are filled only at run time.
const bool read_ahead_cases_registered =
    testing::register_rows("Cases/ReadAhead", "GivesTheBlocksOfPlainReads", read_ahead_cases,
                           gives_the_blocks_of_plain_reads);

TEST(ReadAhead, StoppedEarlyEndsItsThread) {
    memory_input input(counting_bytes(1 << 20));
    // Declared after the input so that it is destroyed first, while the input its thread reads
    // from still exists. Just one of the 256 blocks is taken.
    read_ahead reader(input, 1 << 20, 4096);
    EXPECT_EQ(reader.next().read.count, 4096u);
}  // the destructor must not wait for blocks nobody takes

// Blocks written on a second thread arrive whole and in order; a failed
// write comes back from a later call, and nothing is written after it.
TEST(WriteBehind, WritesEveryBlockInOrder) {
    memory_output out;
    const std::vector<std::uint8_t> bytes = counting_bytes(10000);
    {
        write_behind writer(out);
        std::vector<std::uint8_t> blocks[2];
        // Two buffers take turns, so block k is overwritten once hand_over() has returned for
        // block k + 1; the writer must be done with the older block by then. The 10000 bytes make
        // 14 blocks of 700 and a last one of 200.
        for (std::size_t at = 0, k = 0; at < bytes.size(); at += 700, ++k) {
            std::vector<std::uint8_t>& block = blocks[k % 2];
            const std::size_t n = std::min<std::size_t>(700, bytes.size() - at);
            block.assign(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + n));
            ASSERT_EQ(writer.hand_over(block.data(), block.size()), 0);
        }
        // Waits for the last block while its buffer is alive: `blocks` is declared after the
        // writer and so is destroyed before it.
        EXPECT_EQ(writer.finish(), 0);
    }
    EXPECT_EQ(out.bytes(), bytes);
}

TEST(WriteBehind, AFailedWriteIsReportedAndEndsTheWriting) {
    memory_output memory;
    faulty_output out(memory, {fault_kind::error, 1500, ENOSPC, {333}, 0});
    const std::vector<std::uint8_t> block = counting_bytes(1000);
    write_behind writer(out);
    int first_error = 0;
    // The fault at byte 1500 lies in the second block, but the write runs on another thread, so
    // the call that hands that block over may still return 0. The error is accepted from whichever
    // later call brings it, finish() included.
    for (int k = 0; k < 5 && first_error == 0; ++k) first_error = writer.hand_over(block.data(), block.size());
    if (first_error == 0) first_error = writer.finish();
    EXPECT_EQ(first_error, ENOSPC);
    // The error is kept, not cleared by being reported once.
    EXPECT_EQ(writer.finish(), ENOSPC);
    EXPECT_EQ(memory.bytes().size(), 1500u);
}

}  // namespace
}  // namespace qvswrap::testing

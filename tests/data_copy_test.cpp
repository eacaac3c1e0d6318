#include <gtest/gtest.h>

#include <cctype>
#include <cerrno>
#include <numeric>

#include "base/system_file.h"
#include "qvs/data_copy.h"
#include "support/faulty_streams.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {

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
    kernel_output(std::size_t step, int transfers = INT32_MAX, int error = EIO)
        : step_(step), transfers_left_(transfers), error_(error) {}
    io_result transfer_from(byte_input& input, std::size_t n) override {
        if (transfers_left_-- <= 0) return {0, error_};
        std::vector<std::uint8_t> piece(std::min(n, step_));
        io_result r = input.read_some(piece.data(), piece.size());
        if (r.count > 0) write_all(*this, piece.data(), r.count);
        ++transfers_;
        return r;
    }
    int transfers() const { return transfers_; }

private:
    std::size_t step_;
    int transfers_left_;
    int error_;
    int transfers_ = 0;
};

std::vector<std::uint8_t> prefix(const std::vector<std::uint8_t>& bytes, std::size_t n) {
    return {bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n)};
}

struct copy_case {
    const char* name;
    std::size_t raw_bytes;
    std::uint64_t frame_bytes;
    std::uint64_t limit;
    std::size_t expected;  // bytes copied: the whole frames among the first `limit`
};
void PrintTo(const copy_case& c, std::ostream* os) { *os << c.name; }

const copy_case copy_cases[] = {
    {"all whole frames", 24, 4, 24, 24},
    {"partial last frame left out", 23, 4, 23, 20},
    {"limit inside a frame", 40, 4, 18, 16},
    {"raw data shorter than the limit", 22, 4, 40, 20},
    {"less than one frame", 3, 4, 3, 0},
    {"frames larger than the buffer", (3u << 20) + 5, (1u << 20) + 6, 1u << 30, 2 * ((1u << 20) + 6)},
};

class CopyWholeFrames : public ::testing::TestWithParam<copy_case> {};

TEST_P(CopyWholeFrames, ThroughBufferShortReads) {
    const copy_case& c = GetParam();
    const auto raw = counting_bytes(c.raw_bytes);
    memory_input source(raw);
    testing::faulty_input input(source, {.call_sizes = {3}});
    memory_output out;
    copy_result r = copy_data_section(input, out, c.frame_bytes / 2, c.limit);
    EXPECT_EQ(r.bytes_copied, c.expected);
    EXPECT_EQ(r.read_error, 0);
    EXPECT_EQ(r.write_error, 0);
    EXPECT_EQ(out.bytes(), prefix(raw, c.expected));
}

TEST_P(CopyWholeFrames, InKernelStoppingMidFrame) {
    const copy_case& c = GetParam();
    const auto raw = counting_bytes(c.raw_bytes);
    memory_input input(raw);
    kernel_output out(5);
    copy_result r = copy_data_section(input, out, c.frame_bytes / 2, c.limit);
    EXPECT_EQ(r.bytes_copied, c.expected);
    EXPECT_EQ(r.read_error, 0);
    EXPECT_EQ(r.write_error, 0);
    EXPECT_EQ(out.bytes(), prefix(raw, c.expected));
}

INSTANTIATE_TEST_SUITE_P(Cases, CopyWholeFrames, ::testing::ValuesIn(copy_cases),
                         [](const auto& info) {
                             std::string name = info.param.name;
                             for (char& ch : name) if (!std::isalnum(static_cast<unsigned char>(ch))) ch = '_';
                             return name;
                         });

TEST(CopyWholeFrames, KernelFailureIsRetriedByPlainReadsAndWrites) {
    // Failing transfers say nothing about which file failed: the plain path
    // goes on from where the kernel stopped.
    const auto raw = counting_bytes(4000);
    memory_input input(raw);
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
    kernel_output out(10);
    copy_result r = copy_data_section(input, out, 2, 100);
    EXPECT_EQ(r.read_error, EIO);
    EXPECT_EQ(r.bytes_copied, 8u);
    EXPECT_EQ(out.bytes(), prefix(raw, 8));
}

}  // namespace
}  // namespace qvswrap

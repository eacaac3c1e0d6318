#include <gtest/gtest.h>

#include <cstring>
#include <numeric>
#include <optional>
#include <string>

#include "qvswrap/conversion.h"
#include "conversion_fixtures.h"
#include "base/system_file.h"
#include "support/memory_streams.h"
#include "support/tool_runner.h"

namespace qvswrap {
namespace {

using testing::pattern_bytes;

struct converted {
    std::vector<std::uint8_t> bytes;
    std::string console;
    conversion_result result;
};

// Signed samples at 1000 Hz, made at second 7, as the options leave them.
conversion_request request_for(std::uint32_t channels) { return testing::signed_request(channels, 7); }

converted from_file(const std::vector<std::uint8_t>& raw, std::uint64_t measured_size,
                    const conversion_request& request) {
    memory_input input(raw);
    memory_output out;
    string_text_output console;
    converted c;
    c.result = convert(input, measured_size - request.skip, out, request, console);
    c.bytes = out.bytes();
    c.console = console.text();
    return c;
}

converted from_stream(const std::vector<std::uint8_t>& raw, const conversion_request& request) {
    memory_input input(raw);
    memory_output out;
    string_text_output console;
    converted c;
    c.result = convert_single_pass(input, out, request, console);
    c.bytes = out.bytes();
    c.console = console.text();
    return c;
}

std::uint32_t block_count_in(const std::vector<std::uint8_t>& qvs) {
    return qvs[53] | qvs[54] << 8 | qvs[55] << 16 | static_cast<std::uint32_t>(qvs[56]) << 24;
}

// The counts a partial frame suggests: the nearest below and above the one
// given, 2 to 65535, whose frames divide the raw data; none for an odd size.
TEST(NearestDividingCounts, BelowAndAboveTheCountGiven) {
    struct row {
        std::uint64_t raw_bytes;
        std::uint32_t channels;
        std::optional<std::uint32_t> below, above;
    };
    const row rows[] = {
        {30, 4, 3, 5},
        {14, 2, std::nullopt, 7},
        {16, 9, 8, std::nullopt},
        {2, 2, std::nullopt, std::nullopt},    // one sample: only 1 divides it
        {8, 1, std::nullopt, 2},               // 1 itself is never named
        {7, 1, std::nullopt, std::nullopt},    // odd
        {0, 4, std::nullopt, std::nullopt},
        {2 * 3 * 65535, 65535, 39321, std::nullopt},  // nothing past 65535
        {2 * 65536, 65535, 32768, std::nullopt},
        {2 * 65537, 3, std::nullopt, std::nullopt},   // a prime past 65535
    };
    for (const row& r : rows) {
        const dividing_counts found = nearest_dividing_counts(r.raw_bytes, r.channels);
        EXPECT_EQ(found.below, r.below) << r.raw_bytes << " bytes, " << r.channels;
        EXPECT_EQ(found.above, r.above) << r.raw_bytes << " bytes, " << r.channels;
    }
}

TEST(Convert, RawDataShorterThanMeasuredGetsTheBlockCountOfItsFrames) {
    // Measured as 600 frames (2 blocks); only 260 frames and a partial one
    // are there when the copy reads.
    const auto raw = pattern_bytes(521);
    converted c = from_file(raw, 1200, request_for(1));
    ASSERT_FALSE(c.result.failure);
    EXPECT_EQ(c.result.frames_copied, 260u);
    EXPECT_EQ(block_count_in(c.bytes), 1u);
    // The same as a file that had 521 bytes from the start.
    EXPECT_EQ(c.bytes, from_file(raw, 521, request_for(1)).bytes);
}

TEST(Convert, RawDataLongerThanMeasuredIsCopiedAsMeasured) {
    const auto raw = pattern_bytes(4000);
    const std::vector<std::uint8_t> measured(raw.begin(), raw.begin() + 1030);
    converted c = from_file(raw, 1030, request_for(3));
    ASSERT_FALSE(c.result.failure);
    EXPECT_EQ(c.result.frames_copied, 171u);
    // The calibration too sees only the measured frames.
    EXPECT_EQ(c.bytes, from_file(measured, 1030, request_for(3)).bytes);
}

TEST(ConvertStream, SameBytesAndConsoleAsTheFile) {
    for (std::uint32_t channels : {1u, 3u}) {
        const std::size_t frame = 2 * channels;
        for (std::size_t size : {std::size_t{0}, frame - 1, 999 * frame, 1000 * frame,
                                 1000 * frame + 1, 1001 * frame, 300000 * frame + 5}) {
            const auto raw = pattern_bytes(size);
            converted file = from_file(raw, size, request_for(channels));
            converted stream = from_stream(raw, request_for(channels));
            ASSERT_FALSE(stream.result.failure);
            EXPECT_EQ(stream.result.frames_copied, file.result.frames_copied);
            EXPECT_EQ(stream.console, file.console) << channels << " channels, " << size;
            EXPECT_EQ(stream.bytes, file.bytes) << channels << " channels, " << size;
        }
    }
}

// Windows read along the copy, a skipped header and the user's values: the
// stream gives what the file gives, and both equal the window's calibration
// computed on its own, in front of the same data section.
TEST(ConvertStream, SameBytesAndConsoleAsTheFileWithSettings) {
    struct settings_case {
        const char* name;
        std::uint64_t window;
        std::uint64_t skip;
        std::vector<double> scales, offsets;
    };
    const settings_case cases[] = {
        {"window 1", 1, 0, {}, {}},
        {"window 1001", 1001, 0, {}, {}},
        {"window 5000", 5000, 0, {}, {}},
        {"window all", whole_recording, 0, {}, {}},
        {"window all, skip 7", whole_recording, 7, {}, {}},
        {"skip 44", statistics_window_frames, 44, {}, {}},
        {"scale only, window all", whole_recording, 0, {0.25}, {}},
        {"both values", whole_recording, 0, {0.25}, {-1.0}},
    };
    for (std::uint32_t channels : {1u, 3u}) {
        const std::size_t frame = 2 * channels;
        for (std::size_t size : {std::size_t{0}, 3 * frame + 1, 1000 * frame, 1001 * frame + 1,
                                 300000 * frame + 5}) {
            for (const auto& c : cases) {
                SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) +
                             " channels, " + std::to_string(size) + " bytes");
                if (size < c.skip) continue;
                conversion_request request = request_for(channels);
                request.calibration.window_frames = c.window;
                request.calibration.scales = c.scales;
                request.calibration.offsets = c.offsets;
                request.skip = c.skip;
                const auto raw = pattern_bytes(size);
                converted file = from_file(raw, size, request);
                converted stream = from_stream(raw, request);
                ASSERT_FALSE(file.result.failure);
                ASSERT_FALSE(stream.result.failure);
                EXPECT_EQ(stream.console, file.console);
                EXPECT_EQ(stream.bytes, file.bytes);

                // The same data after the skip, with the window computed apart.
                const std::vector<std::uint8_t> data(raw.begin() + c.skip, raw.end());
                memory_input input(data);
                const auto window = compute_calibration(input, 0, channels,
                                                        sample_format::signed_16, whole_recording,
                                                        request.calibration);
                conversion_request plain = request_for(channels);
                plain.calibration.scales = plain.calibration.offsets = {0.0};
                converted reference = from_file(data, data.size(), plain);
                const std::size_t records = 57 + 406 * channels;
                ASSERT_EQ(file.bytes.size(), reference.bytes.size());
                EXPECT_TRUE(std::equal(file.bytes.begin() + records, file.bytes.end(),
                                       reference.bytes.begin() + records));
                for (std::uint32_t k = 0; k < channels; ++k) {
                    double stored[2];
                    std::memcpy(stored, file.bytes.data() + 57 + 406 * k + 390, 16);
                    EXPECT_EQ(stored[0], window.channels[k].scale);
                    EXPECT_EQ(stored[1], window.channels[k].offset);
                }
            }
        }
    }
}

// Raw data that a long window reads at positions while the copy reads it in
// turn: reads at a position see its first `positioned` bytes (or fail with
// `positioned_error`), reads in turn its first `sequential`, and `later`
// after the second move back to the start (the first comes after the
// conversion's look at the head). A file that changes its length while it
// is converted.
class changing_input : public byte_input {
public:
    changing_input(std::vector<std::uint8_t> bytes, std::size_t sequential,
                   std::size_t positioned, std::size_t later, int positioned_error)
        : bytes_(std::move(bytes)), sequential_(sequential), positioned_(positioned),
          later_(later), positioned_error_(positioned_error) {}
    io_result read_some(void* buffer, std::size_t n) override {
        return copy_out(buffer, n, position_, sequential_, position_);
    }
    int seek_to(std::int64_t position) override {
        if (++seeks_ == 2) sequential_ = later_;
        position_ = static_cast<std::size_t>(position);
        return 0;
    }
    // Whether the run went back to the start for a second pass.
    bool moved_back_again() const { return seeks_ >= 2; }
    io_result read_some_at(void* buffer, std::size_t n, std::uint64_t position) override {
        if (positioned_error_ != 0) return {0, positioned_error_};
        std::size_t unused = 0;
        return copy_out(buffer, n, static_cast<std::size_t>(position), positioned_, unused);
    }

private:
    io_result copy_out(void* buffer, std::size_t n, std::size_t from, std::size_t seen,
                       std::size_t& position) const {
        const std::size_t end = std::min(bytes_.size(), seen);
        const std::size_t count = std::min(n, end - std::min(from, end));
        if (count > 0) std::memcpy(buffer, bytes_.data() + from, count);
        position = from + count;
        return {count, 0};
    }

    std::vector<std::uint8_t> bytes_;
    std::size_t sequential_, positioned_, later_;
    int positioned_error_;
    std::size_t position_ = 0;
    int seeks_ = 0;
};

// An output that copies "inside the system": transfer_from reads the input
// in turn, in steps of at most 4 KiB.
class transferring_output : public memory_output {
public:
    bool transfers_from(byte_input&) override { return true; }
    io_result transfer_from(byte_input& input, std::size_t n) override {
        std::vector<std::uint8_t> step(std::min<std::size_t>(n, 4096));
        const io_result r = input.read_some(step.data(), step.size());
        if (r.count > 0) write_some(step.data(), r.count);
        transferred += r.count;
        return r;
    }
    std::uint64_t transferred = 0;
};

// A long window read beside a copy inside the system gives the bytes and
// lines of the one pass through the program, also where the file changes
// its length between the two reads (the run is then done again in one pass,
// and the output ends where that pass does); a failed read of the window is
// the run's input failure.
TEST(Convert, LongWindowBesideACopyInsideTheSystem) {
    struct beside_case {
        const char* name;
        std::uint64_t window;
        int sequential, positioned, later;  // in halves of the raw data; 2 is all
        int positioned_error;
        bool in_one_pass_again;
    };
    const beside_case cases[] = {
        {"window all", whole_recording, 2, 2, 2, 0, false},
        {"window 5000", 5000, 2, 2, 2, 0, false},
        {"the window's reads see half", whole_recording, 2, 1, 2, 0, true},
        {"window 5000 within the half the window's reads see", 5000, 2, 1, 2, 0, false},
        {"the copy sees half", whole_recording, 1, 2, 1, 0, true},
        {"the file shrinks to a half before the second pass", whole_recording, 2, 1, 1, 0, true},
        {"the window's reads fail", whole_recording, 2, 2, 2, EIO, false},
    };
    for (std::uint32_t channels : {1u, 3u}) {
        const std::size_t frame = 2 * channels;
        const std::size_t size = 30000 * frame + 5;
        const auto raw = pattern_bytes(size);
        for (const auto& c : cases) {
            SCOPED_TRACE(std::string(c.name) + ", " + std::to_string(channels) + " channels");
            conversion_request request = request_for(channels);
            request.calibration.window_frames = c.window;
            changing_input input(raw, size * c.sequential / 2, size * c.positioned / 2,
                                 size * c.later / 2, c.positioned_error);
            transferring_output out;
            string_text_output console;
            const conversion_result result = convert(input, size, out, request, console);
            if (c.positioned_error != 0) {
                ASSERT_TRUE(result.failure);
                EXPECT_EQ(result.failure->which, conversion_failure::kind::input);
                EXPECT_EQ(result.failure->error, c.positioned_error);
                continue;
            }
            ASSERT_FALSE(result.failure);
            EXPECT_GT(out.transferred, 0u);
            // What one pass makes of the bytes the last pass found.
            const std::vector<std::uint8_t> found(raw.begin(), raw.begin() + size * c.later / 2);
            converted reference = from_file(found, size, request);
            EXPECT_EQ(out.bytes(), reference.bytes);
            EXPECT_EQ(console.text(), reference.console);
            EXPECT_EQ(result.frames_copied, reference.result.frames_copied);
            EXPECT_EQ(result.window_frames, reference.result.window_frames);
            EXPECT_EQ(input.moved_back_again(), c.in_one_pass_again);
        }
    }
}

// A stream that ends within the bytes to skip is told apart.
TEST(ConvertStream, SkipPastTheEnd) {
    conversion_request request = request_for(1);
    request.skip = 11;
    converted c = from_stream(pattern_bytes(10), request);
    ASSERT_TRUE(c.result.failure);
    EXPECT_EQ(c.result.failure->which, conversion_failure::kind::skip_past_end);
    EXPECT_TRUE(c.bytes.empty());
    EXPECT_EQ(c.console, "");
}

}  // namespace
}  // namespace qvswrap

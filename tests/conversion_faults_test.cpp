#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "qvswrap/conversion.h"
#include "conversion_fixtures.h"
#include "support/case_table.h"
#include "support/faulty_streams.h"
#include "support/memory_streams.h"

namespace qvswrap::testing {
namespace {

constexpr std::uint32_t channels = 2;
constexpr std::size_t frame_bytes = 2 * channels;
constexpr std::size_t frames = 1500;  // past the 1000-frame window
constexpr std::size_t records = 37 + 20 + 406 * channels;
constexpr std::size_t data_bytes = frames * frame_bytes;

// Whole frames of two varying channels and one odd byte after them.
std::vector<std::uint8_t> raw_data() {
    std::vector<std::uint8_t> raw;
    for (std::size_t i = 0; i < frames * channels; ++i) {
        auto v = static_cast<std::uint16_t>(i * 2654435761u >> 7);
        raw.push_back(static_cast<std::uint8_t>(v));
        raw.push_back(static_cast<std::uint8_t>(v >> 8));
    }
    raw.push_back(0x5A);
    return raw;
}

struct conversion_run {
    std::optional<conversion_failure> failure;
    std::vector<std::uint8_t> file;
};

// Signed samples at 1000 Hz, made at a fixed moment.
conversion_request request_of_test() { return testing::signed_request(channels, 1700000000); }

conversion_run convert_with(const fault_plan& read_plan, const fault_plan& write_plan,
                            const conversion_request& request = request_of_test()) {
    const std::vector<std::uint8_t> raw = raw_data();
    memory_input memory_raw(raw);
    faulty_input input(memory_raw, read_plan);
    memory_output memory_out;
    faulty_output output(memory_out, write_plan);
    string_text_output console;
    conversion_result result = convert(input, raw.size(), output, request, console);
    return {result.failure, memory_out.bytes()};
}

const std::vector<std::uint8_t>& clean_file() {
    static const std::vector<std::uint8_t> file = convert_with({}, {}).file;
    return file;
}

TEST(ConversionFaults, CleanRunWritesRecordsAndWholeFrames) {
    conversion_run run = convert_with({}, {});
    EXPECT_FALSE(run.failure);
    ASSERT_EQ(run.file.size(), records + data_bytes);
    std::vector<std::uint8_t> raw = raw_data();
    EXPECT_TRUE(std::equal(raw.begin(), raw.begin() + data_bytes, run.file.begin() + records));
}

struct fault_case {
    std::string name;
    bool on_output;
    fault_kind kind;
    std::uint64_t at_byte;
};

// A short or interrupted transfer is retried and changes nothing; a failed
// one is reported for the right file, and nothing is written past it.
void is_retried_or_reported(const fault_case& c) {
    fault_plan plan;
    plan.kind = c.kind;
    plan.at_byte = c.at_byte;
    plan.error = c.on_output ? ENOSPC : EIO;
    conversion_run run = c.on_output ? convert_with({}, plan) : convert_with(plan, {});

    // The trailing odd byte is not needed: an error there may go unmet.
    const bool must_fail = c.kind == fault_kind::error &&
                           c.at_byte < (c.on_output ? records + data_bytes : data_bytes);
    const bool may_fail = c.kind == fault_kind::error;
    if (!must_fail && !(may_fail && run.failure)) {
        EXPECT_FALSE(run.failure);
        EXPECT_EQ(run.file, clean_file());
        return;
    }
    ASSERT_TRUE(run.failure);
    EXPECT_EQ(run.failure->which,
              c.on_output ? conversion_failure::kind::output : conversion_failure::kind::input);
    EXPECT_EQ(run.failure->error, plan.error);
    ASSERT_LE(run.file.size(), clean_file().size());
    EXPECT_TRUE(std::equal(run.file.begin(), run.file.end(), clean_file().begin()));
    if (c.on_output) {
        EXPECT_EQ(run.file.size(), c.at_byte);
    }
}

std::vector<fault_case> fault_cases() {
    struct place {
        const char* name;
        bool on_output;
        std::uint64_t at_byte;
    };
    const place places[] = {
        {"OutputFirstByte", true, 0},
        {"OutputInsideFileHeader", true, 20},
        {"OutputLastRecordByte", true, records - 1},
        {"OutputFirstDataByte", true, records},
        {"OutputLastByte", true, records + data_bytes - 1},
        {"InputFirstByte", false, 0},
        {"InputInsideWindow", false, 1234},
        {"InputFirstByteAfterWindow", false, 1000 * frame_bytes},
        {"InputLastWholeFrameByte", false, data_bytes - 1},
        {"InputTrailingOddByte", false, data_bytes},
    };
    const std::pair<const char*, fault_kind> kinds[] = {
        {"Short", fault_kind::short_transfer},
        {"Interrupted", fault_kind::interrupt},
        {"Failed", fault_kind::error},
    };
    std::vector<fault_case> cases;
    for (const auto& [kind_name, kind] : kinds) {
        for (const place& p : places) {
            cases.push_back({std::string(kind_name) + p.name, p.on_output, kind, p.at_byte});
        }
    }
    return cases;
}

const std::vector<fault_case> at_byte_faults = fault_cases();
const bool at_byte_faults_registered = testing::register_rows(
    "AtByte/ConversionFault", "IsRetriedOrReported", at_byte_faults, is_retried_or_reported);

// Every call short and every other call interrupted, in both directions.
TEST(ConversionFaults, ChoppedAndInterruptedEverywhereGivesTheExactFile) {
    for (std::size_t limit : {1u, 3u, 4096u}) {
        fault_plan chopped;
        chopped.call_sizes = {limit};
        chopped.interrupt_every = 2;
        conversion_run run = convert_with(chopped, chopped);
        EXPECT_FALSE(run.failure) << limit;
        EXPECT_EQ(run.file, clean_file()) << limit;
    }
}

// The whole recording as the window, read along the copy with the channel
// records written last: short and interrupted calls change nothing, a failed
// one is reported for the right file.
TEST(ConversionFaults, WholeRecordingWindowUnderFaults) {
    conversion_request request = request_of_test();
    request.calibration.window_frames = whole_recording;
    const auto clean = convert_with({}, {}, request).file;
    ASSERT_EQ(clean.size(), records + data_bytes);
    for (const fault_case& c : fault_cases()) {
        SCOPED_TRACE(c.name);
        fault_plan plan;
        plan.kind = c.kind;
        plan.at_byte = c.at_byte;
        plan.error = c.on_output ? ENOSPC : EIO;
        conversion_run run = c.on_output ? convert_with({}, plan, request)
                                         : convert_with(plan, {}, request);
        const std::uint64_t needed = c.on_output ? records + data_bytes : data_bytes;
        if (c.kind != fault_kind::error) {
            EXPECT_FALSE(run.failure);
            EXPECT_EQ(run.file, clean);
            continue;
        }
        // The trailing odd byte is not needed: an error there may go unmet,
        // but one that is met is reported as any other.
        if (c.at_byte >= needed && !run.failure) {
            EXPECT_EQ(run.file, clean);
            continue;
        }
        ASSERT_TRUE(run.failure);
        EXPECT_EQ(run.failure->which,
                  c.on_output ? conversion_failure::kind::output : conversion_failure::kind::input);
        EXPECT_EQ(run.failure->error, plan.error);
    }
    fault_plan chopped;
    chopped.call_sizes = {3};
    chopped.interrupt_every = 2;
    EXPECT_EQ(convert_with(chopped, chopped, request).file, clean);
}

// A write that moves nothing and reports nothing would otherwise loop for ever.
TEST(ConversionFaults, WriteThatTakesNothingIsReported) {
    class full_output : public byte_output {
    public:
        io_result write_some(const void*, std::size_t) override { return {0, 0}; }
        int seek_to(std::int64_t) override { return 0; }
    } out;
    memory_input raw(raw_data());
    string_text_output console;
    conversion_request request;
    request.channel_count = channels;
    request.sampling_frequency = 1000.0;
    auto failure = convert(raw, raw_data().size(), out, request, console).failure;
    ASSERT_TRUE(failure);
    EXPECT_EQ(failure->which, conversion_failure::kind::output);
    EXPECT_EQ(failure->error, ENOSPC);
}

}  // namespace
}  // namespace qvswrap::testing

// Raw data files past 2 GiB (past 4 GiB: e2e_large_markers_test.cpp), made
// sparse so that they cost no disk;
// the output is real, so each case needs that much free space for a while
// (in memory where there is plenty, see scratch_dir).
#include <gtest/gtest.h>

#include <fstream>

#include "support/case_table.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

struct large_case {
    const char* name;
    std::uint32_t channels;
    std::uint64_t size;  // bytes of raw data
    const char* warning;  // the line after the report, for the partial frame
};

const large_case large_cases[] = {
    {"past_2_GiB", 3, (std::uint64_t{1} << 31) + 13,
     "Warning: out.qvs leaves out the last 3 bytes of in.raw, less than a frame of 3 channels; "
     "its size is odd (2147483661 bytes), so no channel count divides it into whole frames\n"},
};

void converts_exactly(const large_case& c) {
    const std::uint64_t needed = c.size + (std::uint64_t{256} << 20);
    scratch_dir dir(needed);
    if (fs::space(dir.path()).available < needed) {
        GTEST_SKIP() << "needs " << (needed >> 20) << " MiB free in " << dir.path();
    }
    const std::uint64_t frame = 2 * c.channels;
    const std::uint64_t frames = c.size / frame;
    const std::uint64_t data_offset = 57 + 406 * c.channels;

    // Samples at the start (the statistics window and more) and at the end
    // (the last whole frames and the partial one); zeros in between.
    const fs::path raw = dir / "in.raw";
    { std::ofstream create(raw, std::ios::binary); }
    fs::resize_file(raw, c.size);
    // Two stretches of one pattern that differ from each other.
    const auto pattern = pattern_bytes(2000 * frame + 4096);
    const std::vector<std::uint8_t> head(pattern.begin(), pattern.end() - 4096);
    const std::vector<std::uint8_t> tail(pattern.end() - 4096, pattern.end());
    write_at(raw, 0, head);
    write_at(raw, c.size - tail.size(), tail);
    // The first 1000 frames alone give the same report.
    dir.write("window.raw", std::vector<std::uint8_t>(head.begin(), head.begin() + 1000 * frame));

    const std::string channels = std::to_string(c.channels);
    tool_result window = run_program(qvswrap_path(), {"window.raw", "window.qvs", channels, "1000", "s"},
                                     {dir.path(), {}});
    tool_result r = run_program(qvswrap_path(), {"in.raw", "out.qvs", channels, "1000", "s"},
                                {dir.path(), {}});
    ASSERT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out, window.out + c.warning);
    EXPECT_EQ(r.err, "");

    const fs::path out = dir / "out.qvs";
    EXPECT_EQ(fs::file_size(out), data_offset + frames * frame);
    const std::uint64_t blocks = frames / 256;
    EXPECT_EQ(read_at(out, 53, 4),
              std::vector<std::uint8_t>({static_cast<std::uint8_t>(blocks),
                                         static_cast<std::uint8_t>(blocks >> 8),
                                         static_cast<std::uint8_t>(blocks >> 16),
                                         static_cast<std::uint8_t>(blocks >> 24)}));
    EXPECT_EQ(read_at(out, data_offset, head.size()), head);
    const std::uint64_t partial = c.size % frame;
    const std::vector<std::uint8_t> last_whole(tail.begin(), tail.end() - static_cast<std::ptrdiff_t>(partial));
    EXPECT_EQ(read_at(out, data_offset + frames * frame - last_whole.size(), last_whole.size() + 1),
              last_whole);
}

const bool large_cases_registered =
    testing::register_rows("Sizes/LargeInput", "ConvertsExactly", large_cases, converts_exactly);

}  // namespace
}  // namespace qvswrap::testing

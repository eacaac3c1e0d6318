// The console side of a run as a person at a terminal sees it: each prompt
// before its answer is awaited, and memory that stays bounded however long
// an answer is. The tables of operands, answers and refusals run in memory
// (qvswrap_run_test.cpp).
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>

#include "e2e_fixtures.h"

namespace qvswrap::testing {
namespace {


const std::vector<std::string> only_input = {"in.raw"};

// A person at the console sees each prompt before typing its answer, and
// an existing output file is left as it was until every value is settled.
TEST(Console, EachPromptIsShownBeforeItsAnswerIsAwaited) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    dir.write("out.qvs", "earlier file");
    running_tool run(qvswrap_path(), {"in.raw", "out.qvs"}, dir.path());

    ASSERT_TRUE(run.wait_for("Number of channels: ")) << run.output();
    EXPECT_EQ(dir.read("out.qvs"), bytes_of("earlier file"));
    run.type("4\n");
    ASSERT_TRUE(run.wait_for("Sampling frequency: ")) << run.output();
    run.type("1000\n");
    ASSERT_TRUE(run.wait_for("Data format: ")) << run.output();
    run.type("s\n");
    // Nothing more is awaited once the format line has come.
    EXPECT_TRUE(run.wait_for("1.33333 0\n")) << run.output();

    tool_result r = run.finish();
    EXPECT_EQ(r.out, prompts_all + signed_run);
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(difference_outside_time(dir.read("out.qvs"), four_channel_qvs(true)), "");
}

TEST(Console, TwoNumbersOnOneLineLeaveTheFormatPromptWaiting) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    running_tool run(qvswrap_path(), {"in.raw", "out.qvs"}, dir.path());

    ASSERT_TRUE(run.wait_for("Number of channels: ")) << run.output();
    run.type("4 1000\n");
    ASSERT_TRUE(run.wait_for(prompts_all)) << run.output();
    // The line end after 1000 is not the format answer.
    EXPECT_FALSE(run.wait_for("\n", std::chrono::milliseconds(300))) << run.output();
    run.type("s\n");

    tool_result r = run.finish();
    EXPECT_EQ(r.out, prompts_all + signed_run);
    EXPECT_EQ(r.exit_code, 0);
}

// An endless number typed at a prompt (`yes 1 | tr -d '\n'`) does not make
// memory grow: 128 MiB of digits pass through a few MiB, and the count is
// refused as an answer too long to be read whole, shown by its first 4096
// digits.
TEST(Console, EndlessNumberAtAPromptKeepsMemoryBounded) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    running_tool run(qvswrap_path(), {"in.raw", "out.qvs"}, dir.path());
    ASSERT_TRUE(run.wait_for("Number of channels: ")) << run.output();
    const std::string digits(1 << 20, '1');
    for (int i = 0; i < 128; ++i) run.type(digits);  // each waits until the tool reads
    const std::size_t peak = peak_memory_kib(run.pid());
    run.type("\n");
    tool_result r = run.finish();
    EXPECT_GT(peak, 0u);
    EXPECT_LT(peak, 64u * 1024) << "KiB at the peak";
    EXPECT_EQ(r.out, "Number of channels: Invalid number of channels " + std::string(4096, '1') +
                         "...: the answer is longer than 4096 characters\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.entries(), only_input);
}

}  // namespace
}  // namespace qvswrap::testing

/*
 * Runs the program with no operands, handing it a scratch directory, and pins the usage text and
 * exit code 2.
 */
#include <gtest/gtest.h>

#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

TEST(Usage, NoOperandsPrintsUsageAndCreatesNothing) {
    scratch_dir dir;
    tool_result r = run_program(qvswrap_path(), {}, {dir.path(), std::nullopt});
    EXPECT_EQ(r.out,
              "Adds header to raw data file creating a .QVS file\n"
              "usage: qvswrap infile outfile [number_of_channels] [samplng_frequency] "
              "[data_format]\n"
              "   data_format can be: u - unsigned short (default), s - signed short\n");
    EXPECT_EQ(r.exit_code, 2);
    // An output file created before the operand check would show here.
    EXPECT_TRUE(dir.entries().empty());
}

}  // namespace
}  // namespace qvswrap::testing

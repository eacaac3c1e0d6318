#include "number_text.h"

#include <gtest/gtest.h>

namespace qvswrap {
namespace {

TEST(FormatGeneral, Smoke) {
    EXPECT_EQ(format_general(0.00005), "5e-005");
    EXPECT_EQ(format_general(2.034536252892856e-05), "2.03454e-005");
    EXPECT_EQ(format_padded_general(1000), "      1000");
    EXPECT_EQ(format_padded_general(0.5), "       0.5");
}

}  // namespace
}  // namespace qvswrap

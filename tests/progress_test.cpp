/*
 * Checks the text of a copy's progress line and when that line is drawn, replaced and wiped. The
 * table test calls the formatting function directly, while the fixture tests drive a meter through
 * start, add and finish with a clock they move by hand. What the meter writes gathers in memory,
 * so carriage returns and blanks are compared exactly.
 */
#include <gtest/gtest.h>

#include "base/system_file.h"
#include "qvs/progress.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {

constexpr std::uint64_t mib = 1 << 20;

TEST(ProgressLine, Texts) {
    struct row {
        std::uint64_t done;
        std::optional<std::uint64_t> total;
        double seconds;
        const char* text;
    };
    // With a total, the time left is the remaining bytes over the mean rate: 1536 MiB at 256 MiB/s
    // gives 0:06. At zero bytes done there is no rate to divide by, so that part is left out.
    const row rows[] = {
        {512 * mib, 2048 * mib, 2.0, "Copying: 25%, 256.0 MiB/s, 0:06 left"},
        {1, 3, 1.0, "Copying: 33%, 0.0 MiB/s, 0:02 left"},
        {100 * mib, 100 * mib, 4.0, "Copying: 100%, 25.0 MiB/s, 0:00 left"},
        {mib, 4000 * mib, 1.0, "Copying: 0%, 1.0 MiB/s, 1:06:39 left"},
        {0, 10 * mib, 1.5, "Copying: 0%, 0.0 MiB/s"},
        {1536 * mib, std::nullopt, 3.0, "Copying: 1536.0 MiB, 512.0 MiB/s"},
        {0, std::nullopt, 1.0, "Copying: 0.0 MiB, 0.0 MiB/s"},
    };
    for (const row& r : rows) {
        EXPECT_EQ(progress_line(r.done, r.total, r.seconds), r.text) << r.text;
    }
}

class ProgressMeter : public ::testing::Test {
protected:
    double now = 100.0;
    string_text_output terminal;
    // The clock reads `now` afresh at each call, so a test passes time by adding to it.
    progress_meter meter{terminal, [this] { return now; }};
};

TEST_F(ProgressMeter, SilentDuringTheFirstSecond) {
    meter.start(100 * mib);
    now += 0.9;
    meter.add(90 * mib);
    meter.finish();
    EXPECT_EQ(terminal.text(), "");
}

TEST_F(ProgressMeter, RedrawsInPlaceAndClearsAtTheEnd) {
    meter.start(std::nullopt);
    now += 1.0;
    meter.add(10 * mib);  // drawn
    now += 0.1;
    meter.add(10 * mib);  // too soon to redraw
    now += 0.2;
    meter.add(10 * mib);  // drawn again
    meter.finish();
    const std::string first = "Copying: 10.0 MiB, 10.0 MiB/s";
    // The skipped draw still counts its bytes: 30 MiB over 1.3 s is 23.1 MiB/s.
    const std::string second = "Copying: 30.0 MiB, 23.1 MiB/s";
    EXPECT_EQ(terminal.text(), "\r" + first + "\r" + second + "\r" +
                                   std::string(first.size(), ' ') + "\r");
}

TEST_F(ProgressMeter, LongerLineIsClearedWhole) {
    meter.start(std::nullopt);
    now += 1.0;
    meter.add(1);
    now += 1.0;
    meter.add(1000 * mib);
    meter.finish();
    const std::string longest = "Copying: 1000.0 MiB, 500.0 MiB/s";
    const std::string& text = terminal.text();
    // The tail is one blank per character of the longest line, between two carriage returns, hence
    // the 2.
    EXPECT_EQ(text.substr(text.size() - longest.size() - 2),
              "\r" + std::string(longest.size(), ' ') + "\r");
}

}  // namespace
}  // namespace qvswrap

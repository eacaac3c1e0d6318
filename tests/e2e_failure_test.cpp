// Runs that must not produce a file: refused values, an output that is the
// input under another name, failed reads and writes, sizes the layout record
// cannot hold. Each prints one line, ends with status 1 and leaves no output
// file behind, but never removes a device or touches the input.
#include <gtest/gtest.h>

#include <filesystem>

#include "e2e_fixtures.h"
#include "support/case_table.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

const std::string count_refused = "Invalid number of channels 0: it must be 1 to 65535\n";

// A refused value leaves an existing output as it was (it is emptied only
// once every value is valid), and a device alone.
TEST(RefusedValue, LeavesAnExistingFileAndADeviceAsTheyWere) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    dir.write("old.qvs", "earlier file");
    // Named through a link, so that a fault would remove the link and not the
    // machine's /dev/null.
    fs::create_symlink("/dev/null", dir / "null");

    timed_result emptied = qvswrap(dir, {"in.raw", "old.qvs", "0", "1000", "u"});
    EXPECT_EQ(emptied.out, count_refused);
    EXPECT_EQ(emptied.exit_code, 1);
    EXPECT_EQ(dir.read("old.qvs"), bytes_of("earlier file"));

    timed_result device = qvswrap(dir, {"in.raw", "null", "0", "1000", "u"});
    EXPECT_EQ(device.out, count_refused);
    EXPECT_EQ(device.exit_code, 1);
    EXPECT_TRUE(fs::is_symlink(dir / "null"));
    EXPECT_TRUE(fs::is_character_file(dir / "null"));
}

// Through a link the file written is the link's target: a refusal removes
// the file it created there, leaves an existing one as it was, and leaves
// the links alone.
TEST(RefusedValue, RemovesTheFileItCreatedBehindALink) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    dir.write("old.qvs", "earlier file");
    fs::create_symlink("old.qvs", dir / "to_old.qvs");
    fs::create_symlink("new.qvs", dir / "to_new.qvs");

    for (const char* link : {"to_old.qvs", "to_new.qvs"}) {
        timed_result r = qvswrap(dir, {"in.raw", link, "0", "1000", "u"});
        EXPECT_EQ(r.out, count_refused);
        EXPECT_EQ(r.exit_code, 1);
    }
    EXPECT_EQ(dir.entries(),
              (std::vector<std::string>{"in.raw", "old.qvs", "to_new.qvs", "to_old.qvs"}));
    EXPECT_EQ(dir.read("old.qvs"), bytes_of("earlier file"));
}

// The output names the input: refused before anything is emptied.
struct same_file_case {
    const char* name;
    const char* infile;
    const char* outfile;
};

void is_refused_and_the_input_kept(const same_file_case& c) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    fs::create_directory(dir / "sub");
    fs::create_hard_link(dir / "in.raw", dir / "hard.raw");
    fs::create_symlink("in.raw", dir / "soft.raw");
    const auto before = dir.entries();

    timed_result r = qvswrap(dir, {c.infile, c.outfile}, "4\n1000\ns\n");
    EXPECT_EQ(r.out, std::string("Cannot create ") + c.outfile + ": it is the input file " +
                         c.infile + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.entries(), before);
    EXPECT_EQ(dir.read("in.raw"), four_channel_raw());
}

const same_file_case same_file_names[] = {
    same_file_case{"SameName", "in.raw", "in.raw"},
    same_file_case{"DotSlash", "in.raw", "./in.raw"},
    same_file_case{"UpAndDown", "in.raw", "sub/../in.raw"},
    same_file_case{"HardLink", "in.raw", "hard.raw"},
    same_file_case{"SymbolicLink", "in.raw", "soft.raw"},
    same_file_case{"InputThroughLink", "soft.raw", "in.raw"}};
const bool same_file_names_registered = testing::register_rows(
    "Names/SameFile", "IsRefusedAndTheInputKept", same_file_names, is_refused_and_the_input_kept);

// The device is named through a link in the scratch folder, as /dev/null is
// above: the run sees the same device, and a fault could only remove the link.
TEST(WriteFailure, FullDeviceIsReportedAndKept) {
    scratch_dir dir;
    dir.write("in.raw", samples_le({7, 7}));
    fs::create_directory(dir / "dev");
    fs::create_symlink("/dev/full", dir / "dev/full");
    timed_result r = qvswrap(dir, {"in.raw", "dev/full", "1", "1000", "u"});
    EXPECT_EQ(r.out,
              "Using values: Chans = 1, Fp =       1000, Data format = u\n"
              "Cannot write dev/full: No space left on device\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(fs::is_symlink(dir / "dev/full"));
    EXPECT_TRUE(fs::is_character_file(dir / "dev/full"));
}

// 2 TiB of one channel is 2^32 blocks, one more than the field holds. The
// file is sparse, and the run stops before reading it.
TEST(SizeLimit, BlockCountBeyond32BitsIsRefused) {
    scratch_dir dir;
    dir.write("huge.raw", "");
    std::error_code error;
    fs::resize_file(dir / "huge.raw", std::uintmax_t{1} << 41, error);
    if (error) GTEST_SKIP() << "no sparse file of 2 TiB here: " << error.message();

    timed_result r = qvswrap(dir, {"huge.raw", "out.qvs", "1", "1000", "u"});
    EXPECT_EQ(r.out,
              "Cannot convert huge.raw: it holds more blocks of 256 frames than the block "
              "count can record (4294967295)\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"huge.raw"});
}

}  // namespace
}  // namespace qvswrap::testing

// The output file's decisions that need no file: which failed flushes to the
// disk lose data, the names of the new files beside a target, whether a new
// file can replace the old one, the lines about a lock held and about owners
// not kept; and, over the file system in memory, where the tools print those
// lines.
#include <gtest/gtest.h>

#include <cerrno>
#include <string>

#include "base/output_file.h"
#include "support/case_table.h"
#include "support/memory_run.h"

namespace qvswrap::testing {
namespace {

std::string memory_text(const memory_dir& dir, const std::string& name) {
    const std::vector<std::uint8_t> bytes = dir.read(name);
    return {bytes.begin(), bytes.end()};
}

struct sync_failure_case {
    const char* name;
    int error;
    bool stored;  // a regular file, folder or block device
    bool loses_data;
};

void tells_a_lost_write_back_from_a_file_with_nothing_to_flush(const sync_failure_case& c) {
    EXPECT_EQ(sync_failure_loses_data(c.error, c.stored), c.loses_data);
}

const sync_failure_case sync_failures[] = {
    {"WriteBackFailed", EIO, true, true},
    {"DeviceWriteFailed", EIO, false, true},
    {"DiskFull", ENOSPC, true, true},
    {"QuotaExceeded", EDQUOT, true, true},
    {"NotOpen", EBADF, true, true},
    {"PipeOrFifo", EINVAL, false, false},
    {"FileSystemWithoutFlush", EINVAL, true, false},
    {"NotSupported", EOPNOTSUPP, true, false},
    {"NotSupportedByTheDevice", ENOTSUP, false, false},
    {"SocketSaysReadOnly", EROFS, false, false},
    // ext4 after an error it stopped at: what was written is gone.
    {"FileSystemShutDown", EROFS, true, true}};
const bool sync_failures_registered =
    testing::register_rows("Output/SyncFailure", "TellsALostWriteBackFromAFileWithNothingToFlush",
                           sync_failures, tells_a_lost_write_back_from_a_file_with_nothing_to_flush);

TEST(TemporaryNames, KeepTheWholeTargetNameWhereItFits) {
    EXPECT_EQ(temporary_prefix("out.qvs", 255), ".out.qvs.qvswrap-");
    const std::string longest_whole(239, 'n');
    EXPECT_EQ(temporary_prefix(longest_whole, 255), "." + longest_whole + ".qvswrap-");
}

// Two names of 249 bytes that share their first 239 (as two runs of one
// series of recordings) get new files of different names, which fit a
// folder entry with the six random letters; a name is never cut inside a
// UTF-8 character.
TEST(TemporaryNames, LongNamesThatStartAlikeDoNotShareThem) {
    const std::string start(239, 'r');
    const std::string first = temporary_prefix(start + "-0001.qvs", 255);
    const std::string second = temporary_prefix(start + "-0002.qvs", 255);
    EXPECT_NE(first, second);
    for (const std::string& prefix : {first, second}) {
        EXPECT_EQ(prefix.size() + 6, 255u) << prefix;
        EXPECT_TRUE(prefix.starts_with("." + std::string(222, 'r') + "~")) << prefix;
        EXPECT_TRUE(prefix.ends_with(".qvswrap-")) << prefix;
    }
    EXPECT_EQ(temporary_prefix(start + "-0001.qvs", 255), first);  // the same for every run

    const std::string accented = std::string(221, 'a') + "\xC3\xA9" + std::string(40, 'b');
    const std::string cut = temporary_prefix(accented, 255);
    EXPECT_TRUE(cut.starts_with("." + std::string(221, 'a') + "~")) << cut;
}

struct temporary_entry_case {
    const char* name;
    const char* entry;
    bool is_temporary;
};

void is_one_only_with_six_letters_after_the_prefix(const temporary_entry_case& c) {
    EXPECT_EQ(is_temporary_name(c.entry, temporary_prefix("out.qvs", 255)), c.is_temporary);
}

const temporary_entry_case temporary_entries[] = {
    {"NewFile", ".out.qvs.qvswrap-aZ09xY", true},
    {"FiveLetters", ".out.qvs.qvswrap-aZ09x", false},
    {"SevenLetters", ".out.qvs.qvswrap-aZ09xYz", false},
    {"NotALetter", ".out.qvs.qvswrap-aZ09x.", false},
    {"OtherTarget", ".out.qvs.qvswrap-b.qvswrap-aZ09xY", false},
    {"TheTarget", "out.qvs", false}};
const bool temporary_entries_registered =
    testing::register_rows("Output/TemporaryEntry", "IsOneOnlyWithSixLettersAfterThePrefix",
                           temporary_entries, is_one_only_with_six_letters_after_the_prefix);

struct obstacle_case {
    const char* name;
    replacement_facts facts;
    in_place_cause cause;
};

constexpr replacement_facts plain{};
constexpr replacement_facts sticky{true, true, false, false, false, true};

const obstacle_case obstacles[] = {
    {"PlainFolder", plain, in_place_cause::none},
    {"FolderTakesNoFile", {false, false, true, true, false, true}, in_place_cause::folder_refuses},
    {"StickyFolderAnothersFile", sticky, in_place_cause::sticky_folder},
    {"StickyFolderOwnFile", {true, true, false, true, false, true}, in_place_cause::none},
    {"StickyFolderOwnFolder", {true, true, true, false, false, true}, in_place_cause::none},
    {"StickyFolderSuperuser", {true, true, false, false, true, true}, in_place_cause::none},
    // A mount is in the way whoever asks, and is found before the folder.
    {"MountPoint", {false, false, true, true, true, false}, in_place_cause::mount_point},
    {"FolderTakesNoFileBeforeSticky", {false, true, false, false, false, true},
     in_place_cause::folder_refuses},
};
const bool obstacles_registered = testing::register_rows(
    "Output/ReplacementObstacle", "IsWhatARenameWouldFind", obstacles,
    [](const obstacle_case& c) { EXPECT_EQ(replacement_obstacle(c.facts), c.cause); });

// How each case is made in memory: the old file "ro/out.*" in a folder that
// takes no new file, or "out.*" that no new file can replace for a reason
// of its own.
struct unreplaceable_case {
    const char* name;
    in_place_cause cause;
    const char* why;
};

const unreplaceable_case unreplaceable[] = {
    {"FolderTakingNoNewFile", in_place_cause::folder_refuses,
     "its folder takes no new file to replace it with"},
    {"AnothersFileInAStickyFolder", in_place_cause::sticky_folder,
     "it is another user's file in a sticky folder, so no new file can replace it"},
    {"MountPoint", in_place_cause::mount_point,
     "a file system is mounted on it, so no new file can replace it"},
};

// The three tools' outputs, each an old file that no new file can replace.
struct unreplaceable_outputs {
    std::string qvs, svg, raw;
};

unreplaceable_outputs make_unreplaceable(memory_dir& dir, in_place_cause cause) {
    const std::string folder = cause == in_place_cause::folder_refuses ? "ro/" : "";
    if (!folder.empty()) dir.files.add("ro", memory_file_system::kind::directory).takes_no_new_file = true;
    unreplaceable_outputs names{folder + "out.qvs", folder + "out.svg", folder + "out.raw"};
    for (const std::string& name : {names.qvs, names.svg, names.raw}) {
        memory_file_system::node& old = dir.files.add_file(name, bytes_of("<svg/>"));
        if (folder.empty()) old.pinned = cause;
    }
    return names;
}

// Refused by every tool with a line naming --in-place, before a byte of the
// input is read (every read fails) and with the old file untouched; with
// --in-place, written over.
void is_refused_before_anything_is_read(const unreplaceable_case& c) {
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    dir.write("rec.qvs", four_channel_qvs(true));
    const unreplaceable_outputs out = make_unreplaceable(dir, c.cause);
    const std::string tail = "; --in-place writes over it, and a failed run then leaves it cut short\n";
    dir.files.fail("read", EIO);

    timed_result wrap = qvswrap(dir, {"in.raw", out.qvs, "4", "1000", "s"});
    EXPECT_EQ(wrap.out, "Cannot write " + out.qvs + ": " + c.why + tail);
    EXPECT_EQ(wrap.exit_code, 1);
    tool_result plot = qvsinfo(dir, {"--plot", out.svg, "rec.qvs"});
    EXPECT_EQ(plot.out, "");
    EXPECT_EQ(plot.err, "Cannot write " + out.svg + ": " + c.why + tail);
    EXPECT_EQ(plot.exit_code, 1);
    tool_result exported = qvsexport(dir, {"rec.qvs", out.raw});
    EXPECT_EQ(exported.err, "Cannot write " + out.raw + ": " + c.why + tail);
    EXPECT_EQ(exported.exit_code, 1);
    for (const std::string& name : {out.qvs, out.svg, out.raw}) {
        EXPECT_EQ(memory_text(dir, name), "<svg/>") << name;
    }
    EXPECT_TRUE(dir.files.created.empty());
    EXPECT_TRUE(dir.files.emptied.empty());

    dir.files.fail("read", 0);
    timed_result wrapped = qvswrap(dir, {"--in-place", "in.raw", out.qvs, "4", "1000", "s"});
    EXPECT_EQ(wrapped.out, signed_run);
    EXPECT_EQ(wrapped.exit_code, 0);
    expect_qvs_file(dir.read(out.qvs), four_channel_qvs(true), wrapped);
    EXPECT_EQ(qvsinfo(dir, {"--in-place", "--plot", out.svg, "rec.qvs"}).exit_code, 0);
    EXPECT_TRUE(memory_text(dir, out.svg).starts_with("<?xml"));
    EXPECT_EQ(qvsexport(dir, {"--in-place", "rec.qvs", out.raw}).exit_code, 0);
    EXPECT_EQ(dir.read(out.raw), four_channel_raw());
    EXPECT_EQ(dir.files.emptied, (std::vector<std::string>{out.qvs, out.svg, out.raw}));
    EXPECT_TRUE(dir.files.created.empty());
}
const bool unreplaceable_registered =
    testing::register_rows("UnreplaceableOutput", "IsRefusedBeforeAnythingIsRead", unreplaceable,
                           is_refused_before_anything_is_read);

TEST(OutputLines, SayWhoHoldsTheLockAndWhichOwnersWereNotKept) {
    EXPECT_EQ(lock_refusal(output_lock::held_by_another_run), "another run is writing it");
    EXPECT_EQ(lock_refusal(output_lock::held_by_another_program),
              "another program holds a lock on it");
    EXPECT_EQ(owners_warning("out.qvs", {}), "");
    EXPECT_EQ(owners_warning("out.qvs", {true, false, 0, 1000, 100, 100}),
              "Warning: out.qvs could not keep its owner: it belongs to user 1000 now, not user 0");
    EXPECT_EQ(owners_warning("out.qvs", {false, true, 1000, 1000, 0, 100}),
              "Warning: out.qvs could not keep its group: it belongs to group 100 now, not "
              "group 0");
    EXPECT_EQ(owners_warning("out.qvs", {true, true, 0, 1000, 0, 100}),
              "Warning: out.qvs could not keep its owner and group: it belongs to user 1000 and "
              "group 100 now, not user 0 and group 0");
}

// A lock held on the output refuses the run and names its holder; the file
// stays as it was, and no new file is left.
TEST(HeldOutput, IsRefusedWithWhoHoldsItsLock) {
    for (output_lock held : {output_lock::held_by_another_run, output_lock::held_by_another_program}) {
        const std::string why = lock_refusal(held);
        SCOPED_TRACE(why);
        memory_dir dir;
        dir.write("in.raw", four_channel_raw());
        dir.files.add_file("out.qvs", bytes_of("earlier")).held = held;
        dir.write("rec.qvs", four_channel_qvs(true));
        dir.files.add_file("out.svg", bytes_of("<svg/>")).held = held;

        timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "4", "1000", "s"});
        EXPECT_EQ(r.out, "Cannot write out.qvs: " + why + "\n");
        EXPECT_EQ(r.exit_code, 1);
        tool_result plot = qvsinfo(dir, {"--plot", "out.svg", "rec.qvs"});
        EXPECT_EQ(plot.err, "Cannot write out.svg: " + why + "\n");
        EXPECT_EQ(plot.exit_code, 1);

        EXPECT_EQ(memory_text(dir, "out.qvs"), "earlier");
        EXPECT_EQ(memory_text(dir, "out.svg"), "<svg/>");
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "out.qvs", "out.svg", "rec.qvs"}));
    }
}

// A replaced file whose owners the new one cannot have: the run completes,
// and the warning follows each tool's other warnings: after qvswrap's report
// on standard output, on standard error for qvsinfo's picture (its report
// may be JSON).
TEST(ForeignOwners, AreAWarningWhereEachToolWarns) {
    memory_dir dir;
    dir.write("in.raw", four_channel_raw());
    dir.files.add_file("out.qvs", bytes_of("earlier")).foreign_owners = true;
    timed_result r = qvswrap(dir, {"in.raw", "out.qvs", "4", "1000", "s"});
    EXPECT_EQ(r.out, signed_run +
                         "Warning: out.qvs could not keep its owner and group: it belongs to user "
                         "1000 and group 1000 now, not user 0 and group 0\n");
    EXPECT_EQ(r.exit_code, 0);
    expect_qvs_file(dir.read("out.qvs"), four_channel_qvs(true), r);

    dir.write("rec.qvs", four_channel_qvs(true));
    dir.files.add_file("out.svg", bytes_of("<svg/>")).foreign_owners = true;
    tool_result plot = qvsinfo(dir, {"--json", "--plot", "out.svg", "rec.qvs"});
    EXPECT_EQ(plot.err,
              "Warning: out.svg could not keep its owner and group: it belongs to user 1000 and "
              "group 1000 now, not user 0 and group 0\n");
    EXPECT_EQ(plot.exit_code, 0);
    EXPECT_TRUE(plot.out.starts_with("{")) << plot.out;
    EXPECT_TRUE(memory_text(dir, "out.svg").starts_with("<?xml"));
}

}  // namespace
}  // namespace qvswrap::testing

// Every output of the three tools (a QVS file, an export, a picture), new
// and replacing a file: flushed to the disk before it takes its name and the
// folder after (the order of the calls, as the fault injector logs them); a
// failed flush fails the run and keeps the old file, while a FIFO or a
// device, which has nothing to flush, is written as ever; the replaced
// file's mode, ACL and extended attributes kept, and an owner that cannot
// be kept said; a lock held named as another run's or another program's; a
// name that leads to a removed file refused for what it is; long names that
// start alike written at once.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/platform_config.h"
#include "e2e_fixtures.h"
#include "support/case_table.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

enum class tool { qvswrap, qvsexport, qvsinfo };

// A run of `which` writing `output` in a folder that holds in.raw (four
// channels) and rec.qvs (its conversion), as a shell command line.
std::string writing(tool which, const std::string& output) {
    switch (which) {
        case tool::qvswrap:
            return sh_quoted(qvswrap_path()) + " in.raw " + output + " 4 1000 s";
        case tool::qvsexport:
            return sh_quoted(qvsexport_path()) + " rec.qvs " + output + " --format=wav --force";
        case tool::qvsinfo:
            return sh_quoted(qvsinfo_path()) + " --plot " + output + " rec.qvs";
    }
    return "";
}

void make_inputs(const scratch_dir& dir) {
    dir.write("in.raw", four_channel_raw());
    dir.write("rec.qvs", four_channel_qvs(true));
}

// What each tool's output is replaced by without a word: a QVS file, a WAV
// file, an SVG picture.
const char* earlier_output(tool which) {
    return which == tool::qvsinfo ? "<svg/>\n" : "earlier output";
}

struct output_case {
    const char* name;
    tool which;
    bool existed;
};

const output_case outputs[] = {
    {"QvswrapNew", tool::qvswrap, false},     {"QvswrapReplacing", tool::qvswrap, true},
    {"ExportNew", tool::qvsexport, false},    {"ExportReplacing", tool::qvsexport, true},
    {"PictureNew", tool::qvsinfo, false},     {"PictureReplacing", tool::qvsinfo, true}};

// The data, then the flush, the close (which reports a network file
// system's failures), the name (a hard link where none is, so that another
// run's new file is never replaced; a rename over an existing file) and the
// folder's flush; the new file's second descriptor, which kept it locked,
// closes last.
void flushes_the_file_before_its_name_and_the_folder_after(const output_case& c) {
    scratch_dir dir;
    make_inputs(dir);
    if (c.existed) dir.write("out.file", earlier_output(c.which));
    const std::string log = (dir / "calls").string();
    tool_result r = run_shell("QVSWRAP_CALL_LOG=" + sh_quoted(log) + " " +
                                  with_faults(dir, "", {"out.file"}) + writing(c.which, "out.file"),
                              {dir.path(), {}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::vector<std::string> named =
        c.existed ? std::vector<std::string>{"rename"} : std::vector<std::string>{"link", "unlink file"};
    std::vector<std::string> expected = {"write", "fsync file", "close file"};
    expected.insert(expected.end(), named.begin(), named.end());
    expected.insert(expected.end(), {"fsync folder", "close file"});
    // From the first write on: a tool may read the start of the file first.
    std::vector<std::string> calls = lines_of(text_of(dir, "calls"));
    calls.erase(calls.begin(), std::find(calls.begin(), calls.end(), "write"));
    EXPECT_EQ(calls, expected);
}

const bool call_order_registered =
    testing::register_rows("Durability/CallOrder", "FlushesTheFileBeforeItsNameAndTheFolderAfter",
                           outputs, flushes_the_file_before_its_name_and_the_folder_after);

// A write-back that fails (EIO from fsync) loses what was written: the run
// fails as for any failed write, an earlier file stays, nothing new is left.
TEST(Durability, AFailedFlushFailsTheRunAndKeepsTheEarlierFile) {
    const std::pair<tool, std::string> runs[] = {
        {tool::qvswrap, signed_run + "Cannot write out.file: Input/output error\n"},
        {tool::qvsexport, "Cannot write out.file: Input/output error\n"},
        {tool::qvsinfo, "Cannot write out.file: Input/output error\n"}};
    for (const auto& [which, message] : runs) {
        for (bool existed : {false, true}) {
            SCOPED_TRACE(writing(which, "out.file") + (existed ? " over a file" : ""));
            scratch_dir dir;
            make_inputs(dir);
            if (existed) dir.write("out.file", earlier_output(which));
            tool_result r = run_shell(with_faults(dir, "fsync:eio", {"out.file"}) +
                                          writing(which, "out.file"),
                                      {dir.path(), {}});
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(which == tool::qvswrap ? r.out : r.err, message);
            std::vector<std::string> left = {"in.raw", "rec.qvs"};
            if (existed) {
                EXPECT_EQ(text_of(dir, "out.file"), earlier_output(which));
                left.insert(left.begin() + 1, "out.file");
            }
            EXPECT_EQ(dir.entries(), left);
        }
    }
}

// A FIFO, the null device and a terminal-like device cannot be flushed
// (EINVAL): that is no failure, and the reader gets every byte.
TEST(Durability, OutputsWithNothingToFlushAreWrittenAsEver) {
    for (tool which : {tool::qvswrap, tool::qvsexport}) {
        SCOPED_TRACE(writing(which, "out.fifo"));
        scratch_dir dir;
        make_inputs(dir);
        ASSERT_EQ(::mkfifo((dir / "out.fifo").c_str(), 0600), 0);
        tool_result r = run_shell("cat out.fifo > copy & " + writing(which, "out.fifo") +
                                      "; status=$?; wait; exit $status",
                                  {dir.path(), {}});
        EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
        ASSERT_EQ(run_shell(writing(which, "file"), {dir.path(), {}}).exit_code, 0);
        EXPECT_EQ(difference_outside_time(dir.read("copy"), dir.read("file")), "");
        tool_result null = run_shell(writing(which, "/dev/null"), {dir.path(), {}});
        EXPECT_EQ(null.exit_code, 0) << null.out << null.err;
    }
}

// The replaced file's mode, its ACL (whose mask the group bits show: copied
// as bits alone they would widen the group's own entry) and its extended
// attributes (user.*, and trusted.* and security.* as root) go to the new
// file.
void keeps_the_mode_acl_and_extended_attributes(const output_case& c) {
    scratch_dir dir;
    make_inputs(dir);
    dir.write("out.file", earlier_output(c.which));
    fs::permissions(dir / "out.file", fs::perms(0640));
    auto shell = [&](const std::string& command) { return run_shell(command, {dir.path(), {}}); };
    const bool acl = QVS_USE_ACL && shell("setfacl -m u:nobody:rw-,g::r-- out.file").exit_code == 0;
    const bool attributes =
        QVS_USE_XATTR && shell("setfattr -n user.session -v 3 out.file").exit_code == 0;
    if (!acl && !attributes) GTEST_SKIP() << "no ACLs or extended attributes here, or in this build";
    if (attributes && ::geteuid() == 0) {
        shell("setfattr -n trusted.origin -v lab out.file && "
              "setfattr -n security.origin -v lab out.file");
    }
    const std::string show = "stat -c %a out.file; getfacl -p out.file 2>/dev/null; "
                             "getfattr -d -m - -e hex out.file 2>/dev/null";
    const tool_result before = shell(show);

    tool_result r = shell(writing(c.which, "out.file"));
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(text_of(dir, "out.file"), earlier_output(c.which));
    EXPECT_EQ(shell(show).out, before.out);
    if (acl) {
        EXPECT_NE(before.out.find("user:nobody:rw-"), std::string::npos) << before.out;
    }
    if (attributes) {
        EXPECT_NE(before.out.find("user.session=0x33"), std::string::npos) << before.out;
    }
}

const output_case replaced_outputs[] = {{"Qvswrap", tool::qvswrap, true},
                                        {"Export", tool::qvsexport, true},
                                        {"Picture", tool::qvsinfo, true}};
const bool attributes_registered =
    testing::register_rows("Durability/Replacement", "KeepsTheModeAclAndExtendedAttributes",
                           replaced_outputs, keeps_the_mode_acl_and_extended_attributes);

bool can_run_as_nobody(const scratch_dir& dir) {
    if (::geteuid() != 0 || run_shell("command -v setpriv", {}).exit_code != 0) return false;
    return run_shell("setpriv --reuid=65534 --regid=65534 --clear-groups test -x " +
                         sh_quoted(qvsexport_path()),
                     {dir.path(), {}})
               .exit_code == 0;
}

// Replacing another user's file (writable by all, in a folder all may
// write), a user can give the new file neither that owner nor that group:
// the run completes and says so where the tool puts its warnings. Root gives
// the new file the old one's owners without a word.
void says_which_owners_it_could_not_keep(const output_case& c) {
    scratch_dir dir;
    if (!can_run_as_nobody(dir)) GTEST_SKIP() << "needs root, setpriv and tools nobody may run";
    make_inputs(dir);
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    dir.write("out.file", earlier_output(c.which));
    fs::permissions(dir / "out.file", fs::perms(0666));
    tool_result r = run_shell("exec setpriv --reuid=65534 --regid=65534 --clear-groups " +
                                  writing(c.which, "out.file"),
                              {dir.path(), {}});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    const std::string warning =
        "Warning: out.file could not keep its owner and group: it belongs to user 65534 and "
        "group 65534 now, not user 0 and group 0\n";
    const std::string& warned = c.which == tool::qvsinfo ? r.err : r.out;
    EXPECT_TRUE(warned.ends_with(warning)) << warned;
    EXPECT_EQ((c.which == tool::qvsinfo ? r.out : r.err).find("Warning"), std::string::npos);
    struct stat st{};
    ASSERT_EQ(::stat((dir / "out.file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_mode & 07777, 0666u);

    tool_result by_root = run_shell(writing(c.which, "out.file"), {dir.path(), {}});
    EXPECT_EQ(by_root.exit_code, 0);
    EXPECT_EQ((by_root.out + by_root.err).find("Warning: out.file"), std::string::npos);
    ASSERT_EQ(::stat((dir / "out.file").c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, 65534u);
    EXPECT_EQ(st.st_gid, 65534u);
}

const bool owners_registered =
    testing::register_rows("Durability/ForeignOwners", "SaysWhichOwnersItCouldNotKeep",
                           replaced_outputs, says_which_owners_it_could_not_keep);

// Where each tool says why it cannot write its output.
std::string refusal_of(tool which, const tool_result& r) {
    return which == tool::qvswrap ? r.out : r.err;
}

// A lock another program holds on the output (a reader's read lock, or a
// whole-file write lock as lockf takes) is named as that, not as another
// run; the file is untouched and no new file stays.
TEST(LockHolder, AnotherProgramsLockIsNamedSo) {
    for (short type : {F_RDLCK, F_WRLCK}) {
        for (tool which : {tool::qvswrap, tool::qvsexport, tool::qvsinfo}) {
            SCOPED_TRACE(writing(which, "out.file") + (type == F_RDLCK ? ", read lock" : ", write lock"));
            scratch_dir dir;
            make_inputs(dir);
            dir.write("out.file", earlier_output(which));
            const int held = ::open((dir / "out.file").c_str(), type == F_RDLCK ? O_RDONLY : O_RDWR);
            ASSERT_GE(held, 0);
            struct flock whole{};
            whole.l_type = type;
            whole.l_whence = SEEK_SET;
            ASSERT_EQ(::fcntl(held, F_SETLK, &whole), 0);
            tool_result r = run_shell(writing(which, "out.file"), {dir.path(), {}});
            ::close(held);
            EXPECT_EQ(r.exit_code, 1);
            EXPECT_EQ(refusal_of(which, r), "Cannot write out.file: another program holds a lock on it\n");
            EXPECT_EQ(text_of(dir, "out.file"), earlier_output(which));
            EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "out.file", "rec.qvs"}));
        }
    }
}

// /proc/self/fd/N of a file that was removed names no file in a folder, so
// no new file can take its place: refused as such, with nothing made.
TEST(RemovedTarget, ThroughProcSelfFdIsRefusedAsMissing) {
    const std::pair<tool, std::string> runs[] = {
        {tool::qvswrap, "Cannot create /proc/self/fd/3\n"},
        {tool::qvsexport, "Cannot write /proc/self/fd/3: No such file or directory\n"},
        {tool::qvsinfo, "Cannot write /proc/self/fd/3: No such file or directory\n"}};
    for (const auto& [which, message] : runs) {
        SCOPED_TRACE(writing(which, "/proc/self/fd/3"));
        scratch_dir dir;
        make_inputs(dir);
        tool_result r = run_shell("exec 3<>removed && rm removed && exec " +
                                      writing(which, "/proc/self/fd/3"),
                                  {dir.path(), {}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(refusal_of(which, r), message);
        if (which == tool::qvswrap) {
            EXPECT_EQ(r.err, "qvswrap: Cannot create /proc/self/fd/3: No such file or directory\n");
        }
        EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "rec.qvs"}));
    }
}

// Two outputs of 249-byte names that share their first 239 bytes, written
// at once: neither run takes the other's new file for its own output's.
TEST(LongNames, ThatStartAlikeAreWrittenAtOnce) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    const std::string start(239, 's');
    const std::string first = start + "-0001.qvs", second = start + "-0002.qvs";
    running_tool waiting(qvswrap_path(), {"in.raw", first}, dir.path());
    ASSERT_TRUE(waiting.wait_for("Number of channels: "));
    timed_result r = qvswrap(dir, {"in.raw", second, "4", "1000", "s"});
    EXPECT_EQ(r.out, signed_run);
    EXPECT_EQ(r.exit_code, 0);
    waiting.type("4\n1000\ns\n");
    EXPECT_EQ(waiting.finish().exit_code, 0);
    EXPECT_EQ(difference_outside_time(dir.read(first), dir.read(second)), "");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", first, second}));
}

}  // namespace
}  // namespace qvswrap::testing

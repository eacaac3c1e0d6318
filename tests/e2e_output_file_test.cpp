// The output file against hostile paths and descriptors: standard output
// and input reached through /dev/stdout and /dev/stdin, closed standard
// descriptors, a second node for the input's device, a dangling link, a
// second run writing the same file, space that cannot be set aside, and a
// file that cannot be removed. Nothing is damaged, mixed or left behind.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <csignal>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixtures.h"
#include "support/case_table.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;


// The output is never standard output, where the report goes, when
// /dev/stdout names it: the file standard output was sent to, or a pipe. The
// refusal itself goes to standard error (into `err`), so that not even its
// line lands in the file. (Standard output sent to a file of the run by its
// own name is a unit case, StandardStreamIsAFile.)
struct stdout_case {
    const char* name;
    const char* command;  // run in the scratch folder; its status goes to `status`
    const char* report;   // the file holding what qvswrap wrote to standard output
    const char* outfile;
};

void is_refused_before_anything_is_written(const stdout_case& c) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    run_shell(with_tools(c.command), {dir.path(), {}});
    EXPECT_EQ(text_of(dir, "err"), std::string("Cannot write ") + c.outfile +
                                       ": it is standard output, where the report goes\n");
    EXPECT_EQ(text_of(dir, c.report), "");
    EXPECT_EQ(text_of(dir, "status"), "1\n");
    EXPECT_EQ(dir.read("in.raw"), four_channel_raw());
}

const stdout_case standard_output_names[] = {
    stdout_case{"DevStdoutIntoAFile",
                "Q in.raw /dev/stdout 4 1000 s > out.qvs 2> err; echo $? > status",
                "out.qvs", "/dev/stdout"},
    stdout_case{"DevStdoutIntoAPipe",
                "{ Q in.raw /dev/stdout 4 1000 s 2> err; echo $? > status; } | cat > x",
                "x", "/dev/stdout"}};
const bool standard_output_names_registered =
    testing::register_rows("Names/OutputIsStandardOutput", "IsRefusedBeforeAnythingIsWritten",
                           standard_output_names, is_refused_before_anything_is_written);

// Closed standard descriptors are opened on /dev/null first, so the
// files of the run never take their numbers. The report had nowhere to go,
// which fails the run; the file is whole and kept.
TEST(ClosedStandardDescriptors, NeitherFileTakesTheirPlace) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    timed_result r;
    r.started = std::time(nullptr);
    static_cast<tool_result&>(r) = run_shell(
        with_tools("Q in.raw c.qvs 4 1000 s <&- >&- 2>&-; echo $? > status"), {dir.path(), {}});
    r.ended = std::time(nullptr);
    EXPECT_EQ(text_of(dir, "status"), "1\n");
    expect_qvs_file(dir.read("c.qvs"), four_channel_qvs(true), r);
}

// Standard output closed alone: the file is made whole and kept, and the
// lost report is a failure on standard error.
TEST(StandardStreams, ClosedStandardOutputFailsTheRunAndKeepsTheFile) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    timed_result r;
    r.started = std::time(nullptr);
    static_cast<tool_result&>(r) = run_shell(
        with_tools("Q in.raw c.qvs 4 1000 s >&- 2> err; echo $? > status"), {dir.path(), {}});
    r.ended = std::time(nullptr);
    EXPECT_EQ(text_of(dir, "status"), "1\n");
    EXPECT_EQ(text_of(dir, "err"), "qvswrap: cannot write to standard output: Bad file descriptor\n");
    expect_qvs_file(dir.read("c.qvs"), four_channel_qvs(true), r);
}

// Standard input is where the answers come from: written into, a pipe would
// hold the run's own output as answers (and wait for itself when full).
// (A file sent to standard input is a unit case, StandardStreamIsAFile.)
TEST(StandardStreams, StandardInputAsTheOutputIsRefused) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    tool_result r = run_shell(
        with_tools("printf '4\\n1000\\ns\\n' | timeout 20 Q in.raw /dev/stdin; echo \"[$?]\""),
        {dir.path(), {}});
    EXPECT_EQ(r.out.substr(r.out.find("Cannot")),
              "Cannot write /dev/stdin: it is standard input, where the answers come from\n[1]\n");
    EXPECT_EQ(dir.read("in.raw"), four_channel_raw());
}

// With standard input closed, the prompts meet its end, not the raw file.
TEST(ClosedStandardInput, PromptsMeetItsEnd) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    tool_result r = run_shell(with_tools("Q in.raw d.qvs <&-"), {dir.path(), {}});
    EXPECT_EQ(r.out, "Number of channels: Invalid number of channels 0: it must be 1 to 65535\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
}

// Two nodes for one device are the same file.
TEST(DeviceAlias, CharacterDeviceUnderTwoNodesIsRefused) {
    scratch_dir dir;
    struct stat null{};
    ASSERT_EQ(::stat("/dev/null", &null), 0);
    if (::mknod((dir / "a").c_str(), S_IFCHR | 0666, null.st_rdev) != 0 ||
        ::mknod((dir / "b").c_str(), S_IFCHR | 0666, null.st_rdev) != 0) {
        GTEST_SKIP() << "cannot make device nodes here (needs root)";
    }
    timed_result r = qvswrap(dir, {"a", "b", "1", "1000", "u"});
    EXPECT_EQ(r.out, "Cannot create b: it is the input file a\n");
    EXPECT_EQ(r.exit_code, 1);
}

TEST(DeviceAlias, BlockDeviceUnderASecondNodeKeepsTheRecording) {
    scratch_dir dir;
    std::vector<std::uint8_t> raw(1 << 20);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 13 >> 2);
    dir.write("disk.img", raw);
    tool_result attached =
        run_shell("losetup -f --show disk.img 2>/dev/null", {dir.path(), {}});
    if (attached.exit_code != 0 || attached.out.empty()) {
        GTEST_SKIP() << "no loop device here (needs root and losetup)";
    }
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    struct stat st{};
    ASSERT_EQ(::stat(device.c_str(), &st), 0);
    const bool made = ::mknod((dir / "alias").c_str(), S_IFBLK | 0600, st.st_rdev) == 0;
    timed_result r;
    if (made) r = qvswrap(dir, {device, "alias", "1", "1000", "u"});
    run_shell("losetup -d " + sh_quoted(device), {dir.path(), {}});
    ASSERT_TRUE(made);
    EXPECT_EQ(r.out, "Cannot create alias: it is the input file " + device + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.read("disk.img"), raw);
}

// A refused run through a dangling link creates nothing that stays.
TEST(DanglingLink, RefusedRunLeavesNoFileWhereItPoints) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    fs::create_symlink("made.qvs", dir / "link.qvs");
    tool_result r = run_shell(with_tools("cat in.raw | Q /dev/stdin link.qvs"), {dir.path(), {}});
    EXPECT_EQ(r.out,
              "Cannot read /dev/stdin: it is standard input, which the prompts would read too; "
              "give the number of channels, the sampling frequency and the data format as "
              "operands\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"in.raw", "link.qvs"}));
    EXPECT_TRUE(fs::is_symlink(dir / "link.qvs"));
}

// A second run on the same output, while the first waits at a prompt
// or copies, is refused and touches nothing; the first completes.
TEST(SecondRun, IsRefusedWhileTheFirstWaitsAtAPrompt) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    dir.write("other.raw", samples_le({5, 6}));
    running_tool first(qvswrap_path(), {"in.raw", "out.qvs"}, dir.path());
    ASSERT_TRUE(first.wait_for("Number of channels: "));

    timed_result second = qvswrap(dir, {"other.raw", "out.qvs", "1", "1000", "u"});
    EXPECT_EQ(second.out, "Cannot write out.qvs: another run is writing it\n");
    EXPECT_EQ(second.exit_code, 1);
    // The first run's new file, beside the name it will take.
    ASSERT_NE(temporary_file(dir, "out.qvs"), "");
    EXPECT_FALSE(dir.exists("out.qvs"));

    timed_result r;
    r.started = std::time(nullptr);
    first.type("4\n1000\ns\n");
    static_cast<tool_result&>(r) = first.finish();
    r.ended = std::time(nullptr);
    EXPECT_EQ(r.exit_code, 0);
    expect_qvs_file(dir.read("out.qvs"), four_channel_qvs(true), r);
}

TEST(SecondRun, IsRefusedWhileTheFirstCopies) {
    scratch_dir dir;
    std::vector<std::uint8_t> raw(std::size_t{4} << 20);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 31 >> 4);
    dir.write("in.raw", raw);
    dir.write("other.raw", samples_le({5, 6}));
    // Reads past the first mebibyte are slowed down, so the second run
    // surely comes while the first copies.
    running_tool first("/bin/sh",
                       {"-c", with_faults(dir, "read:delay:1048576", {"in.raw"}) +
                                  with_tools("exec Q in.raw out.qvs 1 1000 u")},
                       dir.path());
    ASSERT_TRUE(wait_for_temporary_file(dir, "out.qvs", 463 + (1u << 20) + 1));

    timed_result second = qvswrap(dir, {"other.raw", "out.qvs", "1", "1000", "u"});
    EXPECT_EQ(second.out, "Cannot write out.qvs: another run is writing it\n");
    EXPECT_EQ(second.exit_code, 1);

    tool_result r = first.finish();
    EXPECT_EQ(r.exit_code, 0);
    const std::vector<std::uint8_t> made = dir.read("out.qvs");
    ASSERT_EQ(made.size(), 463 + raw.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), made.begin() + 463));
    tool_result check = run_program(qvsinfo_path(), {"out.qvs"}, {dir.path(), {}});
    EXPECT_NE(check.out.find("valid:               yes"), std::string::npos) << check.out;
}

// Space for the data section that cannot be set aside ends the run
// at once; a file system that cannot set space aside at all is no failure.
struct reserve_case {
    const char* name;
    const char* fault;
    const char* message;  // "" when the run completes
};

void fails_only_for_lack_of_space(const reserve_case& c) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    tool_result r = run_shell(with_faults(dir, c.fault, {"out.qvs"}) +
                                  with_tools("exec Q in.raw out.qvs 4 1000 s"),
                              {dir.path(), {}});
    if (std::string(c.message).empty()) {
        EXPECT_EQ(r.out, signed_run);
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_EQ(difference_outside_time(dir.read("out.qvs"), four_channel_qvs(true)), "");
    } else {
        EXPECT_EQ(r.out, signed_run + c.message + "\n");
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
    }
}

const reserve_case space_set_aside_faults[] = {
    reserve_case{"NoSpace", "fallocate:enospc", "Cannot write out.qvs: No space left on device"},
    reserve_case{"FileSizeLimit", "fallocate:efbig", "Cannot write out.qvs: File too large"},
    reserve_case{"NotSupported", "fallocate:eopnotsupp", ""}};
const bool space_set_aside_faults_registered =
    testing::register_rows("Faults/SpaceSetAside", "FailsOnlyForLackOfSpace",
                           space_set_aside_faults, fails_only_for_lack_of_space);

// An output that cannot be removed after a failure is named, with
// the reason, after the failure line.
TEST(UnremovableOutput, IsReportedAfterTheFailure) {
    for (bool existed : {false, true}) {
        SCOPED_TRACE(existed ? "output existed" : "new output");
        scratch_dir dir;
        dir.write("in.raw", four_channel_raw());
        if (existed) dir.write("out.qvs", "earlier results");
        tool_result r = run_shell(with_faults(dir, "write:enospc:100,unlink:eacces", {"out.qvs"}) +
                                      with_tools("exec Q in.raw out.qvs 4 1000 s"),
                                  {dir.path(), {}});
        EXPECT_EQ(r.exit_code, 1);
        EXPECT_TRUE(r.out.ends_with(
            "Cannot write out.qvs: No space left on device\n"
            "out.qvs could not be removed and is incomplete: Permission denied\n"))
            << r.out;
    }
}

// For real: a writable file in a folder the user cannot write, written
// over knowingly, run as an unprivileged user (needs root to switch users,
// and setpriv).
TEST(UnremovableOutput, InAReadOnlyFolderAsAnotherUser) {
    if (::geteuid() != 0 || run_shell("command -v setpriv", {}).exit_code != 0) {
        GTEST_SKIP() << "needs root and setpriv to run as another user";
    }
    scratch_dir dir;
    dir.write("in.raw", samples_le(std::vector<int>(1000, 9)));
    fs::create_directory(dir / "ro");
    dir.write("ro/out.qvs", "earlier results");
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    fs::permissions(dir / "ro/out.qvs", fs::perms::all, fs::perm_options::replace);
    fs::permissions(dir / "ro", fs::perms::owner_all | fs::perms::group_read |
                                    fs::perms::group_exec | fs::perms::others_read |
                                    fs::perms::others_exec,
                    fs::perm_options::replace);
    tool_result probe = run_shell(
        "setpriv --reuid=65534 --regid=65534 --clear-groups test -x " + sh_quoted(qvswrap_path()),
        {dir.path(), {}});
    if (probe.exit_code != 0) GTEST_SKIP() << "the built qvswrap cannot be run as nobody here";

    tool_result r = run_shell("ulimit -f 1; exec setpriv --reuid=65534 --regid=65534 "
                              "--clear-groups " +
                                  with_tools("Q --in-place in.raw ro/out.qvs 1 1000 s"),
                              {dir.path(), {}});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_TRUE(r.out.ends_with("Cannot write ro/out.qvs: File too large\n"
                                "ro/out.qvs could not be removed and is incomplete: "
                                "Permission denied\n"))
        << r.out;
}

// Every way a run can end early leaves an existing good output as it was,
// byte for byte, and nothing beside it: the new file is written under a name
// of its own and takes the output's name only when complete. SIGKILL, which
// no program can handle, leaves that new file, under the documented name.
TEST(EarlyEnd, LeavesAnExistingOutputAsItWas) {
    enum class way { command, at_prompt, mid_copy };
    struct end_case {
        const char* name;
        way how;
        std::string command;  // for way::command; Q is qvswrap
        int signal_number = 0;
    };
    const std::string slow = "read:delay:1048576";
    const end_case cases[] = {
        {"refused value", way::command, "Q in.raw out.qvs 0 1000 s"},
        {"disk full", way::command, "FAULTS(write:enospc:300000|out.qvs) Q in.raw out.qvs 1 1000 u"},
        {"read error", way::command, "FAULTS(read:eio:300000|in.raw) Q in.raw out.qvs 1 1000 u"},
        {"skip past a stream's end", way::command,
         "cat in.raw | Q /dev/stdin out.qvs 1 1000 u --skip=99999999"},
        {"SIGINT at a prompt", way::at_prompt, "", SIGINT},
        {"SIGTERM at a prompt", way::at_prompt, "", SIGTERM},
        {"SIGHUP at a prompt", way::at_prompt, "", SIGHUP},
        {"SIGQUIT at a prompt", way::at_prompt, "", SIGQUIT},
        {"SIGINT mid-copy", way::mid_copy, "", SIGINT},
        {"SIGTERM mid-copy", way::mid_copy, "", SIGTERM},
        {"SIGHUP mid-copy", way::mid_copy, "", SIGHUP},
        {"SIGQUIT mid-copy", way::mid_copy, "", SIGQUIT},
        {"SIGKILL mid-copy", way::mid_copy, "", SIGKILL},
    };
    std::vector<std::uint8_t> raw(std::size_t{3} << 20);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 13 >> 3);
    for (const end_case& c : cases) {
        SCOPED_TRACE(c.name);
        scratch_dir dir;
        dir.write("in.raw", raw);
        dir.write("small.raw", four_channel_raw());
        ASSERT_EQ(qvswrap(dir, {"small.raw", "out.qvs", "4", "1000", "s"}).exit_code, 0);
        const std::vector<std::uint8_t> good = dir.read("out.qvs");
        if (c.how == way::command) {
            std::string command = c.command;
            if (const auto at = command.find("FAULTS("); at != std::string::npos) {
                const auto bar = command.find('|', at), end = command.find(')', at);
                command.replace(at, end + 1 - at,
                                with_faults(dir, command.substr(at + 7, bar - at - 7),
                                            {command.substr(bar + 1, end - bar - 1)}));
            }
            tool_result r = run_shell(with_tools(command), {dir.path(), {}});
            EXPECT_EQ(r.exit_code, 1) << r.out;
        } else if (c.how == way::at_prompt) {
            running_tool tool(qvswrap_path(), {"in.raw", "out.qvs"}, dir.path());
            ASSERT_TRUE(tool.wait_for("Number of channels: "));
            tool.send(c.signal_number);
            EXPECT_EQ(tool.finish().signal, c.signal_number);
        } else {
            running_tool tool("/bin/sh",
                              {"-c", with_faults(dir, slow, {"in.raw"}) +
                                         with_tools("exec Q in.raw out.qvs 1 1000 u")},
                              dir.path());
            ASSERT_TRUE(wait_for_temporary_file(dir, "out.qvs", 463 + (1u << 20) + 1));
            tool.send(c.signal_number);
            EXPECT_EQ(tool.finish().signal, c.signal_number);
        }
        EXPECT_EQ(dir.read("out.qvs"), good);
        std::vector<std::string> expected = {"in.raw", "out.qvs", "small.raw"};
        if (c.signal_number == SIGKILL) {
            const std::string left = temporary_file(dir, "out.qvs");
            EXPECT_NE(left, "");
            expected.insert(expected.begin(), left);
        }
        EXPECT_EQ(dir.entries(), expected);
    }
}

// The raw file cannot be moved on after a transfer by the system (splice):
// the bytes are taken back and the copy goes on with plain reads from where
// the file stands, never repeating them.
TEST(TransferFailure, AFailedMoveOfTheInputFailsTheRun) {
    scratch_dir dir;
    std::vector<std::uint8_t> raw(std::size_t{4} << 20);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7 >> 2);
    dir.write("in.raw", raw);
    tool_result r = run_shell(with_faults(dir, "seek:eio:1000000", {"in.raw"}) +
                                  with_tools("Q in.raw out.qvs 1 1000 u"),
                              {dir.path(), {}});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::vector<std::uint8_t> made = dir.read("out.qvs");
    ASSERT_EQ(made.size(), 463 + raw.size());
    EXPECT_TRUE(std::equal(raw.begin(), raw.end(), made.begin() + 463));
}

// A name as long as a folder entry can be: its new file's name is cut to fit,
// and an interrupt still removes it.
TEST(LongName, TheNewFileIsArmedForRemoval) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    const std::string name = std::string(251, 'q') + ".qvs";
    running_tool tool(qvswrap_path(), {"in.raw", name}, dir.path());
    ASSERT_TRUE(tool.wait_for("Number of channels: "));
    EXPECT_EQ(dir.entries().size(), 2u);
    tool.send(SIGTERM);
    EXPECT_EQ(tool.finish().signal, SIGTERM);
    EXPECT_EQ(dir.entries(), std::vector<std::string>{"in.raw"});
}

// A loop device whose backing file is the input is the input: written, it
// would overwrite the recording's own storage.
TEST(LoopDevice, BackedByTheInputIsRefusedAsTheSameFile) {
    scratch_dir dir;
    std::vector<std::uint8_t> raw(1 << 20);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 5 >> 1);
    dir.write("in.raw", raw);
    tool_result attached = run_shell("losetup -f --show in.raw 2>/dev/null", {dir.path(), {}});
    if (attached.exit_code != 0 || attached.out.empty()) {
        GTEST_SKIP() << "no loop device can be attached here";
    }
    const std::string device = attached.out.substr(0, attached.out.find('\n'));
    tool_result r = run_program(qvswrap_path(), {"in.raw", device, "4", "1000", "s"},
                                {dir.path(), {}});
    run_shell("losetup -d " + sh_quoted(device), {dir.path(), {}});
    EXPECT_EQ(r.out, "Cannot create " + device + ": it is the input file in.raw\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.read("in.raw"), raw);
}

// A file the kernel makes up, in a folder that takes no new file: the run
// is refused before anything is written, and claims no removal.
TEST(KernelFileOutput, IsRefusedBeforeAnythingIsWritten) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    tool_result r = run_program(qvswrap_path(), {"in.raw", "/proc/self/status", "4", "1000", "s"},
                                {dir.path(), {}});
    EXPECT_EQ(r.out, "Cannot create /proc/self/status\n");
    EXPECT_TRUE(r.err.starts_with("qvswrap: Cannot create /proc/self/status: ")) << r.err;
    EXPECT_EQ(r.exit_code, 1);
}

// A user who may only read the output cannot hold up its owner's run: a
// shared or exclusive flock() on it does not count, only the write lock that
// another run takes (which needs write access).
TEST(OutputLock, AReadersFlockDoesNotBlockTheRun) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    dir.write("out.qvs", "earlier file");
    tool_result r = run_shell(
        with_tools("flock -s out.qvs -c 'Q in.raw out.qvs 4 1000 s'; echo \"[$?]\""),
        {dir.path(), {}});
    EXPECT_EQ(r.out, signed_run + "[0]\n");
    EXPECT_EQ(dir.read("out.qvs").size(), 37 + 20 + 4 * 406 + 16u);
}

// The new file has the mode of the file it replaces, or the mode a new file
// gets; a hard link to the old file keeps the old content.
TEST(Replacement, KeepsTheModeAndLeavesHardLinksWithTheOldContent) {
    scratch_dir dir;
    dir.write("in.raw", four_channel_raw());
    dir.write("out.qvs", "earlier file");
    fs::permissions(dir / "out.qvs", fs::perms(0640));
    fs::create_hard_link(dir / "out.qvs", dir / "copy.qvs");
    ASSERT_EQ(qvswrap(dir, {"in.raw", "out.qvs", "4", "1000", "s"}).exit_code, 0);
    EXPECT_EQ(fs::status(dir / "out.qvs").permissions(), fs::perms(0640));
    EXPECT_EQ(text_of(dir, "copy.qvs"), "earlier file");
    tool_result fresh = run_shell(with_tools("umask 027; Q in.raw new.qvs 4 1000 s"), {dir.path(), {}});
    ASSERT_EQ(fresh.exit_code, 0);
    EXPECT_EQ(fs::status(dir / "new.qvs").permissions(), fs::perms(0640));
}

}  // namespace
}  // namespace qvswrap::testing

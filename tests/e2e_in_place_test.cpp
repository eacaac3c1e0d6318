// Outputs that no new file can replace, on the real file system: in a folder
// the user cannot write, another user's file in a sticky folder, a file with
// another bind-mounted on it. Each tool refuses before it reads a byte of its
// input (every read of it fails) and leaves the old file as it was, its
// bytes and its time; with --in-place it writes over it.
#include <gtest/gtest.h>

#include <sys/mount.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "e2e_fixtures.h"

// Named, so that its helpers stay apart from others' in a unity build.
namespace qvswrap::testing::unreplaceable_outputs {

namespace fs = std::filesystem;

const std::string old_bytes = "<svg/>";
const std::string as_nobody = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
const std::string refusal_tail =
    "; --in-place writes over it, and a failed run then leaves it cut short\n";

std::string text_of(const fs::path& file) {
    const std::vector<std::uint8_t> bytes = read_at(file, 0, 1 << 20);
    return {bytes.begin(), bytes.end()};
}

// Why these cases are not run: they need Linux's own tools (the Windows
// build under a launcher meets none of these folders), or "".
std::string not_linux_tools() {
    return tool_launcher().empty() ? "" : "a case for the Linux build's tools, not under a launcher";
}

// Why the case cannot be made here, or "".
std::string cannot_switch_users(const scratch_dir& dir) {
    if (std::string why = not_linux_tools(); !why.empty()) return why;
    if (::geteuid() != 0 || run_shell("command -v setpriv", {}).exit_code != 0) {
        return "needs root and setpriv to run as another user";
    }
    const std::string can_run = as_nobody + "test -x " + sh_quoted(linux_qvswrap_path()) +
                                " -a -r " + sh_quoted(io_fault_injector_path());
    if (run_shell(can_run, {dir.path(), {}}).exit_code != 0) {
        return "the built tools cannot be run as nobody here";
    }
    return "";
}

struct tool_case {
    const char* tool;
    std::string command;  // with OUT for the output and OPT for --in-place
    std::string output;   // the output's name in `folder`
    bool refusal_on_standard_output;
};

std::string replaced(std::string text, const std::string& word, const std::string& by) {
    const auto at = text.find(word);
    return at == std::string::npos ? text : text.replace(at, word.size(), by);
}

// The three tools over the old outputs in `folder` of the scratch folder,
// run after `prefix` (such as another user): refused with `why`, and with
// --in-place written over.
void refuse_then_write_in_place(const scratch_dir& dir, const std::string& folder,
                                const std::string& prefix, const std::string& why) {
    const std::vector<tool_case> tools = {
        {"qvswrap", sh_quoted(linux_qvswrap_path()) + " OPT in.raw OUT 4 1000 s", "out.qvs", true},
        {"qvsinfo", sh_quoted(linux_qvsinfo_path()) + " OPT --plot OUT rec.qvs", "out.svg", false},
        {"qvsexport", sh_quoted(qvsexport_path()) + " OPT rec.qvs OUT", "out.raw", false},
    };
    const fs::path where = folder.empty() ? dir.path() : dir / folder;
    const auto entries_before = [&] {
        std::vector<std::string> names;
        for (const auto& e : fs::directory_iterator(where)) names.push_back(e.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> entries = entries_before();
    for (const tool_case& t : tools) {
        SCOPED_TRACE(t.tool);
        const std::string out = (folder.empty() ? "" : folder + "/") + t.output;
        const fs::file_time_type dated = fs::last_write_time(dir / out);
        const std::string command = replaced(replaced(t.command, "OUT", out), "OPT ", "");
        tool_result refused = run_shell(
            with_faults(dir, "read:eio:0", {"in.raw", "rec.qvs"}) + "exec " + prefix + command,
            {dir.path(), {}});
        EXPECT_EQ(refused.exit_code, 1);
        EXPECT_EQ(t.refusal_on_standard_output ? refused.out : refused.err,
                  "Cannot write " + out + ": " + why + refusal_tail);
        EXPECT_EQ(text_of(dir / out), old_bytes);
        EXPECT_EQ(fs::last_write_time(dir / out), dated);
        EXPECT_EQ(entries_before(), entries);

        const std::string knowingly = replaced(replaced(t.command, "OUT", out), "OPT", "--in-place");
        tool_result written = run_shell("exec " + prefix + knowingly, {dir.path(), {}});
        EXPECT_EQ(written.exit_code, 0) << written.out << written.err;
        EXPECT_NE(text_of(dir / out), old_bytes);
        EXPECT_EQ(entries_before(), entries);
    }
}

// The inputs, and the three old outputs in `folder` (made first), writable
// by all and dated an hour back, so that any change of them shows.
void make_files(const scratch_dir& dir, const std::string& folder) {
    dir.write("in.raw", four_channel_raw());
    dir.write("rec.qvs", four_channel_qvs(true));
    for (const char* name : {"out.qvs", "out.svg", "out.raw"}) {
        const std::string out = (folder.empty() ? "" : folder + "/") + name;
        dir.write(out, old_bytes);
        fs::permissions(dir / out, fs::perms::all, fs::perm_options::replace);
        fs::last_write_time(dir / out, fs::last_write_time(dir / out) - std::chrono::hours(1));
    }
}

TEST(UnreplaceableOutput, InAFolderTheUserCannotWrite) {
    scratch_dir dir;
    if (std::string why = cannot_switch_users(dir); !why.empty()) GTEST_SKIP() << why;
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    fs::create_directory(dir / "ro");
    make_files(dir, "ro");
    fs::permissions(dir / "ro",
                    fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                        fs::perms::others_read | fs::perms::others_exec,
                    fs::perm_options::replace);
    refuse_then_write_in_place(dir, "ro", as_nobody,
                               "its folder takes no new file to replace it with");
}

TEST(UnreplaceableOutput, AnotherUsersFileInAStickyFolder) {
    scratch_dir dir;
    if (std::string why = cannot_switch_users(dir); !why.empty()) GTEST_SKIP() << why;
    fs::permissions(dir.path(), fs::perms::all, fs::perm_options::replace);
    fs::create_directory(dir / "tmp");
    make_files(dir, "tmp");
    fs::permissions(dir / "tmp", fs::perms::all | fs::perms::sticky_bit, fs::perm_options::replace);
    refuse_then_write_in_place(
        dir, "tmp", as_nobody,
        "it is another user's file in a sticky folder, so no new file can replace it");
}

// Each old output is another file of the folder bind-mounted on its name, so
// that the two share a file system and only the mount tells them apart.
TEST(UnreplaceableOutput, WithAFileBindMountedOnIt) {
    if (std::string why = not_linux_tools(); !why.empty()) GTEST_SKIP() << why;
    scratch_dir dir;
    make_files(dir, "");
    std::vector<fs::path> mounted;
    for (const char* name : {"out.qvs", "out.svg", "out.raw"}) {
        const fs::path source = dir / (std::string("source.") + name);
        fs::copy_file(dir / name, source);
        fs::last_write_time(source, fs::last_write_time(dir / name));
        if (::mount(source.c_str(), (dir / name).c_str(), nullptr, MS_BIND, nullptr) != 0) break;
        mounted.push_back(dir / name);
    }
    if (mounted.size() == 3) {
        refuse_then_write_in_place(dir, "", "",
                                   "a file system is mounted on it, so no new file can replace it");
    }
    for (const fs::path& m : mounted) ::umount2(m.c_str(), MNT_DETACH);
    if (mounted.size() != 3) GTEST_SKIP() << "a file cannot be bind-mounted here (needs root)";
}

}  // namespace qvswrap::testing::unreplaceable_outputs

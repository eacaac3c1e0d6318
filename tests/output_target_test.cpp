// The output file's life on both file systems the tools run over: the
// system's own (system_files, in a scratch folder) and the twin in memory
// that the tools' whole-run tests use. One table of cases runs on both, so
// that the twin cannot drift from the thing it stands for.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <sstream>
#include <thread>

#include "base/interrupts.h"
#include "base/system_files.h"
#include "support/case_table.h"
#include "support/memory_file_system.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

// A folder on one of the two file systems, set up and looked at alike.
class folder {
public:
    virtual ~folder() = default;
    virtual file_system& system() = 0;
    // The path the tools are given for `name` (absolute names stay as they are).
    virtual std::string path(const std::string& name) const = 0;
    // A whole file put under `name` as another run puts one: made beside it
    // and renamed over it.
    virtual void put(const std::string& name, std::string_view text) = 0;
    virtual void hard_link(const std::string& name, const std::string& existing) = 0;
    virtual void symbolic_link(const std::string& name, const std::string& target) = 0;
    virtual void make_folder(const std::string& name) = 0;
    // A FIFO with a reader waiting at its other end.
    virtual void make_fifo(const std::string& name) = 0;
    // Another run holds the write lock of the file.
    virtual void lock_elsewhere(const std::string& name) = 0;
    // Ways no new file can replace an existing one; each says "" when made,
    // else why it cannot be made here.
    // The folder `name` takes no new file, and gives up none.
    virtual std::string refuse_new_files(const std::string& name) = 0;
    // The file `source` is mounted on `name` (a bind mount).
    virtual std::string mount_on(const std::string& name, const std::string& source) = 0;
    // The file is another user's, in a sticky folder.
    virtual std::string make_anothers_in_sticky_folder(const std::string& name) = 0;
    // While on, every write into a regular file fails with EFBIG.
    virtual void writes_fail(bool on) = 0;
    // The names in the folder, sorted.
    virtual std::vector<std::string> names() = 0;
    // What the file holds, through links ("<missing>"); for a FIFO, what its
    // reader got.
    virtual std::string text_of(const std::string& name) = 0;
    virtual bool is_symbolic_link(const std::string& name) = 0;
    // `steps`, and then an interrupt of the run that took them.
    virtual std::string interrupted(const std::function<std::string()>& steps) = 0;
};

class memory_folder : public folder {
public:
    memory_folder() { files_.add("/dev/null", memory_file_system::kind::null_device); }
    file_system& system() override { return files_; }
    std::string path(const std::string& name) const override { return name; }
    void put(const std::string& name, std::string_view text) override {
        nodes_[name] = &files_.add_file(name, bytes_of(text));
    }
    void hard_link(const std::string& name, const std::string& existing) override {
        files_.add_link(name, existing);
    }
    void symbolic_link(const std::string& name, const std::string& target) override {
        files_.add_symbolic_link(name, target);
    }
    void make_folder(const std::string& name) override {
        folders_[name] = &files_.add(name, memory_file_system::kind::directory);
    }
    void make_fifo(const std::string& name) override {
        files_.add(name, memory_file_system::kind::fifo);
    }
    void lock_elsewhere(const std::string& name) override { nodes_.at(name)->held = output_lock::held_by_another_run; }
    std::string refuse_new_files(const std::string& name) override {
        folders_.at(name)->takes_no_new_file = true;
        return "";
    }
    std::string mount_on(const std::string& name, const std::string& source) override {
        files_.add_link(name, source);
        nodes_.at(source)->pinned = in_place_cause::mount_point;
        return "";
    }
    std::string make_anothers_in_sticky_folder(const std::string& name) override {
        nodes_.at(name)->pinned = in_place_cause::sticky_folder;
        return "";
    }
    void writes_fail(bool on) override { files_.fail("write", on ? EFBIG : 0); }
    std::vector<std::string> names() override {
        std::vector<std::string> in_folder;
        // Those of the folder itself, not of its subfolders, as on disk.
        for (const std::string& name : files_.names()) {
            if (name.find('/') == std::string::npos) in_folder.push_back(name);
        }
        return in_folder;
    }
    std::string text_of(const std::string& name) override {
        if (!files_.exists(name)) return "<missing>";
        const std::vector<std::uint8_t>& bytes = files_.bytes_of(name);
        return {bytes.begin(), bytes.end()};
    }
    bool is_symbolic_link(const std::string& name) override { return files_.is_symbolic_link(name); }
    std::string interrupted(const std::function<std::string()>& steps) override {
        std::string trace = steps();
        files_.interrupt();
        return trace + ", interrupted";
    }

private:
    memory_file_system files_;
    std::map<std::string, memory_file_system::node*> nodes_;
    std::map<std::string, memory_file_system::node*> folders_;
};

// The system's files, one for the whole program: it borrows the standard
// descriptors, and closes standard input when it goes.
system_files& the_systems_files() {
    static system_files* files = new system_files;
    return *files;
}

class disk_folder : public folder {
public:
    ~disk_folder() override {
        for (auto& [name, reader] : readers_) {
            // A reader still waiting for a writer is let go.
            const int fd = ::open(path(name).c_str(), O_WRONLY | O_NONBLOCK);
            if (fd >= 0) ::close(fd);
            reader.thread.join();
        }
        for (int fd : locks_) ::close(fd);
        for (const std::string& name : mounted_) ::umount2(path(name).c_str(), MNT_DETACH);
        for (const std::string& name : immutable_) set_immutable(name, false);
    }
    file_system& system() override { return the_systems_files(); }
    std::string path(const std::string& name) const override {
        return name.rfind('/', 0) == 0 ? name : (dir_ / name).string();
    }
    void put(const std::string& name, std::string_view text) override {
        dir_.write(".put", text);
        fs::rename(dir_ / ".put", dir_ / name);
    }
    void hard_link(const std::string& name, const std::string& existing) override {
        fs::create_hard_link(dir_ / existing, dir_ / name);
    }
    void symbolic_link(const std::string& name, const std::string& target) override {
        fs::create_symlink(target, dir_ / name);
    }
    void make_folder(const std::string& name) override { fs::create_directory(dir_ / name); }
    void make_fifo(const std::string& name) override {
        ASSERT_EQ(::mkfifo(path(name).c_str(), 0600), 0) << std::strerror(errno);
        reader& r = readers_[name];
        r.thread = std::thread([&r, fifo = path(name)] {
            const int fd = ::open(fifo.c_str(), O_RDONLY);
            if (fd < 0) return;
            char buffer[4096];
            for (ssize_t n; (n = ::read(fd, buffer, sizeof buffer)) > 0;) r.got.append(buffer, n);
            ::close(fd);
        });
    }
    void lock_elsewhere(const std::string& name) override {
        const int fd = ::open(path(name).c_str(), O_WRONLY | O_CLOEXEC);
        ASSERT_GE(fd, 0) << std::strerror(errno);
        locks_.push_back(fd);
        struct flock whole{};
        whole.l_type = F_WRLCK;
        whole.l_whence = SEEK_SET;
        ASSERT_EQ(::fcntl(fd, F_OFD_SETLK, &whole), 0) << std::strerror(errno);
    }
    // Immutable, the folder takes no new file even from the superuser, whose
    // rights pass over its mode; its files can still be written.
    std::string refuse_new_files(const std::string& name) override {
        if (!set_immutable(name, true)) {
            return std::string("a folder cannot be made immutable here: ") + std::strerror(errno);
        }
        immutable_.push_back(name);
        return "";
    }
    std::string mount_on(const std::string& name, const std::string& source) override {
        if (!fs::exists(dir_ / name)) dir_.write(name, "");
        if (::mount(path(source).c_str(), path(name).c_str(), nullptr, MS_BIND, nullptr) != 0) {
            return std::string("a file cannot be bind-mounted here: ") + std::strerror(errno);
        }
        mounted_.push_back(name);
        return "";
    }
    std::string make_anothers_in_sticky_folder(const std::string&) override {
        return "the superuser may replace any file in a sticky folder; the end-to-end tests run "
               "this as another user";
    }
    void writes_fail(bool on) override {
        // The file-size limit at 0: a write into a regular file fails (and
        // SIGXFSZ, which would end the process, is ignored meanwhile).
        if (on) {
            ::getrlimit(RLIMIT_FSIZE, &limit_);
            ::sigaction(SIGXFSZ, nullptr, &xfsz_);
            struct sigaction ignore{};
            ignore.sa_handler = SIG_IGN;
            ::sigaction(SIGXFSZ, &ignore, nullptr);
            const rlimit none{0, limit_.rlim_max};
            ::setrlimit(RLIMIT_FSIZE, &none);
        } else {
            ::setrlimit(RLIMIT_FSIZE, &limit_);
            ::sigaction(SIGXFSZ, &xfsz_, nullptr);
        }
    }
    std::vector<std::string> names() override { return dir_.entries(); }
    std::string text_of(const std::string& name) override {
        if (auto r = readers_.find(name); r != readers_.end()) {
            r->second.thread.join();
            std::string got = r->second.got;
            readers_.erase(r);
            return got;
        }
        std::ifstream in(dir_ / name, std::ios::binary);
        if (!in) return "<missing>";
        std::ostringstream text;
        text << in.rdbuf();
        return text.str();
    }
    bool is_symbolic_link(const std::string& name) override { return fs::is_symlink(dir_ / name); }
    // In a process of its own, which the interrupt ends.
    std::string interrupted(const std::function<std::string()>& steps) override {
        int trace_pipe[2];
        if (::pipe(trace_pipe) != 0) return "no pipe";
        const pid_t pid = ::fork();
        if (pid == 0) {
            ::close(trace_pipe[0]);
            start_with_default_signals();
            install_interrupt_handlers();
            const std::string trace = steps();
            if (::write(trace_pipe[1], trace.data(), trace.size()) < 0) ::_exit(98);
            ::raise(SIGTERM);
            ::_exit(99);
        }
        ::close(trace_pipe[1]);
        std::string trace;
        char buffer[4096];
        for (ssize_t n; (n = ::read(trace_pipe[0], buffer, sizeof buffer)) > 0;) trace.append(buffer, n);
        ::close(trace_pipe[0]);
        int status = 0;
        ::waitpid(pid, &status, 0);
        const bool ended = WIFSIGNALED(status) && WTERMSIG(status) == SIGTERM;
        return trace + (ended ? ", interrupted" : ", not ended by the interrupt");
    }

private:
    struct reader {
        std::thread thread;
        std::string got;
    };
    bool set_immutable(const std::string& name, bool on) {
        const int fd = ::open(path(name).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return false;
        int flags = 0;
        bool done = ::ioctl(fd, FS_IOC_GETFLAGS, &flags) == 0;
        flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
        done = done && ::ioctl(fd, FS_IOC_SETFLAGS, &flags) == 0;
        const int error = errno;
        ::close(fd);
        errno = error;
        return done;
    }

    scratch_dir dir_;
    std::vector<std::string> mounted_, immutable_;
    std::map<std::string, reader> readers_;
    std::vector<int> locks_;
    rlimit limit_{};
    struct sigaction xfsz_{};
};

// `refuse`: discarded as soon as it is open, as a tool does with an output it
// refuses.
enum class ending { keep, discard, interrupt, refuse };

struct life_case {
    const char* name;
    void (*arrange)(folder&);
    const char* target;
    ending end;
    std::string trace;                 // the steps and what each came to
    std::vector<std::string> after;    // the folder's names at the end
    std::map<std::string, std::string> texts;  // what files hold at the end
    std::vector<std::string> links = {};  // names still symbolic links at the end
    bool writes_fail = false;
    void (*meanwhile)(folder&) = nullptr;  // another run's doing before the end
};

std::string said(int error) { return error == 0 ? "0" : std::strerror(error); }

// A new file's name with its random part as XXXXXX.
std::string shown_name(std::string name) {
    const auto at = name.rfind(".qvswrap-");
    if (at != std::string::npos && name.size() == at + 15) name.replace(at + 9, 6, "XXXXXX");
    return name;
}

std::vector<std::string> shown_names(const std::vector<std::string>& names) {
    std::vector<std::string> shown;
    for (const std::string& name : names) shown.push_back(shown_name(name));
    return shown;
}

std::string listed(folder& f) {
    std::string list;
    for (const std::string& name : shown_names(f.names())) list += (list.empty() ? "" : " ") + name;
    return "[" + list + "]";
}

// The output's life as a tool lives it, up to its end, written down step by
// step; `writing` when the end, keep or discard, is still to come.
struct lived {
    std::string trace;
    bool writing = false;
};

lived until_the_end(folder& f, const life_case& c, output_target& out) {
    const std::string path = f.path(c.target);
    std::string trace = "open " + said(out.open(path));
    if (trace != "open 0") return {trace};
    const file_identity target = out.target().identity();
    trace += same_file(target, f.system().identity_of(path)) ? ", target: named"
             : same_file(target, out.file().identity())      ? ", target: written"
                                                             : ", target: another";
    switch (out.written_in_place()) {
        case in_place_cause::none: break;
        case in_place_cause::folder_refuses: trace += ", in place: folder refuses"; break;
        case in_place_cause::sticky_folder: trace += ", in place: sticky folder"; break;
        case in_place_cause::mount_point: trace += ", in place: mount point"; break;
    }
    if (c.end == ending::refuse) return {trace + ", discard " + said(out.discard()) + " " + listed(f)};
    if (out.lock() != output_lock::taken) return {trace + ", lock held elsewhere, discard " + said(out.discard())};
    trace += ", lock taken, begin " + said(out.begin_writing());
    if (c.writes_fail) f.writes_fail(true);
    const int written = write_all(out.file(), "new bytes", 9);
    if (c.writes_fail) f.writes_fail(false);
    trace += ", write " + said(written) + " " + listed(f);
    if (written != 0) return {trace + ", discard " + said(out.discard())};
    return {trace, true};
}

void lives_as_the_table_says(folder& f, const life_case& c) {
    if (c.arrange != nullptr) c.arrange(f);
    if (::testing::Test::IsSkipped()) return;
    std::unique_ptr<output_target> out = f.system().new_output();
    std::string trace;
    if (c.end == ending::interrupt) {
        trace = f.interrupted([&] { return until_the_end(f, c, *out).trace; });
    } else {
        const lived so_far = until_the_end(f, c, *out);
        trace = so_far.trace;
        if (so_far.writing) {
            if (c.meanwhile != nullptr) c.meanwhile(f);
            if (c.end == ending::keep) {
                const int kept = out->keep();
                trace += ", keep " + said(kept);
                if (kept != 0) trace += ", discard " + said(out->discard());
            } else {
                trace += ", discard " + said(out->discard());
            }
        }
    }
    // Seen before `out` goes: after an interrupt there is no run left to
    // discard anything.
    EXPECT_EQ(trace, c.trace);
    EXPECT_EQ(shown_names(f.names()), c.after);
    for (const auto& [name, text] : c.texts) EXPECT_EQ(f.text_of(name), text) << name;
    for (const std::string& link : c.links) EXPECT_TRUE(f.is_symbolic_link(link)) << link;
}

void old_file(folder& f) { f.put("out.raw", "old"); }

// The old file in a folder "ro" that takes no new file.
void in_refusing_folder(folder& f) {
    f.make_folder("ro");
    f.put("ro/out.raw", "old");
    if (std::string why = f.refuse_new_files("ro"); !why.empty()) GTEST_SKIP() << why;
}

// "src.raw" mounted on "out.raw".
void mounted_file(folder& f) {
    f.put("src.raw", "old");
    if (std::string why = f.mount_on("out.raw", "src.raw"); !why.empty()) GTEST_SKIP() << why;
}

void anothers_in_sticky(folder& f) {
    old_file(f);
    if (std::string why = f.make_anothers_in_sticky_folder("out.raw"); !why.empty()) {
        GTEST_SKIP() << why;
    }
}

const std::string new_file = ".out.raw.qvswrap-XXXXXX";
const std::string opened_new = "open 0, target: written, lock taken, begin 0, write 0";
const std::string opened_old = "open 0, target: named, lock taken, begin 0, write 0";
const std::string opened_mounted =
    "open 0, target: named, in place: mount point, lock taken, begin 0, write 0";

const life_case life_cycle[] = {
    {"NewNameKept", nullptr, "out.raw", ending::keep,
     opened_new + " [" + new_file + "], keep 0", {"out.raw"}, {{"out.raw", "new bytes"}}},
    {"NewNameDiscarded", nullptr, "out.raw", ending::discard,
     opened_new + " [" + new_file + "], discard 0", {}, {{"out.raw", "<missing>"}}},
    // A second name for the old file keeps the old bytes.
    {"ExistingFileKept", [](folder& f) { old_file(f); f.hard_link("copy.raw", "out.raw"); },
     "out.raw", ending::keep, opened_old + " [" + new_file + " copy.raw out.raw], keep 0",
     {"copy.raw", "out.raw"}, {{"out.raw", "new bytes"}, {"copy.raw", "old"}}},
    {"ExistingFileDiscarded", old_file, "out.raw", ending::discard,
     opened_old + " [" + new_file + " out.raw], discard 0", {"out.raw"}, {{"out.raw", "old"}}},
    {"LinkToAFileKept",
     [](folder& f) { f.put("target.raw", "old"); f.symbolic_link("link.raw", "target.raw"); },
     "link.raw", ending::keep,
     opened_old + " [.target.raw.qvswrap-XXXXXX link.raw target.raw], keep 0",
     {"link.raw", "target.raw"}, {{"target.raw", "new bytes"}}, {"link.raw"}},
    {"LinkToAMissingFileKept", [](folder& f) { f.symbolic_link("link.raw", "made.raw"); },
     "link.raw", ending::keep, opened_new + " [.made.raw.qvswrap-XXXXXX link.raw], keep 0",
     {"link.raw", "made.raw"}, {{"made.raw", "new bytes"}}, {"link.raw"}},
    {"LinkToAMissingFileDiscarded", [](folder& f) { f.symbolic_link("link.raw", "made.raw"); },
     "link.raw", ending::discard, opened_new + " [.made.raw.qvswrap-XXXXXX link.raw], discard 0",
     {"link.raw"}, {{"made.raw", "<missing>"}}, {"link.raw"}},
    // A FIFO or a device is written in place, and never removed.
    {"FifoKept", [](folder& f) { f.make_fifo("fifo"); }, "fifo", ending::keep,
     opened_old + " [fifo], keep 0", {"fifo"}, {{"fifo", "new bytes"}}},
    {"FifoDiscarded", [](folder& f) { f.make_fifo("fifo"); }, "fifo", ending::discard,
     opened_old + " [fifo], discard 0", {"fifo"}, {{"fifo", "new bytes"}}},
    {"NullDeviceKept", nullptr, "/dev/null", ending::keep, opened_old + " [], keep 0", {}, {}},
    // Another run's file, or its new file for a missing target: nothing of
    // it is touched.
    {"LockedFile", [](folder& f) { old_file(f); f.lock_elsewhere("out.raw"); }, "out.raw",
     ending::keep, "open 0, target: named, lock held elsewhere, discard 0", {"out.raw"},
     {{"out.raw", "old"}}},
    {"NewNameAnotherRunWrites",
     [](folder& f) {
         f.put(".out.raw.qvswrap-a1b2c3", "theirs");
         f.lock_elsewhere(".out.raw.qvswrap-a1b2c3");
     },
     "out.raw", ending::keep, "open 0, target: written, lock held elsewhere, discard 0",
     {new_file}, {{".out.raw.qvswrap-a1b2c3", "theirs"}}},
    {"NewNameTakenMeanwhile", nullptr, "out.raw", ending::keep,
     opened_new + " [" + new_file + "], keep File exists, discard 0", {"out.raw"},
     {{"out.raw", "theirs"}}, {}, false, [](folder& f) { f.put("out.raw", "theirs"); }},
    {"FileReplacedMeanwhile", old_file, "out.raw", ending::keep,
     opened_old + " [" + new_file + " out.raw], keep File exists, discard 0", {"out.raw"},
     {{"out.raw", "theirs"}}, {}, false, [](folder& f) { f.put("out.raw", "theirs"); }},
    {"FailingWrite", old_file, "out.raw", ending::keep,
     "open 0, target: named, lock taken, begin 0, write File too large [" + new_file +
         " out.raw], discard 0",
     {"out.raw"}, {{"out.raw", "old"}}, {}, true},
    // The interrupt removes the new file; the old one stays.
    {"InterruptedNewName", nullptr, "out.raw", ending::interrupt,
     opened_new + " [" + new_file + "], interrupted", {}, {{"out.raw", "<missing>"}}},
    {"InterruptedOverAFile", old_file, "out.raw", ending::interrupt,
     opened_old + " [" + new_file + " out.raw], interrupted", {"out.raw"}, {{"out.raw", "old"}}},
    // Where no new file can replace the old one, it is told on opening,
    // before anything is made; the old file is written in place only when a
    // run goes ahead, and one that goes no further leaves it untouched.
    {"FolderTakingNoNewFileRefused", in_refusing_folder, "ro/out.raw", ending::refuse,
     "open 0, target: named, in place: folder refuses, discard 0 [ro]", {"ro"},
     {{"ro/out.raw", "old"}}},
    {"FolderTakingNoNewFileKept", in_refusing_folder, "ro/out.raw", ending::keep,
     "open 0, target: named, in place: folder refuses, lock taken, begin 0, write 0 [ro], keep 0",
     {"ro"}, {{"ro/out.raw", "new bytes"}}},
    {"MountPointRefused", mounted_file, "out.raw", ending::refuse,
     "open 0, target: named, in place: mount point, discard 0 [out.raw src.raw]",
     {"out.raw", "src.raw"}, {{"out.raw", "old"}, {"src.raw", "old"}}},
    {"MountPointKept", mounted_file, "out.raw", ending::keep,
     opened_mounted + " [out.raw src.raw], keep 0",
     {"out.raw", "src.raw"}, {{"out.raw", "new bytes"}, {"src.raw", "new bytes"}}},
    // Written in place and then discarded, it is cut short: what --in-place
    // risks.
    {"MountPointDiscarded", mounted_file, "out.raw", ending::discard,
     opened_mounted + " [out.raw src.raw], discard Device or resource busy",
     {"out.raw", "src.raw"}, {{"out.raw", "new bytes"}}},
    {"AnothersFileInAStickyFolderRefused", anothers_in_sticky, "out.raw", ending::refuse,
     "open 0, target: named, in place: sticky folder, discard 0 [out.raw]", {"out.raw"},
     {{"out.raw", "old"}}},
    {"MissingFolder", nullptr, "nowhere/out.raw", ending::keep, "open No such file or directory",
     {}, {}},
    {"AFolder", [](folder& f) { f.make_folder("sub"); }, "sub", ending::keep,
     "open Is a directory", {"sub"}, {}},
};

const bool in_memory_registered = testing::register_rows(
    "LifeCycle/InMemory", "LivesAsTheTableSays", life_cycle, [](const life_case& c) {
        memory_folder f;
        lives_as_the_table_says(f, c);
    });
const bool on_disk_registered = testing::register_rows(
    "LifeCycle/OnDisk", "LivesAsTheTableSays", life_cycle, [](const life_case& c) {
        disk_folder f;
        lives_as_the_table_says(f, c);
    });

}  // namespace
}  // namespace qvswrap::testing

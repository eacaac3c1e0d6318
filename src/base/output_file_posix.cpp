#include "base/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdint>
#include <random>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/interrupts.h"
#include "base/platform_config.h"

#if QVS_USE_ACL
#include <sys/acl.h>
#endif
#if QVS_USE_XATTR
#include <sys/xattr.h>
#endif

namespace qvswrap {

namespace {

// The name a missing file is created under: where the chain of symbolic
// links that `path` may be ends, as the kernel would follow it.
std::string creation_name(std::string name) {
    for (int hops = 0; hops < 40; ++hops) {
        struct stat st{};
        if (::lstat(name.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) break;
        char target[PATH_MAX];
        const ssize_t n = ::readlink(name.c_str(), target, sizeof target);
        if (n <= 0 || n == sizeof target) break;
        std::string next(target, static_cast<std::size_t>(n));
        const auto slash = name.rfind('/');
        if (next[0] != '/' && slash != std::string::npos) next = name.substr(0, slash + 1) + next;
        name = next;
    }
    return name;
}

// The folder and the entry of a name as the kernel follows it; the entry is
// empty for a name that ends in a slash.
struct split_name {
    std::string folder, entry;
};

split_name split(const std::string& name) {
    const auto slash = name.rfind('/');
    if (slash == std::string::npos) return {".", name};
    return {slash == 0 ? "/" : name.substr(0, slash), name.substr(slash + 1)};
}

// Which mount a file is on: its device, and where Linux tells it, the
// mount's id, which tells a file bind-mounted within its own file system.
struct mount_mark {
    bool known = false;
    std::uint64_t device = 0;
    bool has_id = false;
    std::uint64_t id = 0;
};

mount_mark mount_at(int at, const char* name, int flags) {
    mount_mark mark;
    struct stat st{};
    if (::fstatat(at, name, &st, flags) != 0) return mark;
    mark.known = true;
    mark.device = static_cast<std::uint64_t>(st.st_dev);
#ifdef STATX_MNT_ID
    struct statx sx{};
    if (::statx(at, name, flags, STATX_MNT_ID, &sx) == 0 && (sx.stx_mask & STATX_MNT_ID) != 0) {
        mark.has_id = true;
        mark.id = sx.stx_mnt_id;
    }
#endif
    return mark;
}

mount_mark mount_of(int fd) {
#ifdef AT_EMPTY_PATH
    return mount_at(fd, "", AT_EMPTY_PATH);
#else
    struct stat st{};
    if (::fstat(fd, &st) != 0) return {};
    return {true, static_cast<std::uint64_t>(st.st_dev)};
#endif
}

mount_mark mount_of(const std::string& path) { return mount_at(AT_FDCWD, path.c_str(), 0); }

// Not told is taken as the same: the rename then says.
bool same_mount(const mount_mark& a, const mount_mark& b) {
    if (!a.known || !b.known) return true;
    if (a.device != b.device) return false;
    return !(a.has_id && b.has_id) || a.id == b.id;
}

// What of a rename over the file `file` in the folder `folder` is known
// from the two; whether the folder takes a new file is for the caller.
replacement_facts facts_of(const struct stat& folder, const struct stat& file, bool on_one_mount) {
    const uid_t user = ::geteuid();
    replacement_facts facts;
    facts.folder_sticky = (folder.st_mode & S_ISVTX) != 0;
    facts.user_owns_folder = folder.st_uid == user;
    facts.user_owns_file = file.st_uid == user;
    facts.privileged = user == 0;
    facts.same_mount = on_one_mount;
    return facts;
}

#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // no read permission needed
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The folder may not take a new file: write the target in place instead.
bool folder_refuses_new_files(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// The prefix of a new file's name with its random letters or digits.
std::string temporary_name(const std::string& prefix) {
    static std::mt19937_64 random{std::random_device{}()};
    std::string name = prefix;
    for (std::size_t i = 0; i < temporary_random_length; ++i) {
        name += temporary_letters[random() % temporary_letters.size()];
    }
    return name;
}

// The length of the write lock every run of these tools takes on the file
// it writes, from its start: a length no other program would choose (and
// past any file's end), by which a lock held is known as another run's.
constexpr off_t run_lock_length = 0x7fff'ffff'5156'5357;  // "QVSW" at the end

// A run's write lock, which needs the file open for writing. Linux's
// open-file-description locks belong to this open file alone; the classic
// ones elsewhere belong to the process.
int write_lock(int fd) {
    struct flock run{};
    run.l_type = F_WRLCK;
    run.l_whence = SEEK_SET;
    run.l_len = run_lock_length;
#ifdef F_OFD_SETLK
    if (::fcntl(fd, F_OFD_SETLK, &run) == 0) return 0;
    if (errno != EINVAL) return errno;
#endif
    return ::fcntl(fd, F_SETLK, &run) == 0 ? 0 : errno;
}

// Who holds a lock on the file open as `fd` that keeps us from writing it.
enum class holder { none, run, program };

holder lock_holder(int fd) {
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
    bool asked = false;
#ifdef F_OFD_GETLK
    asked = ::fcntl(fd, F_OFD_GETLK, &probe) == 0;
    if (!asked) {
        probe = {};
        probe.l_type = F_WRLCK;
        probe.l_whence = SEEK_SET;
    }
#endif
    if (!asked && ::fcntl(fd, F_GETLK, &probe) != 0) return holder::none;
    if (probe.l_type == F_UNLCK) return holder::none;
    const bool a_run = probe.l_type == F_WRLCK && probe.l_start == 0 && probe.l_len == run_lock_length;
    return a_run ? holder::run : holder::program;
}

// Whether the name `name` in `folder` is the file open as `fd`.
bool names_file(int folder, const char* name, int fd) {
    struct stat by_name{}, open{};
    return ::fstatat(folder, name, &by_name, AT_SYMLINK_NOFOLLOW) == 0 && ::fstat(fd, &open) == 0 &&
           by_name.st_dev == open.st_dev && by_name.st_ino == open.st_ino;
}

// Gives the file open as `to` what of the file open as `from` a user may
// give: the mode (with the set-ID bits, which a write clears, so this comes
// after the data), the ACL, and the extended attributes but those of the
// system (ACLs are copied as such) that the file system and the user's
// rights allow. 0 or the errno of the mode, which any owner may set.
int copy_attributes(int from, int to) {
    struct stat old{};
    if (::fstat(from, &old) != 0) return errno;
    if (::fchmod(to, old.st_mode & 07777) != 0) return errno;
#if QVS_USE_ACL
    // The ACL's mask is what fchmod set as the group bits; the ACL puts the
    // group's own entry back.
    if (acl_t acl = ::acl_get_fd(from)) {
        ::acl_set_fd(to, acl);
        ::acl_free(acl);
    }
#endif
#if QVS_USE_XATTR
    ssize_t size = ::flistxattr(from, nullptr, 0);
    std::string names(size > 0 ? static_cast<std::size_t>(size) : 0, '\0');
    size = names.empty() ? 0 : ::flistxattr(from, names.data(), names.size());
    std::string value;
    for (std::size_t at = 0; size > 0 && at < static_cast<std::size_t>(size);) {
        const std::string name = names.c_str() + at;
        at += name.size() + 1;
        if (name.rfind("system.", 0) == 0) continue;
        const ssize_t length = ::fgetxattr(from, name.c_str(), nullptr, 0);
        if (length < 0) continue;
        value.resize(static_cast<std::size_t>(length));
        const ssize_t got = ::fgetxattr(from, name.c_str(), value.data(), value.size());
        if (got >= 0) ::fsetxattr(to, name.c_str(), value.data(), static_cast<std::size_t>(got), 0);
    }
#endif
    return 0;
}

// Gives the new file open as `fd` the owner and group of the file it
// replaces, as far as the user may (a group they are in); says what it
// lacks.
owners_not_kept give_owners(int fd, const struct stat& old) {
    struct stat now{};
    if (::fstat(fd, &now) != 0) return {};
    if (now.st_uid != old.st_uid || now.st_gid != old.st_gid) {
        if (::fchown(fd, old.st_uid, old.st_gid) != 0) ::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
        if (::fstat(fd, &now) != 0) return {};
    }
    return {now.st_uid != old.st_uid, now.st_gid != old.st_gid, old.st_uid, now.st_uid, old.st_gid,
            now.st_gid};
}

}  // namespace

in_place_cause in_place_cause_of_path(const std::string& path) {
    if (path.empty()) return in_place_cause::none;
    const std::string name = creation_name(path);
    const split_name where = split(name);
    struct stat file{}, folder{};
    // A file that cannot be written at all is for the open to refuse.
    if (::stat(name.c_str(), &file) != 0 || !S_ISREG(file.st_mode) ||
        ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0 ||
        ::stat(where.folder.c_str(), &folder) != 0) {
        return in_place_cause::none;
    }
    replacement_facts facts =
        facts_of(folder, file, same_mount(mount_of(where.folder), mount_of(name)));
    facts.folder_takes_files =
        ::faccessat(AT_FDCWD, where.folder.c_str(), W_OK | X_OK, AT_EACCESS) == 0 ||
        !folder_refuses_new_files(errno);
    return replacement_obstacle(facts);
}

int output_file::open(const std::string& path) {
    if (path.empty()) return ENOENT;
    const split_name where = split(creation_name(path));
    folder_path_ = where.folder;
    target_name_ = where.entry;
    if (target_name_.empty()) return EISDIR;
    const int folder = ::open(folder_path_.c_str(), folder_flags);
    if (folder < 0) return errno;
    folder_ = folder;
    folder_open_ = true;

    // The target as it is (through any links), never changed here. Opening
    // for writing proves the user may write it, which replacing it needs
    // too; a FIFO waits for its reader here, and may be interrupted.
    struct stat target{};
    for (int round = 0;; ++round) {
        const int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno != ENOENT) return errno;
        if (fd < 0) break;
        existing_ = std::make_unique<system_file>(fd);
        if (::fstat(fd, &target) != 0) return errno;
        if (!S_ISREG(target.st_mode)) {
            // A device or a FIFO is written in place, and never removed.
            file_ = std::move(existing_);
            return 0;
        }
        if (target_still_named(*existing_)) break;
        // The name led to a file that no folder holds (/proc/self/fd/N of a
        // removed file), which no new file can replace; or it was replaced
        // just now, and is opened again.
        existing_.reset();
        if (round == 2) return ENOENT;
    }
    if (existing_) {
        // A rename that would fail after the whole copy is told now, before
        // anything is made.
        struct stat folder_stat{};
        if (::fstat(folder, &folder_stat) != 0) return errno;
        in_place_ = replacement_obstacle(facts_of(
            folder_stat, target, same_mount(mount_of(folder), mount_of(existing_->fd()))));
        if (in_place_ != in_place_cause::none) {
            write_in_place();
            return 0;
        }
    }

    // The new file beside the target, created, locked and armed for removal
    // while the signals wait, so that an interrupt never leaves it behind.
    const std::string prefix = temporary_prefix(target_name_, NAME_MAX);
    for (int round = 0; round < 100; ++round) {
        interrupts_held held;
        const std::string temporary = temporary_name(prefix);
        // For the user alone while it is written; the mode of the file it
        // replaces comes with keep().
        const mode_t mode = existing_ ? 0600 : 0666;
        const int fd = ::openat(folder, temporary.c_str(),
                                O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0 && existing_ && folder_refuses_new_files(errno)) {
            in_place_ = in_place_cause::folder_refuses;
            write_in_place();
            return 0;
        }
        if (fd < 0) return errno;
        auto made = std::make_unique<system_file>(fd);
        // Locked at once, so that no other run takes it for one a killed run
        // left; one that such a run removed in between is left for a new name.
        const lock_outcome locked = lock_whole(*made);
        if (locked == lock_outcome::held_by_run || locked == lock_outcome::held_by_program ||
            !names_file(folder, temporary.c_str(), fd)) {
            continue;
        }
        file_ = std::move(made);
        written_name_ = temporary;
        replacing_ = regular_ = removable_ = true;
        arm_removal();
        if (!armed_) return ENAMETOOLONG;
        if (existing_) lost_owners_ = give_owners(fd, target);
        return 0;
    }
    return EEXIST;
}

output_file::lock_outcome output_file::lock_whole(system_file& file) {
    // A lock let go of between our try and our question is tried again.
    for (int round = 0; round < 3; ++round) {
        const int error = write_lock(file.fd());
        if (error == 0) return lock_outcome::taken;
        if (error != EAGAIN && error != EACCES) return lock_outcome::unsupported;
        switch (lock_holder(file.fd())) {
            case holder::run: return lock_outcome::held_by_run;
            case holder::program: return lock_outcome::held_by_program;
            case holder::none: break;
        }
    }
    return lock_outcome::held_by_program;
}

bool output_file::target_still_named(const system_file& file) const {
    struct stat by_name{}, open{};
    return ::fstatat(folder_, target_name_.c_str(), &by_name, 0) == 0 &&
           ::fstat(file.fd(), &open) == 0 && by_name.st_dev == open.st_dev &&
           by_name.st_ino == open.st_ino;
}

namespace {

// Calls `each` with the name and the open descriptor of every new file for
// the target whose new files' names start with `prefix`, but `own`. Such a
// file is opened for writing (a lock needs that), never through a link, and
// only a regular file counts: a device by that name is not even opened.
template <class Each>
void for_each_temporary_file(int folder, const std::string& prefix, const std::string& own,
                             Each each) {
    const int listed = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (listed < 0) return;
    DIR* entries = ::fdopendir(listed);
    if (entries == nullptr) {
        ::close(listed);
        return;
    }
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        struct stat named{};
        if (name == own || !is_temporary_name(name, prefix) ||
            ::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
            !S_ISREG(named.st_mode)) {
            continue;
        }
        const int fd = ::openat(folder, name.c_str(),
                                O_WRONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        system_file file(fd);
        struct stat st{};
        if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && !each(name, fd)) break;
    }
    ::closedir(entries);
}

}  // namespace

// Every run holds the lock of its new file as long as the file has no name
// of its own; one left by a killed run is not locked.
bool output_file::another_run_writes() const {
    bool found = false;
    for_each_temporary_file(folder_, temporary_prefix(target_name_, NAME_MAX), written_name_,
                            [&](const std::string&, int fd) {
                                found = lock_holder(fd) != holder::none;
                                return !found;
                            });
    return found;
}

// Removed only while locked here, so that a run that has just made the file
// and is about to lock it finds it gone and makes another.
void output_file::remove_abandoned_files() const {
    for_each_temporary_file(folder_, temporary_prefix(target_name_, NAME_MAX), written_name_,
                            [&](const std::string& name, int fd) {
                                if (write_lock(fd) == 0 && names_file(folder_, name.c_str(), fd)) {
                                    ::unlinkat(folder_, name.c_str(), 0);
                                }
                                return true;
                            });
}

int output_file::begin_writing() {
    if (regular_) file_->write_back_as_written();
    if (replacing_ || !regular_) return 0;
    interrupts_held held;
    if (::ftruncate(file_->fd(), 0) != 0) return errno;
    removable_ = true;
    arm_removal();
    return armed_ ? 0 : ENAMETOOLONG;
}

namespace {

// Flushes the folder open (as O_PATH) as `folder`, so that a new name in it
// survives a power cut. One the user may not read cannot be opened for
// that: the whole system is flushed instead.
int sync_folder(int folder) {
    const int fd = ::openat(folder, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        ::sync();
        return 0;
    }
    system_file opened(fd);
    return opened.sync_to_disk();
}

}  // namespace

int output_file::keep() {
    if (!file_) return 0;
    if (!replacing_) return keep_in_place();
    // The file reaches the disk whole before it takes the name, so that a
    // power cut leaves the old file or the new one, never an empty one.
    if (existing_) {
        if (int error = copy_attributes(existing_->fd(), file_->fd())) return error;
    }
    if (int error = file_->sync_to_disk()) return error;
    // The new file stays locked through a second descriptor until it has the
    // name, so that no other run takes it for one a killed run left; the
    // close reports what it says (a network file system's last write).
    system_file held_open(::fcntl(file_->fd(), F_DUPFD_CLOEXEC, 0));
    if (int error = file_->close()) return error;
    {
        interrupts_held held;
        if (existing_) {
            // Replaced only while the name is still the file we locked.
            if (!target_still_named(*existing_)) return EEXIST;
            if (::renameat(folder_, written_name_.c_str(), folder_, target_name_.c_str()) != 0) {
                return errno;
            }
        } else {
            // A name that another run took meanwhile is not taken from it: a
            // hard link is made only where none is.
            if (::linkat(folder_, written_name_.c_str(), folder_, target_name_.c_str(), 0) == 0) {
                ::unlinkat(folder_, written_name_.c_str(), 0);
            } else if (errno == EEXIST) {
                return EEXIST;
            } else if (::renameat(folder_, written_name_.c_str(), folder_,
                                  target_name_.c_str()) != 0) {
                // No hard links on this file system: the rename, which is
                // all it offers.
                return errno;
            }
        }
        disarm_removal();
        removable_ = false;
    }
    const int synced = sync_folder(folder_);
    file_.reset();
    existing_.reset();
    release_folder();
    return synced;
}

void output_file::arm_removal() {
    armed_ = remove_output_on_interrupt(folder_, written_name_.c_str());
}

void output_file::release_folder() {
    if (folder_open_) ::close(folder_);
    folder_open_ = false;
}

int output_file::remove_written() {
    // Removed while the target is still open and locked, so that no second
    // run can take it in between.
    if (::unlinkat(folder_, written_name_.c_str(), 0) != 0 && errno != ENOENT) return errno;
    return 0;
}

}  // namespace qvswrap

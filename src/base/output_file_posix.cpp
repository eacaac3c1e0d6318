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

#ifdef O_PATH
constexpr int folder_flags = O_PATH | O_DIRECTORY | O_CLOEXEC;  // no read permission needed
#else
constexpr int folder_flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// The folder may not take a new file: write the target in place instead.
bool folder_refuses_new_files(int error) {
    return error == EACCES || error == EPERM || error == EROFS;
}

// ".NAME.qvswrap-XXXXXX" with six random letters or digits; NAME is cut so
// that the whole fits a folder entry.
std::string temporary_name(const std::string& target) {
    static std::mt19937_64 random{std::random_device{}()};
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    constexpr std::size_t suffix_length = 16;  // ".", ".qvswrap-" and six letters
    std::string name(1, '.');
    name.append(target, 0, NAME_MAX - suffix_length);
    name.append(".qvswrap-");
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    return name;
}

// A write lock over the whole file, which needs the file open for writing.
// Linux's open-file-description locks belong to this open file alone; the
// classic ones elsewhere belong to the process.
int write_lock(int fd) {
    struct flock whole{};
    whole.l_type = F_WRLCK;
    whole.l_whence = SEEK_SET;
#ifdef F_OFD_SETLK
    if (::fcntl(fd, F_OFD_SETLK, &whole) == 0) return 0;
    if (errno != EINVAL) return errno;
#endif
    return ::fcntl(fd, F_SETLK, &whole) == 0 ? 0 : errno;
}

// Whether the file open as `fd` is locked for writing by another run.
bool locked_by_another(int fd) {
    struct flock probe{};
    probe.l_type = F_WRLCK;
    probe.l_whence = SEEK_SET;
#ifdef F_OFD_GETLK
    if (::fcntl(fd, F_OFD_GETLK, &probe) == 0) return probe.l_type != F_UNLCK;
    probe.l_type = F_WRLCK;
#endif
    return ::fcntl(fd, F_GETLK, &probe) == 0 && probe.l_type != F_UNLCK;
}

}  // namespace

int output_file::open(const std::string& path) {
    if (path.empty()) return ENOENT;
    const std::string name = creation_name(path);
    const auto slash = name.rfind('/');
    folder_path_ = slash == std::string::npos ? "." : slash == 0 ? "/" : name.substr(0, slash);
    target_name_ = slash == std::string::npos ? name : name.substr(slash + 1);
    if (target_name_.empty()) return EISDIR;
    const int folder = ::open(folder_path_.c_str(), folder_flags);
    if (folder < 0) return errno;
    folder_ = folder;
    folder_open_ = true;

    // The target as it is (through any links), never changed here. Opening
    // for writing proves the user may write it, which replacing it needs
    // too; a FIFO waits for its reader here, and may be interrupted.
    int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
    if (fd < 0 && errno != ENOENT) return errno;
    struct stat target{};
    if (fd >= 0) {
        existing_ = std::make_unique<system_file>(fd);
        if (::fstat(fd, &target) != 0) return errno;
        if (!S_ISREG(target.st_mode)) {
            // A device or a FIFO is written in place, and never removed.
            file_ = std::move(existing_);
            return 0;
        }
    }

    // The new file beside the target, created and armed for removal while
    // the signals wait, so that an interrupt never leaves it behind.
    for (int round = 0; round < 100; ++round) {
        interrupts_held held;
        const std::string temporary = temporary_name(target_name_);
        const mode_t mode = existing_ ? target.st_mode & 07777 : 0666;
        fd = ::openat(folder, temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY,
                      mode);
        if (fd < 0 && errno == EEXIST) continue;
        if (fd < 0 && existing_ && folder_refuses_new_files(errno)) {
            // The folder takes no new file: the target is written in place,
            // emptied only once the run goes ahead.
            file_ = std::move(existing_);
            regular_ = true;
            written_name_ = target_name_;
            return 0;
        }
        if (fd < 0) return errno;
        file_ = std::make_unique<system_file>(fd);
        written_name_ = temporary;
        replacing_ = regular_ = removable_ = true;
        arm_removal();
        if (!armed_) return ENAMETOOLONG;
        if (existing_) {
            // The mode and owners of the file it replaces, as far as the user
            // may set them (the umask does not apply to fchmod).
            [[maybe_unused]] const int owned = ::fchown(fd, target.st_uid, target.st_gid);
            if (::fchmod(fd, target.st_mode & 07777) != 0) return errno;
        }
        return 0;
    }
    return EEXIST;
}

output_file::lock_outcome output_file::lock_whole(system_file& file) {
    const int error = write_lock(file.fd());
    if (error == 0) return lock_outcome::taken;
    return error == EAGAIN || error == EACCES ? lock_outcome::held_by_another
                                              : lock_outcome::unsupported;
}

bool output_file::target_still_named(const system_file& file) const {
    struct stat by_name{}, open{};
    return ::fstatat(folder_, target_name_.c_str(), &by_name, 0) == 0 &&
           ::fstat(file.fd(), &open) == 0 && by_name.st_dev == open.st_dev &&
           by_name.st_ino == open.st_ino;
}

// A temporary file of the target's name that is locked (one left by a
// killed run is not).
bool output_file::another_run_writes() const {
    std::string prefix = temporary_name(target_name_);
    prefix.resize(prefix.size() - 6);  // without the random part
    DIR* entries = ::opendir(folder_path_.c_str());
    if (entries == nullptr) return false;
    bool found = false;
    while (const dirent* entry = ::readdir(entries)) {
        const std::string name = entry->d_name;
        if (found || name == written_name_ || name.compare(0, prefix.size(), prefix) != 0) continue;
        const int fd = ::openat(::dirfd(entries), name.c_str(),
                                O_WRONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
        if (fd < 0) continue;
        found = locked_by_another(fd);
        ::close(fd);
    }
    ::closedir(entries);
    return found;
}

int output_file::begin_writing() {
    if (replacing_ || !regular_) return 0;
    interrupts_held held;
    if (::ftruncate(file_->fd(), 0) != 0) return errno;
    removable_ = true;
    arm_removal();
    return armed_ ? 0 : ENAMETOOLONG;
}

int output_file::keep() {
    if (!file_) return 0;
    if (!replacing_) return keep_in_place();
    // A file that replaces another reaches the disk before the rename, so
    // that a power cut leaves the one or the other, never an empty file.
    if (existing_ && ::fsync(file_->fd()) != 0 && errno != EINVAL) return errno;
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
    file_.reset();
    existing_.reset();
    release_folder();
    return 0;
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

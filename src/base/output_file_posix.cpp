#include "base/output_file.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

#include <fcntl.h>
#include <sys/file.h>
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

// The file itself by an absolute name, so that it can be removed whatever
// links and folders were named, and from a signal handler.
std::string absolute_name(const std::string& path) {
    char resolved[PATH_MAX];
    return ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
}

}  // namespace

int output_file::open(const std::string& path) {
    // A few rounds, for a file that another process creates or removes in
    // between.
    for (int round = 0; round < 8; ++round) {
        // An existing file (through any links): nothing is created, so an
        // open that waits for a FIFO's reader may be interrupted freely.
        int fd = ::open(path.c_str(), O_WRONLY | O_CLOEXEC | O_NOCTTY);
        if (fd < 0 && errno != ENOENT) return errno;
        if (fd >= 0) {
            file_ = std::make_unique<system_file>(fd);
            regular_ = is_regular_file(*file_);
            if (regular_) removal_path_ = absolute_name(path);
            return 0;
        }
        // Created and armed for removal while the signals wait, so that an
        // interrupt can never leave the new file behind.
        interrupts_held held;
        const std::string name = creation_name(path);
        fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOCTTY, 0666);
        if (fd < 0 && errno != EEXIST) return errno;
        if (fd >= 0) {
            file_ = std::make_unique<system_file>(fd);
            created_ = regular_ = removable_ = true;
            removal_path_ = absolute_name(name);
            arm_removal();
            return 0;
        }
    }
    return EEXIST;
}

bool output_file::lock() {
    if (!regular_) return true;
    if (::flock(file_->fd(), LOCK_EX | LOCK_NB) == 0) {
        // A run that failed may have removed the file between our open and
        // our lock: what we hold is then no longer the file by that name.
        if (same_file(*file_, removal_path_)) return true;
    } else if (errno != EWOULDBLOCK) {
        return true;  // no locks on this file system: go on without
    }
    disarm_removal();
    removable_ = false;
    return false;
}

int output_file::begin_writing() {
    if (!regular_ || created_) return 0;
    interrupts_held held;
    if (::ftruncate(file_->fd(), 0) != 0) return errno;
    removable_ = true;
    arm_removal();
    return 0;
}

int output_file::discard() {
    int error = 0;
    // Removed while still open and locked, so that no second run can take
    // the name in between.
    if (removable_ && ::unlink(removal_path_.c_str()) != 0 && errno != ENOENT) error = errno;
    disarm_removal();
    removable_ = false;
    file_.reset();
    return error;
}

}  // namespace qvswrap

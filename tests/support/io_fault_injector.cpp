// Loaded into the built tool with LD_PRELOAD by end-to-end tests. The system
// calls (read, write, their p- forms, copy_file_range, splice, close) on the
// files named by QVSWRAP_FAULT_FILES (separated by ':') misbehave as
// QVSWRAP_FAULTS says, so the tool meets what a real disk or a loaded machine
// can give it: short transfers, EINTR, I/O errors at a chosen byte, slow reads.
//
// QVSWRAP_FAULTS is a comma-separated list of DIRECTION:KIND[:NUMBER], with
// DIRECTION read, write or close, and KIND one of
//   short:N      every call moves at most N bytes
//   interrupt    every other call fails with EINTR before moving anything
//   eio:N        calls stop just before byte N and fail from there on (EIO)
//   enospc:N     the same with ENOSPC
//   delay:N      calls stop just before byte N; from there on each moves at
//                most 1 MiB and first sleeps 200 ms
// close:eio makes the close of the file report EIO (after closing it).
// unlink:eacces makes removing the file fail with EACCES (it stays), as in a
// folder the user cannot write. fallocate:enospc, fallocate:efbig and
// fallocate:eopnotsupp make setting space aside for the file fail so (by
// fallocate or, on the portable path, posix_fallocate).
// seek:eio:N makes moving the file to a position of N or more fail with EIO.
// truncate:eio makes setting the file's length (ftruncate) fail with EIO.
// fsync:eio makes flushing the file to the disk fail with EIO (a write-back
// that failed), without flushing it.
// A file named is also each temporary file written for it, beside it: for
// dir/out.qvs, any dir/.out.qvs.qvswrap-XXXXXX.
//
// QVSWRAP_CALL_LOG names a file to which a line is added for each call on
// the first file named, its temporary files and its folder, in order:
// "write" (a run of writes and transfers into the file, once), "fsync file",
// "fsync folder", "sync" (the whole system), "close file", "rename" and
// "link" (to the file's name), "unlink file".
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

namespace {

struct direction_faults {
    size_t max_per_call = 0;  // 0: no limit
    bool interrupt = false;
    long long fail_at = -1;
    int fail_errno = 0;
    long long delay_at = -1;
    unsigned long long calls = 0;
};

direction_faults reads, writes;
int close_errno = 0;
int unlink_errno = 0;
int fallocate_errno = 0;
long long seek_fail_at = -1;
int truncate_errno = 0;
int fsync_errno = 0;
char call_log[1024];
constexpr int most_targets = 4;
char target_paths[most_targets][1024];
int target_count = 0;

void parse_one(const char* item) {
    char direction[16] = {}, kind[16] = {};
    long long number = 0;
    if (std::sscanf(item, "%15[a-z]:%15[a-z]:%lld", direction, kind, &number) < 2) return;
    if (std::strcmp(direction, "close") == 0) {
        if (std::strcmp(kind, "eio") == 0) close_errno = EIO;
        return;
    }
    if (std::strcmp(direction, "unlink") == 0) {
        if (std::strcmp(kind, "eacces") == 0) unlink_errno = EACCES;
        return;
    }
    if (std::strcmp(direction, "truncate") == 0) {
        if (std::strcmp(kind, "eio") == 0) truncate_errno = EIO;
        return;
    }
    if (std::strcmp(direction, "fsync") == 0) {
        if (std::strcmp(kind, "eio") == 0) fsync_errno = EIO;
        return;
    }
    if (std::strcmp(direction, "seek") == 0) {
        if (std::strcmp(kind, "eio") == 0) seek_fail_at = number;
        return;
    }
    if (std::strcmp(direction, "fallocate") == 0) {
        if (std::strcmp(kind, "enospc") == 0) fallocate_errno = ENOSPC;
        if (std::strcmp(kind, "efbig") == 0) fallocate_errno = EFBIG;
        if (std::strcmp(kind, "eopnotsupp") == 0) fallocate_errno = EOPNOTSUPP;
        return;
    }
    direction_faults& d = std::strcmp(direction, "read") == 0 ? reads : writes;
    if (std::strcmp(kind, "short") == 0) d.max_per_call = static_cast<size_t>(number);
    if (std::strcmp(kind, "interrupt") == 0) d.interrupt = true;
    if (std::strcmp(kind, "eio") == 0) { d.fail_at = number; d.fail_errno = EIO; }
    if (std::strcmp(kind, "enospc") == 0) { d.fail_at = number; d.fail_errno = ENOSPC; }
    if (std::strcmp(kind, "delay") == 0) d.delay_at = number;
}

__attribute__((constructor)) void read_configuration() {
    if (const char* log = std::getenv("QVSWRAP_CALL_LOG")) {
        std::strncpy(call_log, log, sizeof call_log - 1);
    }
    if (const char* files = std::getenv("QVSWRAP_FAULT_FILES")) {
        char copy[most_targets * 1024];
        std::strncpy(copy, files, sizeof copy - 1);
        copy[sizeof copy - 1] = '\0';
        char* saved = nullptr;
        for (char* path = strtok_r(copy, ":", &saved);
             path != nullptr && target_count < most_targets; path = strtok_r(nullptr, ":", &saved)) {
            std::strncpy(target_paths[target_count], path, sizeof target_paths[0] - 1);
            ++target_count;
        }
    }
    const char* faults = std::getenv("QVSWRAP_FAULTS");
    if (faults == nullptr) return;
    char copy[512];
    std::strncpy(copy, faults, sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    char* saved = nullptr;
    for (char* item = strtok_r(copy, ",", &saved); item != nullptr;
         item = strtok_r(nullptr, ",", &saved)) {
        parse_one(item);
    }
}

// Whether `name` in folder `folder` (as the kernel names them) is a
// temporary file written for a named file.
bool is_temporary_of_target(const char* folder, const char* name) {
    for (int i = 0; i < target_count; ++i) {
        char resolved[PATH_MAX];
        char copy[1024];
        std::strncpy(copy, target_paths[i], sizeof copy - 1);
        copy[sizeof copy - 1] = '\0';
        char* slash = std::strrchr(copy, '/');
        const char* base = slash != nullptr ? slash + 1 : copy;
        if (slash != nullptr) *slash = '\0';
        if (::realpath(slash != nullptr ? (copy[0] != '\0' ? copy : "/") : ".", resolved) == nullptr) {
            continue;
        }
        char prefix[1100];
        std::snprintf(prefix, sizeof prefix, ".%s.qvswrap-", base);
        if (std::strcmp(resolved, folder) == 0 && std::strncmp(name, prefix, std::strlen(prefix)) == 0) {
            return true;
        }
    }
    return false;
}

// The same for a path as the kernel gives it (/proc/self/fd/N).
bool is_temporary_path(const char* full) {
    char folder[PATH_MAX];
    std::strncpy(folder, full, sizeof folder - 1);
    folder[sizeof folder - 1] = '\0';
    char* slash = std::strrchr(folder, '/');
    if (slash == nullptr) return false;
    *slash = '\0';
    return is_temporary_of_target(folder[0] != '\0' ? folder : "/", slash + 1);
}

bool is_target_path(const char* path) {
    struct stat a;
    if (target_count == 0 || ::stat(path, &a) != 0) return false;
    for (int i = 0; i < target_count; ++i) {
        struct stat b;
        if (::stat(target_paths[i], &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
            return true;
        }
    }
    return false;
}

bool is_target(int fd) {
    struct stat a;
    if (target_count == 0 || fd < 0 || ::fstat(fd, &a) != 0) return false;
    char link[64], full[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, full, sizeof full - 1);
    if (n > 0) {
        full[n] = '\0';
        if (is_temporary_path(full)) return true;
    }
    for (int i = 0; i < target_count; ++i) {
        struct stat b;
        if (::stat(target_paths[i], &b) == 0 && a.st_dev == b.st_dev && a.st_ino == b.st_ino) {
            return true;
        }
    }
    return false;
}

// The folder of the first file named, as the kernel names it.
bool is_target_folder(int fd) {
    struct stat st;
    if (target_count == 0 || ::fstat(fd, &st) != 0 || !S_ISDIR(st.st_mode)) return false;
    char copy[1024], resolved[PATH_MAX], link[64], full[PATH_MAX];
    std::strncpy(copy, target_paths[0], sizeof copy - 1);
    copy[sizeof copy - 1] = '\0';
    char* slash = std::strrchr(copy, '/');
    if (slash != nullptr) *slash = '\0';
    if (::realpath(slash != nullptr ? (copy[0] != '\0' ? copy : "/") : ".", resolved) == nullptr) {
        return false;
    }
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    const ssize_t n = ::readlink(link, full, sizeof full - 1);
    if (n <= 0) return false;
    full[n] = '\0';
    return std::strcmp(full, resolved) == 0;
}

// Adds `line` to the call log, once for a run of the same line.
void log_call(const char* line) {
    if (call_log[0] == '\0') return;
    static char last[32];
    if (std::strcmp(last, line) == 0 && std::strcmp(line, "write") == 0) return;
    std::strncpy(last, line, sizeof last - 1);
    static auto real_open = reinterpret_cast<int (*)(const char*, int, ...)>(dlsym(RTLD_NEXT, "open"));
    static auto real_write =
        reinterpret_cast<ssize_t (*)(int, const void*, size_t)>(dlsym(RTLD_NEXT, "write"));
    static auto real_close = reinterpret_cast<int (*)(int)>(dlsym(RTLD_NEXT, "close"));
    const int fd = real_open(call_log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    char text[64];
    const int n = std::snprintf(text, sizeof text, "%s\n", line);
    [[maybe_unused]] const ssize_t written = real_write(fd, text, static_cast<size_t>(n));
    real_close(fd);
}

// Whether the name `name` in folder `folder` is the first file named.
bool is_target_name(int folder, const char* name) {
    if (target_count == 0) return false;
    char link[64], full[PATH_MAX];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
    const ssize_t n = ::readlink(link, full, sizeof full - 1);
    if (n <= 0) return false;
    full[n] = '\0';
    const char* slash = std::strrchr(target_paths[0], '/');
    const char* base = slash != nullptr ? slash + 1 : target_paths[0];
    return std::strcmp(name, base) == 0 && is_target_folder(folder);
}

// How many of n bytes at `position` one call may move, or -errno.
long long admit(direction_faults& d, long long position, size_t n) {
    if (d.interrupt && d.calls++ % 2 == 0) return -EINTR;
    if (d.max_per_call != 0 && n > d.max_per_call) n = d.max_per_call;
    if (d.delay_at >= 0 && n > 0) {
        if (position < d.delay_at) {
            if (position + static_cast<long long>(n) > d.delay_at) {
                n = static_cast<size_t>(d.delay_at - position);
            }
        } else {
            if (n > (size_t{1} << 20)) n = size_t{1} << 20;
            struct timespec pause = {0, 200 * 1000 * 1000};
            nanosleep(&pause, nullptr);
        }
    }
    const long long end = position + static_cast<long long>(n);
    if (d.fail_at >= 0 && n > 0) {
        if (position >= d.fail_at) return -d.fail_errno;
        if (end > d.fail_at) n = static_cast<size_t>(d.fail_at - position);
    }
    return static_cast<long long>(n);
}

long long position_of(int fd) { return ::lseek(fd, 0, SEEK_CUR); }

// A transfer between two descriptors inside the kernel is a read of the one
// and a write of the other: how many bytes it may move, or -errno.
template <class Offset>
long long admit_transfer(int in, Offset* in_offset, int out, Offset* out_offset, size_t n) {
    long long allowed = static_cast<long long>(n);
    if (is_target(out)) log_call("write");
    if (is_target(in)) {
        allowed = admit(reads, in_offset ? *in_offset : position_of(in), n);
        if (allowed < 0) return allowed;
    }
    if (is_target(out)) {
        allowed = admit(writes, out_offset ? *out_offset : position_of(out),
                        static_cast<size_t>(allowed));
    }
    return allowed;
}

template <class F>
F next(const char* name) {
    return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

// A read at a position, by pread or pread64 (`real`), misbehaving as asked.
ssize_t read_at(ssize_t (*real)(int, void*, size_t, off_t), int fd, void* buffer, size_t n,
                off_t offset) {
    if (is_target(fd)) {
        long long allowed = admit(reads, offset, n);
        if (allowed < 0) { errno = static_cast<int>(-allowed); return -1; }
        n = static_cast<size_t>(allowed);
    }
    return real(fd, buffer, n, offset);
}

}  // namespace

extern "C" {

ssize_t read(int fd, void* buffer, size_t n) {
    static auto real = next<ssize_t (*)(int, void*, size_t)>("read");
    if (is_target(fd)) {
        long long allowed = admit(reads, position_of(fd), n);
        if (allowed < 0) { errno = static_cast<int>(-allowed); return -1; }
        n = static_cast<size_t>(allowed);
    }
    return real(fd, buffer, n);
}

ssize_t __read_chk(int fd, void* buffer, size_t n, size_t) { return read(fd, buffer, n); }

ssize_t pread64(int fd, void* buffer, size_t n, off_t offset) {
    static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread64");
    return read_at(real, fd, buffer, n, offset);
}

// On 64-bit systems programs call pread itself, pread64 being its alias.
ssize_t pread(int fd, void* buffer, size_t n, off_t offset) {
    static auto real = next<ssize_t (*)(int, void*, size_t, off_t)>("pread");
    return read_at(real, fd, buffer, n, offset);
}


ssize_t write(int fd, const void* data, size_t n) {
    static auto real = next<ssize_t (*)(int, const void*, size_t)>("write");
    if (is_target(fd)) {
        log_call("write");
        long long allowed = admit(writes, position_of(fd), n);
        if (allowed < 0) { errno = static_cast<int>(-allowed); return -1; }
        n = static_cast<size_t>(allowed);
    }
    return real(fd, data, n);
}

ssize_t pwrite64(int fd, const void* data, size_t n, off_t offset) {
    static auto real = next<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite64");
    if (is_target(fd)) {
        log_call("write");
        long long allowed = admit(writes, offset, n);
        if (allowed < 0) { errno = static_cast<int>(-allowed); return -1; }
        n = static_cast<size_t>(allowed);
    }
    return real(fd, data, n, offset);
}

ssize_t copy_file_range(int in, off_t* in_offset, int out, off_t* out_offset, size_t n,
                        unsigned flags) {
    static auto real =
        next<ssize_t (*)(int, off_t*, int, off_t*, size_t, unsigned)>("copy_file_range");
    long long allowed = admit_transfer(in, in_offset, out, out_offset, n);
    if (allowed < 0) { errno = static_cast<int>(-allowed); return -1; }
    return real(in, in_offset, out, out_offset, static_cast<size_t>(allowed), flags);
}

ssize_t splice(int in, loff_t* in_offset, int out, loff_t* out_offset, size_t n,
               unsigned flags) {
    static auto real =
        next<ssize_t (*)(int, loff_t*, int, loff_t*, size_t, unsigned)>("splice");
    long long allowed = admit_transfer(in, in_offset, out, out_offset, n);
    if (allowed < 0) { errno = static_cast<int>(-allowed); return -1; }
    return real(in, in_offset, out, out_offset, static_cast<size_t>(allowed), flags);
}

int close(int fd) {
    static auto real = next<int (*)(int)>("close");
    const bool target = is_target(fd);
    if (target) log_call("close file");
    const bool fail = close_errno != 0 && target;
    int result = real(fd);
    if (fail && result == 0) {
        errno = close_errno;
        return -1;
    }
    return result;
}

int unlink(const char* path) {
    static auto real = next<int (*)(const char*)>("unlink");
    if (unlink_errno != 0 && is_target_path(path)) {
        errno = unlink_errno;
        return -1;
    }
    return real(path);
}

// Removal of a temporary file, by its folder and name.
int unlinkat(int folder, const char* name, int flags) {
    static auto real = next<int (*)(int, const char*, int)>("unlinkat");
    if (call_log[0] != '\0') {
        char link[64], full[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        const ssize_t n = ::readlink(link, full, sizeof full - 1);
        if (n > 0) {
            full[n] = '\0';
            if (is_temporary_of_target(full, name)) log_call("unlink file");
        }
    }
    if (unlink_errno != 0) {
        char link[64], full[PATH_MAX];
        std::snprintf(link, sizeof link, "/proc/self/fd/%d", folder);
        const ssize_t n = ::readlink(link, full, sizeof full - 1);
        if (n > 0) {
            full[n] = '\0';
            if (is_temporary_of_target(full, name)) {
                errno = unlink_errno;
                return -1;
            }
        }
    }
    return real(folder, name, flags);
}

int fsync(int fd) {
    static auto real = next<int (*)(int)>("fsync");
    if (is_target(fd)) {
        log_call("fsync file");
        if (fsync_errno != 0) {
            errno = fsync_errno;
            return -1;
        }
    } else if (is_target_folder(fd)) {
        log_call("fsync folder");
    }
    return real(fd);
}

void sync() {
    static auto real = next<void (*)()>("sync");
    log_call("sync");
    real();
}

int renameat(int from_folder, const char* from, int to_folder, const char* to) {
    static auto real = next<int (*)(int, const char*, int, const char*)>("renameat");
    if (is_target_name(to_folder, to)) log_call("rename");
    return real(from_folder, from, to_folder, to);
}

int linkat(int from_folder, const char* from, int to_folder, const char* to, int flags) {
    static auto real = next<int (*)(int, const char*, int, const char*, int)>("linkat");
    if (is_target_name(to_folder, to)) log_call("link");
    return real(from_folder, from, to_folder, to, flags);
}

off_t lseek(int fd, off_t offset, int whence) {
    static auto real = next<off_t (*)(int, off_t, int)>("lseek");
    if (seek_fail_at >= 0 && whence == SEEK_SET && offset >= seek_fail_at && is_target(fd)) {
        errno = EIO;
        return -1;
    }
    return real(fd, offset, whence);
}

off_t lseek64(int fd, off_t offset, int whence) { return lseek(fd, offset, whence); }

int ftruncate(int fd, off_t length) {
    static auto real = next<int (*)(int, off_t)>("ftruncate");
    if (truncate_errno != 0 && is_target(fd)) {
        errno = truncate_errno;
        return -1;
    }
    return real(fd, length);
}

int ftruncate64(int fd, off_t length) { return ftruncate(fd, length); }

int fallocate(int fd, int mode, off_t offset, off_t length) {
    static auto real = next<int (*)(int, int, off_t, off_t)>("fallocate");
    if (fallocate_errno != 0 && is_target(fd)) {
        errno = fallocate_errno;
        return -1;
    }
    return real(fd, mode, offset, length);
}

int fallocate64(int fd, int mode, off_t offset, off_t length) {
    return fallocate(fd, mode, offset, length);
}

// The portable path sets space aside with posix_fallocate, which reports
// its failure as the value it returns.
int posix_fallocate(int fd, off_t offset, off_t length) {
    static auto real = next<int (*)(int, off_t, off_t)>("posix_fallocate");
    if (fallocate_errno != 0 && is_target(fd)) return fallocate_errno;
    return real(fd, offset, length);
}

int posix_fallocate64(int fd, off_t offset, off_t length) {
    return posix_fallocate(fd, offset, length);
}

}  // extern "C"

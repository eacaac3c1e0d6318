#include "base/system_file.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <optional>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#ifdef __linux__
#include <sys/sysmacros.h>
#endif
#include <unistd.h>

#include "base/platform_config.h"

#if QVS_USE_FILE_SYSTEM_KIND
#include <linux/magic.h>
#include <sys/vfs.h>
#endif

namespace qvswrap {

// Recordings are many GiB: every position and size must fit, also where
// the system's default offsets are 32-bit (build with _FILE_OFFSET_BITS=64).
static_assert(sizeof(off_t) == 8, "file offsets must be 64-bit");

namespace {

// How many bytes an output takes before the disk is asked to write them
// (write_back_as_written): large enough that the requests cost nothing,
// small enough that the disk starts early. 8, 16 and 32 MiB timed alike.
constexpr std::uint64_t write_back_step = std::uint64_t{8} << 20;

#if QVS_USE_FILE_SYSTEM_KIND
// Local file systems: copy_file_range copies through the page cache there,
// in steps of 64 KiB, for ranges that cannot be shared (the data section
// never starts at an aligned offset).
bool copies_through_page_cache(int fd) {
    struct statfs fs{};
    if (::fstatfs(fd, &fs) < 0) return false;
    switch (fs.f_type) {
        case EXT4_SUPER_MAGIC:
        case XFS_SUPER_MAGIC:
        case BTRFS_SUPER_MAGIC:
        case TMPFS_MAGIC:
            return true;
        default:
            return false;
    }
}
#else
// Without a way to tell, the plainest copy that moves no bytes through the
// program is taken.
[[maybe_unused]] bool copies_through_page_cache(int) { return QVS_USE_SPLICE && !QVS_USE_COPY_FILE_RANGE; }
#endif

int unsupported_as_eopnotsupp(int error) {
    // The file systems or the kernel cannot do it for these two files.
    if (error == EXDEV || error == ENOSYS || error == EINVAL || error == EOPNOTSUPP) {
        return EOPNOTSUPP;
    }
    return error;
}

}  // namespace

system_file::~system_file() {
    close_pipe();
    if (fd_ >= 0) ::close(fd_);
}

void system_file::close_pipe() {
    for (int& end : pipe_) {
        if (end >= 0) ::close(end);
        end = -1;
    }
}

io_result system_file::read_some(void* buffer, std::size_t n) {
    ssize_t r = ::read(fd_, buffer, n);
    if (r < 0) return {0, errno};
    return {static_cast<std::size_t>(r), 0};
}

io_result system_file::write_some(const void* data, std::size_t n) {
    if (broken_) return {0, EIO};
    ssize_t r = ::write(fd_, data, n);
    if (r < 0) return {0, errno};
    wrote(static_cast<std::size_t>(r));
    return {static_cast<std::size_t>(r), 0};
}

void system_file::wrote(std::size_t n) {
#if QVS_USE_SYNC_FILE_RANGE
    if (!write_back_) return;
    not_written_back_ += n;
    if (not_written_back_ < write_back_step) return;
    // The bytes just written end where the file stands. Only a request: its
    // failures come back from the flush at the end.
    const off_t end = ::lseek(fd_, 0, SEEK_CUR);
    const auto length = static_cast<off_t>(not_written_back_);
    if (end >= length) ::sync_file_range(fd_, end - length, length, SYNC_FILE_RANGE_WRITE);
    not_written_back_ = 0;
#else
    (void)n;
#endif
}

int system_file::seek_to(std::int64_t position) {
    not_written_back_ = 0;
    return ::lseek(fd_, static_cast<off_t>(position), SEEK_SET) < 0 ? errno : 0;
}

io_result system_file::read_some_at(void* buffer, std::size_t n, std::uint64_t position) {
    ssize_t r = ::pread(fd_, buffer, n, static_cast<off_t>(position));
    if (r < 0) return {0, errno};
    return {static_cast<std::size_t>(r), 0};
}

namespace {

// How transfer_from moves the bytes of `input` into the file `to`: from a
// regular file by splice through a pipe of its own where the output's file
// system copies through the page cache anyway, else by copy_file_range.
// `source` is the input's file where there is one. A pipe's bytes go
// through the caller's buffer: a splice from a pipe writes the file while it
// holds the pipe's lock, so the program writing into the pipe waits (and
// spins) all that time; a read and a write, as cat does, let the two
// programs' copies overlap.
enum class transfer { none, through_pipe, copy_range };

transfer transfer_between(byte_input& input, int to, system_file*& source) {
    // Without either call every byte goes through the caller's buffer.
    if (!QVS_USE_SPLICE && !QVS_USE_COPY_FILE_RANGE) return transfer::none;
    source = dynamic_cast<system_file*>(&input);
    struct stat from{}, target{};
    if (source == nullptr || ::fstat(source->fd(), &from) < 0 || ::fstat(to, &target) < 0 ||
        !S_ISREG(from.st_mode) || !S_ISREG(target.st_mode)) {
        return transfer::none;
    }
    if (copies_through_page_cache(to)) return QVS_USE_SPLICE ? transfer::through_pipe : transfer::none;
    return QVS_USE_COPY_FILE_RANGE ? transfer::copy_range : transfer::none;
}

}  // namespace

bool system_file::transfers_from(byte_input& input) {
    system_file* source = nullptr;
    return transfer_between(input, fd_, source) != transfer::none;
}

io_result system_file::transfer_from(byte_input& input, std::size_t n) {
    system_file* source = nullptr;
    ssize_t r = -1;
    errno = EOPNOTSUPP;
    switch (transfer_between(input, fd_, source)) {
        case transfer::none:
            return {0, EOPNOTSUPP};
        case transfer::through_pipe:
#if QVS_USE_SPLICE
            return splice_through_pipe(*source, n);
#endif
            break;
        case transfer::copy_range:
#if QVS_USE_COPY_FILE_RANGE
            r = ::copy_file_range(source->fd(), nullptr, fd_, nullptr, n, 0);
#endif
            break;
    }
    (void)n;
    if (r < 0) return {0, unsupported_as_eopnotsupp(errno)};
    wrote(static_cast<std::size_t>(r));
    return {static_cast<std::size_t>(r), 0};
}

#if QVS_USE_SPLICE
io_result system_file::splice_through_pipe(system_file& source, std::size_t n) {
    if (pipe_[0] < 0) {
        if (::pipe2(pipe_, O_CLOEXEC) < 0) return {0, EOPNOTSUPP};
#if QVS_USE_PIPE_SIZE
        // Larger steps make larger folios in the output; 64 KiB works too.
        ::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20);
#endif
    }
    // The source is read at an explicit offset and moved on at the end past
    // exactly the bytes that reached the output.
    const off_t start = ::lseek(source.fd_, 0, SEEK_CUR);
    if (start < 0) return {0, errno};
    loff_t from = start;
    std::size_t moved = 0;
    int error = 0;
    while (moved < n && error == 0) {
        ssize_t in = ::splice(source.fd_, &from, pipe_[1], nullptr, n - moved, SPLICE_F_MOVE);
        if (in <= 0) {
            if (in < 0) error = unsupported_as_eopnotsupp(errno);
            break;
        }
        std::size_t out = 0;
        while (out < static_cast<std::size_t>(in)) {
            ssize_t w = ::splice(pipe_[0], nullptr, fd_, nullptr, in - out, SPLICE_F_MOVE);
            if (w < 0 && errno == EINTR) continue;
            if (w <= 0) {
                error = w < 0 ? errno : ENOSPC;
                break;
            }
            out += static_cast<std::size_t>(w);
        }
        moved += out;
        wrote(out);
        // Bytes left in the pipe are read again from the source next time.
        if (out < static_cast<std::size_t>(in)) close_pipe();
    }
    // A source that cannot be moved on would give these bytes again: they
    // are taken back from the output, and the transfer fails, so that plain
    // reads go on from where the source stands. Should the output not take
    // them back, it fails every write from here on.
    if (::lseek(source.fd_, start + static_cast<off_t>(moved), SEEK_SET) < 0) {
        const int error = errno;
        if (moved > 0 && drop_tail(moved) != 0) broken_ = true;
        return {0, error};
    }
    if (moved > 0) return {moved, 0};
    return {0, error};
}
#endif

int system_file::drop_tail(std::uint64_t n) {
    off_t here = ::lseek(fd_, 0, SEEK_CUR);
    if (here < 0) return errno;
    if (static_cast<std::uint64_t>(here) < n) return EINVAL;
    off_t end = here - static_cast<off_t>(n);
    if (::ftruncate(fd_, end) < 0) return errno;
    return ::lseek(fd_, end, SEEK_SET) < 0 ? errno : 0;
}

int system_file::reserve(std::uint64_t n) {
    struct stat st{};
    if (n == 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return 0;
    off_t here = ::lseek(fd_, 0, SEEK_CUR);
    if (here < 0) return 0;
#if QVS_USE_FALLOCATE
    int r;
    while ((r = ::fallocate(fd_, FALLOC_FL_KEEP_SIZE, here, static_cast<off_t>(n))) != 0 &&
           errno == EINTR) {
    }
    const int error = r == 0 ? 0 : errno;
#elif QVS_USE_POSIX_FALLOCATE
    // The file grows to its final size at once; the writes fill it in, and
    // release_reserve() cuts off what a shrinking input left unfilled. The
    // error comes back as the value, not in errno.
    int error;
    while ((error = ::posix_fallocate(fd_, here, static_cast<off_t>(n))) == EINTR) {
    }
#else
    (void)here;
    const int error = EOPNOTSUPP;
#endif
    if (error == 0) {
        reserved_ = true;
        return 0;
    }
    // Where the file system cannot do it, the copy goes on without; a disk
    // too full or a size limit too low would only fail the copy later.
    return unsupported_as_eopnotsupp(error) == EOPNOTSUPP ? 0 : error;
}

int system_file::release_reserve() {
    if (!reserved_) return 0;
    reserved_ = false;
    // Truncating at the current end frees the blocks beyond it. On the
    // portable path the reserve made the file longer, so a failure would
    // leave bytes past the data: it is reported.
    const off_t here = ::lseek(fd_, 0, SEEK_CUR);
    if (here < 0) return errno;
    return ::ftruncate(fd_, here) != 0 ? errno : 0;
}

void system_file::release() {
    close_pipe();
    fd_ = -1;
}

int system_file::sync_to_disk() {
    int r;
    while ((r = ::fsync(fd_)) != 0 && errno == EINTR) {
    }
    if (r == 0) return 0;
    const int error = errno;
    struct stat st{};
    const bool stored = ::fstat(fd_, &st) == 0 &&
                        (S_ISREG(st.st_mode) || S_ISDIR(st.st_mode) || S_ISBLK(st.st_mode));
    return sync_failure_loses_data(error, stored) ? error : 0;
}

int system_file::close() {
    int fd = fd_;
    fd_ = -1;
    // After a failed close the descriptor is gone on Linux: never retry it.
    return ::close(fd) < 0 ? errno : 0;
}

opened_input open_input(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return {nullptr, errno};
    auto file = std::make_unique<system_file>(fd);
    struct stat st{};
    if (::fstat(fd, &st) < 0) return {nullptr, errno};
    // Opening a directory for reading succeeds on Linux; it is no raw data file.
    if (S_ISDIR(st.st_mode)) return {nullptr, EISDIR};
    // Both are hints: the copy is correct without them.
#if QVS_USE_POSIX_FADVISE
    if (S_ISREG(st.st_mode)) ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
#if QVS_USE_PIPE_SIZE
    if (S_ISFIFO(st.st_mode)) ::fcntl(fd, F_SETPIPE_SZ, 1 << 20);
#endif
    return {std::move(file), 0};
}

namespace {

// The file a loop device (Linux) shows as a disk: writing the device writes
// that file. nullopt for any other device, or where it cannot be told.
std::optional<struct stat> loop_backing_file(const struct stat& device) {
#ifdef __linux__
    const std::string block = "/sys/dev/block/" + std::to_string(major(device.st_rdev)) + ":" +
                              std::to_string(minor(device.st_rdev));
    // A loop device itself, or a partition of one.
    for (const char* file : {"/loop/backing_file", "/../loop/backing_file"}) {
        const int fd = ::open((block + file).c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) continue;
        char name[PATH_MAX + 1];
        const ssize_t n = ::read(fd, name, PATH_MAX);
        ::close(fd);
        if (n <= 0) continue;
        std::string path(name, static_cast<std::size_t>(n));
        while (!path.empty() && path.back() == '\n') path.pop_back();
        struct stat backing{};
        if (::stat(path.c_str(), &backing) == 0 && S_ISREG(backing.st_mode)) return backing;
    }
#else
    (void)device;
#endif
    return std::nullopt;
}

file_identity identity_from(const struct stat& st) {
    if (S_ISBLK(st.st_mode)) {
        // A loop device is the file behind it.
        if (std::optional<struct stat> backing = loop_backing_file(st)) {
            return {true, false, static_cast<std::uint64_t>(backing->st_dev),
                    static_cast<std::uint64_t>(backing->st_ino)};
        }
    }
    if (S_ISBLK(st.st_mode) || S_ISCHR(st.st_mode)) {
        return {true, true, static_cast<std::uint64_t>(st.st_rdev), S_ISBLK(st.st_mode) ? 1u : 0u};
    }
    return {true, false, static_cast<std::uint64_t>(st.st_dev), static_cast<std::uint64_t>(st.st_ino)};
}

}  // namespace

file_identity identity_of(int fd) {
    struct stat st{};
    if (::fstat(fd, &st) < 0) return {};
    return identity_from(st);
}

file_identity identity_of(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) < 0) return {};
    return identity_from(st);
}

bool is_pipe(const std::string& path) {
    struct stat st{};
    if (::stat(path.c_str(), &st) != 0 || !S_ISFIFO(st.st_mode)) return false;
#if QVS_USE_FILE_SYSTEM_KIND
    struct statfs fs{};
    return ::statfs(path.c_str(), &fs) == 0 && fs.f_type == PIPEFS_MAGIC;
#else
    // A pipe has no entry in a folder: it is reached through a name that is
    // not itself a FIFO (/dev/stdin, /dev/fd/N, a link to one of these).
    struct stat own{};
    return ::lstat(path.c_str(), &own) == 0 && !S_ISFIFO(own.st_mode);
#endif
}

std::string regular_file_start(const std::string& path, std::size_t n) {
    // Not blocking on a FIFO without a writer.
    int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0) return "";
    system_file file(fd);
    std::string start(n, '\0');
    const ssize_t r = is_regular_file(file) ? ::pread(fd, start.data(), n, 0) : -1;
    start.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    return start;
}

std::string regular_file_start(native_handle handle, std::size_t n) {
    struct stat st{};
    if (::fstat(handle, &st) != 0 || !S_ISREG(st.st_mode)) return "";
    // Where /dev/fd/N opens the file anew (Linux) it can be read whatever
    // the descriptor allows; elsewhere it is a copy of the descriptor.
    const std::string start = regular_file_start("/dev/fd/" + std::to_string(handle), n);
    if (!start.empty()) return start;
    std::string bytes(n, '\0');
    const ssize_t r = ::pread(handle, bytes.data(), n, 0);
    bytes.resize(r > 0 ? static_cast<std::size_t>(r) : 0);
    return bytes;
}

bool is_null_device(const system_file& file) {
    struct stat st{}, null{};
    return ::fstat(file.fd(), &st) == 0 && ::stat("/dev/null", &null) == 0 &&
           S_ISCHR(st.st_mode) && S_ISCHR(null.st_mode) && st.st_rdev == null.st_rdev;
}

bool has_size(const system_file& file) {
    struct stat st{};
    if (::fstat(file.fd(), &st) != 0) return false;
    if (S_ISBLK(st.st_mode)) return true;
    if (!S_ISREG(st.st_mode)) return false;
    const off_t here = ::lseek(file.fd(), 0, SEEK_CUR);
    const bool measurable = here >= 0 && ::lseek(file.fd(), 0, SEEK_END) >= 0;
    if (measurable) {
        ::lseek(file.fd(), here, SEEK_SET);
        return true;
    }
    // One that cannot even be read gets its error from measure_size().
    char first;
    return ::pread(file.fd(), &first, 1, 0) < 0;
}

bool can_reposition(const system_file& file) { return ::lseek(file.fd(), 0, SEEK_CUR) >= 0; }

bool is_regular_file(const system_file& file) {
    struct stat st{};
    return ::fstat(file.fd(), &st) == 0 && S_ISREG(st.st_mode);
}

measured_size measure_size(system_file& file) {
    off_t end = ::lseek(file.fd(), 0, SEEK_END);
    if (end < 0) return {-1, errno};
    if (::lseek(file.fd(), 0, SEEK_SET) < 0) return {-1, errno};
    return {static_cast<std::int64_t>(end), 0};
}

void fd_text_output::write(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= 64 * 1024) flush();
}

void fd_text_output::flush() {
    // Console text that cannot be shown is dropped: the conversion itself does
    // not depend on it.
    std::size_t done = 0;
    while (done < pending_.size()) {
        ssize_t r = ::write(fd_, pending_.data() + done, pending_.size() - done);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) {
            if (failure_ == 0) failure_ = r < 0 ? errno : EIO;
            break;
        }
        done += static_cast<std::size_t>(r);
    }
    pending_.clear();
}

}  // namespace qvswrap

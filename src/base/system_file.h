// Files by their descriptors: the POSIX file with its kernel-side copies,
// how the raw data file and the output are opened, and what kind of file
// each turned out to be. On Windows the same class holds a file HANDLE and
// makes the same calls through the Win32 API (system_file_win32.cpp).
#pragma once

#include <cerrno>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/file_system.h"
#include "base/platform.h"

namespace qvswrap {

// An open file descriptor, closed when the object goes.
class system_file : public open_file {
public:
    explicit system_file(native_handle fd) : fd_(fd) {}
    ~system_file() override;
    system_file(const system_file&) = delete;
    system_file& operator=(const system_file&) = delete;

    io_result read_some(void* buffer, std::size_t n) override;
    io_result write_some(const void* data, std::size_t n) override;
    int seek_to(std::int64_t position) override;
    // pread where the system has it; EOPNOTSUPP elsewhere.
    io_result read_some_at(void* buffer, std::size_t n, std::uint64_t position) override;
    // From a regular file into a regular file only: by splice through a
    // pipe of its own where the output's file system would
    // copy through the page cache anyway (larger steps are faster there),
    // else by copy_file_range (which lets a network file system copy on the
    // server).
    io_result transfer_from(byte_input& input, std::size_t n) override;
    bool transfers_from(byte_input& input) override;
    int drop_tail(std::uint64_t n) override;
    // Allocates the blocks of a regular file ahead of the copy: the page
    // cache then finds them ready, which makes the copy faster. 0 also where
    // the file system cannot; the errno value where the disk or the size
    // limit cannot hold n more bytes.
    int reserve(std::uint64_t n) override;
    int release_reserve() override;

    file_identity identity() const override;
    bool is_regular() const override;
    bool has_size() const override;
    bool can_reposition() const override;
    bool is_null_device() const override;
    measured_size measure_size() override;

    native_handle fd() const { return fd_; }
    // Flushes what was written to the disk (fsync, FlushFileBuffers): 0, also
    // for a file that cannot be flushed and so holds nothing back (a pipe, a
    // FIFO, a terminal); else the errno value of the failure, which means
    // that written bytes may be lost.
    int sync_to_disk();
    // For a file that will be flushed to the disk when it is complete: has
    // the disk start writing what has been written every few MiB, without
    // waiting for it, so that the disk works while the program copies and
    // the final flush waits only for the last steps. Nowhere but Linux.
    void write_back_as_written() { write_back_ = true; }
    // Closes now and reports what close() said; 0 or an errno value.
    int close();
    // Lets go of the descriptor without closing it: for a standard stream
    // that this object only borrowed.
    void release();

private:
    io_result splice_through_pipe(system_file& source, std::size_t n);
    void close_pipe();
    void wrote(std::size_t n);

    native_handle fd_;
    int pipe_[2] = {-1, -1};  // read and write ends, made on first use
    bool reserved_ = false;   // blocks set aside past the end by reserve()
    bool broken_ = false;     // holds bytes it could not take back: no more writes
    bool write_back_ = false;
    std::uint64_t not_written_back_ = 0;  // bytes written since the disk was last asked
};

// Whether a failed flush to the disk (fsync) with `error` means that bytes
// written may be lost. `stored`: a regular file, folder or block device,
// whose bytes a file system or disk keeps. EINVAL, EROFS and the "not
// supported" values are what a pipe, a FIFO, a socket or a terminal gives,
// which pass their bytes on as they are written and keep nothing to flush,
// and EINVAL and "not supported" what a file system without the call gives;
// EROFS from a stored file is a file system that stopped after an error.
// Anything else (EIO, ENOSPC, EDQUOT) is a write-back that failed.
constexpr bool sync_failure_loses_data(int error, bool stored) {
    if (error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP || error == ENOSYS) return false;
    if (error == EROFS) return stored;
    return true;
}

// The raw data file, opened for reading. A directory is refused with EISDIR.
// A pipe gets a larger buffer, so that its writer blocks less often.
opened_input open_input(const std::string& path);

// Which file the descriptor `fd`, or the name `path` (links followed),
// stands for; unknown when it is closed or missing. Two are compared with
// same_file() (file_system.h).
file_identity identity_of(native_handle fd);
file_identity identity_of(const std::string& path);

// Whether `path` names a pipe (not a FIFO in a folder): one that a shell
// made for `cat a |`, `<(cat a)` or standard input.
bool is_pipe(const std::string& path);
// The first `n` bytes of the regular file at `path`, fewer when it is
// shorter; "" when it is missing, unreadable or not a regular file (a FIFO
// is not waited for).
std::string regular_file_start(const std::string& path, std::size_t n);
// The same for the file open as `handle`, opened again for reading (standard
// output may have been opened for writing only, as `>> file` does).
std::string regular_file_start(native_handle handle, std::size_t n);
// The null device, which takes anything written to it and keeps nothing.
bool is_null_device(const system_file& file);
bool is_regular_file(const system_file& file);
// A regular file or a block device: it has a size and can be read twice.
// Anything else (a pipe, a socket, a terminal, a character device) is read
// once, as a stream, and so is a regular file that cannot be measured by
// moving to its end but can be read (one that the kernel makes up as it is
// read, such as /proc/self/status).
bool has_size(const system_file& file);
// Whether the file can be moved to a position, as the block count written
// last needs.
bool can_reposition(const system_file& file);
measured_size measure_size(system_file& file);

// Text written to a descriptor, kept until flush() so that many short
// lines cost one system call. On Windows a console gets the text through
// its own UTF-16 output routine, anything else the UTF-8 bytes as they are.
class fd_text_output : public text_output {
public:
    explicit fd_text_output(native_handle fd) : fd_(fd) {}
    ~fd_text_output() override { flush(); }
    void write(std::string_view text) override;
    void flush() override;
    int failure() const override { return failure_; }
    // Takes the stream as failed from now on, with `error` (a standard
    // output that was closed when the program started).
    void mark_failed(int error) {
        if (failure_ == 0) failure_ = error;
    }
    native_handle fd() const { return fd_; }

private:
    native_handle fd_;
    std::string pending_;
    int failure_ = 0;
};

inline file_identity system_file::identity() const { return identity_of(fd_); }
inline bool system_file::is_regular() const { return is_regular_file(*this); }
inline bool system_file::has_size() const { return qvswrap::has_size(*this); }
inline bool system_file::can_reposition() const { return qvswrap::can_reposition(*this); }
inline bool system_file::is_null_device() const { return qvswrap::is_null_device(*this); }
inline measured_size system_file::measure_size() { return qvswrap::measure_size(*this); }

}  // namespace qvswrap

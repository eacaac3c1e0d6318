// system_file.h on Windows: the same files and the same answers through the
// Win32 API. Names are UTF-16, sizes and positions 64-bit; the data section
// is copied through the caller's 1 MiB buffer (there is no kernel-side copy
// between two handles), with its space set aside first.
#include <windows.h>

#include <algorithm>
#include <cerrno>

#include "base/system_file.h"
#include "base/utf16_text.h"
#include "base/win32_common.h"

namespace qvswrap {

namespace {

HANDLE handle_of(native_handle h) { return static_cast<HANDLE>(h); }

bool is_open(native_handle h) { return h != nullptr && h != INVALID_HANDLE_VALUE; }

bool is_console(HANDLE h) {
    DWORD mode = 0;
    return ::GetConsoleMode(h, &mode) != 0;
}

std::int64_t position_of(HANDLE h) {
    LARGE_INTEGER zero{}, here{};
    if (!::SetFilePointerEx(h, zero, &here, FILE_CURRENT)) return -1;
    return here.QuadPart;
}

int move_to(HANDLE h, std::int64_t position, DWORD from = FILE_BEGIN,
            std::int64_t* result = nullptr) {
    // A pipe or a console has no position; Windows does not always say so.
    if (::GetFileType(h) != FILE_TYPE_DISK) return ESPIPE;
    LARGE_INTEGER to{}, at{};
    to.QuadPart = position;
    if (!::SetFilePointerEx(h, to, &at, from)) return win32::last_errno();
    if (result != nullptr) *result = at.QuadPart;
    return 0;
}

}  // namespace

using win32::is_disk_file;
using win32::share_all;

system_file::~system_file() {
    if (is_open(fd_)) ::CloseHandle(handle_of(fd_));
}

void system_file::close_pipe() {}

io_result system_file::read_some(void* buffer, std::size_t n) {
    HANDLE h = handle_of(fd_);
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
    const bool console = is_console(h);
    // Reads that can wait for a person or a writer, which Ctrl-C cuts short.
    const bool can_wait = ::GetFileType(h) != FILE_TYPE_DISK;
    for (;;) {
        DWORD got = 0;
        if (!::ReadFile(h, buffer, want, &got, nullptr)) {
            const DWORD e = ::GetLastError();
            if (e == ERROR_OPERATION_ABORTED) {
                win32::wait_for_pending_interrupt();
                continue;
            }
            // The writer of a pipe has gone: that is its end.
            if (e == ERROR_BROKEN_PIPE || e == ERROR_HANDLE_EOF) got = 0;
            else return {0, win32::errno_from(e)};
        }
        if (got == 0 && can_wait) win32::wait_for_pending_interrupt();
        if (!console || got == 0) return {got, 0};
        // A console ends lines with CR LF; the answers are read as on any
        // other system, with LF alone.
        auto* bytes = static_cast<char*>(buffer);
        const std::size_t kept = static_cast<std::size_t>(std::remove(bytes, bytes + got, '\r') - bytes);
        if (kept > 0) return {kept, 0};
    }
}

io_result system_file::write_some(const void* data, std::size_t n) {
    const DWORD want = static_cast<DWORD>(std::min<std::size_t>(n, std::size_t{1} << 30));
    DWORD done = 0;
    if (!::WriteFile(handle_of(fd_), data, want, &done, nullptr)) return {0, win32::last_errno()};
    return {done, 0};
}

int system_file::seek_to(std::int64_t position) { return move_to(handle_of(fd_), position); }

io_result system_file::read_some_at(void*, std::size_t, std::uint64_t) { return {0, EOPNOTSUPP}; }

io_result system_file::transfer_from(byte_input&, std::size_t) { return {0, EOPNOTSUPP}; }

bool system_file::transfers_from(byte_input&) { return false; }

io_result system_file::splice_through_pipe(system_file&, std::size_t) { return {0, EOPNOTSUPP}; }

int system_file::drop_tail(std::uint64_t n) {
    HANDLE h = handle_of(fd_);
    const std::int64_t here = position_of(h);
    if (here < 0) return win32::last_errno();
    if (static_cast<std::uint64_t>(here) < n) return EINVAL;
    if (int e = move_to(h, here - static_cast<std::int64_t>(n))) return e;
    return ::SetEndOfFile(h) ? 0 : win32::last_errno();
}

int system_file::reserve(std::uint64_t n) {
    HANDLE h = handle_of(fd_);
    if (n == 0 || !is_disk_file(h)) return 0;
    const std::int64_t here = position_of(h);
    if (here < 0) return 0;
    // The allocation grows, the file's size stays: NTFS then need not extend
    // the file at every write. Where the file system cannot, the copy goes on
    // without; a disk too full ends the run now.
    FILE_ALLOCATION_INFO allocation{};
    allocation.AllocationSize.QuadPart = here + static_cast<std::int64_t>(n);
    if (::SetFileInformationByHandle(h, FileAllocationInfo, &allocation, sizeof allocation)) {
        reserved_ = true;
        return 0;
    }
    const int error = win32::last_errno();
    return error == ENOSPC || error == EFBIG ? error : 0;
}

int system_file::release_reserve() {
    if (!reserved_) return 0;
    reserved_ = false;
    // Ending the file where it stands gives back the space beyond.
    return ::SetEndOfFile(handle_of(fd_)) ? 0 : win32::last_errno();
}

void system_file::release() { fd_ = INVALID_HANDLE_VALUE; }

int system_file::sync_to_disk() {
    // A pipe's flush would wait for its reader; a console or device keeps
    // nothing back.
    HANDLE h = handle_of(fd_);
    if (!is_disk_file(h) || ::FlushFileBuffers(h)) return 0;
    const int error = win32::last_errno();
    return sync_failure_loses_data(error, true) ? error : 0;
}

int system_file::close() {
    HANDLE h = handle_of(fd_);
    fd_ = INVALID_HANDLE_VALUE;
    return ::CloseHandle(h) ? 0 : win32::last_errno();
}

opened_input open_input(const std::string& path) {
    if (path.empty()) return {nullptr, ENOENT};
    const std::wstring name = win32::wide(path);
    const DWORD attributes = ::GetFileAttributesW(name.c_str());
    if (attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY)) {
        return {nullptr, EISDIR};
    }
    HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ, share_all, nullptr, OPEN_EXISTING,
                             FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
    if (h == INVALID_HANDLE_VALUE) return {nullptr, win32::last_errno()};
    return {std::make_unique<system_file>(h), 0};
}

// The volume's serial number and the file's index name one file, whatever
// name reached it: `.\x`, `X`, an 8.3 name, a hard link.
file_identity identity_of(native_handle h) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!is_open(h) || !::GetFileInformationByHandle(handle_of(h), &info)) return {};
    return {true, false, info.dwVolumeSerialNumber,
            (std::uint64_t{info.nFileIndexHigh} << 32) | info.nFileIndexLow};
}

file_identity identity_of(const std::string& path) {
    HANDLE h = win32::open_to_ask(path);
    if (h == INVALID_HANDLE_VALUE) return {};
    system_file named(h);
    return identity_of(named.fd());
}

// Windows gives the pipes of a command line no names in folders.
bool is_pipe(const std::string&) { return false; }

std::string regular_file_start(const std::string& path, std::size_t n) {
    if (path.empty()) return "";
    HANDLE h = ::CreateFileW(win32::wide(path).c_str(), GENERIC_READ, share_all, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) return "";
    system_file file(h);
    if (!is_disk_file(h)) return "";
    std::string bytes(n, '\0');
    io_result r = read_full(file, bytes.data(), n);
    bytes.resize(r.count);
    return bytes;
}

std::string regular_file_start(native_handle handle, std::size_t n) {
    if (!is_disk_file(handle_of(handle))) return "";
    HANDLE h = ::ReOpenFile(handle_of(handle), GENERIC_READ, share_all, 0);
    if (h == INVALID_HANDLE_VALUE) return "";
    system_file file(h);
    std::string bytes(n, '\0');
    io_result r = read_full(file, bytes.data(), n);
    bytes.resize(r.count);
    return bytes;
}

// NUL: a character device that is not a console.
bool is_null_device(const system_file& file) {
    HANDLE h = handle_of(file.fd());
    return ::GetFileType(h) == FILE_TYPE_CHAR && !is_console(h);
}

bool has_size(const system_file& file) { return is_disk_file(handle_of(file.fd())); }

bool can_reposition(const system_file& file) {
    return ::GetFileType(handle_of(file.fd())) == FILE_TYPE_DISK;
}

bool is_regular_file(const system_file& file) { return is_disk_file(handle_of(file.fd())); }

measured_size measure_size(system_file& file) {
    HANDLE h = handle_of(file.fd());
    std::int64_t end = -1;
    if (int e = move_to(h, 0, FILE_END, &end)) return {-1, e};
    if (int e = move_to(h, 0)) return {-1, e};
    return {end, 0};
}

void fd_text_output::write(std::string_view text) {
    pending_.append(text);
    if (pending_.size() >= 64 * 1024) flush();
}

void fd_text_output::flush() {
    // Console text that cannot be shown is dropped: the conversion itself does
    // not depend on it.
    HANDLE h = handle_of(fd_);
    if (pending_.empty() || !is_open(fd_)) {
        pending_.clear();
        return;
    }
    if (is_console(h)) {
        // The console's own routine shows every letter whatever its code page.
        const std::u16string text = utf16_from_utf8(pending_);
        std::size_t done = 0;
        while (done < text.size()) {
            DWORD n = 0;
            const DWORD want = static_cast<DWORD>(std::min<std::size_t>(text.size() - done, 8192));
            if (!::WriteConsoleW(h, reinterpret_cast<const wchar_t*>(text.data()) + done, want, &n,
                                 nullptr) || n == 0) {
                if (failure_ == 0) failure_ = EIO;
                break;
            }
            done += n;
        }
    } else {
        // A file or a pipe gets the UTF-8 bytes unchanged: no CR is added.
        std::size_t done = 0;
        while (done < pending_.size()) {
            DWORD n = 0;
            const DWORD want =
                static_cast<DWORD>(std::min<std::size_t>(pending_.size() - done, std::size_t{1} << 30));
            const bool written = ::WriteFile(h, pending_.data() + done, want, &n, nullptr);
            if (!written || n == 0) {
                if (failure_ == 0) failure_ = written ? EIO : win32::last_errno();
                break;
            }
            done += n;
        }
    }
    pending_.clear();
}

}  // namespace qvswrap

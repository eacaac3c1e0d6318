// output_file.h on Windows. The same steps as on POSIX systems through the
// Win32 API: opened without emptying, a lock over the whole file that a
// second run cannot take, emptied only when the run goes ahead, and marked
// for deletion on failure or Ctrl-C.
#include <windows.h>

#include <cerrno>

#include "base/file_names.h"
#include "base/interrupts.h"
#include "base/output_file.h"
#include "base/win32_common.h"

namespace qvswrap {

namespace {

constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

HANDLE handle_of(system_file& file) { return static_cast<HANDLE>(file.fd()); }

bool is_disk_file(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

}  // namespace

int output_file::open(const std::string& path) {
    if (path.empty()) return ENOENT;
    const std::wstring name = win32::wide(path);
    for (int round = 0; round < 8; ++round) {
        // An existing file (through any links): nothing is created.
        HANDLE h = ::CreateFileW(name.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
            return win32::last_errno();
        }
        if (h != INVALID_HANDLE_VALUE) {
            file_ = std::make_unique<system_file>(h);
            regular_ = is_disk_file(h);
            if (regular_) removal_path_ = resolved_name(path);
            return 0;
        }
        // Created and armed for removal while Ctrl-C waits, so that it can
        // never leave the new file behind. A link whose target is missing
        // gets its target created, as on Linux.
        interrupts_held held;
        h = ::CreateFileW(name.c_str(), GENERIC_WRITE, share_all, nullptr, OPEN_ALWAYS,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return win32::last_errno();
        const bool made = ::GetLastError() != ERROR_ALREADY_EXISTS;
        file_ = std::make_unique<system_file>(h);
        regular_ = is_disk_file(h);
        if (!made) {
            // Another process made it in between: it is an existing file.
            if (regular_) removal_path_ = resolved_name(path);
            return 0;
        }
        created_ = removable_ = regular_;
        removal_path_ = resolved_name(path);
        if (removable_) arm_removal();
        return 0;
    }
    return EEXIST;
}

bool output_file::lock() {
    if (!regular_) return true;
    OVERLAPPED whole{};
    if (::LockFileEx(handle_of(*file_), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     MAXDWORD, MAXDWORD, &whole)) {
        // A run that failed may have removed the file between our open and
        // our lock: what we hold is then no longer the file by that name.
        if (same_file(*file_, removal_path_)) return true;
    } else if (::GetLastError() != ERROR_LOCK_VIOLATION) {
        return true;  // no locks on this file system: go on without
    }
    disarm_removal();
    removable_ = false;
    return false;
}

int output_file::begin_writing() {
    if (!regular_ || created_) return 0;
    interrupts_held held;
    HANDLE h = handle_of(*file_);
    LARGE_INTEGER start{};
    if (!::SetFilePointerEx(h, start, nullptr, FILE_BEGIN) || !::SetEndOfFile(h)) {
        return win32::last_errno();
    }
    removable_ = true;
    arm_removal();
    return 0;
}

int output_file::discard() {
    int error = 0;
    // Removed while still open and locked (every handle shares deletion), so
    // that no second run can take the name in between.
    if (removable_) {
        error = remove_file(removal_path_);
        if (error == ENOENT) error = 0;
    }
    disarm_removal();
    removable_ = false;
    file_.reset();
    return error;
}

}  // namespace qvswrap

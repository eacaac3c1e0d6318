// output_file.h on Windows. The same steps as on POSIX systems through the
// Win32 API: the target opened without changing it and locked over its
// whole length, the new file written beside it and renamed over it with
// SetFileInformationByHandle once complete (marked for deletion on failure
// or Ctrl-C), and a device or a file in a folder that takes no new file
// written in place.
#include <windows.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

#include "base/interrupts.h"
#include "base/output_file.h"
#include "base/win32_common.h"

namespace qvswrap {

namespace {

using win32::share_all;

HANDLE handle_of(system_file& file) { return static_cast<HANDLE>(file.fd()); }

// ".NAME.qvswrap-XXXXXX" with six random letters or digits, of one case
// (names that differ only in case are one name here). A folder entry holds 255
// UTF-16 units, never fewer than the name's UTF-8 bytes.
std::string temporary_name(const std::string& target) {
    static std::mt19937_64 random{std::random_device{}()};
    constexpr char letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::string name = temporary_prefix(target, 255);
    for (int i = 0; i < 6; ++i) name += letters[random() % (sizeof letters - 1)];
    return name;
}

// Renames the open file `h` (opened with DELETE access) to `path`.
int rename_open_file(HANDLE h, const std::string& path, bool replace) {
    const std::wstring name = win32::wide(path);
    std::vector<unsigned char> buffer(sizeof(FILE_RENAME_INFO) + name.size() * sizeof(wchar_t));
    auto* info = reinterpret_cast<FILE_RENAME_INFO*>(buffer.data());
    info->ReplaceIfExists = replace ? TRUE : FALSE;
    info->RootDirectory = nullptr;
    info->FileNameLength = static_cast<DWORD>(name.size() * sizeof(wchar_t));
    std::memcpy(info->FileName, name.data(), name.size() * sizeof(wchar_t));
    if (::SetFileInformationByHandle(h, FileRenameInfo, info, static_cast<DWORD>(buffer.size()))) {
        return 0;
    }
    const DWORD error = ::GetLastError();
    return error == ERROR_ALREADY_EXISTS || error == ERROR_FILE_EXISTS ? EEXIST
                                                                       : win32::errno_from(error);
}

}  // namespace

// Not told beforehand here: the folder's ACL says only once the new file is
// tried, and output_file::open() tells it then.
in_place_cause in_place_cause_of_path(const std::string&) { return in_place_cause::none; }

int output_file::open(const std::string& path) {
    if (path.empty()) return ENOENT;
    const std::string name = win32::resolved_name(path);
    const auto slash = name.find_last_of("\\/");
    folder_path_ = slash == std::string::npos ? "." : name.substr(0, slash);
    target_name_ = slash == std::string::npos ? name : name.substr(slash + 1);
    if (target_name_.empty()) return EISDIR;

    // The target as it is (through any links), never changed here.
    HANDLE h = ::CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE, share_all, nullptr,
                             OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_NOT_FOUND) {
        return win32::last_errno();
    }
    if (h != INVALID_HANDLE_VALUE) {
        existing_ = std::make_unique<system_file>(h);
        if (!win32::is_disk_file(h)) {
            file_ = std::move(existing_);  // a device: written in place
            return 0;
        }
    } else {
        // No file to keep: it is created by its name (through a link whose
        // target is missing, that target, as on Linux; Windows cannot tell
        // where such a link points before it exists), removed on failure or
        // Ctrl-C from the moment it exists.
        interrupts_held held;
        h = ::CreateFileW(win32::wide(path).c_str(), GENERIC_WRITE | DELETE, share_all, nullptr,
                          OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) return win32::last_errno();
        // Another process made it in between: never removed from here.
        const bool made = ::GetLastError() != ERROR_ALREADY_EXISTS;
        file_ = std::make_unique<system_file>(h);
        const std::string where = win32::resolved_name(path);
        const auto at = where.find_last_of("\\/");
        folder_path_ = at == std::string::npos ? "." : where.substr(0, at);
        written_name_ = at == std::string::npos ? where : where.substr(at + 1);
        regular_ = true;
        removable_ = made;
        if (made) arm_removal();
        return 0;
    }
    for (int round = 0; round < 100; ++round) {
        interrupts_held held;
        const std::string temporary = temporary_name(target_name_);
        const std::string full = folder_path_ + "\\" + temporary;
        h = ::CreateFileW(win32::wide(full).c_str(), GENERIC_WRITE | DELETE, share_all, nullptr,
                          CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h == INVALID_HANDLE_VALUE) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_FILE_EXISTS || error == ERROR_ALREADY_EXISTS) continue;
            if (existing_ && error == ERROR_ACCESS_DENIED) {
                in_place_ = in_place_cause::folder_refuses;
                write_in_place();
                return 0;
            }
            return win32::errno_from(error);
        }
        file_ = std::make_unique<system_file>(h);
        written_name_ = temporary;
        replacing_ = regular_ = removable_ = true;
        arm_removal();
        return 0;
    }
    return EEXIST;
}

output_file::lock_outcome output_file::lock_whole(system_file& file) {
    OVERLAPPED whole{};
    if (::LockFileEx(handle_of(file), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0,
                     MAXDWORD, MAXDWORD, &whole)) {
        return lock_outcome::taken;
    }
    // Windows does not say whose lock it is: these tools' are the likely ones.
    return ::GetLastError() == ERROR_LOCK_VIOLATION ? lock_outcome::held_by_run
                                                    : lock_outcome::unsupported;
}

// Not asked on Windows: the lock alone is taken to hold the target.
bool output_file::target_still_named(const system_file&) const { return true; }

// A missing target is created by its name on Windows, not beside it.
bool output_file::another_run_writes() const { return false; }

// A run's new file is marked for deletion as it fails or is interrupted;
// one that a killed run left is not looked for.
void output_file::remove_abandoned_files() const {}

int output_file::begin_writing() {
    if (replacing_ || !regular_ || removable_) return 0;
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

int output_file::keep() {
    if (!file_) return 0;
    if (!replacing_) return keep_in_place();
    const bool replaces = existing_ != nullptr;
    // On the disk before it takes the name.
    if (int error = file_->sync_to_disk()) return error;
    interrupts_held held;
    // The lock goes with the handle; the name is taken over at once.
    existing_.reset();
    if (int error = rename_open_file(handle_of(*file_), folder_path_ + "\\" + target_name_,
                                     replaces)) {
        return error;
    }
    disarm_removal();
    removable_ = false;
    const int error = file_->close();
    file_.reset();
    return error;
}

void output_file::arm_removal() {
    remove_output_on_interrupt((folder_path_ + "\\" + written_name_).c_str());
    armed_ = true;
}

void output_file::release_folder() {}

int output_file::remove_written() {
    // Marked for deletion through the open handle where it has DELETE access
    // (a file this run made), else removed by name.
    if (file_) {
        FILE_DISPOSITION_INFO disposition{};
        disposition.DeleteFile = TRUE;
        if (::SetFileInformationByHandle(handle_of(*file_), FileDispositionInfo, &disposition,
                                         sizeof disposition)) {
            return 0;
        }
    }
    const int error = win32::remove_file(folder_path_ + "\\" + written_name_);
    return error == ENOENT ? 0 : error;
}

}  // namespace qvswrap

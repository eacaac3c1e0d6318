// platform.h, file_names.h and win32_common.h on Windows, through the Win32
// API with UTF-16 names.
#include <windows.h>
// After windows.h, which it needs.
#include <shellapi.h>

#include <cerrno>

#include "base/file_names.h"
#include "base/platform.h"
#include "base/system_file.h"
#include "base/utf16_text.h"
#include "base/win32_common.h"

namespace qvswrap {

namespace win32 {

// Many Win32 codes share one errno value, so the exact cause cannot be recovered from the result:
// a file that another program holds open (ERROR_SHARING_VIOLATION) gives EACCES, just as missing
// rights do. A code without a case becomes EIO, so a failure never turns into 0.
int errno_from(DWORD error) {
    switch (error) {
        case ERROR_FILE_NOT_FOUND:
        case ERROR_PATH_NOT_FOUND:
        case ERROR_INVALID_NAME:
        case ERROR_BAD_NETPATH:
        case ERROR_INVALID_DRIVE:
            return ENOENT;
        case ERROR_ACCESS_DENIED:
        case ERROR_SHARING_VIOLATION:
        case ERROR_LOCK_VIOLATION:
        case ERROR_WRITE_PROTECT:
            return EACCES;
        case ERROR_FILE_EXISTS:
        case ERROR_ALREADY_EXISTS:
            return EEXIST;
        case ERROR_DISK_FULL:
        case ERROR_HANDLE_DISK_FULL:
            return ENOSPC;
        case ERROR_FILE_TOO_LARGE:
            return EFBIG;
        case ERROR_BROKEN_PIPE:
        case ERROR_NO_DATA:
            return EPIPE;
        case ERROR_INVALID_HANDLE:
            return EBADF;
        case ERROR_NOT_ENOUGH_MEMORY:
        case ERROR_OUTOFMEMORY:
            return ENOMEM;
        case ERROR_FILENAME_EXCED_RANGE:
            return ENAMETOOLONG;
        case ERROR_DIRECTORY:
            return ENOTDIR;
        case ERROR_NEGATIVE_SEEK:
        case ERROR_INVALID_PARAMETER:
            return EINVAL;
        default:
            return EIO;
    }
}

// Call this straight after the call that failed: another Win32 call in between may overwrite the
// thread's last error.
int last_errno() { return errno_from(::GetLastError()); }

// wchar_t has 16 bits on Windows, so the units carry over one for one and a surrogate pair stays
// two units.
std::wstring wide(const std::string& utf8) {
    std::u16string text = utf16_from_utf8(utf8);
    return std::wstring(text.begin(), text.end());
}

std::string narrow(const std::wstring& utf16) {
    return utf8_from_utf16(std::u16string(utf16.begin(), utf16.end()));
}

// An opened directory also reports FILE_TYPE_DISK, so the attributes are needed to rule it out. If
// they cannot be read, the answer is false.
bool is_disk_file(HANDLE h) {
    if (::GetFileType(h) != FILE_TYPE_DISK) return false;
    BY_HANDLE_FILE_INFORMATION info{};
    return ::GetFileInformationByHandle(h, &info) &&
           (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) == 0;
}

// Asking for attributes only lets this open a file whose data another program has locked against
// sharing. Without FILE_FLAG_BACKUP_SEMANTICS a directory would not open. The caller closes the
// handle.
HANDLE open_to_ask(const std::string& path) {
    if (path.empty()) return INVALID_HANDLE_VALUE;
    return ::CreateFileW(wide(path).c_str(), FILE_READ_ATTRIBUTES, share_all, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

std::string resolved_name(const std::string& path) {
    // Removing the file by this name removes the file, not a link to it.
    HANDLE h = open_to_ask(path);
    if (h != INVALID_HANDLE_VALUE) {
        wchar_t buffer[32768];
        DWORD n = ::GetFinalPathNameByHandleW(h, buffer, 32768, FILE_NAME_NORMALIZED);
        ::CloseHandle(h);
        // On success n is the length without the terminating null; for a buffer too small it is
        // the size needed, and 0 means failure. Both of the latter fall through to the full path
        // name, which needs no existing file but leaves links unresolved.
        if (n > 0 && n < 32768) return narrow(std::wstring(buffer, n));
    }
    wchar_t buffer[32768];
    DWORD n = ::GetFullPathNameW(wide(path).c_str(), 32768, buffer, nullptr);
    if (n > 0 && n < 32768) return narrow(std::wstring(buffer, n));
    return path;
}

int remove_file(const std::string& path) {
    return ::DeleteFileW(wide(path).c_str()) ? 0 : last_errno();
}

}  // namespace win32

native_handle standard_handle(standard_stream which) {
    switch (which) {
        case standard_stream::input: return ::GetStdHandle(STD_INPUT_HANDLE);
        case standard_stream::output: return ::GetStdHandle(STD_OUTPUT_HANDLE);
        case standard_stream::error: return ::GetStdHandle(STD_ERROR_HANDLE);
    }
    return INVALID_HANDLE_VALUE;
}

// The mode can be read from a console handle only, so a redirection to a file, a pipe or NUL gives
// false.
bool is_terminal(native_handle handle) {
    DWORD mode = 0;
    return ::GetConsoleMode(handle, &mode) != 0;
}

// The parameters are ignored because a narrow argv has been through the ANSI code page, which can
// lose characters; the UTF-16 command line is split anew.
std::vector<std::string> program_arguments(int, char**) {
    std::vector<std::string> arguments;
    int count = 0;
    LPWSTR* words = ::CommandLineToArgvW(::GetCommandLineW(), &count);
    if (words == nullptr) return arguments;
    // Starts at 1 to skip the program's own name. The words and their array are one allocation, so
    // a single LocalFree releases both.
    for (int i = 1; i < count; ++i) arguments.push_back(win32::narrow(words[i]));
    ::LocalFree(words);
    return arguments;
}

// Large pages on Windows need a privilege few accounts hold.
void ask_for_huge_pages(void*, std::size_t) {}

path_kind kind_of_path(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(win32::wide(path).c_str());
    // Any failure counts as missing, a refused access too.
    if (attributes == INVALID_FILE_ATTRIBUTES) return path_kind::missing;
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return path_kind::directory;
    // A device (NUL, CON, a serial port) is no file on a disk.
    HANDLE h = win32::open_to_ask(path);
    // The attributes were read, so the name exists; one that cannot be opened is taken for a
    // regular file.
    if (h == INVALID_HANDLE_VALUE) return path_kind::regular;
    const bool disk = ::GetFileType(h) == FILE_TYPE_DISK;
    ::CloseHandle(h);
    return disk ? path_kind::regular : path_kind::other;
}

std::string desktop_opener() { return ""; }

bool has_desktop() { return true; }

// With an empty program the argument itself is opened, by whatever Windows associates with it.
// Otherwise program a.exe and argument C:\my file give the target a.exe and the parameters "C:\my
// file", quotes included.
int start_program(const std::string& program, const std::string& argument) {
    // A Windows path holds no double quote, so quoting it keeps it one argument.
    const std::u16string target = utf16_from_utf8(program.empty() ? argument : program);
    std::u16string parameters;
    if (!program.empty()) {
        parameters = utf16_from_utf8(argument);
        parameters.insert(parameters.begin(), u'"');
        parameters.push_back(u'"');
    }
    const auto result = reinterpret_cast<INT_PTR>(ShellExecuteW(
        nullptr, L"open", reinterpret_cast<const wchar_t*>(target.c_str()),
        parameters.empty() ? nullptr : reinterpret_cast<const wchar_t*>(parameters.c_str()),
        nullptr, SW_SHOWNORMAL));
    // ShellExecuteW returns a number dressed as a handle, and only values above 32 mean success.
    // Every failure is reported as ENOENT, whatever its cause; 0 says nothing about how the
    // started program ends.
    return result > 32 ? 0 : ENOENT;
}

}  // namespace qvswrap

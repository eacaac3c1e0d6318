// Pieces the Windows side of this folder shares: Win32 error codes as the
// errno values the byte streams report, UTF-8 names as UTF-16, and asking
// about, resolving and removing files by name.
#pragma once

#include <windows.h>

#include <string>

namespace qvswrap::win32 {

int errno_from(DWORD error);
// The errno value for GetLastError().
int last_errno();
std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// Others may go on reading, writing, renaming or removing a file the tools
// have open, as they could on Linux.
constexpr DWORD share_all = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// A file on a disk (not a pipe, console or device), and not a folder.
bool is_disk_file(HANDLE h);

// Opens a name only to ask about the file it stands for (links followed);
// INVALID_HANDLE_VALUE where it cannot.
HANDLE open_to_ask(const std::string& path);

// The name the system itself has for the file, absolute, with every link
// and `.`/`..` resolved, so that it still names the same file later; the
// full path of the name where the file is missing, the name itself where
// even that fails.
std::string resolved_name(const std::string& path);

// Removes a file by name; 0 or an errno value.
int remove_file(const std::string& path);

// A read from a console or pipe that Ctrl-C cut short comes back empty
// (or aborted) on the main thread while the console control handler is
// only starting on its own: this gives the handler a moment to end the
// process before the empty read is taken for the end of the input.
void wait_for_pending_interrupt();

}  // namespace qvswrap::win32

// Pieces the Windows side of this folder shares: Win32 error codes as the
// errno values the byte streams report, and UTF-8 names as UTF-16.
#pragma once

#include <windows.h>

#include <string>

namespace qvswrap::win32 {

int errno_from(DWORD error);
// The errno value for GetLastError().
int last_errno();
std::wstring wide(const std::string& utf8);
std::string narrow(const std::wstring& utf16);

// A read from a console or pipe that Ctrl-C cut short comes back empty
// (or aborted) on the main thread while the console control handler is
// only starting on its own: this gives the handler a moment to end the
// process before the empty read is taken for the end of the input.
void wait_for_pending_interrupt();

}  // namespace qvswrap::win32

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

}  // namespace qvswrap::win32

// What the process gets from the system it runs on, the same on every
// system: how an open file is named, the three standard streams and the
// command line. POSIX systems and Windows each implement it in their own file
// of this folder (*_posix.cpp, *_win32.cpp); nothing above this folder
// depends on which.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "base/file_system.h"

namespace qvswrap {

#ifdef _WIN32
using native_handle = void*;  // a Windows HANDLE
#else
using native_handle = int;    // a file descriptor
#endif

native_handle standard_handle(standard_stream which);

// A console or terminal a person watches, not a file or a pipe.
bool is_terminal(native_handle handle);

// The operands after the program name as UTF-8 text. On Windows they come
// from the UTF-16 command line, so a name in any script arrives as typed
// (`argv` there holds them in a code page that may not have the letters).
std::vector<std::string> program_arguments(int argc, char** argv);

// Asks that the memory from `start` (aligned to 2 MiB) be held in huge pages
// where the system gives them on request; elsewhere does nothing.
void ask_for_huge_pages(void* start, std::size_t bytes);

// Starts `program` (a path, or a name looked up on PATH) with `argument` as
// its one argument, without a shell and without waiting for it, its
// standard input and output on the null device: 0, or the errno value
// saying why it could not start. An empty `program` is the desktop's opener
// of files: xdg-open on Linux and the other Unixes, open on macOS, the
// shell's file association on Windows.
int start_program(const std::string& program, const std::string& argument);

// The name start_program() starts for an empty program ("" on Windows,
// where the shell opens the file itself).
std::string desktop_opener();

// Whether a desktop is there to show a window: on Unix other than macOS, a
// DISPLAY or WAYLAND_DISPLAY is set; elsewhere always.
bool has_desktop();

}  // namespace qvswrap

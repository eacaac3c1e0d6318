// platform.h and file_names.h on POSIX systems.
#include <cstdlib>
#include <fcntl.h>
#include <spawn.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_names.h"
#include "base/platform.h"
#include "base/platform_config.h"
#include "base/system_file.h"

// Maps the standard streams, the command line, path kinds and program starting onto plain POSIX
// calls. The functions keep no state between calls and need no order; only start_program() leans
// on another, taking its name from desktop_opener() when given none. What differs between macOS
// and other systems is settled at compile time.
extern char** environ;  // the process's environment, for the programs it starts

namespace qvswrap {

native_handle standard_handle(standard_stream which) {
    switch (which) {
        case standard_stream::input: return STDIN_FILENO;
        case standard_stream::output: return STDOUT_FILENO;
        case standard_stream::error: return STDERR_FILENO;
    }
    // Reached only by a value outside the three cases; is_terminal() answers false for -1.
    return -1;
}

bool is_terminal(native_handle handle) { return ::isatty(handle) == 1; }

std::vector<std::string> program_arguments(int argc, char** argv) {
    // With argc 3 this copies argv[1] and argv[2]; with argc 0 both ends are argv, so the result
    // is empty.
    return std::vector<std::string>(argv + (argc > 0 ? 1 : 0), argv + argc);
}

void ask_for_huge_pages([[maybe_unused]] void* start, [[maybe_unused]] std::size_t bytes) {
#if QVS_USE_HUGE_PAGES
    // Advice only: where it is refused, the memory is the same in small pages.
    ::madvise(start, bytes, MADV_HUGEPAGE);
#endif
}

path_kind kind_of_path(const std::string& path) {
    struct stat st{};
    // stat() follows links, so a dangling link is missing, as is a path that cannot be examined.
    if (::stat(path.c_str(), &st) != 0) return path_kind::missing;
    if (S_ISREG(st.st_mode)) return path_kind::regular;
    if (S_ISDIR(st.st_mode)) return path_kind::directory;
    return path_kind::other;
}

std::string desktop_opener() {
#ifdef __APPLE__
    return "open";
#else
    return "xdg-open";
#endif
}

bool has_desktop() {
#ifdef __APPLE__
    return true;
#else
    const char* x11 = std::getenv("DISPLAY");
    const char* wayland = std::getenv("WAYLAND_DISPLAY");
    // A variable set to an empty string counts as unset.
    return (x11 != nullptr && *x11 != '\0') || (wayland != nullptr && *wayland != '\0');
#endif
}

int start_program(const std::string& program, const std::string& argument) {
    const std::string name = program.empty() ? desktop_opener() : program;
    // The argument array takes non-const char pointers, hence these copies.
    std::string first = name;
    std::string second = argument;
    char* arguments[] = {first.data(), second.data(), nullptr};
    posix_spawn_file_actions_t actions;
    if (int e = posix_spawn_file_actions_init(&actions)) return e;
    // The program's chatter stays off this tool's output.
    int e = posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    if (e == 0) e = posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    // Searches PATH only when the name has no slash.
    if (e == 0) e = posix_spawnp(&child, name.c_str(), &actions, nullptr, arguments, environ);
    posix_spawn_file_actions_destroy(&actions);
    return e;
}

}  // namespace qvswrap

// platform.h and file_names.h on POSIX systems.
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/file_names.h"
#include "base/platform.h"
#include "base/platform_config.h"
#include "base/system_file.h"

namespace qvswrap {

native_handle standard_handle(standard_stream which) {
    switch (which) {
        case standard_stream::input: return STDIN_FILENO;
        case standard_stream::output: return STDOUT_FILENO;
        case standard_stream::error: return STDERR_FILENO;
    }
    // Reached only for a value outside the three enumerators; -1 is no valid descriptor, so a call
    // on it fails with EBADF.
    return -1;
}

bool is_terminal(native_handle handle) { return ::isatty(handle) == 1; }

std::vector<std::string> program_arguments(int argc, char** argv) {
    // With argc 3 this copies argv[1] and argv[2]; with argc 0 nothing is skipped, since starting
    // at argv + 1 would put the start past the end.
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
    // Links are followed, and a failure of any sort, such as a folder that may not be searched,
    // counts as missing.
    if (::stat(path.c_str(), &st) != 0) return path_kind::missing;
    if (S_ISREG(st.st_mode)) return path_kind::regular;
    if (S_ISDIR(st.st_mode)) return path_kind::directory;
    return path_kind::other;
}

}  // namespace qvswrap

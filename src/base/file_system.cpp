#include "base/file_system.h"

namespace qvswrap {

regular_input open_regular_input(file_system& system, const std::string& path, bool pipes_read) {
    const bool other = system.kind_of_path(path) == path_kind::other;
    const bool pipe = other && pipes_read && system.is_pipe(path);
    if (other && !pipe) return {nullptr, true, 0};
    opened_input input = system.open_input(path);
    if (!input.file) return {nullptr, false, input.error};
    // Swapped for another kind of file between the look and the open.
    if (!pipe && !input.file->is_regular()) return {nullptr, true, 0};
    return {std::move(input.file), false, 0};
}

}  // namespace qvswrap

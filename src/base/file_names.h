// Files by their names, for the few steps that act on a name rather than on
// an open file: what a name stands for, and removing a file.
#pragma once

#include <string>

#include "base/file_system.h"

namespace qvswrap {

path_kind kind_of_path(const std::string& path);

// The name with every symbolic link and `.`/`..` resolved, absolute, so that
// it still names the same file later; the name itself where it cannot be
// resolved.
std::string resolved_name(const std::string& path);

// Removes a file by name; 0 or an errno value.
int remove_file(const std::string& path);

}  // namespace qvswrap

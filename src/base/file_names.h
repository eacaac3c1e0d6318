// Files by their names, for the few steps that act on a name rather than on
// an open file: removing the output, and writing a picture whole.
#pragma once

#include <string>
#include <string_view>

namespace qvswrap {

// What a name stands for, following symbolic links.
enum class path_kind { missing, regular, directory, other };
path_kind kind_of_path(const std::string& path);

// Both names exist and stand for the same file.
bool same_file_names(const std::string& a, const std::string& b);

// The name with every symbolic link and `.`/`..` resolved, absolute, so that
// it still names the same file later; the name itself where it cannot be
// resolved.
std::string resolved_name(const std::string& path);

// Removes a file by name; 0 or an errno value.
int remove_file(const std::string& path);

// Writes `text` to `path`; 0 or an errno value. A regular file is replaced as
// a whole (written beside it, then renamed over it), so a failure never leaves
// it half-written; a device or pipe is written to directly.
int replace_file_contents(const std::string& path, std::string_view text);

}  // namespace qvswrap

// Files by their names, for the few steps that act on a name rather than on
// an open file: what a name stands for.
#pragma once

#include <string>

#include "base/file_system.h"

namespace qvswrap {

path_kind kind_of_path(const std::string& path);

}  // namespace qvswrap

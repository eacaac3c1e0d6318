// File names in console messages.
#pragma once

#include <string>
#include <string_view>

namespace qvswrap {

// A file name as the console shows it: control characters (such as ESC,
// which a terminal would obey) as \xHH, everything else as it is.
std::string printable_name(std::string_view name);

}  // namespace qvswrap

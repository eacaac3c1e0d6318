// File names in console messages.
#pragma once

#include <string>
#include <string_view>

namespace qvswrap {

// A file name as the console shows it: control characters (such as ESC,
// which a terminal would obey) as \xHH, everything else as it is. C1
// controls count too: U+0080 to U+009F as their two bytes (\xC2\x9B), and
// bytes 0x80 to 0x9F that are no part of a UTF-8 character; valid UTF-8 and
// other bytes (a Latin-1 name) stay as they are.
std::string printable_name(std::string_view name);

}  // namespace qvswrap

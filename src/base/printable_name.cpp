/*
 * Escapes control bytes in a single pass over the name.
 */
#include "base/printable_name.h"

namespace qvswrap {

std::string printable_name(std::string_view name) {
    constexpr char hex[] = "0123456789ABCDEF";
    std::string shown;
    shown.reserve(name.size());
    for (char c : name) {
        // As a signed char, a UTF-8 byte from 0x80 up would be negative and count as below 0x20.
        // ESC (0x1B) becomes \x1B.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F) {
            shown += "\\x";
            shown += hex[byte >> 4];
            shown += hex[byte & 0xF];
        } else {
            shown += c;
        }
    }
    return shown;
}

}  // namespace qvswrap

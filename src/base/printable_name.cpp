#include "base/printable_name.h"

#include "base/utf8_text.h"

namespace qvswrap {

namespace {

void append_escaped(std::string& shown, std::string_view bytes) {
    constexpr char hex[] = "0123456789ABCDEF";
    for (char c : bytes) {
        const auto byte = static_cast<unsigned char>(c);
        shown += "\\x";
        shown += hex[byte >> 4];
        shown += hex[byte & 0xF];
    }
}

}  // namespace

std::string printable_name(std::string_view name) {
    std::string shown;
    shown.reserve(name.size());
    std::size_t at = 0;
    while (at < name.size()) {
        const auto byte = static_cast<unsigned char>(name[at]);
        if (byte < 0x80) {
            if (byte < 0x20 || byte == 0x7F) {
                append_escaped(shown, name.substr(at, 1));
            } else {
                shown += name[at];
            }
            ++at;
            continue;
        }
        // A Windows name's lone surrogate is kept whole, as it came.
        const utf8_char c = next_utf8(name.substr(at), surrogate_forms::kept);
        if (c.length == 0) {
            // Not UTF-8: a byte that an 8-bit terminal takes for a C1
            // control (0x9B is CSI) is escaped, a Latin-1 letter kept.
            if (byte <= 0x9F) {
                append_escaped(shown, name.substr(at, 1));
            } else {
                shown += name[at];
            }
            ++at;
            continue;
        }
        const std::string_view sequence = name.substr(at, c.length);
        if (c.code <= 0x9F) {
            append_escaped(shown, sequence);  // U+0080 to U+009F, the C1 controls
        } else {
            shown += sequence;
        }
        at += c.length;
    }
    return shown;
}

}  // namespace qvswrap

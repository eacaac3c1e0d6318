/*
 * Escapes text for output by taking one UTF-8 character at a time off the front of the input. Both
 * functions share the same loop: next_utf8 looks at the front, a length of 0 marks a byte that
 * starts no valid character, and the loop itself removes what was handled. Characters with no
 * special meaning are copied as their original bytes, so valid text beyond ASCII passes through
 * unescaped.
 */
#include "qvsinfo/markup_text.h"

#include "base/utf8_text.h"

namespace qvswrap {

namespace {

char hex_digit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        utf8_char c = next_utf8(text);
        if (c.length == 0) {
            out += "\\ufffd";
            // Dropping a single byte lets decoding resume at the next one and keeps the loop
            // moving; two bad bytes in a row give two replacements.
            text.remove_prefix(1);
            continue;
        }
        switch (c.code) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case '\b': out += "\\b"; break;
            case '\f': out += "\\f"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case '\t': out += "\\t"; break;
            default:
                if (c.code < 0x20 || c.code == 0x7F) {
                    // Two digits suffice because the codes here stay below 0x80: 0x1F gives 1 and
                    // f, DEL gives 7 and f.
                    out += "\\u00";
                    out += hex_digit(c.code >> 4);
                    out += hex_digit(c.code);
                } else {
                    out.append(text.substr(0, c.length));
                }
        }
        text.remove_prefix(c.length);
    }
    out += '"';
    return out;
}

std::string xml_text(std::string_view text) {
    std::string out;
    while (!text.empty()) {
        utf8_char c = next_utf8(text);
        if (c.length == 0) {
            out += replacement_utf8;
            text.remove_prefix(1);
            continue;
        }
        switch (c.code) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: {
                // XML 1.0 allows tab, line feed and carriage return among the
                // control characters, and not U+FFFE or U+FFFF.
                bool allowed = c.code >= 0x20 || c.code == '\t' || c.code == '\n' || c.code == '\r';
                if (c.code == 0xFFFE || c.code == 0xFFFF) allowed = false;
                if (allowed) {
                    out.append(text.substr(0, c.length));
                } else {
                    // A forbidden character is replaced, not dropped, so the reader can see that
                    // something stood there.
                    out += replacement_utf8;
                }
            }
        }
        text.remove_prefix(c.length);
    }
    return out;
}

}  // namespace qvswrap

#include "qvsinfo/markup_text.h"

#include <cstdint>

namespace qvswrap {

namespace {

// The code point of the UTF-8 sequence at the start of `text` and its length
// in bytes; length 0 when the sequence is not valid UTF-8 (overlong forms and
// surrogates included).
struct utf8_char {
    char32_t code = 0;
    std::size_t length = 0;
};

utf8_char next_utf8(std::string_view text) {
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(0);
    if (lead < 0x80) return {lead, 1};
    // Sequence length, the lead byte's payload, and the smallest code point
    // that needs this length (anything below is an overlong form).
    struct form {
        std::size_t length;
        char32_t code;
        char32_t smallest;
    };
    form f{};
    if (lead >= 0xC2 && lead <= 0xDF) {
        f = {2, char32_t{lead} & 0x1F, 0x80};
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        f = {3, char32_t{lead} & 0x0F, 0x800};
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        f = {4, char32_t{lead} & 0x07, 0x10000};
    } else {
        return {};
    }
    auto [length, code, smallest] = f;
    if (text.size() < length) return {};
    for (std::size_t i = 1; i < length; ++i) {
        if ((byte(i) & 0xC0) != 0x80) return {};
        code = (code << 6) | (byte(i) & 0x3F);
    }
    if (code < smallest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return {};
    return {code, length};
}

constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

char hex_digit(unsigned v) { return "0123456789abcdef"[v & 0xF]; }

}  // namespace

std::string json_string(std::string_view text) {
    std::string out = "\"";
    while (!text.empty()) {
        utf8_char c = next_utf8(text);
        if (c.length == 0) {
            out += "\\ufffd";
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
                    out += replacement_utf8;
                }
            }
        }
        text.remove_prefix(c.length);
    }
    return out;
}

}  // namespace qvswrap

/*
 * Decodes and encodes UTF-8 with shifts and masks. next_utf8 picks a form from the lead byte,
 * folds in the continuation bytes and then checks the value; it consumes nothing, so the caller
 * drops `length` bytes itself and must handle length 0 to get ahead. append_utf8 checks nothing
 * and picks the form from the size of the code.
 */
#include "base/utf8_text.h"

namespace qvswrap {

utf8_char next_utf8(std::string_view text, surrogate_forms surrogates) {
    if (text.empty()) return {};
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
    // C0 and C1 could only begin overlong two-byte forms, and 80 to BF are continuation bytes.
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
        // E2 82 AC grows from 2 to 0x82 to 0x20AC.
        code = (code << 6) | (byte(i) & 0x3F);
    }
    // E0 80 80 yields 0, below 0x800; F4 90 80 80 yields 0x110000.
    if (code < smallest || code > 0x10FFFF) return {};
    if (code >= 0xD800 && code <= 0xDFFF && surrogates == surrogate_forms::refused) return {};
    return {code, length};
}

void append_utf8(std::string& out, char32_t code) {
    if (code < 0x80) {
        out += static_cast<char>(code);
    } else if (code < 0x800) {
        out += static_cast<char>(0xC0 | (code >> 6));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += static_cast<char>(0xE0 | (code >> 12));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (code >> 18));
        out += static_cast<char>(0x80 | ((code >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((code >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (code & 0x3F));
    }
}

}  // namespace qvswrap

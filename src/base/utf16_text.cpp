/*
 * Each direction takes one code point at a time from its input and hands it to the other
 * encoding's appender, append_utf8 or append_utf16, so both sides have to let unpaired surrogates
 * through.
 */
#include "base/utf16_text.h"

#include "base/utf8_text.h"

namespace qvswrap {

namespace {

bool is_high_surrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool is_low_surrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

void append_utf16(std::u16string& out, char32_t c) {
    if (c < 0x10000) {
        out += static_cast<char16_t>(c);
    } else {
        c -= 0x10000;
        out += static_cast<char16_t>(0xD800 + (c >> 10));
        out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
    }
}

}  // namespace

std::string utf8_from_utf16(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char32_t c = text[i];
        if (is_high_surrogate(c) && i + 1 < text.size() && is_low_surrogate(text[i + 1])) {
            // D83D DE00 gives 0x10000 + 0xF400 + 0x200 = 0x1F600.
            c = 0x10000 + ((c - 0xD800) << 10) + (text[i + 1] - 0xDC00);
            ++i;
        }
        append_utf8(out, c);
    }
    return out;
}

std::u16string utf16_from_utf8(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    while (!text.empty()) {
        const utf8_char c = next_utf8(text, surrogate_forms::kept);
        if (c.length == 0) {
            out += u'\uFFFD';
            // Just one byte is dropped, so a valid character right after a bad byte is still
            // found.
            text.remove_prefix(1);
            continue;
        }
        append_utf16(out, c.code);
        text.remove_prefix(c.length);
    }
    return out;
}

}  // namespace qvswrap

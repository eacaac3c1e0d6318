// UTF-8, read and written one character at a time: the one decoder that the
// JSON and XML escapes and the UTF-16 text of Windows share.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace qvswrap {

// Whether the three-byte forms of U+D800 to U+DFFF count as characters. They
// are not UTF-8 text, but a Windows file name may hold a lone surrogate,
// which its UTF-8 form keeps that way (as WTF-8 does) to come back intact.
enum class surrogate_forms { refused, kept };

// The code point of the UTF-8 sequence at the start of `text` and its length
// in bytes; length 0 when the sequence is not valid UTF-8 (a stray or cut
// sequence, an overlong form, a value past U+10FFFF), or `text` is empty.
struct utf8_char {
    char32_t code = 0;
    std::size_t length = 0;
};
utf8_char next_utf8(std::string_view text, surrogate_forms surrogates = surrogate_forms::refused);

// Appends the UTF-8 form of `code` (up to U+10FFFF; a surrogate too).
void append_utf8(std::string& out, char32_t code);

// U+FFFD REPLACEMENT CHARACTER, for bytes that are not text.
constexpr std::string_view replacement_utf8 = "\xEF\xBF\xBD";

}  // namespace qvswrap

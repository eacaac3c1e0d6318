// UTF-16 text (Windows file names, its command line and its console) to and
// from the UTF-8 strings the tools work in. A lone surrogate, which a Windows
// file name may hold, is kept as its own three bytes (as WTF-8 does), so that
// every name comes back to UTF-16 exactly as it arrived.
#pragma once

#include <string>
#include <string_view>

namespace qvswrap {

std::string utf8_from_utf16(std::u16string_view text);
// Bytes that are not UTF-8 become U+FFFD each.
std::u16string utf16_from_utf8(std::string_view text);

}  // namespace qvswrap

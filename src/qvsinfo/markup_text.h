// Strings escaped for JSON and for XML (the SVG picture). Pure functions: no
// locale, the same text on every machine. Numbers have their forms in
// base/number_text.h.
#pragma once

#include <string>
#include <string_view>

namespace qvswrap {

// A JSON string literal, quotes included. Control characters are escaped;
// bytes that are not valid UTF-8 become U+FFFD, so the result is valid JSON.
std::string json_string(std::string_view text);

// Text for XML content and attribute values: markup characters become
// entities; characters XML cannot hold and bytes that are not valid UTF-8
// become U+FFFD.
std::string xml_text(std::string_view text);

}  // namespace qvswrap

// Text forms of the values qvsinfo shows: numbers that read back exactly,
// UTC calendar times, and strings escaped for JSON and for XML. Pure
// functions: no locale, no printf, the same text on every machine.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace qvswrap {

// Shortest text that reads back as exactly `value` ("0.001", "1e-05", "-0").
// Infinities and NaN give "inf", "-inf" and "nan".
std::string shortest_text(double value);

// `value` with 17 significant digits, as "%.17g" would write it; reads back
// exactly as well.
std::string significant_17_text(double value);

// A JSON number that reads back exactly, or null for an infinity or NaN.
std::string json_number(double value);

// Seconds since 1970-01-01 00:00:00 UTC as "YYYY-MM-DDTHH:MM:SSZ".
std::string iso8601_utc(std::int64_t seconds_since_1970);

// A JSON string literal, quotes included. Control characters are escaped;
// bytes that are not valid UTF-8 become U+FFFD, so the result is valid JSON.
std::string json_string(std::string_view text);

// Text for XML content and attribute values: markup characters become
// entities; characters XML cannot hold and bytes that are not valid UTF-8
// become U+FFFD.
std::string xml_text(std::string_view text);

}  // namespace qvswrap

// A small strict JSON reader for tests that check what a tool printed: it
// parses one JSON text into a tree and throws on anything that is not JSON.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace qvswrap::testing {

struct json_value {
    enum class kind { null, boolean, number, string, array, object } type = kind::null;
    bool boolean = false;
    double number = 0;
    std::string text;  // a string's value, or a number as written
    std::vector<json_value> items;
    std::map<std::string, json_value> members;
    std::vector<std::string> keys;  // members' names in the order written

    bool is_null() const { return type == kind::null; }
    // Member or item access; throws when missing or of another kind.
    const json_value& operator[](std::string_view name) const;
    const json_value& operator[](std::size_t index) const;
};

// Parses exactly one JSON value (white space around it allowed).
json_value parse_json(std::string_view text);

}  // namespace qvswrap::testing

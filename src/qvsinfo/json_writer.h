// JSON objects and arrays built value by value, on one line with no blanks,
// in the order the values are given. Values go in as JSON text already:
// json_string() and json_number() make it from strings and numbers.
#pragma once

#include <string>
#include <string_view>

namespace qvswrap {

inline const std::string json_null = "null";
inline std::string json_bool(bool value) { return value ? "true" : "false"; }

class json_array {
public:
    json_array& add(std::string_view value);
    std::string text() const { return text_ + "]"; }

private:
    std::string text_ = "[";
};

class json_object {
public:
    // `name` is a plain key of letters, digits and '_'.
    json_object& field(std::string_view name, std::string_view value);
    std::string text() const { return text_ + "}"; }

private:
    std::string text_ = "{";
};

}  // namespace qvswrap

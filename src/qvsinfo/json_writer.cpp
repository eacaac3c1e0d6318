/*
 * Appends to text that already holds its opening bracket, so a length above 1 means a comma is due
 * first.
 */
#include "qvsinfo/json_writer.h"

namespace qvswrap {

json_array& json_array::add(std::string_view value) {
    if (text_.size() > 1) text_ += ',';
    text_ += value;
    return *this;
}

json_object& json_object::field(std::string_view name, std::string_view value) {
    if (text_.size() > 1) text_ += ',';
    text_ += '"';
    text_ += name;
    text_ += "\":";
    text_ += value;
    return *this;
}

}  // namespace qvswrap

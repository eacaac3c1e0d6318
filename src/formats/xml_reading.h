// A small XML reader for sidecars that are XML (NeuroScope's parameter
// file): elements, their text and attributes, comments, CDATA sections and
// processing instructions, the five named entities and character
// references. What it does not read it refuses rather than skips: a
// DOCTYPE (whose entities would change the text), other entities, and
// anything that is not well-formed.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "formats/format_error.h"

namespace qvswrap {

namespace xml {
// Elements nested deeper than this are no sidecar's: refused.
constexpr std::size_t max_depth = 256;
}  // namespace xml

struct xml_element {
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    std::string text;  // the element's own text, entities replaced, children's left out
    std::vector<xml_element> children;
};

// The document's root element.
std::variant<xml_element, format_error> read_xml(std::string_view text);

// The children of `parent` named `name`.
std::vector<const xml_element*> children_named(const xml_element& parent, std::string_view name);

}  // namespace qvswrap

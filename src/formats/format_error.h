// Why a foreign format cannot hold, or does not give, what was asked of it.
#pragma once

#include <string>

namespace qvswrap {

// A refusal: the line saying what is wrong, for the tool to put in its own
// words around it.
struct format_error {
    std::string message;
};

}  // namespace qvswrap

// Why a foreign format cannot hold, or does not give, what was asked of it.
#pragma once

#include <string>

namespace qvswrap {

// A refusal: the line saying what is wrong or what the file holds ("it
// holds 24-bit PCM samples"), for the tool to put in its own words around
// it, and the errno value where a read of the file failed instead (0
// otherwise).
struct format_error {
    std::string message;
    int read_error = 0;
};

}  // namespace qvswrap

// The command line's long options (--name=value or --name value, anywhere
// among the operands; "--" ends them), read into settings before any file is
// opened. An argument with a single "-", such as the channel count -5, stays
// an operand.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qvswrap/conversion.h"

namespace qvswrap {

struct command_line {
    // The options' part of the request (calibration and skip); the run
    // settles the rest from the operands and the prompts.
    conversion_request request;
    bool skip_given = false;  // so a --skip=0 says the samples start at byte 0
    bool help = false;
    bool version = false;
    bool in_place = false;  // outfile may be written over where no new file can replace it
    std::vector<std::string> operands;  // in order, the options taken out
};

// An option the tool does not know (the usage text follows the line), or a
// value it cannot take: the line that says so, without its line end.
struct usage_fault {
    std::string message;
    bool show_usage = false;
};

std::variant<command_line, usage_fault> parse_command_line(std::span<const std::string> arguments);

// The usage text with every option, ending with a line end.
extern const std::string_view options_usage_text;

}  // namespace qvswrap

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

#include "calibration/calibration.h"

namespace qvswrap {

struct command_line {
    calibration_request calibration;
    std::uint64_t skip = 0;
    bool skip_given = false;
    bool help = false;
    bool version = false;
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

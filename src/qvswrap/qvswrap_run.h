// qvswrap's run from start to end: operands, prompts, opening both files, the
// console report, and the one place where failures become messages and an
// exit status.
#pragma once

#include <span>
#include <string>

#include "base/byte_stream.h"

namespace qvswrap {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// `arguments` are the operands after the program name. Returns the exit status.
// `progress_terminal` is standard error when it is a terminal, else null;
// `error_output` (standard error) takes the refusal of a standard output that
// is one of the run's files.
int run(std::span<const std::string> arguments, byte_input& standard_input,
        text_output& standard_output, text_output* progress_terminal = nullptr,
        text_output* error_output = nullptr);

}  // namespace qvswrap

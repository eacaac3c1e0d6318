// qvswrap's run from start to end: operands, prompts, opening both files, the
// console report, and the one place where failures become messages and an
// exit status.
#pragma once

#include <span>
#include <string>

#include "base/file_system.h"

namespace qvswrap {

// `arguments` are the operands after the program name; `system` opens the
// files and holds the standard streams: the report goes to standard output,
// the progress line to standard error when that is a terminal, and so does
// the refusal of a standard output that is one of the run's files. Returns
// the exit status.
int run(std::span<const std::string> arguments, file_system& system);

}  // namespace qvswrap

// qvsexport's run: reads the command line, checks the QVS file as qvsinfo
// does, settles what is exported, and writes the export through the one
// output file; every message goes out here, and the exit status is chosen
// here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "qvsexport/export_choices.h"

namespace qvswrap {

struct export_options {
    std::optional<export_format> format;
    std::vector<channel_range> channels;  // empty: every channel
    double start = 0;
    std::optional<double> duration;
    std::optional<std::string> labels;
    std::string unit;
    bool stored_values = false;
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
};

struct parsed_export_options {
    export_options options;
    std::string error;  // "" when the command line was understood
};

parsed_export_options parse_export_options(std::span<const std::string> arguments);

// `out` and `err` are standard output and error; `progress_terminal` is
// standard error when a person watches it, else null.
int run_qvsexport(std::span<const std::string> arguments, text_output& out, text_output& err,
                  text_output* progress_terminal);

}  // namespace qvswrap

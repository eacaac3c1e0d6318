// qvsexport's run: reads the command line, checks the QVS file as qvsinfo
// does, settles what is exported, and writes the export through the one
// output file; every message goes out here, and the exit status is chosen
// here.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_system.h"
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
    bool in_place = false;  // OUTPUT may be written over where no new file can replace it
    bool force = false;  // replace an existing file of another kind
    bool help = false;
    bool version = false;
    std::vector<std::string> operands;
};

struct parsed_export_options {
    export_options options;
    std::string error;  // "" when the command line was understood
};

parsed_export_options parse_export_options(std::span<const std::string> arguments);

// `arguments` are those after the program name; `system` opens the files and
// holds the standard streams: the report goes to standard output (to standard
// error when the export goes there), the progress line to standard error when
// a person watches it. Returns the exit status.
int run_qvsexport(std::span<const std::string> arguments, file_system& system);

}  // namespace qvswrap

// The qvsinfo run: options and file names, reading and checking each file in
// one pass, the report on standard output, the picture, and the exit status.
// Messages about the command line and the picture go to standard error so
// that the report, JSON included, stays clean.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "base/file_system.h"
#include "qvs/channel_list.h"
#include "qvsinfo/waveform_plot.h"

namespace qvswrap {

struct info_options {
    bool help = false;
    bool version = false;
    bool json = false;
    bool stats = false;
    bool probe = false;  // the files are raw data whose layout is to be guessed
    std::optional<std::string> plot;  // the picture to write
    bool force = false;  // the picture may replace a file that is not a picture
    bool in_place = false;  // the picture may be written over where no new file can replace it
    double seconds = 10.0;            // length of the picture
    bool all_seconds = false;         // the picture runs to the end of the recording
    double start = 0.0;               // seconds into the recording the picture starts at
    std::vector<channel_range> channels;  // the channels drawn; none: the file's first ones
    std::string channels_text;        // the list as given
    std::size_t width = plot_columns;  // pixel columns of the picture
    bool view = false;                // open FILE in the viewer page
    std::optional<std::string> browser;  // the program to open it with
    std::vector<std::string> files;
};

// The options, or the reason the command line is not understood.
struct parsed_info_options {
    info_options options;
    std::string error;  // "" when the command line is valid
};
parsed_info_options parse_info_options(std::span<const std::string> arguments);

// `arguments` are those after the program name. Returns the exit status:
// 0 every file is valid (with --probe: every file was probed), 1 one is not
// or cannot be read (or the picture cannot be written), 2 the command line
// is not understood. `system` opens the files and holds the standard streams.
int run_qvsinfo(std::span<const std::string> arguments, file_system& system);

}  // namespace qvswrap

// The command line's long options (--name=value or --name value, anywhere
// among the operands; "--" ends them), read into settings before any file is
// opened. An argument with a single "-", such as the channel count -5, stays
// an operand.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qvswrap/conversion.h"

namespace qvswrap {

// Where the layout comes from: the file's own header where it is a format
// that states one (WAV, EDF), else the operands and prompts; or always the
// operands and prompts, the file read as headerless raw data.
enum class layout_source { header_where_stated, raw };

// Where the stored creation time comes from.
enum class time_source { clock, header, given };

struct command_line {
    // The options' part of the request (calibration and skip); the run
    // settles the rest from the operands and the prompts.
    conversion_request request;
    bool skip_given = false;  // so a --skip=0 says the samples start at byte 0
    layout_source layout = layout_source::header_where_stated;
    // --calibration=header: each channel's physical calibration as the
    // header states it, in place of the statistics window.
    bool header_calibration = false;
    time_source creation = time_source::clock;
    std::int64_t creation_seconds = 0;  // time_source::given
    // --creation-time=header+01:00: the zone of a start stated as a local
    // clock time (SpikeGLX's fileCreateTime).
    std::optional<std::string> creation_zone;
    // --stream=NAME: the stream of a recording of several (Open Ephys).
    std::optional<std::string> stream;
    // --channels=LIST: the signals of an EDF file to convert, 0-based over
    // its ordinary signals, in the order given; empty for all of them.
    std::vector<std::uint32_t> channels;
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

// Why a time is not one the creation time field holds.
extern const std::string_view creation_time_range;

// The usage text with every option, ending with a line end.
extern const std::string_view options_usage_text;

}  // namespace qvswrap

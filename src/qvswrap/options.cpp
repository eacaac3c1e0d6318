/*
 * Reads the long options into a command_line through a table that pairs each option name with a
 * setter. A setter returns an empty string when it took the value, or else the line that refuses
 * it, and it stores nothing until the value has passed its checks. read_options works through the
 * arguments with that table and also fills the operands. Its faults are turned into this tool's
 * wording by fault_of, which decides whether the usage text follows. Checks that need the channel
 * count or the recording itself are left for later in the run.
 */
#include "qvswrap/options.h"

#include <algorithm>
#include <cmath>
#include <optional>
#include <string_view>

#include "base/long_options.h"
#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/printable_name.h"
#include "base/time_text.h"
#include "formats/sidecar_text.h"
#include "qvs/channel_list.h"

namespace qvswrap {

// Kept by hand beside option_rows: a new row there needs its lines here. The extern declaration in
// the header is what lets other files link to this constant, as a namespace-scope const is
// otherwise local to its file.
const std::string_view options_usage_text =
    "options:\n"
    "  --window=FRAMES   calibrate from the first FRAMES whole frames (default 1000)\n"
    "  --window=all      calibrate from every whole frame of infile\n"
    "  --scale=S[,S...]  the scale of every channel, or one per channel\n"
    "  --offset=O[,O...] the offset of every channel, or one per channel; a channel\n"
    "                    given only a scale gets the offset that puts its mean at 0\n"
    "  --skip=BYTES      the raw data starts BYTES bytes into infile (a header)\n"
    "  --layout=raw      read infile as headerless raw data, even a WAV or EDF file\n"
    "  --calibration=header\n"
    "                    each channel's physical calibration from infile's header\n"
    "  --creation-time=TIME\n"
    "                    the stored creation time: header (the recording's start),\n"
    "                    YYYY-MM-DDTHH:MM:SSZ or @SECONDS since 1970 (default: now);\n"
    "                    header+HH:MM gives the zone of a start stated as local time\n"
    "  --stream=NAME     the stream of an Open Ephys recording of several\n"
    "  --channels=LIST   the signals of an EDF file to convert, from 1, in the order\n"
    "                    given: 1,3-5\n"
    "  --in-place        where no new file can replace outfile, write over it (a\n"
    "                    failed run then leaves it cut short)\n"
    "  --help            this text\n"
    "  --version         the version\n";

// A clause without capital or full stop, because it is appended to longer messages, here after a
// colon and in chosen_creation_time after "and".
const std::string_view creation_time_range =
    "the creation time field holds 1970-01-01T00:00:00Z to 2106-02-07T06:28:15Z";

namespace {

// The largest magnitude a sample or a channel's mean can have, unsigned.
constexpr double largest_sample_magnitude = 65535.0;

// A comma-separated list of decimal numbers, none of them empty.
std::optional<std::vector<double>> number_list(std::string_view text) {
    // For "0.5,2" the first pass takes "0.5" and drops four characters, leaving "2"; with no comma
    // left, the second pass takes the rest and returns. A trailing comma leaves an empty last
    // item, which is refused.
    std::vector<double> values;
    while (true) {
        const std::size_t comma = text.find(',');
        std::optional<double> value = exact_decimal(text.substr(0, comma));
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (comma == std::string_view::npos) return values;
        text.remove_prefix(comma + 1);
    }
}

std::string invalid(std::string_view name, std::string_view value, std::string_view why) {
    return "Invalid --" + std::string(name) + "=" + printable_name(value) + ": " + std::string(why);
}

// "all" is matched first, as it is not a count; it is stored as the special value whole_recording.
std::string set_window(command_line& line, std::string_view value) {
    if (value == "all") {
        line.request.calibration.window_frames = whole_recording;
        return "";
    }
    std::optional<std::uint64_t> frames = exact_count(value);
    // A window of 0 frames would leave nothing to calibrate from, so it is refused along with text
    // that is not a count.
    if (!frames || *frames == 0) {
        return invalid("window", value, "it must be a whole number of frames, 1 or more, or all");
    }
    line.request.calibration.window_frames = *frames;
    return "";
}

// Shared by scale and offset. Whether a list has one entry per channel cannot be tested here,
// because the channel count is not settled yet.
const std::string_view list_rule =
    "it must be one finite decimal number, or one per channel separated by commas";

std::string set_scale(command_line& line, std::string_view value) {
    std::optional<std::vector<double>> scales = number_list(value);
    if (!scales) return invalid("scale", value, list_rule);
    // A scale of 0 calibrates every sample to the offset; one so large that
    // a sample times it overflows makes the derived offset, and the
    // calibrated values, infinite.
    for (double scale : *scales) {
        if (scale == 0.0) return invalid("scale", value, "a scale must not be 0 (or round to 0)");
        // Tried with the largest magnitude: 1e303 times 65535 is still finite, while 1e304 times
        // 65535 passes the largest double and is refused.
        if (!std::isfinite(scale * largest_sample_magnitude)) {
            return invalid("scale", value, "a scale that large makes calibrated values infinite");
        }
    }
    line.request.calibration.scales = std::move(*scales);
    return "";
}

// Unlike a scale, an offset of 0 is an ordinary value and is accepted.
std::string set_offset(command_line& line, std::string_view value) {
    std::optional<std::vector<double>> offsets = number_list(value);
    if (!offsets) return invalid("offset", value, list_rule);
    line.request.calibration.offsets = std::move(*offsets);
    return "";
}

std::string set_skip(command_line& line, std::string_view value) {
    std::optional<std::uint64_t> bytes = exact_count(value);
    if (!bytes) return invalid("skip", value, "it must be a whole number of bytes, 0 or more");
    line.request.skip = *bytes;
    // Recorded apart from the byte count because 0 is both the default and a value the user may
    // give; described_conflict relies on the difference.
    line.skip_given = true;
    return "";
}

std::string set_layout(command_line& line, std::string_view value) {
    if (value != "raw") return invalid("layout", value, "the only layout to name is raw");
    line.layout = layout_source::raw;
    return "";
}

std::string set_calibration(command_line& line, std::string_view value) {
    if (value == "header") {
        line.header_calibration = true;
    } else if (value == "window") {
        // "window" names the default, calibration from the statistics window.
        line.header_calibration = false;
    } else {
        return invalid("calibration", value, "it must be header or window");
    }
    return "";
}

// The times the 32-bit creation time field holds.
constexpr std::int64_t latest_creation_time = 0xFFFFFFFF;

// Three spellings lead here: "header" with or without a zone, "@" with a count, and a UTC time.
// The last two meet in `seconds`, where an empty optional means unreadable text and a number
// outside the field gets the range message instead.
std::string set_creation_time(command_line& line, std::string_view value) {
    if (value == "header") {
        line.creation = time_source::header;
        return "";
    }
    // Has to precede the next test, which refuses whatever else begins with "header".
    if (value.substr(0, 6) == "header" && zone_offset_seconds(value.substr(6))) {
        line.creation = time_source::header;
        line.creation_zone = std::string(value.substr(6));
        return "";
    }
    if (value.substr(0, 6) == "header") {
        return invalid("creation-time", value,
                       "the zone after header must be +HH:MM or -HH:MM, from -12:00 to +14:00");
    }
    std::optional<std::int64_t> seconds;
    if (value.substr(0, 1) == "@") {
        if (value.substr(1, 1) == "-" && exact_count(value.substr(2))) {
            seconds = -1;  // before 1970, whatever the count
        } else if (std::optional<std::uint64_t> count = exact_count(value.substr(1))) {
            // Compared as unsigned before the cast, so a count too big for a signed 64-bit value
            // cannot turn negative. @4294967295 is kept; anything larger becomes 4294967296, just
            // far enough out to fail the range check below.
            seconds = *count > static_cast<std::uint64_t>(latest_creation_time)
                          ? latest_creation_time + 1
                          : static_cast<std::int64_t>(*count);
        }
    } else {
        seconds = parse_iso8601_utc(value);
    }
    if (!seconds) {
        return invalid("creation-time", value,
                       "it must be header, a UTC time such as 2026-05-01T10:00:00Z, or "
                       "@SECONDS since 1970");
    }
    if (*seconds < 0 || *seconds > latest_creation_time) {
        return invalid("creation-time", value, creation_time_range);
    }
    line.creation = time_source::given;
    line.creation_seconds = *seconds;
    return "";
}

std::string set_channels(command_line& line, std::string_view value) {
    auto list = parse_channel_list(value);
    // The list parser's message supplies everything after "Invalid ", so invalid() is not used for
    // it.
    if (auto* fault = std::get_if<choice_error>(&list)) return "Invalid " + fault->message;
    // The file's signals are counted once it is read; here only the list.
    std::uint64_t highest = 0;
    for (const channel_range& r : std::get<std::vector<channel_range>>(list)) {
        // Both ends of a range are compared, so the result holds whichever is larger; "1,3-5"
        // gives 5.
        highest = std::max({highest, r.first, r.last});
    }
    // Checked before the ranges are expanded, so an enormous range is refused without building its
    // list, and the cast below keeps the value.
    if (highest > max_channel_count) {
        return invalid("channels", value,
                       "a QVS file holds at most " + format_int(max_channel_count) + " channels");
    }
    // The highest number asked for stands in for the signal count, so a number beyond the file's
    // real signals is not noticed at this point.
    auto chosen = chosen_channels(std::get<std::vector<channel_range>>(list),
                                  static_cast<std::uint32_t>(highest));
    if (auto* fault = std::get_if<choice_error>(&chosen)) return "Invalid " + fault->message;
    line.channels = std::get<std::vector<std::uint32_t>>(std::move(chosen));
    return "";
}

std::string set_stream(command_line& line, std::string_view value) {
    if (value.empty()) return invalid("stream", value, "it must name a stream");
    line.stream = std::string(value);
    return "";
}

// Each row holds the name without its dashes, whether a value follows, and the setter; plain
// switches share set_flag, instantiated for the member they set.
constexpr option_row<command_line> option_rows[] = {
    {"window", with_value, set_window},
    {"scale", with_value, set_scale},
    {"offset", with_value, set_offset},
    {"skip", with_value, set_skip},
    {"layout", with_value, set_layout},
    {"calibration", with_value, set_calibration},
    {"creation-time", with_value, set_creation_time},
    {"stream", with_value, set_stream},
    {"channels", with_value, set_channels},
    {"in-place", no_value, set_flag<&command_line::in_place>},
    {"help", no_value, set_flag<&command_line::help>},
    {"version", no_value, set_flag<&command_line::version>},
};

// The faults in this tool's own words: the usage text follows those that
// are not about a value.
usage_fault fault_of(const option_fault& fault) {
    switch (fault.which) {
        case option_fault::kind::unknown_option:
            return {"Unknown option " + printable_name(fault.word), true};
        case option_fault::kind::takes_no_value:
            return {"Option --" + fault.name + " takes no value", true};
        case option_fault::kind::needs_value:
            return {"Option --" + fault.name + " needs a value", true};
        case option_fault::kind::refused_value:
            // The setter has already worded this refusal in full, so its line is passed on as it
            // is and without the usage text.
            break;
    }
    return {fault.line, false};
}

}  // namespace

std::variant<command_line, usage_fault> parse_command_line(std::span<const std::string> arguments) {
    // Filled in place while the options are read; on a fault it is dropped, so a caller never sees
    // half-read settings.
    command_line line;
    if (auto fault = read_options<command_line>(arguments, option_rows, dash_words::operands, line,
                                                line.operands)) {
        return fault_of(*fault);
    }
    return line;
}

}  // namespace qvswrap

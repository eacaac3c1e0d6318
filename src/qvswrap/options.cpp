/*
 * Turns the argument list into a command_line in one left-to-right pass, or into a usage_fault at
 * the first argument that cannot be taken. parse_command_line separates operands from options and
 * settles the two options without a value itself; the other four go to take_value, which checks
 * the text and stores the result in the request. A repeated option replaces what the earlier one
 * stored. List lengths are not compared with the channel count here.
 */
#include "qvswrap/options.h"

#include <cmath>
#include <optional>
#include <string_view>

#include "base/long_options.h"
#include "base/operand_parsing.h"

namespace qvswrap {

// The extern declaration in the header gives this const external linkage; a namespace-scope const
// would otherwise be local to its file.
const std::string_view options_usage_text =
    "options:\n"
    "  --window=FRAMES   calibrate from the first FRAMES whole frames (default 1000)\n"
    "  --window=all      calibrate from every whole frame of infile\n"
    "  --scale=S[,S...]  the scale of every channel, or one per channel\n"
    "  --offset=O[,O...] the offset of every channel, or one per channel; a channel\n"
    "                    given only a scale gets the offset that puts its mean at 0\n"
    "  --skip=BYTES      the raw data starts BYTES bytes into infile (a header)\n"
    "  --help            this text\n"
    "  --version         the version\n";

namespace {

// The largest magnitude a sample or a channel's mean can have, unsigned.
constexpr double largest_sample_magnitude = 65535.0;

// A comma-separated list of decimal numbers, none of them empty.
std::optional<std::vector<double>> number_list(std::string_view text) {
    std::vector<double> values;
    // For "1,2" the first turn reads "1" and removes two characters, and the second finds no
    // comma, so substr takes the rest and the list is returned. One bad piece refuses the whole
    // list.
    while (true) {
        const std::size_t comma = text.find(',');
        std::optional<double> value = exact_decimal(text.substr(0, comma));
        if (!value) return std::nullopt;
        values.push_back(*value);
        if (comma == std::string_view::npos) return values;
        text.remove_prefix(comma + 1);
    }
}

// Reads the value of one option into `line`; the fault line if it is wrong.
std::optional<std::string> take_value(std::string_view name, std::string_view value,
                                      command_line& line) {
    // Rebuilt with "=", so a fault line reads the same when the value was given as a separate
    // argument.
    const std::string given = "--" + std::string(name) + "=" + std::string(value);
    if (name == "window") {
        if (value == "all") {
            line.request.calibration.window_frames = whole_recording;
            return std::nullopt;
        }
        std::optional<std::uint64_t> frames = exact_count(value);
        if (!frames || *frames == 0) {
            return "Invalid " + given + ": it must be a whole number of frames, 1 or more, or all";
        }
        line.request.calibration.window_frames = *frames;
        return std::nullopt;
    }
    if (name == "scale" || name == "offset") {
        std::optional<std::vector<double>> values = number_list(value);
        if (!values) {
            return "Invalid " + given +
                   ": it must be one finite decimal number, or one per channel separated by commas";
        }
        // A scale of 0 calibrates every sample to the offset; one so large that
        // a sample times it overflows makes the derived offset, and the
        // calibrated values, infinite.
        if (name == "scale") {
            // A double reaches about 1.8e308, so 1e303 passes and 1e304 is refused, as 65535 times
            // it overflows. Negative scales pass both tests.
            for (double scale : *values) {
                if (scale == 0.0) {
                    return "Invalid " + given + ": a scale must not be 0 (or round to 0)";
                }
                if (!std::isfinite(scale * largest_sample_magnitude)) {
                    return "Invalid " + given +
                           ": a scale that large makes calibrated values infinite";
                }
            }
        }
        calibration_request& calibration = line.request.calibration;
        (name == "scale" ? calibration.scales : calibration.offsets) = std::move(*values);
        return std::nullopt;
    }
    // name == "skip"
    std::optional<std::uint64_t> bytes = exact_count(value);
    if (!bytes) return "Invalid " + given + ": it must be a whole number of bytes, 0 or more";
    line.request.skip = *bytes;
    line.skip_given = true;
    return std::nullopt;
}

}  // namespace

std::variant<command_line, usage_fault> parse_command_line(std::span<const std::string> arguments) {
    command_line line;
    bool options_ended = false;
    for (std::size_t i = 0; i < arguments.size(); ++i) {
        const std::string& argument = arguments[i];
        // "-", "-5" and an empty argument are operands, and after "--" so is everything, even
        // "--help".
        if (options_ended || argument.size() < 2 || argument.compare(0, 2, "--") != 0) {
            line.operands.push_back(argument);
            continue;
        }
        if (argument == "--") {
            options_ended = true;
            continue;
        }
        const long_option option = split_long_option(argument);
        const std::string name = option.name.substr(2);
        // The scan goes on after these, so a faulty option later in the list still wins over the
        // help or version text.
        if (name == "help" || name == "version") {
            if (option.value) {
                return usage_fault{"Option --" + name + " takes no value", true};
            }
            (name == "help" ? line.help : line.version) = true;
            continue;
        }
        // Tested before a value is sought, so an unknown name is reported as such and not as
        // lacking a value.
        if (name != "window" && name != "scale" && name != "offset" && name != "skip") {
            return usage_fault{"Unknown option " + argument, true};
        }
        // The value may stand in the next argument, hence the list and the index.
        const std::optional<std::string> value = option_value(option, arguments, i);
        if (!value) return usage_fault{"Option --" + name + " needs a value", true};
        // show_usage stays false: a bad value gets its own line without the usage text.
        if (auto fault = take_value(name, *value, line)) return usage_fault{*fault};
    }
    return line;
}

}  // namespace qvswrap

#include "qvswrap/qvswrap_run.h"

#include <cstring>
#include <ctime>
#include <limits>
#include <variant>

#include "base/file_names.h"
#include "base/interrupts.h"
#include "base/number_text.h"
#include "base/posix_file.h"
#include "base/version.h"
#include "qvs/container_header.h"
#include "qvs/qvs_records.h"
#include "qvswrap/conversion.h"
#include "qvswrap/options.h"
#include "qvswrap/progress.h"
#include "qvswrap/run_parameters.h"

namespace qvswrap {

namespace {

constexpr std::string_view usage_text =
    "Adds header to raw data file creating a .QVS file\n"
    "usage: qvswrap infile outfile [number_of_channels] [samplng_frequency] [data_format]\n"
    "   data_format can be: u - unsigned short (default), s - signed short\n";

std::string reason(int error) { return std::strerror(error); }

// The output file while the run owns it: removed again on failure or on an
// interrupt when it is a regular file that this run created or emptied (a
// device is never removed).
class output_guard {
public:
    output_guard(const std::string& path, bool removable) : removable_(removable) {
        if (!removable_) return;
        // The file itself, not a symbolic link to it, and by an absolute name
        // prepared now for the signal handler.
        path_ = resolved_name(path);
        remove_output_on_interrupt(path_.c_str());
    }
    void remove() {
        if (removable_) remove_file(path_);
        keep();
    }
    void keep() {
        if (removable_) keep_output_on_interrupt();
        removable_ = false;
    }

private:
    std::string path_;
    bool removable_;
};

}  // namespace

namespace {

// The line refusing settled values, if any of them is out of range.
std::optional<std::string> parameter_message(const run_parameters& parameters) {
    auto shown = [](const std::string& text) { return text.empty() ? std::string("0") : text; };
    switch (check_parameters(parameters)) {
        case parameter_problem::channel_count:
            return "Invalid number of channels " + shown(parameters.channel_count.text) +
                   ": it must be 1 to 65535";
        case parameter_problem::sampling_frequency:
            return "Invalid sampling frequency " + shown(parameters.sampling_frequency.text) +
                   ": it must be a finite number above 0";
        case parameter_problem::frequency_too_small:
            return "Invalid sampling frequency " + parameters.sampling_frequency.text +
                   ": it is too small for the sample interval to be stored";
        case parameter_problem::none:
            break;
    }
    return std::nullopt;
}

// A file that changed while it was read: the output is whole and its header
// agrees with it, but it is not what the file holds now. "" when unchanged.
std::string change_warning(const std::string& infile, const std::string& outfile,
                           std::uint64_t measured_frames, std::uint64_t frames_copied,
                           bool grew) {
    if (frames_copied < measured_frames) {
        return "Warning: " + infile + " became shorter while it was read: " + outfile +
               " holds " + format_int(frames_copied) + " of the " + format_int(measured_frames) +
               " whole frames it had at the start\n";
    }
    if (grew) {
        return "Warning: " + infile + " grew while it was read: " + outfile + " holds the " +
               format_int(measured_frames) + " whole frames it had at the start\n";
    }
    return "";
}

// A raw file that starts with a header of its own, read as samples; "" when
// it does not, or when the user said where the samples start.
std::string container_warning(const std::string& infile, const command_line& line,
                              const std::vector<std::uint8_t>& head) {
    if (line.skip_given) return "";
    std::optional<container_header> header = find_container_header(head);
    if (!header) return "";
    const std::string skip = header->data_start == 0
                                 ? "--skip=BYTES, with BYTES the size of its header,"
                                 : "--skip=" + format_int(header->data_start);
    return "Warning: " + infile + " starts with a " + header->format +
           " header, which was converted as samples; " + skip + " leaves it out\n";
}

// The line refusing a --skip past the end of the raw data, whose size is
// known for a file, not for a stream.
std::string skip_past_end_message(const std::string& infile, std::uint64_t skip,
                                  std::optional<std::int64_t> size) {
    return "Cannot convert " + infile + ": --skip=" + format_int(skip) + " is past its end" +
           (size ? " (it holds " + format_int(*size) + " bytes)" : std::string());
}

// The line refusing lists of the user's values that fit neither one value
// for all channels nor one per channel.
std::optional<std::string> calibration_message(const calibration_request& request,
                                               std::uint32_t channel_count) {
    for (auto [name, values] : {std::pair{"--scale", &request.scales},
                                std::pair{"--offset", &request.offsets}}) {
        if (!fits_channels(*values, channel_count)) {
            return std::string("Invalid ") + name + ": it has " + format_int(values->size()) +
                   " values for " + format_int(channel_count) +
                   " channels; give one value for all channels or one per channel";
        }
    }
    return std::nullopt;
}

}  // namespace

int run(std::span<const std::string> command_arguments, byte_input& standard_input,
        text_output& console, text_output* progress_terminal) {
    // Options are read, and their values checked, before any file is opened.
    auto parsed = parse_command_line(command_arguments);
    if (const auto* fault = std::get_if<usage_fault>(&parsed)) {
        console.write(fault->message + "\n");
        if (fault->show_usage) {
            console.write(std::string(usage_text) + std::string(options_usage_text));
        }
        return exit_usage;
    }
    const command_line& line = std::get<command_line>(parsed);
    if (line.help) {
        console.write(std::string(usage_text) + std::string(options_usage_text));
        return exit_success;
    }
    if (line.version) {
        console.write("qvswrap " + std::string(version_text) + "\n");
        return exit_success;
    }
    const conversion_settings settings{line.calibration, line.skip};
    std::span<const std::string> arguments = line.operands;
    if (arguments.size() < 2) {
        console.write(usage_text);
        return exit_usage;
    }
    const std::string& infile = arguments[0];
    const std::string& outfile = arguments[1];

    // A list of values that cannot fit the channel count given as an operand
    // is refused before any file is opened.
    if (arguments.size() > 2) {
        const count_value count = parse_count_operand(arguments[2]);
        if (!count.out_of_range && count.value >= 1 && count.value <= maximum_channel_count) {
            if (auto problem = calibration_message(settings.calibration,
                                                   static_cast<std::uint32_t>(count.value))) {
                console.write(*problem + "\n");
                return exit_usage;
            }
        }
    }

    opened_input input = open_input(infile);
    if (!input.file) {
        console.write("Cannot open " + infile + "\n");
        return exit_failure;
    }
    // Bytes to skip past the end of a file are known before the output is opened.
    if (settings.skip > 0 && has_size(*input.file)) {
        const measured_size size = measure_size(*input.file);
        if (size.error == 0 && static_cast<std::uint64_t>(size.bytes) < settings.skip) {
            console.write(skip_past_end_message(infile, settings.skip, size.bytes) + "\n");
            return exit_failure;
        }
    }
    // Signals wait while the output is created or emptied and its removal is
    // arranged: an interrupt in between would leave it behind.
    interrupts_held held;
    opened_output output = open_output(outfile);
    if (!output.file) {
        console.write("Cannot create " + outfile + "\n");
        return exit_failure;
    }
    // Emptying a file that is the input under another name would destroy the
    // recording before a byte of it was read.
    if (same_file(*input.file, *output.file)) {
        console.write("Cannot create " + outfile + ": it is the input file " + infile + "\n");
        return exit_failure;
    }
    // Refusals known before anything is read: an output file that was there
    // stays as it was.
    auto refuse = [&](const std::string& message) {
        console.write(message + "\n");
        output.file.reset();
        if (output.created) remove_file(outfile);
        return exit_failure;
    };
    // A stream is read once; its block count is known only at the end.
    const bool stream = !has_size(*input.file);
    if (stream && !can_reposition(*output.file)) {
        return refuse("Cannot write " + outfile + ": the input " + infile +
                      " is a stream, so the output must be a file that can be repositioned "
                      "to write the block count at the end, not a pipe or a terminal");
    }
    // A window longer than the default is read along the copy.
    const calibration_request& request = settings.calibration;
    if (request.needs_window() && request.window_frames > statistics_window_frames &&
        !can_reposition(*output.file)) {
        return refuse("Cannot write " + outfile + ": a window of more than " +
                      format_int(statistics_window_frames) +
                      " frames is read along the copy, so the output must be a file that can be "
                      "repositioned to write the channel records at the end, not a pipe or a "
                      "terminal");
    }
    const auto* console_input = dynamic_cast<const posix_file*>(&standard_input);
    if (arguments.size() < 5 && console_input != nullptr &&
        same_file(*input.file, console_input->fd())) {
        return refuse("Cannot read " + infile + ": it is standard input, which the prompts "
                      "would read too; give the number of channels, the sampling frequency "
                      "and the data format as operands");
    }
    const bool regular = is_regular_file(*output.file);
    if (regular && !output.created) {
        if (empty_file(*output.file) != 0) {
            console.write("Cannot create " + outfile + "\n");
            return exit_failure;
        }
    }
    output_guard guard(outfile, regular);
    held.release();
    auto fail = [&](const std::string& message) {
        console.write(message + "\n");
        console.flush();
        output.file.reset();
        guard.remove();
        return exit_failure;
    };

    std::optional<std::uint64_t> raw_size;  // none for a stream
    if (!stream) {
        measured_size size = measure_size(*input.file);
        if (size.error != 0) return fail("Cannot read " + infile + ": " + reason(size.error));
        if (static_cast<std::uint64_t>(size.bytes) < settings.skip) {
            return fail(skip_past_end_message(infile, settings.skip, size.bytes));
        }
        raw_size = static_cast<std::uint64_t>(size.bytes) - settings.skip;
    }

    prompt_reader answers(standard_input);
    run_parameters parameters =
        settle_parameters(arguments.subspan(2), answers, console);
    resolved_format format = resolve_format(parameters.format_answer);
    if (!format.known) {
        console.write("Unknown data format " + *parameters.format_answer +
                      " - unsigned short used\n");
    }
    const char letter = format.format == sample_format::signed_16 ? 's' : 'u';

    if (auto problem = parameter_message(parameters)) return fail(*problem);
    const auto channel_count = static_cast<std::uint32_t>(parameters.channel_count.value);
    if (auto problem = calibration_message(settings.calibration, channel_count)) {
        fail(*problem);
        return exit_usage;
    }
    const double frequency = parameters.sampling_frequency.value;
    const std::string too_many_blocks =
        "Cannot convert " + infile +
        ": it holds more blocks of 256 frames than the block count can record (4294967295)";
    if (raw_size &&
        block_count_for(*raw_size, channel_count) > std::numeric_limits<std::uint32_t>::max()) {
        return fail(too_many_blocks);
    }

    console.write("Using values: Chans = " + format_int(channel_count) +
                  ", Fp = " + format_padded_general(frequency) + ", Data format = " + letter +
                  "\n");
    const std::uint32_t creation_time = creation_time_from(std::time(nullptr));

    std::optional<progress_meter> meter;
    if (progress_terminal != nullptr) meter.emplace(*progress_terminal);
    progress_meter* progress = meter ? &*meter : nullptr;
    conversion_result result =
        raw_size ? convert(*input.file, *raw_size, *output.file, channel_count, frequency,
                           format.format, creation_time, console, progress, settings)
                 : convert_single_pass(*input.file, *output.file, channel_count, frequency,
                                  format.format, creation_time, console, progress, settings);
    // The conversions start the progress line; it is gone before any message
    // below, however they ended.
    if (progress != nullptr) progress->finish();
    auto& failure = result.failure;
    if (!failure) {
        if (int e = output.file->close()) failure = {conversion_failure::kind::output, e};
    }
    if (failure) {
        if (failure->which == conversion_failure::kind::too_many_blocks) return fail(too_many_blocks);
        if (failure->which == conversion_failure::kind::skip_past_end) {
            return fail(skip_past_end_message(infile, settings.skip, std::nullopt));
        }
        if (failure->which == conversion_failure::kind::input) {
            return fail("Cannot read " + infile + ": " + reason(failure->error));
        }
        return fail("Cannot write " + outfile + ": " + reason(failure->error));
    }
    if (raw_size) {
        const bool grew =
            measure_size(*input.file).bytes > static_cast<std::int64_t>(*raw_size + settings.skip);
        console.write(change_warning(infile, outfile, *raw_size / frame_bytes(channel_count),
                                     result.frames_copied, grew));
    }
    console.write(container_warning(infile, line, result.head));
    guard.keep();
    console.flush();
    return exit_success;
}

}  // namespace qvswrap

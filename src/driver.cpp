/*
 * Converts a raw sample file into a .QVS file and reports on the console, from operands to exit
 * status. run() opens the input, then the output, measures the input, settles and checks the
 * parameters, and hands both files to convert(), which calibrates, writes the header records and
 * copies the data. convert() returns a failure as a file and an error number, and run() turns it
 * into a message. Once the output belongs to the run, output_guard decides its fate: each return
 * from there on goes through remove() or keep().
 */
#include "driver.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <limits>

#include <unistd.h>

#include "format/qvs_records.h"
#include "format/qvs_writer.h"
#include "number_text.h"
#include "signals.h"

namespace qvswrap {

namespace {

constexpr std::string_view usage_text =
    "Adds header to raw data file creating a .QVS file\n"
    "usage: qvswrap infile outfile [number_of_channels] [samplng_frequency] [data_format]\n"
    "   data_format can be: u - unsigned short (default), s - signed short\n";

// Copied into a string at once, since strerror may reuse its buffer on the next call.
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
        char resolved[PATH_MAX];
        // realpath resolves only a path that exists, so the guard must be built after the output
        // is opened. If it fails, the path is used as the user gave it.
        path_ = ::realpath(path.c_str(), resolved) != nullptr ? resolved : path;
        remove_output_on_interrupt(path_.c_str());
    }
    void remove() {
        // The file goes first and the interrupt removal is called off second, so that an interrupt
        // between the two still finds it arranged. After keep() this does nothing, because
        // removable_ is false.
        if (removable_) ::unlink(path_.c_str());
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

std::uint32_t creation_time_from(std::int64_t seconds) {
    if (seconds < 0) return 0;
    // Compared in 64 bits: 4294967296 gives 4294967295 here, where the bare cast would wrap it to
    // 0.
    if (seconds > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(seconds);
}

std::optional<conversion_failure> convert(byte_input& raw, std::uint64_t raw_size,
                                          byte_output& out, std::uint32_t channel_count,
                                          double sampling_frequency, sample_format format,
                                          std::uint32_t creation_time, text_output& console) {
    using file = conversion_failure::file;
    // Comes first because the channel records need the scales and stand before the data. It leaves
    // the stream back at 0, so the copy below starts with the first sample.
    calibration_result calibration = compute_calibration(raw, 0, channel_count, format);
    if (calibration.error != 0) return conversion_failure{file::input, calibration.error};

    if (int e = write_file_header(out, channel_count, sampling_frequency, creation_time)) {
        return conversion_failure{file::output, e};
    }
    // The cast loses nothing only because run() has refused a count above 32 bits; another caller
    // must do the same.
    auto block_count = static_cast<std::uint32_t>(block_count_for(raw_size, channel_count));
    if (int e = write_layout_record(out, channel_count, block_count)) {
        return conversion_failure{file::output, e};
    }
    for (const channel_calibration& channel : calibration.channels) {
        console.write(format_general(channel.scale) + " " + format_general(channel.offset) + "\n");
        if (int e = write_channel_record(out, format, channel)) {
            return conversion_failure{file::output, e};
        }
    }
    // Shows the calibration lines before the copy, which can take long for a large recording.
    console.flush();
    copy_result copied = copy_data_section(raw, out, channel_count, raw_size);
    // When both errors are set, the read error is the one reported.
    if (copied.read_error != 0) return conversion_failure{file::input, copied.read_error};
    if (copied.write_error != 0) return conversion_failure{file::output, copied.write_error};
    return std::nullopt;
}

int run(std::span<const std::string> arguments, byte_input& standard_input,
        text_output& console) {
    if (arguments.size() < 2) {
        console.write(usage_text);
        return exit_usage;
    }
    const std::string& infile = arguments[0];
    const std::string& outfile = arguments[1];

    // Opened before the output, so a mistyped input name leaves an existing output file untouched.
    opened_input input = open_input(infile);
    if (!input.file) {
        console.write("Cannot open " + infile + "\n");
        return exit_failure;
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
    const bool regular = is_regular_file(*output.file);
    // A file just created is already empty, and a device is neither emptied nor removed.
    if (regular && !output.created) {
        if (empty_file(*output.file) != 0) {
            console.write("Cannot create " + outfile + "\n");
            return exit_failure;
        }
    }
    output_guard guard(outfile, regular);
    // Only after the guard exists: an interrupt held back until now then finds the removal
    // arranged.
    held.release();
    // Reports, lets go of the output file and then removes it. output.file is null afterwards, so
    // the caller must return at once, as `return fail(...)` does.
    auto fail = [&](const std::string& message) {
        console.write(message + "\n");
        console.flush();
        output.file.reset();
        guard.remove();
        return exit_failure;
    };

    measured_size size = measure_size(*input.file);
    if (size.error != 0) return fail("Cannot read " + infile + ": " + reason(size.error));

    prompt_reader answers(standard_input);
    // At least two operands are certain here, so subspan(2) is valid; it is empty when only the
    // files were named.
    run_parameters parameters =
        settle_parameters(arguments.subspan(2), answers, console);
    resolved_format format = resolve_format(parameters.format_answer);
    // Not fatal: the run goes on with the format resolve_format chose. The dereference relies on
    // an absent answer counting as known.
    if (!format.known) {
        console.write("Unknown data format " + *parameters.format_answer +
                      " - unsigned short used\n");
    }
    const char letter = format.format == sample_format::signed_16 ? 's' : 'u';

    // An empty text would leave a gap in the message, so it is shown as 0.
    auto shown = [](const std::string& text) { return text.empty() ? std::string("0") : text; };
    switch (check_parameters(parameters)) {
        case parameter_problem::channel_count:
            return fail("Invalid number of channels " + shown(parameters.channel_count.text) +
                        ": it must be 1 to 65535");
        case parameter_problem::sampling_frequency:
            return fail("Invalid sampling frequency " +
                        shown(parameters.sampling_frequency.text) +
                        ": it must be a finite number above 0");
        case parameter_problem::frequency_too_small:
            return fail("Invalid sampling frequency " + parameters.sampling_frequency.text +
                        ": it is too small for the sample interval to be stored");
        case parameter_problem::none:
            break;
    }
    // Past the switch the value is 1 to 65535, so the cast is exact.
    const auto channel_count = static_cast<std::uint32_t>(parameters.channel_count.value);
    const double frequency = parameters.sampling_frequency.value;
    const auto raw_size = static_cast<std::uint64_t>(size.bytes);
    // Checked before anything is written. With one channel a block is 256 samples of 2 bytes, 512
    // bytes, so the limit lies near 2 TiB of raw data.
    if (block_count_for(raw_size, channel_count) > std::numeric_limits<std::uint32_t>::max()) {
        return fail("Cannot convert " + infile + ": it holds more blocks of 256 frames than "
                    "the block count can record (4294967295)");
    }

    console.write("Using values: Chans = " + format_int(channel_count) +
                  ", Fp = " + format_padded_general(frequency) + ", Data format = " + letter +
                  "\n");
    // The time of the conversion, not of the recording.
    const std::uint32_t creation_time = creation_time_from(std::time(nullptr));

    auto failure = convert(*input.file, raw_size, *output.file, channel_count, frequency,
                           format.format, creation_time, console);
    if (!failure) {
        // Closed explicitly because a delayed write error may only show up here; the run must not
        // report success before that.
        if (int e = output.file->close()) failure = {conversion_failure::file::output, e};
    }
    if (failure) {
        if (failure->which == conversion_failure::file::input) {
            return fail("Cannot read " + infile + ": " + reason(failure->error));
        }
        return fail("Cannot write " + outfile + ": " + reason(failure->error));
    }
    // Only now is the output complete; until this call an interrupt still removes it.
    guard.keep();
    console.flush();
    return exit_success;
}

}  // namespace qvswrap

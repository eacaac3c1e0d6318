#include "qvswrap/qvswrap_run.h"
#include "qvswrap/qvswrap_main.h"

#include <algorithm>
#include <cstring>
#include <ctime>
#include <limits>
#include <utility>
#include <variant>

#include "base/file_system.h"
#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/printable_name.h"
#include "base/system_files.h"
#include "base/version.h"
#include "formats/container_header.h"
#include "formats/describe_recording.h"
#include "formats/sidecar_files.h"
#include "qvs/channel_sums.h"
#include "qvs/interleaved_input.h"
#include "qvs/output_checks.h"
#include "qvs/progress.h"
#include "qvs/qvs_records.h"
#include "qvswrap/conversion.h"
#include "qvswrap/described_values.h"
#include "qvswrap/options.h"
#include "qvswrap/run_parameters.h"

namespace qvswrap {

namespace {

constexpr std::string_view usage_text =
    "Adds header to raw data file creating a .QVS file\n"
    "usage: qvswrap infile outfile [number_of_channels] [samplng_frequency] [data_format]\n"
    "   data_format can be: u - unsigned short (default), s - signed short\n";

std::string reason(int error) { return std::strerror(error); }

// The two files as the command line names them, and as messages show them.
struct run_files {
    const std::string& in;
    const std::string& out;
    std::string shown_in = printable_name(in);
    std::string shown_out = printable_name(out);
};

// Where the run talks to the person who started it, and the files it
// compares its own with.
struct run_console {
    file_system& files;
    byte_input& standard_input;
    text_output& console;
    text_output* progress_terminal;  // standard error when it is a terminal
};

// Why a run stopped: each kind is one console line, made in failure_line().
struct run_failure {
    enum class kind {
        cannot_open_input,
        cannot_create_output,
        cannot_replace_output,
        output_is_input,
        output_is_standard_output,
        output_is_standard_input,
        cannot_read_answers,
        input_is_standard_output,
        output_in_use,
        output_locked_by_program,
        stream_to_stream,
        prompts_on_the_input,
        long_window_to_stream,
        skip_past_end,
        values_refused,
        options_refused,
        header_refused,
        described_stream,
        too_many_blocks,
        cannot_read,
        cannot_write,
    };
    run_failure(kind which_, int error_ = 0, std::string refusal_ = {})
        : which(which_), error(error_), refusal(std::move(refusal_)) {}

    kind which;
    int error;
    // values_refused, options_refused, skip_past_end, cannot_replace_output:
    // the line saying which value or file and why
    std::string refusal;
};
using failure_kind = run_failure::kind;

std::string failure_line(const run_failure& failure, const run_files& files) {
    switch (failure.which) {
        case failure_kind::cannot_open_input:
            return "Cannot open " + files.shown_in;
        case failure_kind::cannot_create_output:
            return "Cannot create " + files.shown_out;
        case failure_kind::output_is_input:
            return "Cannot create " + files.shown_out + ": it is the input file " + files.shown_in;
        case failure_kind::input_is_standard_output:
            if (!failure.refusal.empty()) return failure.refusal;
            return "Cannot read " + files.shown_in + ": it is standard output, where the report goes";
        case failure_kind::output_is_standard_output:
            return "Cannot write " + files.shown_out +
                   ": it is standard output, where the report goes";
        case failure_kind::output_is_standard_input:
            return "Cannot write " + files.shown_out +
                   ": it is standard input, where the answers come from";
        case failure_kind::cannot_read_answers:
            return "Cannot read the answers from standard input: " + reason(failure.error);
        case failure_kind::output_in_use:
            return "Cannot write " + files.shown_out + ": " +
                   lock_refusal(output_lock::held_by_another_run);
        case failure_kind::output_locked_by_program:
            return "Cannot write " + files.shown_out + ": " +
                   lock_refusal(output_lock::held_by_another_program);
        case failure_kind::stream_to_stream:
            return "Cannot write " + files.shown_out + ": the input " + files.shown_in +
                   " is a stream, so the output must be a file that can be repositioned "
                   "to write the block count at the end, not a pipe or a terminal";
        case failure_kind::prompts_on_the_input:
            return "Cannot read " + files.shown_in +
                   ": it is standard input, which the prompts would read too; give the number "
                   "of channels, the sampling frequency and the data format as operands";
        case failure_kind::long_window_to_stream:
            return "Cannot write " + files.shown_out + ": a window of more than " +
                   format_int(statistics_window_frames) +
                   " frames is read along the copy, so the output must be a file that can be "
                   "repositioned to write the channel records at the end, not a pipe or a "
                   "terminal";
        case failure_kind::skip_past_end:
        case failure_kind::cannot_replace_output:
        case failure_kind::values_refused:
        case failure_kind::options_refused:
        case failure_kind::header_refused:
            return failure.refusal;
        case failure_kind::described_stream:
            return "Cannot convert " + files.shown_in + ": it is a stream that starts with " +
                   failure.refusal + " header, which is read from a file that can be "
                   "repositioned; save it to a file first, or give --layout=raw and the layout "
                   "to read it as headerless raw data";
        case failure_kind::too_many_blocks:
            return "Cannot convert " + files.shown_in +
                   ": it holds more blocks of 256 frames than the block count can record "
                   "(4294967295)";
        case failure_kind::cannot_read:
            return "Cannot read " + files.shown_in + ": " + reason(failure.error);
        case failure_kind::cannot_write:
            return "Cannot write " + files.shown_out + ": " + reason(failure.error);
    }
    return "";
}

// Refusals known once both files are open, before anything is read or
// written: the output is not the input, nor the report's stream, nor in the
// hands of another run, and a stream input can be converted into it.
std::optional<run_failure> check_files(open_file& input, output_target& output,
                                       const run_console& io, bool prompts_needed,
                                       const calibration_request& request,
                                       const std::string& shown_out,
                                       const sidecar_recording* sidecar) {
    open_file& written = output.file();
    open_file& target = output.target();
    const file_identity inputs[] = {input.identity(),
                                    sidecar ? sidecar->sidecar_identity : file_identity{},
                                    sidecar ? sidecar->marker_identity : file_identity{}};
    output_facts claim;
    claim.output = target.identity();
    claim.inputs = inputs;
    claim.lock = &output;
    const output_verdict claimed = check_output(claim);
    if (claimed.fault == output_fault::is_an_input && sidecar) {
        // Written over, the sidecar, its samples or its markers would be lost.
        const std::string which = claimed.input == 0 ? "the data file " + sidecar->shown_data
                                  : claimed.input == 1
                                      ? "the sidecar " + printable_name(sidecar->sidecar_path)
                                      : "the marker file " + sidecar->shown_marker;
        return run_failure{failure_kind::cannot_replace_output, 0,
                           "Cannot create " + shown_out + ": it is " + which +
                               " of the recording it converts"};
    }
    if (claimed.fault == output_fault::is_an_input) return run_failure{failure_kind::output_is_input};
    if (claimed.fault == output_fault::in_use) {
        return run_failure{claimed.held == output_lock::held_by_another_program
                               ? failure_kind::output_locked_by_program
                               : failure_kind::output_in_use};
    }
    // A stream is read once; its block count is known only at the end.
    if (!input.has_size() && !written.can_reposition()) {
        return run_failure{failure_kind::stream_to_stream};
    }
    // A window longer than the default is read along the copy.
    if (request.needs_window() && request.window_frames > statistics_window_frames &&
        !written.can_reposition()) {
        return run_failure{failure_kind::long_window_to_stream};
    }
    if (prompts_needed &&
        same_file(input.identity(), io.files.identity_of(standard_stream::input))) {
        return run_failure{failure_kind::prompts_on_the_input};
    }
    // Written into the pipe it reads from, a run would wait for itself.
    if (same_file(target.identity(), io.files.identity_of(standard_stream::input)) &&
        !target.is_null_device()) {
        return run_failure{failure_kind::output_is_standard_input};
    }
    // The report written into the output, or appended to the recording,
    // would change it. Nothing is lost when both are the null device, as in
    // a dry run.
    const file_identity none;
    const file_identity reported[] = {input.is_null_device() ? none : input.identity(),
                                      sidecar ? sidecar->sidecar_identity : none,
                                      sidecar ? sidecar->marker_identity : none};
    output_facts around;
    around.output = target.is_null_device() ? none : target.identity();
    around.inputs = reported;
    around.report = io.files.identity_of(standard_stream::output);
    const output_verdict streams = check_output(around);
    if (streams.fault == output_fault::carries_the_report) {
        return run_failure{failure_kind::output_is_standard_output};
    }
    if (streams.fault == output_fault::report_into_an_input && sidecar) {
        const std::string read = streams.input == 0   ? sidecar->shown_data
                                 : streams.input == 1 ? printable_name(sidecar->sidecar_path)
                                                      : sidecar->shown_marker;
        return run_failure{failure_kind::input_is_standard_output, 0,
                           "Cannot read " + read + ": it is standard output, where the report goes"};
    }
    if (streams.fault == output_fault::report_into_an_input) {
        return run_failure{failure_kind::input_is_standard_output};
    }
    return std::nullopt;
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
           (size ? " (it holds " + count_text(*size, "byte") + ")" : std::string());
}

// The line refusing lists of the user's values that fit neither one value
// for all channels nor one per channel.
std::optional<std::string> calibration_message(const calibration_request& request,
                                               std::uint32_t channel_count) {
    for (auto [name, values] : {std::pair{"--scale", &request.scales},
                                std::pair{"--offset", &request.offsets}}) {
        if (!fits_channels(*values, channel_count)) {
            return std::string("Invalid ") + name + ": it has " +
                   count_text(values->size(), "value") + " for " +
                   count_text(channel_count, "channel") +
                   "; give one value for all channels or one per channel";
        }
    }
    return std::nullopt;
}

// Refusals known before any file is opened, from the operands alone: lists
// of the user's values that cannot fit the channel count operand.
std::optional<std::string> early_refusal(std::span<const std::string> operands,
                                         const calibration_request& request) {
    if (operands.size() < 3) return std::nullopt;
    const count_value count = parse_count_operand(operands[2]);
    if (count.out_of_range || count.value < 1 || count.value > max_channel_count) {
        return std::nullopt;
    }
    return calibration_message(request, static_cast<std::uint32_t>(count.value));
}

// The line refusing settled values, if any of them is out of range.
std::optional<std::string> parameter_message(const run_parameters& parameters) {
    auto shown = [](const std::string& text) { return text.empty() ? std::string("0") : text; };
    switch (check_parameters(parameters)) {
        case parameter_problem::channel_count:
            return "Invalid number of channels " + shown(parameters.channel_count.text) +
                   ": it must be 1 to " + format_int(max_channel_count);
        case parameter_problem::channel_count_cut:
            return "Invalid number of channels " + parameters.channel_count.text +
                   ": the answer is longer than " +
                   format_int(prompt_reader::kept_number_length) + " characters";
        case parameter_problem::sampling_frequency_cut:
            return "Invalid sampling frequency " + parameters.sampling_frequency.text +
                   ": the answer is longer than " +
                   format_int(prompt_reader::kept_number_length) + " characters";
        case parameter_problem::sampling_frequency:
            return "Invalid sampling frequency " + shown(parameters.sampling_frequency.text) +
                   ": it must be a finite number above 0";
        case parameter_problem::frequency_too_small:
            return "Invalid sampling frequency " + parameters.sampling_frequency.text +
                   ": it is too small for the sample interval to be stored";
        case parameter_problem::frequency_too_large:
            return "Invalid sampling frequency " + parameters.sampling_frequency.text +
                   ": it is too large for the sample interval to be stored";
        case parameter_problem::none:
            break;
    }
    return std::nullopt;
}

// Takes the values from the operands, asks for the missing ones, and checks
// them against each other, the options in `request` and the raw data's size
// (none for a stream); `request` then holds them.
std::optional<run_failure> settle_values(std::span<const std::string> operands,
                                         const run_console& io,
                                         std::optional<std::uint64_t> raw_size,
                                         conversion_request& request) {
    prompt_reader answers(io.standard_input);
    run_parameters parameters = settle_parameters(operands, answers, io.console);
    if (int e = answers.read_error()) return run_failure{failure_kind::cannot_read_answers, e};
    std::optional<sample_format> format = resolve_format(parameters.format_answer);
    if (!format) {
        io.console.write("Unknown data format " + *parameters.format_answer +
                         " - unsigned short used\n");
    }
    if (auto problem = parameter_message(parameters)) {
        return run_failure{failure_kind::values_refused, 0, *problem};
    }
    request.channel_count = static_cast<std::uint32_t>(parameters.channel_count.value);
    request.sampling_frequency = parameters.sampling_frequency.value;
    request.format = format.value_or(sample_format::unsigned_16);
    if (auto problem = calibration_message(request.calibration, request.channel_count)) {
        return run_failure{failure_kind::options_refused, 0, *problem};
    }
    if (raw_size && block_count_for(*raw_size, request.channel_count) >
                        std::numeric_limits<std::uint32_t>::max()) {
        return run_failure{failure_kind::too_many_blocks};
    }
    return std::nullopt;
}

run_failure failure_of(const conversion_result& result, const run_files& files,
                       const conversion_request& request) {
    const conversion_failure& failure = *result.failure;
    switch (failure.which) {
        case conversion_failure::kind::input:
            return {failure_kind::cannot_read, failure.error};
        case conversion_failure::kind::too_many_blocks:
            return {failure_kind::too_many_blocks};
        case conversion_failure::kind::skip_past_end:
            return {failure_kind::skip_past_end, 0,
                    skip_past_end_message(files.shown_in, request.skip, std::nullopt)};
        case conversion_failure::kind::described_stream:
            return {failure_kind::described_stream, 0, result.stream_format};
        case conversion_failure::kind::output:
            break;
    }
    return {failure_kind::cannot_write, failure.error};
}

// Calibrates, writes the records and copies the data section, showing the
// progress line on a watching terminal.
conversion_result convert_input(byte_input& input, std::optional<std::uint64_t> raw_size,
                                open_file& output, const conversion_request& request,
                                const run_console& io) {
    std::optional<progress_meter> meter;
    if (io.progress_terminal != nullptr) meter.emplace(*io.progress_terminal);
    progress_meter* progress = meter ? &*meter : nullptr;
    conversion_result result =
        raw_size ? convert(input, *raw_size, output, request, io.console, progress)
                 : convert_single_pass(input, output, request, io.console, progress);
    // The conversions start the progress line; it is gone before any message
    // that follows, however they ended.
    if (progress != nullptr) progress->finish();
    return result;
}

bool stated_checksums(const described_recording& d) {
    for (const described_channel& c : d.channels) {
        if (c.checksum) return true;
    }
    return false;
}

// A stated checksum the samples copied do not sum to: one line each, as a
// warning, the conversion standing as the samples are. Sums of unsigned
// (offset binary) samples are taken less their offset of 32768 each.
std::string checksum_warnings(const described_recording& d, const std::vector<std::uint16_t>& sums,
                              std::uint64_t frames) {
    std::string lines;
    const auto offsets = static_cast<std::uint16_t>(
        d.format == sample_format::unsigned_16 && frames % 2 == 1 ? 0x8000 : 0);
    auto as_signed = [](std::uint16_t v) { return static_cast<std::int16_t>(v); };
    for (std::size_t c = 0; c < d.channels.size() && c < sums.size(); ++c) {
        const described_channel& channel = d.channels[c];
        if (!channel.checksum) continue;
        const auto sum = static_cast<std::uint16_t>(sums[c] - offsets);
        if (sum == *channel.checksum) continue;
        lines += "Warning: signal " + format_int(c + 1) +
                 (channel.label.empty() ? "" : " (" + printable_name(channel.label) + ")") +
                 " of " + d.source + " states the checksum " +
                 format_int(as_signed(*channel.checksum)) + ", but its samples sum to " +
                 format_int(as_signed(sum)) + " (modulo 65536); they are converted as they are\n";
    }
    return lines;
}

// Where a description's channel blocks lie in its data file.
block_geometry blocks_of(const described_recording& d) {
    block_geometry g;
    g.start = d.data_start;
    g.block_bytes = d.block_bytes;
    g.block_frames = d.block_frames;
    // A last block whose frames only fill it is read, and its frames past
    // the end left out.
    g.blocks = blocks_holding_frames(d);
    g.channel_offsets = d.channel_offsets;
    return g;
}

// A file that changed while it was read: the output is whole and its header
// agrees with it, but it is not what the file holds now. "" when unchanged.
// `shown_input` is the file the samples were read from.
std::string change_warning(const run_files& files, const std::string& shown_input,
                           std::uint64_t measured_frames, std::uint64_t frames_copied, bool grew) {
    if (frames_copied < measured_frames) {
        return "Warning: " + shown_input + " became shorter while it was read: " + files.shown_out +
               " holds " + format_int(frames_copied) + " of the " +
               count_text(measured_frames, "whole frame") + " it had at the start\n";
    }
    if (grew) {
        return "Warning: " + shown_input + " grew while it was read: " + files.shown_out + " holds the " +
               count_text(measured_frames, "whole frame") + " it had at the start\n";
    }
    return "";
}

// A partial frame left out at the end of the raw data, which usually means
// a wrong channel count: the counts nearest to the one given that would
// leave nothing out. "" when every byte is in a frame.
std::string partial_frame_warning(const run_files& files, const conversion_request& request,
                                  const conversion_result& result) {
    const std::uint64_t left_out = result.partial_frame_bytes;
    if (left_out == 0) return "";
    const std::uint64_t raw_bytes =
        result.frames_copied * frame_bytes(request.channel_count) + left_out;
    const std::string after_skip =
        request.skip != 0 ? " after --skip=" + format_int(request.skip) : "";
    const std::string raw = "its " + count_text(raw_bytes, "byte") + after_skip;
    const dividing_counts counts = nearest_dividing_counts(raw_bytes, request.channel_count);
    std::string hint;
    if (raw_bytes % sample_bytes != 0) {
        hint = "its size" + after_skip + " is odd (" + count_text(raw_bytes, "byte") +
               "), so no channel count divides it into whole frames";
    } else if (counts.below || counts.above) {
        const std::string both = counts.below && counts.above ? " or " : "";
        hint = (counts.below ? format_int(*counts.below) : "") + both +
               (counts.above ? format_int(*counts.above) : "") + " channels divide " + raw +
               " into whole frames";
    } else {
        hint = "no other count of 2 to " + format_int(max_channel_count) + " channels divides " +
               raw + " into whole frames";
    }
    return "Warning: " + files.shown_out + " leaves out the last " +
           (left_out == 1 ? std::string("byte") : count_text(left_out, "byte")) + " of " +
           files.shown_in + ", less than a frame of " +
           count_text(request.channel_count, "channel") + "; " + hint + "\n";
}

// Channels that barely vary in a window shorter than the recording (a start
// in silence or at a constant): their scale is far larger than the rest of
// the recording may bear. One line for them all.
std::string narrow_window_warning(const conversion_result& result) {
    if (result.window_frames >= result.frames_copied || result.narrow_channels.empty()) return "";
    std::vector<std::uint64_t> numbers;
    for (std::uint32_t channel : result.narrow_channels) numbers.push_back(channel + 1);
    const bool one = numbers.size() == 1;
    return std::string("Warning: ") + (one ? "channel " : "channels ") +
           number_ranges_text(numbers) + (one ? " barely varies" : " barely vary") + " in the " +
           count_text(result.window_frames, "frame") + " of the calibration window, so " +
           (one ? "its scale" : "their scales") +
           " may not fit the rest of the recording; --window=all calibrates from every frame\n";
}

// The first bytes that tell a WAV or EDF file from raw data.
constexpr std::size_t recognition_bytes = 64;

// The description of a file whose header states its layout: none for raw
// data (or where the user asked to read it so), else the description or the
// refusal of a header that is recognised but cannot be converted.
std::variant<std::optional<described_recording>, run_failure> describe_input(
    open_file& input, std::uint64_t size, const run_files& files, const command_line& line) {
    if (line.layout == layout_source::raw) return std::optional<described_recording>{};
    const header_source source = input_header_source(input);
    std::vector<std::uint8_t> start(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, recognition_bytes)));
    if (auto refusal = read_header_part(source, start.data(), start.size(), 0, size)) {
        if (refusal->read_error != 0) return run_failure{failure_kind::cannot_read, refusal->read_error};
        return run_failure{failure_kind::header_refused, 0,
                           "Cannot convert " + files.shown_in + ": " + refusal->message};
    }
    recognised_recording recognised =
        describe_recording(source, size, start, line.channels, files.shown_in);
    // Where the file has no reads at positions (Windows), the header was read
    // by moving through it: the conversion starts from the file's start.
    if (int e = input.seek_to(0)) return run_failure{failure_kind::cannot_read, e};
    if (auto* refusal = std::get_if<format_error>(&recognised)) {
        if (refusal->read_error != 0) return run_failure{failure_kind::cannot_read, refusal->read_error};
        return run_failure{failure_kind::header_refused, 0,
                           "Cannot convert " + files.shown_in + ": " + refusal->message};
    }
    if (auto* described = std::get_if<described_recording>(&recognised)) {
        return std::optional<described_recording>{std::move(*described)};
    }
    return std::optional<described_recording>{};
}

run_failure refused(const described_refusal& r) {
    return {r.usage ? failure_kind::options_refused : failure_kind::header_refused, 0, r.line};
}

// Takes the layout, and the calibration where asked, from the description,
// once the operands and options are found to agree with it.
std::optional<run_failure> settle_described(std::span<const std::string> operands,
                                            const command_line& line, const run_files& files,
                                            const described_recording& d,
                                            conversion_request& request) {
    if (auto conflict = described_conflict(operands, line, d, files.shown_in)) {
        return refused(*conflict);
    }
    request.channel_count = d.channel_count;
    request.sampling_frequency = d.sampling_frequency;
    request.format = d.format;
    if (line.header_calibration) {
        auto taken = header_calibration(d, request.calibration);
        if (auto* r = std::get_if<described_refusal>(&taken)) return refused(*r);
        request.calibration = std::get<calibration_request>(std::move(taken));
    }
    if (auto problem = calibration_message(request.calibration, request.channel_count)) {
        return run_failure{failure_kind::options_refused, 0, *problem};
    }
    if (d.frames > max_recordable_frames) return run_failure{failure_kind::too_many_blocks};
    return std::nullopt;
}

// The steps of a run. The output is opened but not emptied until every
// value is settled and valid, so a refused run leaves an existing file as
// it was; `output` removes what this run made if a step fails.
// `read` gathers the files the run opened to read, so that no refusal is
// written into one of them where it is standard output.
std::optional<run_failure> convert_files(const run_files& files, const command_line& line,
                                         output_target& output, const run_console& io,
                                         std::vector<file_identity>& read) {
    const std::span<const std::string> operands =
        std::span<const std::string>(line.operands).subspan(2);
    conversion_request request = line.request;
    opened_input input = io.files.open_input(files.in);
    if (!input.file) return run_failure{failure_kind::cannot_open_input, input.error};
    read.push_back(input.file->identity());
    std::optional<std::uint64_t> raw_size;  // after the skipped bytes; none for a stream
    std::optional<described_recording> described;
    std::uint64_t measured = 0;
    if (input.file->has_size()) {
        measured_size size = input.file->measure_size();
        if (size.error != 0) return run_failure{failure_kind::cannot_read, size.error};
        measured = static_cast<std::uint64_t>(size.bytes);
    }
    // The output is opened, and a file that no new file can replace is
    // refused, before a byte of the input is read, its header included.
    if (int e = output.open(files.out)) return run_failure{failure_kind::cannot_create_output, e};
    // Written over, a file that no new file can replace is lost to a failed
    // run: only when asked.
    if (const in_place_cause cause = output.written_in_place();
        cause != in_place_cause::none && !line.in_place) {
        return run_failure{failure_kind::cannot_replace_output, 0,
                           "Cannot write " + files.shown_out + ": " + in_place_refusal(cause)};
    }
    // A sidecar, or a data file with its sidecar beside it: the data file is
    // the input from here on.
    std::optional<sidecar_recording> sidecar;
    if (line.layout != layout_source::raw) {
        found_sidecar found = find_sidecar(io.files, files.in, line.stream);
        if (auto* r = std::get_if<sidecar_refusal>(&found)) {
            for (const read_file& f : r->opened) read.push_back(f.identity);
            return run_failure{failure_kind::header_refused, 0, r->line};
        }
        if (auto* s = std::get_if<sidecar_recording>(&found)) {
            for (const read_file& f : s->opened) read.push_back(f.identity);
            sidecar = std::move(*s);
            input.file = std::move(sidecar->data);
            measured = sidecar->data_size;
            described = std::move(sidecar->recording);
            raw_size = measured;
        }
    }
    if (line.stream && !(sidecar && sidecar->takes_stream)) {
        return run_failure{failure_kind::options_refused, 0,
                           "Cannot use --stream: " + files.shown_in +
                               " is not an Open Ephys recording, the format of several streams"};
    }
    if (sidecar) {
        // Described by its sidecar.
    } else if (input.file->has_size()) {
        auto description = describe_input(*input.file, measured, files, line);
        if (auto* failure = std::get_if<run_failure>(&description)) return *failure;
        described = std::get<std::optional<described_recording>>(std::move(description));
        // Known before anything is written, so nothing is touched.
        if (!described && measured < request.skip) {
            return run_failure{failure_kind::skip_past_end, 0,
                               skip_past_end_message(files.shown_in, request.skip,
                                                     static_cast<std::int64_t>(measured))};
        }
        raw_size = measured - request.skip;
    } else {
        request.refuse_described_stream = line.layout != layout_source::raw;
    }
    // The signals of an EDF file are chosen as its header is read; any other
    // file's channels are all of its frames.
    if (!line.channels.empty() && !(described && described->format_name.starts_with("EDF"))) {
        return run_failure{failure_kind::options_refused, 0,
                           "Cannot use --channels: " + files.shown_in +
                               " is not an EDF file, whose signals it picks"};
    }
    if (described) {
        if (auto refused = settle_described(operands, line, files, *described, request)) {
            return refused;
        }
        raw_size = described->frames * frame_bytes(described->channel_count);
    } else if (line.header_calibration) {
        return run_failure{failure_kind::options_refused, 0,
                           "Cannot use --calibration=header: " + files.shown_in +
                               " is read as headerless raw data, which states no calibration"};
    }
    auto creation_time =
        chosen_creation_time(line, described ? &*described : nullptr, 0, files.shown_in);
    if (auto* r = std::get_if<described_refusal>(&creation_time)) return refused(*r);

    if (auto refused = check_files(*input.file, output, io, !described && operands.size() < 3,
                                   request.calibration, files.shown_out,
                                   sidecar ? &*sidecar : nullptr)) {
        return refused;
    }
    if (!described) {
        if (auto refused = settle_values(operands, io, raw_size, request)) return refused;
    }

    if (int e = output.begin_writing()) return run_failure{failure_kind::cannot_create_output, e};
    if (described) {
        io.console.write(layout_source_line(*described, sidecar ? sidecar->shown_data : ""));
    }
    io.console.write("Using values: Chans = " + format_int(request.channel_count) +
                     ", Fp = " + format_padded_general(request.sampling_frequency) +
                     ", Data format = " +
                     (request.format == sample_format::signed_16 ? "s" : "u") + "\n");
    request.creation_time = line.creation == time_source::clock
                                ? creation_time_from(std::time(nullptr))
                                : std::get<std::uint32_t>(creation_time);
    std::optional<interleaved_input> interleaved;
    open_file& file = *input.file;
    if (described && described->arrangement == sample_arrangement::channel_blocks) {
        interleaved.emplace(file, blocks_of(*described));
    } else if (described) {
        request.skip = described->data_start;
    }
    // Checksums stated for the channels are verified over the copy.
    std::optional<channel_sums> sums;
    if (described && !interleaved && stated_checksums(*described)) {
        sums.emplace(file, described->data_start, described->channel_count);
    }
    // Interleaved frames, or the file's own through the checksums or not;
    // raw_size, the frames described, ends within the blocks read.
    byte_input& source = interleaved ? static_cast<byte_input&>(*interleaved)
                         : sums      ? static_cast<byte_input&>(*sums)
                                     : static_cast<byte_input&>(file);
    conversion_result result = convert_input(source, raw_size, output.file(), request, io);
    if (result.failure && sidecar && result.failure->which == conversion_failure::kind::input) {
        return run_failure{failure_kind::header_refused, 0,
                           "Cannot read " + sidecar->shown_data + ": " + reason(result.failure->error)};
    }
    if (result.failure) return failure_of(result, files, request);
    if (int e = output.keep()) return run_failure{failure_kind::cannot_write, e};

    std::string changed;
    if (raw_size) {
        const bool grew = input.file->measure_size().bytes > static_cast<std::int64_t>(measured);
        changed = change_warning(files, sidecar ? sidecar->shown_data : files.shown_in,
                                 *raw_size / frame_bytes(request.channel_count),
                                 result.frames_copied, grew);
    }
    io.console.write(changed);
    if (described) {
        io.console.write(channel_names_note(*described));
        for (const std::string& warning : described->warnings) {
            io.console.write("Warning: " + warning + "\n");
        }
        if (sums && result.frames_copied == described->frames) {
            io.console.write(checksum_warnings(*described, sums->sums(), result.frames_copied));
        }
    } else {
        io.console.write(container_warning(files.shown_in, line, result.head));
        // The end of a file that changed says nothing of its layout.
        if (changed.empty()) io.console.write(partial_frame_warning(files, request, result));
    }
    io.console.write(narrow_window_warning(result));
    if (std::string lost = owners_warning(files.shown_out, output.lost_owners()); !lost.empty()) {
        io.console.write(lost + "\n");
    }
    return std::nullopt;
}

int run_steps(std::span<const std::string> command_arguments, file_system& system) {
    text_output& console = system.standard_output();
    // Options are read, and their values checked, before any file is opened.
    auto parsed = parse_command_line(command_arguments);
    if (const auto* fault = std::get_if<usage_fault>(&parsed)) {
        console.write(fault->message + "\n");
        if (fault->show_usage) {
            console.write(std::string(usage_text) + std::string(options_usage_text));
        }
        return exit_usage_error;
    }
    const command_line& line = std::get<command_line>(parsed);
    if (line.help) {
        console.write(std::string(usage_text) + std::string(options_usage_text));
        return exit_success;
    }
    if (line.version) {
        console.write("qvswrap " + std::string(version_text) + "\n" + std::string(licence_text));
        return exit_success;
    }
    if (line.operands.size() < 2) {
        console.write(usage_text);
        return exit_usage_error;
    }
    if (auto problem = early_refusal(line.operands, line.request.calibration)) {
        console.write(*problem + "\n");
        return exit_usage_error;
    }
    const run_files files{line.operands[0], line.operands[1]};
    // The progress line is for a person watching, never for a file or a pipe.
    text_output* progress_terminal =
        system.is_terminal(standard_stream::error) ? &system.standard_error() : nullptr;
    std::unique_ptr<output_target> output = system.new_output();
    std::vector<file_identity> read;
    std::optional<run_failure> failure = convert_files(
        files, line, *output, {system, system.standard_input(), console, progress_terminal}, read);
    if (!failure) {
        console.flush();
        return exit_success;
    }
    // When standard output is one of the files, the refusal goes to standard
    // error, so that not even its line is written into that file.
    const file_identity report = system.identity_of(standard_stream::output);
    const bool into_a_file = failure->which == failure_kind::output_is_standard_output ||
                             failure->which == failure_kind::input_is_standard_output ||
                             same_file(system.identity_of(files.out), report) ||
                             same_file(system.identity_of(files.in), report) ||
                             std::any_of(read.begin(), read.end(), [&](const file_identity& f) {
                                 return same_file(f, report);
                             });
    text_output& messages = into_a_file ? system.standard_error() : console;
    messages.write(failure_line(*failure, files) + "\n");
    messages.flush();
    // The line above is the one the tool always printed; the system's reason
    // goes beside it on standard error.
    const bool unexplained = failure->which == failure_kind::cannot_open_input ||
                             failure->which == failure_kind::cannot_create_output;
    if (unexplained && failure->error != 0) {
        system.standard_error().write("qvswrap: " + failure_line(*failure, files) + ": " +
                                      reason(failure->error) + "\n");
        system.standard_error().flush();
    }
    if (int e = output->discard()) {
        messages.write(files.shown_out + " could not be removed and is incomplete: " + reason(e) + "\n");
    }
    messages.flush();
    // Lists of values that do not fit the channel count are a usage fault.
    return failure->which == failure_kind::options_refused ? exit_usage_error : exit_failure;
}

}  // namespace

int run(std::span<const std::string> command_arguments, file_system& system) {
    // A report that could not be written fails the run; a complete output
    // file is kept.
    return finish_output("qvswrap", system.standard_output(), system.standard_error(),
                         run_steps(command_arguments, system));
}

int qvswrap_main(int argc, char** argv) { return run_program(argc, argv, run); }

}  // namespace qvswrap

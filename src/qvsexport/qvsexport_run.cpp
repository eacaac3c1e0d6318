/*
 * Carries one export from its arguments to its exit status. The arguments become options, the
 * recording is opened and checked, and options and header together settle a plan, the header bytes
 * and the notes. Then the output is checked and opened, header and samples are written, and the
 * file is kept or discarded. Helpers hand back a refusal or a failure line instead of printing it,
 * and run_qvsexport decides what is shown and which status is returned. The input must stand at
 * the first exported frame whenever frames are about to be read, so a scan that came first has to
 * move it back.
 */
#include "qvsexport/qvsexport_run.h"
#include "qvsexport/qvsexport_main.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <optional>
#include <variant>

#include "base/long_options.h"
#include "base/narrow_count.h"
#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/printable_name.h"
#include "base/system_files.h"
#include "base/version.h"
#include "formats/edf.h"
#include "formats/wav.h"
#include "qvs/output_checks.h"
#include "qvs/progress.h"
#include "qvs/qvs_reader.h"
#include "qvs/qvs_records.h"
#include "qvsexport/export_writer.h"

namespace qvswrap {

namespace {

// Shared by --help, which puts it ahead of help_text on standard output, and by usage errors on
// standard error. It ends its own line because neither writer adds a newline.
constexpr std::string_view usage_line = "usage: qvsexport [options] INPUT.qvs OUTPUT\n";

// Opens with an empty line because usage_line is written just before it. Option names and defaults
// are repeated here by hand, so a change to export_rows needs one here too.
constexpr std::string_view help_text =
    "\n"
    "Writes the samples of a QVS file out as raw data, WAV, EDF+ or CSV, exactly:\n"
    "no sample is requantised. The format comes from OUTPUT's extension (.raw, .bin\n"
    ".dat, .wav, .edf, .csv) or from --format; OUTPUT - is standard output.\n"
    "\n"
    "  --format=F          raw, wav, edf or csv\n"
    "  --channels=LIST     channels to export, from 1, in the order given: 1,3-5\n"
    "  --start=SECONDS     from the first frame at or after this time (default 0)\n"
    "  --duration=SECONDS  this long (default: to the end)\n"
    "  --labels=LIST       edf and csv: a label per exported channel (default ch1,...)\n"
    "  --unit=TEXT         edf: the physical unit (default none)\n"
    "  --values=V          csv: calibrated (scale x sample + offset, the default) or\n"
    "                      stored (the 16-bit integers)\n"
    "  --force             replace an existing OUTPUT that is not of the format\n"
    "  --in-place          where no new file can replace OUTPUT, write over it (a\n"
    "                      failed run then leaves it cut short)\n"
    "  --help              show this text\n"
    "  --version           show the version\n"
    "\n"
    "Exit status: 0 when the export was written, 1 when the file cannot be exported\n"
    "or written, 2 when the command line is not understood or picks what the file\n"
    "does not hold.\n";

// The text is copied into a string at once, since a later strerror call may overwrite the
// library's buffer.
std::string reason(int error) { return std::strerror(error); }

// A run's end short of an export: the line, and the exit status.
struct refusal {
    // Has no newline at its end, as the printing code adds one. It may hold several lines, as when
    // a header has several problems.
    std::string message;
    // The value also picks the form of the message: with exit_usage_error, run_qvsexport prints it
    // through usage_error, with the usage line after it.
    int status = exit_failure;
};

// For choices that parse well but turn out wrong once the recording's header or the chosen format
// is known.
refusal usage_refusal(std::string message) { return {std::move(message), exit_usage_error}; }

// Returns the status it stands for, so that a caller can print and leave in one statement.
int usage_error(text_output& err, const std::string& message) {
    err.write("qvsexport: " + message + "\n");
    err.write(usage_line);
    err.write("Try 'qvsexport --help' for more.\n");
    err.flush();
    return exit_usage_error;
}

// Accepts 0x20 to 0x7E, and an empty text. Bytes from 0x80 up fail either way: where char is
// signed they are negative and miss the first comparison, where it is unsigned they miss the
// second.
bool printable_ascii(std::string_view text) {
    return std::all_of(text.begin(), text.end(), [](char c) { return c >= 0x20 && c < 0x7F; });
}

// The QVS file, open and checked.
struct opened_recording {
    // Owned here for the rest of the run; open_recording moves it in as its last step, so a
    // refused input is closed on return.
    std::unique_ptr<open_file> file;
    qvs_header header;
    // Printed ahead of the export's notes once it has succeeded; a run that fails returns before
    // they are reached.
    std::vector<std::string> warnings;
};

// Each check rests on the one before it: the kind of file, then the open itself, then a length,
// then the header judged against that length. The position of the returned file is not set for
// reading samples; run_qvsexport seeks to the first frame itself.
std::variant<opened_recording, refusal> open_recording(file_system& system,
                                                      const std::string& name) {
    const std::string shown = printable_name(name);
    const std::string cannot = "Cannot export " + shown + ": ";
    // A FIFO or a device would be waited for or read without end; a stream
    // cannot be measured, and the formats with a header need the length.
    regular_input input = open_regular_input(system, name);
    if (input.not_regular) return refusal{cannot + "it is not a regular file"};
    if (!input.file) return refusal{"Cannot open " + shown + ": " + reason(input.error)};
    if (!input.file->has_size()) {
        return refusal{cannot + "it is a stream, and its length must be known first"};
    }
    // Measured once, before the header is read. If the file shrinks afterwards, that shows up as
    // input_ended while frames are read.
    measured_size size = input.file->measure_size();
    if (size.error != 0) return refusal{"Cannot read " + shown + ": " + reason(size.error)};
    opened_recording r;
    r.header = read_qvs_header(*input.file, static_cast<std::uint64_t>(size.bytes));
    const qvs_header& h = r.header;
    // A broken record is refused with the line qvsinfo shows for it; a data
    // section cut short is exported as far as its whole frames go.
    const bool cut_short = h.records_valid && h.block_count >= blocks_for_frames(h.frames);
    // An invalid header still passes when its records are valid and its blocks cover the frames it
    // counts; the problems then become warnings below.
    if (!h.valid() && !cut_short) {
        std::string lines;
        // Every problem gets the full prefix and a line of its own. The newline goes between lines
        // and not after the last, which the printing code ends.
        for (const std::string& problem : h.problems) {
            lines += (lines.empty() ? "" : "\n") + cannot + problem;
        }
        return refusal{lines};
    }
    for (const std::string& problem : h.problems) {
        r.warnings.push_back("Warning: " + shown + " is cut short (" + problem + "); its " +
                             count_text(h.frames, "whole frame") +
                             (h.frames == 1 ? " is exported" : " are exported"));
    }
    r.file = std::move(input.file);
    return r;
}

// Everything settled before the output is touched.
struct settled_export {
    // Its vectors run in parallel: index i of channels, of calibration and of edf_signals names
    // the same exported channel.
    export_plan plan;
    // The bytes written ahead of the samples. Raw data leaves it empty, and CSV puts its line of
    // labels here.
    std::vector<std::uint8_t> header;
    std::uint64_t data_bytes = 0;  // 0 where not known ahead (csv)
    std::vector<std::string> notes;  // printed after the export
    // EDF: the signals, whose ranges come from the samples exported, and
    // the start time; `header` is of the final size meanwhile.
    std::vector<edf_signal> edf_signals;
    // The recording's creation time plus the whole seconds skipped by --start. It is kept because
    // the header is built a second time once the ranges are known.
    std::int64_t edf_start = 0;
};

// Needs the plan's channels and frames already chosen, and one label per channel in the same
// order. It fills in the record plan, the signals without their ranges, the start time, a
// placeholder header and the data's size; settle_edf_ranges completes the header later. An empty
// return means success.
std::optional<refusal> settle_edf(const export_options& o, const qvs_header& h,
                                  const std::vector<std::string>& labels, settled_export& s) {
    export_plan& plan = s.plan;
    if (plan.channels.size() > edf::max_data_signals) {
        return refusal{"Cannot export to EDF: it holds at most " +
                       format_int(edf::max_data_signals) + " signals besides its annotations, and " +
                       format_int(plan.channels.size()) + " channels were chosen"};
    }
    // These limits are checked here and not while the options are parsed, because --labels also
    // serves CSV, where they are not applied.
    for (const std::string& label : labels) {
        if (label.size() > 16 || !printable_ascii(label)) {
            return usage_refusal("--labels: \"" + printable_name(label) +
                                 "\" does not fit EDF's labels of at most 16 ASCII characters");
        }
        if (edf_reserved_label(label)) {
            return usage_refusal("--labels: \"" + printable_name(label) +
                                 "\" is the label EDF keeps for its annotations signal");
        }
    }
    // The export's start: whole seconds move the header's start time, the
    // rest starts the records' times (to the picosecond).
    const double offset = static_cast<double>(plan.frames.first) * h.sample_interval;
    // With a first frame of 2500 and an interval of 0.001 s the offset is 2.5: whole is 2 and
    // picoseconds is 500000000000.
    double whole = std::floor(offset);
    auto picoseconds = static_cast<std::uint64_t>(std::llround((offset - whole) * 1e12));
    // Rounding can fill up the second: an offset of 2.9999999999999 s leaves 999999999999.9
    // picoseconds, which round to 1000000000000. That is carried over to give 3 whole seconds and
    // 0 picoseconds, so the fraction stays below one second.
    if (picoseconds >= 1000000000000ULL) {
        whole += 1;
        picoseconds = 0;
    }
    // The channel count was held to edf::max_data_signals above, before it is narrowed here.
    auto planned = plan_edf_records(h.sample_interval, narrow_count<std::uint32_t>(plan.channels.size()),
                                    plan.frames.count, picoseconds);
    if (auto* e = std::get_if<format_error>(&planned)) return refusal{"Cannot export to EDF: " + e->message};
    plan.records = std::get<edf_record_plan>(planned);
    for (std::size_t i = 0; i < plan.channels.size(); ++i) {
        // The two empty members are the digital and physical ranges, unknown until the exported
        // samples have been read.
        s.edf_signals.push_back({labels[i], o.unit, {}, {}});
    }
    // A creation time of 1000 and an offset of 2.5 s give 1002; the half second has already gone
    // into the record plan.
    s.edf_start = static_cast<std::int64_t>(h.creation_time) + static_cast<std::int64_t>(whole);
    s.header = edf_header(s.edf_signals, plan.records, s.edf_start);
    // Two bytes per sample, with `samples` counted per channel: 1000 samples of 3 channels and 60
    // annotation bytes make 6060. The last record counts in full, however few frames it holds.
    const std::uint64_t record_bytes =
        2 * plan.records.samples * plan.channels.size() + plan.records.annotation_bytes;
    s.data_bytes = record_bytes * plan.records.records;
    s.notes.push_back("EDF data records of " + plan.records.duration_text + " s (" +
                      count_text(plan.records.samples, "sample") + " per channel), " +
                      count_text(plan.records.records, "record") + "; the last holds " +
                      count_text(plan.records.last_samples, "frame"));
    return std::nullopt;
}

// A bound in 2 significant digits, rounded up so that it still bounds.
std::string bound_text(double value) {
    // Zero, negative, infinite and NaN values have no usable logarithm, so they are shown as they
    // are.
    if (!(value > 0) || !std::isfinite(value)) return general_text(value, 2);
    // The weight of the second significant digit. For 0.00123 the logarithm's floor is -3, so unit
    // is 0.0001; value / unit is 12.3, which is rounded up to 13 and gives 0.0013.
    const double unit = std::pow(10.0, std::floor(std::log10(value)) - 1);
    double up = std::ceil(value / unit) * unit;
    // The text is read back and compared, because floating-point arithmetic or the conversion to 2
    // digits can leave it just below the value. Each step adds one unit of the second digit, and
    // there are two at most.
    for (int i = 0; i < 2 && *exact_decimal(general_text(up, 2)) < value; ++i) up += unit;
    return general_text(up, 2);
}

// The EDF header once each channel's extremes over the exported frames are
// known: its digital and physical ranges, and the note on EDF's mapping; or
// why a channel cannot be exported.
std::optional<refusal> settle_edf_ranges(const qvs_header& h, settled_export& s,
                                         const std::vector<sample_extremes>& extremes) {
    const export_plan& plan = s.plan;
    // Lies below a difference of zero, so that the first channel is taken even when its mapping is
    // exact.
    double worst = -1;
    std::size_t worst_index = 0;
    for (std::size_t i = 0; i < plan.channels.size(); ++i) {
        // The plan counts channels from 0, while messages count from 1 as --channels does.
        const std::string channel = format_int(plan.channels[i] + 1);
        edf_signal& signal = s.edf_signals[i];
        // The digital range comes first, since the physical one is worked out from it and the
        // channel's calibration. `extremes` must hold one entry per exported channel, in the
        // plan's order.
        signal.digital = edf_digital_of(extremes[i].lowest, extremes[i].highest);
        auto physical = edf_physical(plan.calibration[i], h.format(), signal.digital);
        if (auto* e = std::get_if<format_error>(&physical)) {
            return refusal{"Cannot export channel " + channel + " to EDF: " + e->message};
        }
        signal.physical = std::get<edf_physical_range>(physical);
        const double difference = signal.physical.relative_difference;
        // Written as a negated comparison so that a NaN difference is refused as well.
        if (!(difference <= edf::max_mapping_difference)) {
            return refusal{"Cannot export channel " + channel +
                           " to EDF: its physical minimum and maximum in EDF's 8 characters, " +
                           signal.physical.minimum + " and " + signal.physical.maximum +
                           ", would put EDF's mapping off by " + general_text(difference, 2) +
                           " of its physical range, more than the " +
                           general_text(edf::max_mapping_difference, 2) + " an export allows"};
        }
        if (difference > worst) {
            worst = difference;
            worst_index = i;
        }
    }
    // Replaces the placeholder. Records, start time and number of signals are those of the first
    // header, so the length does not change and the samples after it stay where they are.
    s.header = edf_header(s.edf_signals, plan.records, s.edf_start);
    s.notes.push_back("Largest difference of EDF's mapping from scale x sample + offset: " +
                      bound_text(worst) + " of the physical range (channel " +
                      format_int(plan.channels[worst_index] + 1) + ")");
    return std::nullopt;
}

// Works from the options and the recording's header, before any sample is read. Channels are
// chosen first, because labels are matched to them and the sizes follow from their number. A
// choice the file cannot meet ends as a usage error; a format that cannot hold a valid choice ends
// as a plain failure.
std::variant<settled_export, refusal> settle(const export_options& o, export_format format,
                                             const qvs_header& h) {
    settled_export s;
    export_plan& plan = s.plan;
    plan.format = format;
    plan.file_channels = h.channel_count;
    plan.samples = h.format();
    plan.sample_interval = h.sample_interval;
    plan.stored_values = o.stored_values;

    auto channels = chosen_channels(o.channels, h.channel_count);
    if (auto* e = std::get_if<choice_error>(&channels)) return usage_refusal(e->message);
    plan.channels = std::get<std::vector<std::uint32_t>>(channels);
    auto frames = chosen_frames(o.start, o.duration, h.sample_interval, h.frames);
    if (auto* e = std::get_if<choice_error>(&frames)) return usage_refusal(e->message);
    plan.frames = std::get<frame_range>(frames);
    auto labels = chosen_labels(o.labels, plan.channels);
    if (auto* e = std::get_if<choice_error>(&labels)) return usage_refusal(e->message);
    // Follows the order of plan.channels, repeats included, so that one index serves both vectors.
    for (std::uint32_t c : plan.channels) plan.calibration.push_back(h.channels[c].calibration);

    // Stored samples take 2 bytes each: 1000 frames of 3 channels make 6000 bytes. Raw and WAV use
    // this figure; EDF works out its own, which includes annotations.
    const std::uint64_t sample_bytes = 2 * plan.frames.count * plan.channels.size();
    switch (format) {
        case export_format::raw:
            s.data_bytes = sample_bytes;
            break;
        case export_format::wav: {
            if (plan.channels.size() > wav::max_channels) {
                return refusal{"Cannot export to WAV: a frame holds at most " +
                               format_int(wav::max_channels) + " channels, and " +
                               format_int(plan.channels.size()) + " were chosen"};
            }
            const auto count = narrow_count<std::uint32_t>(plan.channels.size());
            // The recording stores an interval and WAV a rate: 0.0001 s gives 10000 Hz.
            const double frequency = shortest_reciprocal(h.sample_interval);
            std::optional<std::uint32_t> rate = wav_rate(frequency, count);
            if (!rate) {
                return refusal{"Cannot export to WAV: the sampling rate " +
                               shortest_text(frequency) + " Hz does not fit its rate fields"};
            }
            // An interval of 0.4 s is 2.5 Hz, which no whole rate equals, so the export goes ahead
            // with a warning that the file's time scale differs.
            if (static_cast<double>(*rate) != frequency) {
                s.notes.push_back("Warning: WAV holds whole hertz: the sampling rate " +
                                  shortest_text(frequency) + " Hz is written as " +
                                  format_int(*rate) + " Hz");
            }
            s.header = wav_header(count, *rate, plan.frames.count);
            s.data_bytes = sample_bytes;
            break;
        }
        case export_format::edf:
            if (auto r = settle_edf(o, h, std::get<std::vector<std::string>>(labels), s)) return *r;
            break;
        case export_format::csv: {
            // The data's length depends on how each value is written as text, so data_bytes stays
            // 0 and no space is set aside for it.
            const std::string line = csv_header(std::get<std::vector<std::string>>(labels));
            s.header.assign(line.begin(), line.end());
            break;
        }
    }
    return s;
}

// The "Cannot read" line of an input that failed or ended early, or "".
std::string read_failure(const export_result& r, const std::string& in_name, std::uint64_t frames) {
    // A read error is named ahead of an early end, because it gives the cause. An empty result
    // tells callers that all the frames were read.
    if (r.read_error != 0) return "Cannot read " + in_name + ": " + reason(r.read_error);
    if (r.input_ended) {
        return "Cannot read " + in_name + ": it ended after " + format_int(r.frames_written) +
               " of the " + count_text(frames, "frame") +
               " to export: the file shrank while it was read";
    }
    return "";
}

// The export, header and data, into `out`: the output file, or standard
// output (`to_stream`), which has no space to set aside. "" or the failure
// line; on failure the output file is left for the caller to discard.
std::string write_export(byte_input& input, const std::string& in_name, byte_output& out,
                         bool to_stream, const std::string& out_name, const settled_export& s,
                         text_output* progress_terminal, std::vector<sample_extremes>& extremes) {
    const std::uint64_t total = s.header.size() + s.data_bytes;
    // CSV, and an export whose data takes no bytes, have 0 here and set nothing aside.
    if (!to_stream && s.data_bytes > 0) {
        // The reserve covers header and data together, so that a lack of space can show before any
        // sample is written.
        if (int e = out.reserve(total)) return "Cannot write " + out_name + ": " + reason(e);
    }
    // For EDF into a file that can be repositioned these are placeholder bytes, there to put the
    // samples at their final offset; run_qvsexport writes over them afterwards.
    if (int e = write_all(out, s.header.data(), s.header.size())) {
        return "Cannot write " + out_name + ": " + reason(e);
    }
    std::optional<progress_meter> meter;
    if (progress_terminal != nullptr) {
        meter.emplace(*progress_terminal);
        // Counted in bytes of whole input frames, with the channels that are not exported
        // included, and not in bytes of output.
        meter->start(s.plan.frames.count * frame_bytes(s.plan.file_channels));
    }
    export_result r = write_export_data(input, out, s.plan, meter ? &*meter : nullptr);
    // The meter is ended before any failure is reported, since the caller writes its line to the
    // same standard error.
    if (meter) meter->finish();
    extremes = std::move(r.extremes);
    // The reserve is released whether or not the data was written, but its own error is reported
    // last, as an earlier failure says more.
    const int released = to_stream ? 0 : out.release_reserve();
    if (r.read_error != 0) return read_failure(r, in_name, s.plan.frames.count);
    // Comes before the early end of the input; by now read_error is 0, so the read_failure call
    // below can report nothing but that end.
    if (r.write_error != 0) return "Cannot write " + out_name + ": " + reason(r.write_error);
    if (r.input_ended) return read_failure(r, in_name, s.plan.frames.count);
    // Where the reserve lengthened the file, a failure leaves bytes past the data.
    if (released != 0) return "Cannot write " + out_name + ": " + reason(released);
    return "";
}

// An EDF export's ranges found by reading the frames before any is written,
// the input left at the first again: for an output that cannot be moved
// back to its header.
std::optional<refusal> scan_edf_ranges(open_file& input, const std::string& in_name,
                                       std::uint64_t first_byte, const qvs_header& h,
                                       settled_export& s, text_output* progress_terminal) {
    // This pass has a meter of its own, so on a terminal progress runs once for the scan and once
    // more for the writing.
    std::optional<progress_meter> meter;
    if (progress_terminal != nullptr) {
        meter.emplace(*progress_terminal);
        meter->start(s.plan.frames.count * frame_bytes(s.plan.file_channels));
    }
    const export_result scanned = scan_edf_extremes(input, s.plan, meter ? &*meter : nullptr);
    if (meter) meter->finish();
    std::string failure = read_failure(scanned, in_name, s.plan.frames.count);
    if (failure.empty()) {
        // write_export_data reads from where the input stands. Without this step it would start at
        // the end of the scanned frames.
        if (int e = input.seek_to(static_cast<std::int64_t>(first_byte))) {
            failure = "Cannot read " + in_name + ": " + reason(e);
        }
    }
    if (!failure.empty()) return refusal{failure};
    // The ranges are known before a byte is written, so the header that goes out first is already
    // the final one.
    return settle_edf_ranges(h, s, scanned.extremes);
}

// Why an existing output is not replaced by an export of `format`.
std::string other_kind_refusal(export_format format) {
    // There is no default label, so a compiler can point out a format added later without a line
    // here. The texts are fragments, set between the file's name and the advice to give --force.
    switch (format) {
        case export_format::wav: return "it exists and is not a WAV file";
        case export_format::edf: return "it exists and is not an EDF file";
        case export_format::raw:
            return "it exists, is not empty and is not named as raw data (.raw, .bin, .dat)";
        case export_format::csv: return "it exists, is not empty and is not named as CSV (.csv)";
    }
    return "";
}

// The options as they are read, and what the checks after them need.
struct export_reading : export_options {
    // Kept apart from the text, since `--unit=` gives an empty unit and would otherwise look like
    // no option at all.
    bool unit_given = false;
    // Needed because `--values=calibrated` sets what is already the default, yet must still be
    // refused for formats other than CSV.
    bool values_given = false;
};

// Each of these lines is used twice in its row of export_rows: returned for a value that does not
// parse, and given as the row's last member.
constexpr std::string_view format_needed = "--format needs raw, wav, edf or csv";
constexpr std::string_view start_needed = "--start needs a number of seconds";
constexpr std::string_view duration_needed = "--duration needs a number of seconds";
constexpr std::string_view unit_needed = "--unit needs a unit of at most 8 ASCII characters";
constexpr std::string_view values_needed = "--values needs calibrated or stored";

// Checks the form of the list alone. Whether the recording has those channels is asked in settle,
// once their number is known.
std::string set_channels(export_reading& reading, std::string_view value) {
    auto list = parse_channel_list(value);
    if (auto* e = std::get_if<choice_error>(&list)) return e->message;
    reading.channels = std::get<std::vector<channel_range>>(list);
    return "";
}

// A setter returns an empty string when it has taken the value, or else the line to show. A new
// option needs a row here, its text in help_text and, if it belongs to certain formats, a check at
// the end of parse_export_options.
constexpr option_row<export_reading> export_rows[] = {
    {"help", no_value, set_flag<&export_options::help>},
    {"version", no_value, set_flag<&export_options::version>},
    {"in-place", no_value, set_flag<&export_options::in_place>},
    {"format", with_value,
     [](export_reading& reading, std::string_view value) {
         reading.format = format_named(value);
         return reading.format ? std::string() : std::string(format_needed);
     },
     format_needed},
    // parse_channel_list's line for an empty list.
    {"channels", with_value, set_channels, "--channels=: no channel given"},
    {"start", with_value,
     [](export_reading& reading, std::string_view value) {
         // Parsed into a local first, because reading.start is a plain number and cannot itself
         // say that parsing failed.
         std::optional<double> start = exact_decimal(value);
         if (!start) return std::string(start_needed);
         reading.start = *start;
         return std::string();
     },
     start_needed},
    {"duration", with_value,
     [](export_reading& reading, std::string_view value) {
         // Stored as an optional: left empty when the option is absent, which means up to the end
         // of the recording.
         reading.duration = exact_decimal(value);
         return reading.duration ? std::string() : std::string(duration_needed);
     },
     duration_needed},
    {"labels", with_value,
     [](export_reading& reading, std::string_view value) {
         // Kept as one text, since splitting it and counting the labels needs the chosen channels;
         // chosen_labels does that later.
         reading.labels = std::string(value);
         return std::string();
     },
     "--labels needs a list of labels"},
    {"unit", with_value,
     [](export_reading& reading, std::string_view value) {
         reading.unit_given = true;
         // Counts bytes, so 8 pass and 9 do not. An empty value passes too and means no unit.
         if (value.size() > 8 || !printable_ascii(value)) return std::string(unit_needed);
         reading.unit = std::string(value);
         return std::string();
     },
     unit_needed},
    {"values", with_value,
     [](export_reading& reading, std::string_view value) {
         reading.values_given = true;
         if (value != "calibrated" && value != "stored") return std::string(values_needed);
         reading.stored_values = value == "stored";
         return std::string();
     },
     values_needed},
    {"force", no_value, set_flag<&export_options::force>},
};

}  // namespace

// A non-empty `error` marks a failure. When it is empty and neither help nor version is asked for,
// there are exactly two operands and `format` is set; run_qvsexport indexes and dereferences them
// on the strength of that.
parsed_export_options parse_export_options(std::span<const std::string> arguments) {
    export_reading reading;
    parsed_export_options parsed;
    if (auto fault = read_options<export_reading>(arguments, export_rows, dash_words::operands,
                                                  reading, reading.operands)) {
        parsed.error = option_fault_line(*fault);
        return parsed;
    }
    export_options& o = parsed.options;
    o = reading;  // the options alone, without what only the checks below need
    // Asked before the operands are counted, so that `qvsexport --help` works without file names.
    if (o.help || o.version) return parsed;
    if (o.operands.size() != 2) {
        parsed.error = o.operands.size() < 2 ? "INPUT.qvs and OUTPUT are needed"
                                             : "one INPUT.qvs and one OUTPUT are needed, and " +
                                                   format_int(o.operands.size()) +
                                                   " operands were given";
        return parsed;
    }
    const std::string& output = o.operands[1];
    if (!o.format && output == "-") {
        parsed.error = "OUTPUT - (standard output) needs --format";
        return parsed;
    }
    // The extension is consulted when --format is absent, so `--format=csv out.wav` writes CSV.
    if (!o.format) {
        o.format = format_of_name(output);
        if (!o.format) {
            parsed.error = "the format of " + printable_name(output) +
                           " is not known by its extension (.raw, .bin, .dat, .wav, .edf, "
                           ".csv); give --format";
            return parsed;
        }
    }
    const export_format f = *o.format;
    // These checks wait until the format is settled, whether by option or by extension. If several
    // options do not fit, the first is the one reported.
    if (o.labels && f != export_format::edf && f != export_format::csv) {
        parsed.error = "--labels goes with edf and csv";
    } else if (reading.unit_given && f != export_format::edf) {
        parsed.error = "--unit goes with edf";
    } else if (reading.values_given && f != export_format::csv) {
        parsed.error = "--values goes with csv";
    }
    return parsed;
}

// Everything that can be refused is checked before begin_writing. Up to there a fault leaves
// through `refuse`; after it, faults gather in `failure` and are handled in one place near the
// end.
int run_qvsexport(std::span<const std::string> arguments, file_system& system) {
    text_output& out = system.standard_output();
    text_output& err = system.standard_error();
    parsed_export_options parsed = parse_export_options(arguments);
    if (!parsed.error.empty()) return usage_error(err, parsed.error);
    const export_options& o = parsed.options;
    // The way out for paths that wrote to standard output, so that finish_output has its say on
    // the status. The other paths flush standard error and return directly.
    auto finish = [&](int status) { return finish_output("qvsexport", out, err, status); };
    if (o.help) {
        out.write(usage_line);
        out.write(help_text);
        return finish(exit_success);
    }
    if (o.version) {
        out.write("qvsexport " + std::string(version_text) + "\n" + std::string(licence_text));
        return finish(exit_success);
    }
    const std::string& in_name = o.operands[0];
    const std::string& out_name = o.operands[1];
    // Names are shown with their control characters escaped.
    const std::string shown_in = printable_name(in_name);
    const std::string shown_out = printable_name(out_name);
    // Prints and returns the status but does not touch the output, so a caller that has already
    // opened one must discard it first.
    auto refuse = [&](const refusal& r) {
        if (r.status == exit_usage_error) return usage_error(err, r.message);
        err.write(r.message + "\n");
        err.flush();
        return r.status;
    };

    // An output that could only be written over is refused before anything
    // is read; a recording under its name keeps its own refusal below.
    if (out_name != "-" && !o.in_place) {
        const std::string start = system.regular_file_start(out_name, file_header::signature_size);
        output_facts by_name;
        by_name.start = start;
        const in_place_cause cause = system.in_place_cause_of(out_name);
        if (cause != in_place_cause::none &&
            check_output(by_name).fault != output_fault::holds_a_recording) {
            return refuse({"Cannot write " + shown_out + ": " + in_place_refusal(cause)});
        }
    }

    auto opened = open_recording(system, in_name);
    if (auto* r = std::get_if<refusal>(&opened)) return refuse(*r);
    opened_recording& recording = std::get<opened_recording>(opened);
    auto settled = settle(o, *o.format, recording.header);
    if (auto* r = std::get_if<refusal>(&settled)) return refuse(*r);
    // A reference into `settled`, not a copy: for EDF, settle_edf_ranges later changes the header
    // and the notes through it.
    settled_export& s = std::get<settled_export>(settled);
    const qvs_header& h = recording.header;
    // Uses the recording's own channel count, not the number exported, because frames are stored
    // whole. With data at byte 4096, frames of 8 bytes and a first frame of 100, reading starts at
    // 4896.
    const std::uint64_t first_byte = h.data_offset + s.plan.frames.first * frame_bytes(h.channel_count);
    if (int e = recording.file->seek_to(static_cast<std::int64_t>(first_byte))) {
        return refuse({"Cannot read " + shown_in + ": " + reason(e)});
    }

    const bool to_standard_output = out_name == "-";
    // The input is compared by identity and not by name, since one file can be reached under
    // different names.
    const file_identity inputs[] = {recording.file->identity()};
    const file_identity standard_output = system.identity_of(standard_stream::output);
    // Stays null when the data goes to standard output; the code below tests it to tell the two
    // cases apart. Once opened, it ends in keep or discard.
    std::unique_ptr<output_target> file;
    // The report never shares a stream with the data: with the data on
    // standard output it goes to standard error.
    bool data_on_standard_output = to_standard_output;
    if (to_standard_output) {
        // `>> other.qvs` would append the export to another recording.
        const std::string start =
            system.regular_file_start(standard_stream::output, file_header::signature_size);
        output_facts facts;
        facts.output = standard_output;
        facts.inputs = inputs;
        facts.start = start;
        const output_verdict checked = check_output(facts);
        if (checked.fault == output_fault::is_an_input) {
            return refuse({"Cannot write to standard output: it is the input file " + shown_in});
        }
        if (checked.fault == output_fault::holds_a_recording) {
            return refuse({"Cannot write to standard output: it is a QVS file, not an export"});
        }
        // Closed at start, or already failing: the export would be lost.
        if (int e = out.failure()) {
            return refuse({"Cannot write to standard output: " + reason(e)});
        }
    } else {
        // An existing recording is never written over by its export; checked
        // before the output is opened, so that nothing is made beside it.
        // Nor is a file of another kind replaced unasked.
        const std::string start = system.regular_file_start(
            out_name, std::max(file_header::signature_size, kind_bytes));
        output_facts by_name;
        by_name.start = start;
        const export_format format = *o.format;
        // With --force, `replaceable` stays unset and the file's kind is not questioned. The check
        // for a recording does not depend on it, so --force does not lift that one.
        if (!o.force) {
            by_name.replaceable = [&](std::string_view existing) {
                return replaceable_by(format, out_name, existing);
            };
        }
        const output_fault by_name_fault = check_output(by_name).fault;
        if (by_name_fault == output_fault::holds_a_recording) {
            return refuse({"Cannot write " + shown_out +
                           ": it is a QVS file, not an export; name the file to write"});
        }
        if (by_name_fault == output_fault::holds_another_kind) {
            return refuse({"Cannot write " + shown_out + ": " + other_kind_refusal(format) +
                           "; give --force to replace it"});
        }
        file = system.new_output();
        if (int e = file->open(out_name)) {
            return refuse({"Cannot write " + shown_out + ": " + reason(e)});
        }
        // Asked again of the opened target, because the earlier answer was found by name, before
        // the open.
        if (const in_place_cause cause = file->written_in_place();
            cause != in_place_cause::none && !o.in_place) {
            file->discard();
            return refuse({"Cannot write " + shown_out + ": " + in_place_refusal(cause)});
        }
        output_facts opened_file;
        opened_file.output = file->target().identity();
        opened_file.inputs = inputs;
        opened_file.lock = file.get();
        opened_file.report = standard_output;
        const output_verdict checked = check_output(opened_file);
        // Gathers the reason so that the opened output is discarded in one place, whichever check
        // refused it.
        std::optional<std::string> refused;
        switch (checked.fault) {
            case output_fault::is_an_input:
                refused = "Cannot write " + shown_out + ": it is the input file " + shown_in;
                break;
            case output_fault::in_use:
                refused = "Cannot write " + shown_out + ": " + lock_refusal(checked.held);
                break;
            case output_fault::carries_the_report:
                // Not a refusal: the output is where standard output leads, so the report is moved
                // to standard error and the export goes on.
                data_on_standard_output = true;
                break;
            case output_fault::report_into_an_input:
                refused = "Cannot export " + shown_in + ": standard output is the input file " +
                          shown_in + ", which the report would be written into";
                break;
            // Nothing to do for these here: both kinds were ruled on by name above, and neither
            // the start bytes nor `replaceable` was given to this check.
            case output_fault::holds_a_recording:
            case output_fault::holds_another_kind:
            case output_fault::none:
                break;
        }
        if (refused) {
            file->discard();
            return refuse({*refused});
        }
    }
    text_output& report = data_on_standard_output ? err : out;

    // The progress line is for a person watching, never for a file or a
    // pipe.
    text_output* progress_terminal =
        system.is_terminal(standard_stream::error) ? &system.standard_error() : nullptr;
    // An EDF header gives each signal the range of its exported samples: in
    // a file, written over its placeholder once the data is; else found by
    // a first reading of the frames.
    const bool edf = s.plan.format == export_format::edf;
    // Standard output has no `file`, and a named output may be unable to move back; both take the
    // two-pass way below, at the cost of reading the frames twice.
    const bool header_after_data = edf && file && file->file().can_reposition();
    if (edf && !header_after_data) {
        // Runs before begin_writing, so a channel EDF cannot hold is refused while nothing has
        // been written.
        if (auto r = scan_edf_ranges(*recording.file, shown_in, first_byte, h, s, progress_terminal)) {
            if (file) file->discard();
            return refuse(*r);
        }
    }
    // From here on a step runs only while this is empty, so the first failure is the one reported
    // and later steps are skipped.
    std::string failure;
    if (file) {
        if (int e = file->begin_writing()) failure = "Cannot write " + shown_out + ": " + reason(e);
    }
    std::vector<sample_extremes> extremes;
    if (failure.empty()) {
        // Without a file, `to_stream` is true and the name becomes "to standard output", which
        // makes the failure line read "Cannot write to standard output: ...".
        failure = write_export(*recording.file, shown_in,
                               file ? file->file() : system.standard_output_bytes(), !file,
                               file ? shown_out : std::string("to standard output"), s,
                               progress_terminal, extremes);
    }
    if (failure.empty() && header_after_data) {
        // The extremes gathered while the samples were written now give the ranges. A channel can
        // still be refused at this point, and the finished data is then discarded with the file.
        if (auto r = settle_edf_ranges(h, s, extremes)) {
            failure = r->message;
        } else if (int e = file->file().seek_to(0)) {
            // Back to the first byte, where the placeholder lies. The final header covers it
            // exactly, because both have the same length.
            failure = "Cannot write " + shown_out + ": " + reason(e);
        } else if (int w = write_all(file->file(), s.header.data(), s.header.size())) {
            failure = "Cannot write " + shown_out + ": " + reason(w);
        }
    }
    if (failure.empty() && file) {
        // Comes after the header has been rewritten, so that no file is kept with placeholder
        // ranges. If keeping fails, the discard below still follows.
        if (int e = file->keep()) failure = "Cannot write " + shown_out + ": " + reason(e);
    }
    if (!failure.empty()) {
        err.write(failure + "\n");
        if (file) {
            // When the output cannot be removed either, a second line warns that what remains is
            // incomplete. Data already sent to standard output cannot be taken back, so that case
            // gets the failure line alone.
            if (int e = file->discard()) {
                err.write(shown_out + " could not be removed and is incomplete: " + reason(e) + "\n");
            }
        }
        err.flush();
        return exit_failure;
    }
    // Order of the report: the warnings about the input, the notes on the format, then the warning
    // about owners, if there is one.
    std::vector<std::string> lines = recording.warnings;
    lines.insert(lines.end(), s.notes.begin(), s.notes.end());
    // Guards the dereference of `file`, which is null when the data went to standard output.
    if (!to_standard_output) {
        const std::string warning = owners_warning(shown_out, file->lost_owners());
        if (!warning.empty()) lines.push_back(warning);
    }
    for (const std::string& line : lines) report.write(line + "\n");
    // A standard output that is closed or failing loses nothing where the
    // run has nothing to say there.
    if (lines.empty() || &report != &out) {
        err.flush();
        return exit_success;
    }
    return finish(exit_success);
}

// Passes run_qvsexport as a function to run_program, which supplies the argument list and the file
// system it takes; its result becomes the exit status.
int qvsexport_main(int argc, char** argv) { return run_program(argc, argv, run_qvsexport); }

}  // namespace qvswrap

#include "qvsinfo/qvsinfo_run.h"
#include "qvsinfo/qvsinfo_main.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <future>
#include <limits>
#include <system_error>
#include <variant>

#include "base/file_system.h"
#include "base/interrupts.h"
#include "base/long_options.h"
#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/platform.h"
#include "base/printable_name.h"
#include "base/system_files.h"
#include "base/version.h"
#include "formats/sidecar_files.h"
#include "qvs/channel_list.h"
#include "qvs/output_checks.h"
#include "qvs/qvs_reader.h"
#include "qvs/qvs_records.h"
#include "qvsinfo/file_report.h"
#include "qvsinfo/markup_text.h"
#include "qvsinfo/probe_report.h"
#include "qvsinfo/sample_stats.h"
#include "qvsinfo/waveform_plot.h"

namespace qvswrap {

namespace {

constexpr std::string_view usage_line =
    "usage: qvsinfo [--json] [--stats] [--plot PICTURE.svg [--seconds S]] FILE...\n";

// Bytes of each read of the data section for a picture and statistics:
// small enough to be added up while in the reading core's cache.
constexpr std::size_t picture_chunk_bytes = std::size_t{256} << 10;

// The second form, shown with --help; a usage error shows the first alone.
constexpr std::string_view probe_usage_line = "       qvsinfo --probe [--json] RAW...\n";

constexpr std::string_view help_text =
    "\n"
    "Shows what QVS files hold and checks them: the header fields, each channel's\n"
    "scale and offset, and one line for every problem found. A note follows the\n"
    "header fields when the data section looks like another channel count or\n"
    "sample format than the header says.\n"
    "\n"
    "  --json               one JSON object per file, one per line\n"
    "  --stats              minimum, maximum and mean of every channel, raw and\n"
    "                       calibrated, over the whole data section\n"
    "  --plot PICTURE.svg   draw the channels of one FILE (its first seconds)\n"
    "                       (- draws it on standard output, without the report)\n"
    "  --seconds S|all      length of the picture in seconds (default 10), or all of\n"
    "                       the recording from the start\n"
    "  --start S            start the picture S seconds into the recording\n"
    "  --channels LIST      draw these channels, in this order: 1-based numbers and\n"
    "                       ranges, such as 3,1-2 (default: the first 64)\n"
    "  --width PIXELS       columns of the picture, 100 to 10000 (default 1000); each\n"
    "                       shows the exact minimum and maximum of its frames\n"
    "  --force              let the picture replace a file that is not an SVG picture\n"
    "  --in-place           where no new file can replace the picture, write over it\n"
    "                       (a failed run then leaves it cut short)\n"
    "  --probe              guess the layout of raw files instead (see below)\n"
    "  --view               open the viewer page in a browser and name FILE, which\n"
    "                       the page reads once it is dropped on it or chosen there\n"
    "  --browser PROGRAM    the browser --view starts (default: the desktop's opener)\n"
    "  --help               show this text\n"
    "  --version            show the version\n"
    "\n"
    "--probe guesses the layout of raw files of 16-bit samples before they are\n"
    "converted: the channel count and the sample format (u or s), with a confidence\n"
    "(high, medium, or none where the data gives no basis: white noise, a constant,\n"
    "a few frames), the runners-up with their scores (1 when frames follow each\n"
    "other smoothly, 0 for noise), the bytes of a partial last frame, and the\n"
    "qvswrap command line the guess suggests (the frequency cannot be guessed). A\n"
    "RIFF/WAVE or QVS header at the start is named and skipped. It reads a few MiB\n"
    "spread over each file, whatever its size.\n"
    "\n"
    "Exit status: 0 when every file is valid (with --probe: every file was probed),\n"
    "1 when a file is not valid or cannot be read, 2 when the command line is not\n"
    "understood.\n";

std::optional<double> seconds_from(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (!std::isfinite(value) || value <= 0) return std::nullopt;
    return value;
}

// Frames in the first `seconds` of the data, at most `frames`.
std::uint64_t frames_in(double seconds, double interval, std::uint64_t frames) {
    double wanted = seconds / interval;
    const double nearest = std::round(wanted);
    // 10 s at 0.001 s per frame is 10000 frames, not 10001 by a rounding error.
    if (std::fabs(wanted - nearest) <= 1e-9 * wanted) wanted = nearest;
    if (!(wanted < static_cast<double>(frames))) return frames;
    return static_cast<std::uint64_t>(std::ceil(wanted));
}

std::optional<double> start_from(std::string_view text) {
    double value = 0;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    if (!std::isfinite(value) || value < 0) return std::nullopt;
    return value;
}

std::optional<std::size_t> width_from(std::string_view text) {
    std::optional<std::uint64_t> value = exact_count(text);
    if (!value || *value < plot_columns_least || *value > plot_columns_most) return std::nullopt;
    return static_cast<std::size_t>(*value);
}

// The frames a picture draws: from the first at or after --start, for
// --seconds (to the end with all), within `frames` when they are known.
struct picture_span {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};
picture_span span_of(const info_options& options, double interval, std::uint64_t frames) {
    picture_span span;
    if (options.start > 0) {
        // The frame at or after the start; 10 s at 0.001 s is frame 10000.
        const double at = options.start / interval;
        const double nearest = std::round(at);
        const double first = std::fabs(at - nearest) <= 1e-9 * at ? nearest : std::ceil(at);
        span.first = first < static_cast<double>(frames) ? static_cast<std::uint64_t>(first) : frames;
    }
    const std::uint64_t rest = frames - span.first;
    span.count = options.all_seconds ? rest : frames_in(options.seconds, interval, rest);
    return span;
}

// Why a picture starting at --start cannot be drawn from `frames` frames, or "".
std::string span_refusal(const info_options& options, double interval, std::uint64_t frames,
                         const picture_span& span) {
    if (options.start == 0 || span.first < frames) return "";
    return "--start=" + shortest_text(options.start) +
           " is at or past the end of the recording, which lasts " +
           shortest_text(static_cast<double>(frames) * interval) + " s (" + format_int(frames) +
           " frames)";
}

// The part of a chunk of frames, the first of them frame `at`, that lies in
// the span, into the picture.
void add_in_span(waveform_columns& picture, const std::uint16_t* samples, std::size_t frames,
                 std::uint64_t at, const picture_span& span, std::uint32_t channel_count) {
    const std::uint64_t from = std::max(at, span.first);
    const std::uint64_t to = std::min(at + frames, span.first + span.count);
    if (from >= to) return;
    picture.add(samples + (from - at) * channel_count, static_cast<std::size_t>(to - from));
}

// Writes the picture to `path` (through a symbolic link, to the file it
// points to): "" or the message saying why not. A failure removes the file
// this run created or emptied, so no half-written picture stays. A file that
// no new file can replace is written over only `in_place`.
std::string write_picture(file_system& system, const std::string& path,
                          const std::string& text, bool in_place) {
    const std::string shown = printable_name(path);
    std::unique_ptr<output_target> output = system.new_output();
    output_target& picture = *output;
    if (int e = picture.open(path)) return "Cannot write " + shown + ": " + std::strerror(e);
    if (const in_place_cause cause = picture.written_in_place();
        cause != in_place_cause::none && !in_place) {
        return "Cannot write " + shown + ": " + in_place_refusal(cause);
    }
    output_facts facts;
    facts.lock = &picture;
    const output_verdict verdict = check_output(facts);
    if (verdict.fault == output_fault::in_use) {
        return "Cannot write " + shown + ": " + lock_refusal(verdict.held);
    }
    int error = picture.begin_writing();
    if (error == 0) error = write_all(picture.file(), text.data(), text.size());
    if (error == 0) error = picture.keep();
    if (error == 0) {
        const std::string warning = owners_warning(shown, picture.lost_owners());
        if (!warning.empty()) system.standard_error().write(warning + "\n");
        return "";
    }
    std::string message = "Cannot write " + shown + ": " + std::strerror(error);
    if (int e = picture.discard()) {
        message += "\n" + shown + " could not be removed and is incomplete: " + std::strerror(e);
    }
    return message;
}

// Whether a file that starts with `start` is an SVG picture (or empty), which
// a new picture may replace without losing anything else.
bool replaceable_by_picture(std::string_view start) {
    const std::size_t first = start.find_first_not_of(" \t\r\n");
    if (first == std::string_view::npos) return true;
    start.remove_prefix(first);
    return start.starts_with("<?xml") || start.starts_with("<svg");
}

// Why `path` must not be the picture of a run reading `files`, or "": the
// picture would replace a recording, or another file that is not a picture
// (unless `force`).
std::string picture_refusal(file_system& system, const std::string& path,
                            const std::vector<std::string>& files, bool force) {
    const std::string shown = printable_name(path);
    // Standard output, which may itself be one of the files (`>> rec.qvs`),
    // or another recording the picture would be appended to.
    const bool to_output = path == "-";
    std::vector<file_identity> inputs;
    for (const std::string& file : files) inputs.push_back(system.identity_of(file));
    const std::string start = to_output ? system.regular_file_start(standard_stream::output,
                                                                    file_header::signature_size)
                                        : system.regular_file_start(path, 4096);
    output_facts facts;
    facts.output = to_output ? system.identity_of(standard_stream::output) : system.identity_of(path);
    facts.inputs = inputs;
    facts.start = start;
    const output_verdict checked = check_output(facts);
    if (checked.fault == output_fault::is_an_input) {
        const std::string input = printable_name(files[checked.input]);
        return to_output ? "--plot - is standard output, the input file " + input + ", not a picture"
                         : "--plot " + shown + " is the input file " + input + ", not a picture";
    }
    if (checked.fault == output_fault::holds_a_recording) {
        return to_output ? "--plot - is standard output, a QVS file, not a picture"
                         : "--plot " + shown + " is a QVS file, not a picture; name the picture to write";
    }
    if (!to_output && !force && !replaceable_by_picture(start)) {
        return "--plot " + shown +
               " exists and is not an SVG picture; --force replaces it with the picture";
    }
    return "";
}

struct examined_file {
    file_report report;
    std::optional<waveform_columns> picture;
    std::uint64_t first_frame = 0;  // of the picture, in the recording
    std::vector<std::uint32_t> channels;  // drawn, of the file
    std::string refusal;  // why the picture's options do not fit the file, or ""
};

// The file's channels the picture draws, or false with the refusal set.
bool choose_channels(const info_options& options, const qvs_header& h, examined_file& result) {
    if (options.channels.empty()) {
        result.channels = first_channels(h.channel_count, plot_channels_drawn);
        return true;
    }
    auto chosen = chosen_channels(options.channels, h.channel_count);
    if (auto* e = std::get_if<choice_error>(&chosen)) {
        result.refusal = e->message;
        return false;
    }
    result.channels = std::get<std::vector<std::uint32_t>>(chosen);
    return true;
}

// The statistics of an examined file, once its samples have been added.
void finish_stats(const qvs_header& h, std::optional<sample_stats>& stats, file_report& report) {
    if (!stats) return;
    std::vector<channel_calibration> calibration;
    for (const channel_header& c : h.channels) calibration.push_back(c.calibration);
    report.stats = stats->result(calibration);
}

// A stream, read once to its end: its size is known only there, so the
// picture's columns are settled then (stream_columns keeps memory bounded
// meanwhile). It gets no layout note, which reads the data at places spread
// over it.
void examine_stream(byte_input& in, const info_options& options, examined_file& result) {
    file_report& report = result.report;
    qvs_header& h = report.header;
    h = read_qvs_stream_header(in);
    if (!h.has_channel_records) return;
    std::optional<sample_stats> stats;
    if (options.stats) stats.emplace(h.channel_count, h.format());
    const bool drawable = std::isfinite(h.sample_interval) && h.sample_interval > 0 &&
                          (!options.plot || choose_channels(options, h, result));
    const picture_span span =
        options.plot && drawable
            ? span_of(options, h.sample_interval, std::numeric_limits<std::uint64_t>::max())
            : picture_span{};
    std::optional<stream_columns> pictured;
    if (span.count > 0) {
        pictured.emplace(h.channel_count, result.channels, h.format(), span.count, options.width);
    }
    std::uint64_t at = 0;
    std::string problem =
        read_stream_data_section(in, h, [&](const std::uint16_t* samples, std::size_t frames) {
            if (stats) stats->add(samples, frames);
            if (pictured && at + frames > span.first) {
                const std::uint64_t skip = at < span.first ? span.first - at : 0;
                pictured->add(samples + skip * h.channel_count,
                              static_cast<std::size_t>(frames - skip));
            }
            at += frames;
        });
    if (!problem.empty()) {
        h.problems.push_back(problem);
        return;
    }
    if (options.plot && drawable) {
        result.refusal = span_refusal(options, h.sample_interval, at, span);
        result.first_frame = span.first;
        if (result.refusal.empty()) {
            result.picture.emplace(pictured ? pictured->columns()
                                            : waveform_columns(h.channel_count, result.channels,
                                                               h.format(), 0, options.width));
        }
    }
    finish_stats(h, stats, report);
}

// Reads, checks and measures one file in one pass over its bytes.
examined_file examine(file_system& system, const std::string& name,
                      const info_options& options) {
    examined_file result;
    file_report& report = result.report;
    report.file = name;
    report.with_stats = options.stats;
    qvs_header& h = report.header;

    // A device or a named FIFO is refused before opening: opening a FIFO
    // would wait for a writer, and reading a device might never end. A pipe
    // (`cat a.qvs |`, `<(...)`) is read once, as a stream.
    regular_input input = open_regular_input(system, name, true);
    if (input.not_regular) {
        h.problems.push_back("cannot read the file: it is not a regular file");
        return result;
    }
    if (!input.file) {
        h.problems.push_back(std::string("cannot open the file: ") + std::strerror(input.error));
        return result;
    }
    if (!input.file->is_regular()) {
        examine_stream(*input.file, options, result);
        return result;
    }
    measured_size size = input.file->measure_size();
    if (size.error != 0) {
        h.problems.push_back(std::string("cannot read the file: ") + std::strerror(size.error));
        return result;
    }
    h = read_qvs_header(*input.file, static_cast<std::uint64_t>(size.bytes));
    if (!h.has_channel_records) return result;
    // The note's probing runs beside the pass over the data, on a second
    // core where there is one.
    std::function<std::string()> note = read_layout_note(*input.file, h);
    if (int e = input.file->seek_to(static_cast<std::int64_t>(h.data_offset))) {
        report.layout_note = note();
        h.problems.push_back(std::string("cannot read the file: ") + std::strerror(e));
        return result;
    }

    std::optional<sample_stats> stats;
    std::uint64_t frame_limit = 0;
    if (options.stats) {
        stats.emplace(h.channel_count, h.format());
        frame_limit = h.frames;
    }
    const bool drawable = std::isfinite(h.sample_interval) && h.sample_interval > 0;
    picture_span span;
    if (options.plot && drawable && choose_channels(options, h, result)) {
        span = span_of(options, h.sample_interval, h.frames);
        result.refusal = span_refusal(options, h.sample_interval, h.frames, span);
        if (result.refusal.empty()) {
            result.first_frame = span.first;
            result.picture.emplace(h.channel_count, result.channels, h.format(), span.count,
                                   options.width);
        }
    }
    // Without statistics, the pass reads the span alone.
    const std::uint64_t skipped = stats ? 0 : span.first;
    if (result.picture && !stats) frame_limit = span.count;
    if (frame_limit == 0 && !options.stats) {
        report.layout_note = note();
        return result;
    }
    qvs_header read_from = h;
    read_from.data_offset += skipped * frame_bytes(h.channel_count);
    read_from.frames -= skipped;
    if (skipped > 0) {
        if (int e = input.file->seek_to(static_cast<std::int64_t>(read_from.data_offset))) {
            report.layout_note = note();
            h.problems.push_back(std::string("cannot read the file: ") + std::strerror(e));
            return result;
        }
    }

    std::future<std::string> noted;
    try {
        noted = std::async(std::launch::async, [&note] {
            hold_interrupts_in_this_thread();
            return note();
        });
    } catch (const std::system_error&) {
        noted = std::async(std::launch::deferred, note);  // no thread to be had
    }
    // Statistics and a picture's extremes take the frames in any order: the
    // two halves of the frames read are read at once, each into statistics
    // and columns of its own (the columns of the second starting at its
    // first frame), merged at the end.
    std::optional<std::string> problem;
    {
        std::optional<sample_stats> front;
        if (stats) front.emplace(h.channel_count, h.format());
        std::optional<waveform_columns> back = result.picture;
        const std::uint64_t second_first = skipped + frame_limit / 2;
        if (back) back->start_at(std::max(second_first, span.first) - span.first);
        std::uint64_t front_at = skipped;
        std::uint64_t back_at = second_first;
        problem = read_data_section_in_halves(
            *input.file, read_from, frame_limit,
            [&](const std::uint16_t* samples, std::size_t frames) {
                if (front) front->add(samples, frames);
                if (result.picture) {
                    add_in_span(*result.picture, samples, frames, front_at, span, h.channel_count);
                }
                front_at += frames;
            },
            [&](const std::uint16_t* samples, std::size_t frames) {
                if (stats) stats->add(samples, frames);
                if (back) add_in_span(*back, samples, frames, back_at, span, h.channel_count);
                back_at += frames;
            },
            picture_chunk_bytes);
        if (problem && stats) stats->merge(*front);
        if (problem && back) result.picture->merge(*back);
    }
    if (!problem) {
        std::uint64_t at = skipped;
        problem = read_data_section(
            *input.file, read_from, frame_limit,
            [&](const std::uint16_t* samples, std::size_t frames) {
                if (stats) stats->add(samples, frames);
                if (result.picture) {
                    add_in_span(*result.picture, samples, frames, at, span, h.channel_count);
                }
                at += frames;
            },
            picture_chunk_bytes);
    }
    report.layout_note = noted.get();
    if (!problem->empty()) {
        h.problems.push_back(*problem);
        result.picture.reset();
        return result;
    }
    finish_stats(h, stats, report);
    return result;
}

// Draws the picture of an examined file into `path`, or onto `to_output`
// when given (standard output); "" or the message saying why not.
// `in_place` as for write_picture().
std::string draw_picture(file_system& system, const examined_file& examined,
                         const std::string& options_channels_text, const std::string& path,
                         text_output* to_output, bool in_place) {
    const qvs_header& h = examined.report.header;
    const std::string name = printable_name(examined.report.file);
    if (!examined.refusal.empty()) return "Cannot draw " + name + ": " + examined.refusal;
    if (!examined.picture) {
        if (!h.has_channel_records) return "Cannot draw " + name + ": its header cannot be read";
        if (!(std::isfinite(h.sample_interval) && h.sample_interval > 0)) {
            return "Cannot draw " + name + ": its sample interval is not a finite number above 0";
        }
        return "Cannot draw " + name + ": its data section cannot be read";
    }
    plot_labels labels;
    labels.file_name = name;
    labels.channel_count = h.channel_count;
    labels.sample_interval = h.sample_interval;
    labels.first_frame = examined.first_frame;
    labels.channels = examined.channels;
    labels.chosen = options_channels_text;
    for (const channel_header& c : h.channels) labels.calibration.push_back(c.calibration);
    if (to_output != nullptr) {
        to_output->write(draw_svg(*examined.picture, labels));
        to_output->flush();
        return "";
    }
    return write_picture(system, path, draw_svg(*examined.picture, labels), in_place);
}

// The viewer page as installed, else in the build tree: "" when neither is.
std::string viewer_page(file_system& system) {
    for (const char* page : {QVSINFO_VIEWER_PAGE, QVSINFO_VIEWER_BUILD_PAGE}) {
        if (system.kind_of_path(page) == path_kind::regular) return page;
    }
    return "";
}

// Names the page and the file, and opens the page where a browser can be
// started. A page cannot be handed a file of the disk to read: the user
// gives it the file, by dropping it on the page or choosing it there.
int view_file(file_system& system, const info_options& options) {
    text_output& out = system.standard_output();
    text_output& err = system.standard_error();
    const std::string& file = options.files[0];
    if (system.kind_of_path(file) != path_kind::regular) {
        err.write("Cannot view " + printable_name(file) + ": it is not a regular file\n");
        return finish_output("qvsinfo", out, err, exit_failure);
    }
    const std::string page = viewer_page(system);
    if (page.empty()) {
        err.write("Cannot view " + printable_name(file) + ": the viewer page is not installed at " +
                  printable_name(QVSINFO_VIEWER_PAGE) + "\n");
        return finish_output("qvsinfo", out, err, exit_failure);
    }
    out.write("viewer page: " + printable_name(page) + "\n");
    out.write("drop " + printable_name(file) + " on the page, or choose it there\n");
    int status = exit_success;
    if (options.browser || has_desktop()) {
        const std::string program = options.browser.value_or(desktop_opener());
        if (int e = start_program(options.browser.value_or(""), page)) {
            err.write("Cannot start " + printable_name(program.empty() ? "the page's opener" : program) +
                      ": " + std::strerror(e) + "\n");
            status = exit_failure;
        } else {
            out.write("opened with " + printable_name(program.empty() ? "its file association" : program) +
                      "\n");
        }
    }
    return finish_output("qvsinfo", out, err, status);
}

int usage_error(text_output& err, const std::string& message) {
    err.write("qvsinfo: " + message + "\n");
    err.write(usage_line);
    err.write("Try 'qvsinfo --help' for more.\n");
    err.flush();
    return exit_usage_error;
}

// The options as they are read, and what the checks after them need.
struct info_reading : info_options {
    bool seconds_given = false;
    bool start_given = false;
    bool channels_given = false;
    bool width_given = false;
};

constexpr std::string_view plot_needed = "--plot needs the name of the picture to write";
constexpr std::string_view seconds_needed = "--seconds needs a finite number of seconds above 0";
constexpr std::string_view browser_needed = "--browser needs the name of a program";
constexpr std::string_view start_needed = "--start needs a number of seconds, 0 or more";
constexpr std::string_view channels_needed = "--channels needs a list of channels, such as 1,3-5";
constexpr std::string_view width_needed = "--width needs a whole number of pixels from 100 to 10000";

constexpr option_row<info_reading> info_rows[] = {
    {"help", no_value, set_flag<&info_options::help>},
    {"version", no_value, set_flag<&info_options::version>},
    {"json", no_value, set_flag<&info_options::json>},
    {"stats", no_value, set_flag<&info_options::stats>},
    {"probe", no_value, set_flag<&info_options::probe>},
    {"view", no_value, set_flag<&info_options::view>},
    {"browser", with_value,
     [](info_reading& reading, std::string_view value) {
         if (value.empty()) return std::string(browser_needed);
         reading.browser = std::string(value);
         return std::string();
     },
     browser_needed},
    {"force", no_value, set_flag<&info_options::force>},
    {"in-place", no_value, set_flag<&info_options::in_place>},
    {"plot", with_value,
     [](info_reading& reading, std::string_view value) {
         if (value.empty()) return std::string(plot_needed);
         reading.plot = std::string(value);
         return std::string();
     },
     plot_needed},
    {"seconds", with_value,
     [](info_reading& reading, std::string_view value) {
         reading.seconds_given = true;
         reading.all_seconds = value == "all";
         if (reading.all_seconds) return std::string();
         std::optional<double> seconds = seconds_from(value);
         if (!seconds) return std::string(seconds_needed);
         reading.seconds = *seconds;
         return std::string();
     },
     seconds_needed},
    {"start", with_value,
     [](info_reading& reading, std::string_view value) {
         std::optional<double> start = start_from(value);
         if (!start) return std::string(start_needed);
         reading.start = *start;
         reading.start_given = true;
         return std::string();
     },
     start_needed},
    {"channels", with_value,
     [](info_reading& reading, std::string_view value) {
         auto list = parse_channel_list(value);
         if (auto* e = std::get_if<choice_error>(&list)) return e->message;
         reading.channels = std::get<std::vector<channel_range>>(list);
         std::uint64_t picked = 0;
         for (const channel_range& r : reading.channels) {
             picked += (r.first <= r.last ? r.last - r.first : r.first - r.last) + 1;
         }
         if (picked > plot_channels_drawn) {
             return "--channels=" + std::string(value) + ": a picture draws " +
                    format_int(std::uint64_t{plot_channels_drawn}) +
                    " channels at most, and the list picks " + format_int(picked);
         }
         reading.channels_text = std::string(value);
         reading.channels_given = true;
         return std::string();
     },
     channels_needed},
    {"width", with_value,
     [](info_reading& reading, std::string_view value) {
         std::optional<std::size_t> width = width_from(value);
         if (!width) return std::string(width_needed);
         reading.width = *width;
         reading.width_given = true;
         return std::string();
     },
     width_needed},
};

}  // namespace

parsed_info_options parse_info_options(std::span<const std::string> arguments) {
    info_reading reading;
    parsed_info_options parsed;
    if (auto fault = read_options<info_reading>(arguments, info_rows, dash_words::unknown_options,
                                                reading, reading.files)) {
        parsed.error = option_fault_line(*fault);
        return parsed;
    }
    info_options& o = parsed.options;
    o = reading;  // the options alone, without what only the checks below need
    if (o.help || o.version) return parsed;
    if (o.files.empty()) {
        parsed.error = "no FILE given";
    } else if (o.browser && !o.view) {
        parsed.error = "--browser goes with --view";
    } else if (o.view && (o.json || o.stats || o.probe || o.plot)) {
        parsed.error = "--view goes with no other option than --browser";
    } else if (o.view && o.files.size() > 1) {
        parsed.error = "--view opens one FILE, and " + format_int(std::uint64_t{o.files.size()}) +
                       " were given";
    } else if (o.probe && (o.stats || o.plot)) {
        parsed.error = std::string("--probe reads raw files, and ") +
                       (o.stats ? "--stats" : "--plot") + " goes with QVS files";
    } else if (reading.seconds_given && !o.plot) {
        parsed.error = "--seconds goes with --plot";
    } else if (reading.start_given && !o.plot) {
        parsed.error = "--start goes with --plot";
    } else if (reading.channels_given && !o.plot) {
        parsed.error = "--channels goes with --plot";
    } else if (reading.width_given && !o.plot) {
        parsed.error = "--width goes with --plot";
    } else if (o.force && !o.plot) {
        parsed.error = "--force goes with --plot";
    } else if (o.in_place && !o.plot) {
        parsed.error = "--in-place goes with --plot";
    } else if (o.plot && o.files.size() > 1) {
        parsed.error = "--plot draws one FILE, and " + format_int(std::uint64_t{o.files.size()}) +
                       " were given";
    }
    return parsed;
}

int run_qvsinfo(std::span<const std::string> arguments, file_system& system) {
    text_output& out = system.standard_output();
    text_output& err = system.standard_error();
    parsed_info_options parsed = parse_info_options(arguments);
    if (!parsed.error.empty()) return usage_error(err, parsed.error);
    const info_options& options = parsed.options;
    if (options.help) {
        out.write(usage_line);
        out.write(probe_usage_line);
        out.write(help_text);
        return finish_output("qvsinfo", out, err, exit_success);
    }
    if (options.version) {
        out.write("qvsinfo " + std::string(version_text) + "\n" + std::string(licence_text));
        return finish_output("qvsinfo", out, err, exit_success);
    }

    if (options.view) return view_file(system, options);

    // A picture on standard output is all that goes there: the report would
    // mix into it.
    bool report = true;
    if (options.plot) {
        std::string refusal =
            picture_refusal(system, *options.plot, options.files, options.force);
        if (!refusal.empty()) return usage_error(err, refusal);
        report = *options.plot != "-";
    }
    // Standard output appended to a file it reads (`>> rec.qvs`): the text
    // would be written into the recording. Only a regular file is changed so.
    std::vector<file_identity> regular_inputs;
    std::vector<std::string> shown_inputs;
    for (const std::string& file : options.files) {
        regular_inputs.push_back(system.kind_of_path(file) == path_kind::regular
                                     ? system.identity_of(file)
                                     : file_identity{});
        shown_inputs.push_back(printable_name(file));
    }
    // The probe of a sidecar, or of a data file beside one, reads the
    // recording's other files too.
    for (std::size_t i = 0; options.probe && i < options.files.size(); ++i) {
        for (const read_file& f : sidecar_files_read(system, options.files[i])) {
            regular_inputs.push_back(f.identity);
            shown_inputs.push_back(f.shown);
        }
    }
    output_facts facts;
    if (report && options.plot) facts.output = system.identity_of(*options.plot);
    facts.inputs = regular_inputs;
    facts.report = system.identity_of(standard_stream::output);
    const output_verdict checked = check_output(facts);
    // A name for the file standard output already is (/dev/stdout, or the
    // file it was sent to) puts the picture there.
    if (checked.fault == output_fault::carries_the_report) report = false;
    if (checked.fault == output_fault::report_into_an_input) {
        return usage_error(err, "standard output is the input file " +
                                    shown_inputs[checked.input] +
                                    ", which the report would be written into");
    }
    // A picture that could only be written over is refused before the file
    // is read.
    if (options.plot && report && !options.in_place) {
        if (const in_place_cause cause = system.in_place_cause_of(*options.plot);
            cause != in_place_cause::none) {
            err.write("Cannot write " + printable_name(*options.plot) + ": " +
                      in_place_refusal(cause) + "\n");
            return finish_output("qvsinfo", out, err, exit_failure);
        }
    }

    int status = exit_success;
    if (options.probe) {
        for (std::size_t i = 0; i < options.files.size(); ++i) {
            const probe_report report = probe_file(system, options.files[i]);
            if (!report.probed()) status = exit_failure;
            if (!options.json && i > 0) out.write("\n");
            out.write(options.json ? probe_json_line(report) : probe_text_block(report));
            out.flush();
        }
        return finish_output("qvsinfo", out, err, status);
    }
    for (std::size_t i = 0; i < options.files.size(); ++i) {
        // Nobody reads the reports any more, and there is no picture to draw.
        if (out.failure() != 0 && !options.plot) break;
        examined_file examined = examine(system, options.files[i], options);
        if (!examined.report.header.valid()) status = exit_failure;
        if (!report) {
        } else if (options.json) {
            out.write(json_line(examined.report));
        } else {
            if (i > 0) out.write("\n");
            out.write(text_block(examined.report));
        }
        out.flush();
        if (options.plot) {
            std::string message =
                draw_picture(system, examined, options.channels_text, *options.plot,
                             report ? nullptr : &out, options.in_place);
            if (!message.empty()) {
                err.write(message + "\n");
                err.flush();
                status = exit_failure;
            }
        }
    }
    return finish_output("qvsinfo", out, err, status);
}

int qvsinfo_main(int argc, char** argv) { return run_program(argc, argv, run_qvsinfo); }

}  // namespace qvswrap

/*
 * Turns the text and numbers of an export request into checked choices: a format, a range of
 * frames, and one label per channel. The functions share no state and touch no file. A choice that
 * cannot be met comes back as a value, either nullopt or a choice_error whose message names the
 * option, so callers must look at which alternative they hold. Format lookups all end in
 * format_name(), which holds the one spelling of each name.
 */
#include "qvsexport/export_choices.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/printable_name.h"
#include "qvs/qvs_types.h"

namespace qvswrap {

namespace {

// Changes ASCII letters only, whatever the locale, so the bytes of UTF-8 names pass through as
// they are.
std::string lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower;
}

// The frame index a time stands for, `x` frames from the start: whole when
// within a rounding error of a whole number (10 s at 0.001 s per frame is
// frame 10000), else the next frame up.
double frames_up(double x) {
    // The tolerance is relative above 1 and absolute below it: at 10000 it is 0.00001 of a frame,
    // while 10.1 goes up to 11.
    const double nearest = std::round(x);
    if (std::fabs(x - nearest) <= 1e-9 * std::max(1.0, std::fabs(x))) return nearest;
    return std::ceil(x);
}

}  // namespace

std::string_view format_name(export_format format) {
    switch (format) {
        case export_format::raw: return "raw";
        case export_format::wav: return "wav";
        case export_format::edf: return "edf";
        case export_format::csv: return "csv";
    }
    return "";
}

std::optional<export_format> format_named(std::string_view name) {
    for (export_format f : {export_format::raw, export_format::wav, export_format::edf,
                            export_format::csv}) {
        if (name == format_name(f)) return f;
    }
    return std::nullopt;
}

std::optional<export_format> format_of_name(std::string_view path) {
    const std::size_t dot = path.rfind('.');
    const std::size_t slash = path.find_last_of("/\\");
    // A dot before the last separator belongs to a directory: "runs.v2/out" has no extension,
    // while "out.CSV" gives csv.
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash)) {
        return std::nullopt;
    }
    const std::string extension = lowercase(path.substr(dot + 1));
    if (extension == "bin" || extension == "dat") return export_format::raw;
    return format_named(extension);
}

bool replaceable_by(export_format format, std::string_view name, std::string_view start) {
    if (start.empty()) return true;
    switch (format) {
        case export_format::wav:
            // The length test comes first because substr() throws when it starts past the end.
            // Bytes 4 to 7 hold a size and are not compared.
            return start.size() >= 12 && (start.starts_with("RIFF") || start.starts_with("RF64")) &&
                   start.substr(8, 4) == "WAVE";
        case export_format::edf: return start.starts_with("0       ");
        // Neither format has a signature to look for, so the extension of the name decides.
        case export_format::raw:
        case export_format::csv: return format_of_name(name) == format;
    }
    return false;
}

std::variant<frame_range, choice_error> chosen_frames(double start, std::optional<double> duration,
                                                      double sample_interval,
                                                      std::uint64_t frames) {
    const std::string length = shortest_text(static_cast<double>(frames) * sample_interval);
    if (!std::isfinite(start) || start < 0) {
        return choice_error{"--start needs a number of seconds, 0 or more"};
    }
    if (duration && !(std::isfinite(*duration) && *duration > 0)) {
        return choice_error{"--duration needs a number of seconds above 0"};
    }
    const double first = frames_up(start / sample_interval);
    // Written as a negation so that NaN, as from 0 / 0 with a zero interval, is refused too. A
    // recording of no frames always stops here.
    if (!(first < static_cast<double>(frames))) {
        return choice_error{"--start=" + shortest_text(start) +
                            " is at or past the end of the recording, which lasts " + length +
                            " s (" + count_text(frames, "frame") + ")"};
    }
    frame_range range;
    range.first = static_cast<std::uint64_t>(first);
    if (!duration) {
        range.count = frames - range.first;
        return range;
    }
    // The end is exclusive and rounded from the sum, not from the duration alone, so that a range
    // starting where another stops neither repeats nor skips a frame: at 0.001 s per frame, a
    // boundary at 0.0015 s is frame 2 for both.
    const double end = frames_up((start + *duration) / sample_interval);
    if (end > static_cast<double>(frames)) {
        return choice_error{"--start=" + shortest_text(start) + " --duration=" +
                            shortest_text(*duration) + " ends past the end of the recording, " +
                            "which lasts " + length + " s (" + count_text(frames, "frame") + ")"};
    }
    range.count = static_cast<std::uint64_t>(end) - range.first;
    // A span between two frames holds none: 0.0002 s plus 0.0003 s at 0.001 s per frame rounds up
    // to frame 1 at both ends.
    if (end <= first) {
        return choice_error{"--duration=" + shortest_text(*duration) +
                            " holds no frame: one frame lasts " + shortest_text(sample_interval) +
                            " s"};
    }
    return range;
}

std::variant<std::vector<std::string>, choice_error> chosen_labels(
    const std::optional<std::string>& list, const std::vector<std::uint32_t>& channels) {
    std::vector<std::string> labels;
    if (!list) {
        // Channels count from 0 here and from 1 in labels: channel 0 is "ch1".
        for (std::uint32_t c : channels) labels.push_back("ch" + format_int(c + 1));
        return labels;
    }
    for (std::string_view label : split_list(*list, ',')) {
        const bool control = std::any_of(label.begin(), label.end(), [](char c) {
            // Without the cast, bytes of 0x80 and up would be negative where char is signed, and
            // non-ASCII labels would be refused.
            return static_cast<unsigned char>(c) < 0x20 || c == 0x7F;
        });
        if (label.empty() || control || label.find('"') != std::string_view::npos) {
            return choice_error{"--labels: " + double_quoted(label) +
                                " is not a label: each needs a character or more, and no "
                                "control character or double quote"};
        }
        labels.emplace_back(label);
    }
    // Labels pair with channels by position, so the counts must match; repeated labels are
    // accepted.
    if (labels.size() != channels.size()) {
        return choice_error{"--labels: " + count_text(labels.size(), "label") + " for " +
                            count_text(channels.size(), "exported channel")};
    }
    return labels;
}

}  // namespace qvswrap

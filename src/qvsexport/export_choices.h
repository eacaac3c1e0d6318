// What an export writes, read from the command line and settled against the
// QVS file: the format, the channels in the order asked, the frames of the
// time range, the labels. Pure functions: each returns its value or the
// message that says why the text cannot be taken.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "qvs/channel_list.h"

namespace qvswrap {

enum class export_format { raw, wav, edf, csv };

// "raw", "wav", "edf" or "csv".
std::string_view format_name(export_format format);
// The format a --format value names.
std::optional<export_format> format_named(std::string_view name);
// The format an output's name stands for, by its extension in any case:
// .raw, .bin and .dat raw, .wav, .edf, .csv.
std::optional<export_format> format_of_name(std::string_view path);

// The first bytes of an existing output that replaceable_by() reads.
constexpr std::size_t kind_bytes = 12;

// Whether an export of `format` to `name` may replace the existing file whose
// first bytes are `start`: an empty file, or one of the same format: WAV
// ("RIFF" or "RF64", then "WAVE") and EDF ("0" and seven blanks) by their
// headers; raw and CSV, which have none, by the extension of `name`.
bool replaceable_by(export_format format, std::string_view name, std::string_view start);

// The frames of a time range: the first frame at or after `start` seconds,
// and, with a duration, every frame before start + duration; else to the end.
struct frame_range {
    std::uint64_t first = 0;
    std::uint64_t count = 0;
};
std::variant<frame_range, choice_error> chosen_frames(double start, std::optional<double> duration,
                                                      double sample_interval,
                                                      std::uint64_t frames);

// Labels from a comma-separated list, one per chosen channel; default "chN"
// with N the channel's number in the file (1-based).
std::variant<std::vector<std::string>, choice_error> chosen_labels(
    const std::optional<std::string>& list, const std::vector<std::uint32_t>& channels);

}  // namespace qvswrap

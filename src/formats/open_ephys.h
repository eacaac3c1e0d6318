// Open Ephys's binary format: a recording folder holds structure.oebin, a
// JSON file whose "continuous" list describes each stream of samples, and
// each stream's samples in continuous/<folder_name>/continuous.dat, signed
// 16-bit frames with no header. A stream states its folder_name (older
// versions end it with "/"), its stream_name (newer versions),
// sample_rate, num_channels, and for each channel its channel_name,
// bit_volts and units.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "formats/described_recording.h"
#include "formats/format_error.h"
#include "formats/sidecar_text.h"

namespace qvswrap {

namespace open_ephys {
constexpr std::string_view structure_name = "structure.oebin";
constexpr std::string_view continuous_folder = "continuous";
constexpr std::string_view data_name = "continuous.dat";
}  // namespace open_ephys

// Recognising structure.oebin: by its name alone (no other file has it; one
// whose text is not a structure is refused with the reason).
bool is_open_ephys_structure_name(std::string_view name);

// Where a data file continuous/<folder>/continuous.dat has its
// structure.oebin (three folders up, as a path relative to the data file's
// folder: "../../structure.oebin") and which stream it is (<folder>); none
// for a data file of any other name or place.
struct open_ephys_place {
    std::string structure;
    std::string stream;
};
std::optional<open_ephys_place> open_ephys_place_of(std::string_view data_path);

// The stream `wanted` names (its folder_name, with or without the "/" that
// ends it, or its stream_name), or the only stream where none is wanted;
// its data file continuous/<folder_name>/continuous.dat, with folder_name
// checked to be a plain name (data_name_refusal). Refused where `wanted`
// names none of them or more than one, and where several streams and none
// wanted: the line lists the streams.
struct open_ephys_stream {
    std::size_t index = 0;  // in the "continuous" list
    std::string name;       // folder_name without its "/"
    std::string data_file;
};
std::variant<open_ephys_stream, format_error> open_ephys_choose_stream(
    std::string_view structure_text, std::optional<std::string_view> wanted);

// The recording of the stream chosen as above, its continuous.dat of
// structure.data_size bytes: format "s", each channel's scale its
// bit_volts in its units, offset 0. The structure states no start.
std::variant<described_recording, format_error> read_open_ephys(
    const sidecar_facts& structure, std::optional<std::string_view> wanted);

}  // namespace qvswrap

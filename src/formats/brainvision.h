// BrainVision: a header file (.vhdr, INI-style text) beside a binary data
// file (.eeg) and a marker file (.vmrk). The header's [Common Infos] names
// the data and marker files and gives the channel count, the orientation
// (MULTIPLEXED: frame after frame; VECTORIZED: all of the first channel's
// samples, then the second's, ...) and the sampling interval in
// microseconds; [Binary Infos] the sample type; [Channel Infos] one line
// per channel, "Ch<n>=<name>,<reference>,<resolution>,<unit>". The marker
// file's "New Segment" marker dates the recording's start. Version 1.0 and
// 2.0 headers; text in UTF-8 (Codepage=UTF-8) or Latin-1 (ANSI, or no
// codepage).
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "formats/described_recording.h"
#include "formats/format_error.h"
#include "formats/sidecar_text.h"

namespace qvswrap {

namespace brainvision {
constexpr std::string_view header_extension = ".vhdr";
constexpr std::string_view data_extension = ".eeg";
// "$b" in a file name stands for the header's name without its extension.
constexpr std::string_view base_name_placeholder = "$b";
// The digits of a New Segment marker's date: yyyymmddhhmmss and microseconds.
constexpr std::size_t marker_date_digits = 20;
}  // namespace brainvision

// Recognising a BrainVision header: by its name's extension, and by its
// first line (the identification line of version 1.0 or 2.0, after a UTF-8
// byte order mark where there is one).
bool is_brainvision_header_name(std::string_view name);
bool looks_like_brainvision_header(std::string_view text);
// The header beside a data file `rec.eeg`: `rec.vhdr`.
std::string brainvision_header_for(std::string_view data_name);

// The files a header names, "$b" replaced, each checked to be a plain
// name in the header's folder (data_name_refusal); marker_file is "" where
// the header names none.
struct brainvision_files {
    std::string data_file;
    std::string marker_file;
};
std::variant<brainvision_files, format_error> brainvision_named_files(const sidecar_facts& header);

// The recording a header describes, its data file of header.data_size
// bytes; the start from `marker_text`, the marker file's bytes, where the
// caller read one. Refused, naming the field and its value: anything but
// BINARY samples of INT_16 ("s") or UINT_16 ("u") in little-endian order, a
// channel count or interval that is not exactly a number, a channel line
// missing or malformed, text that is not of its codepage. Resolution (1
// where empty) is each channel's scale, with offset 0, in its unit (µV
// where empty). A marker file that cannot be read for a start leaves the
// start unstated, with the reason; the conversion does not need it.
std::variant<described_recording, format_error> read_brainvision(
    const sidecar_facts& header, std::optional<std::string_view> marker_text);

}  // namespace qvswrap

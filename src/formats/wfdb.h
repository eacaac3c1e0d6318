// WFDB (PhysioNet's records): a header file (.hea) of text lines beside
// the signal files. The record line gives the record's name, its signal
// count, sampling frequency, samples per signal and base time and date;
// each signal line its file, storage format (with samples per frame, skew
// and byte offset), gain, baseline and units, ADC resolution and zero,
// initial value, checksum, block size and description. Lines starting
// with "#" are comments.
//
// Read here: single-segment records whose signals all lie in one file, all
// in format 16 (16-bit two's complement, little-endian) or all in format
// 160 (16-bit offset binary), one sample per frame, no skew.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "formats/described_recording.h"
#include "formats/format_error.h"
#include "formats/sidecar_text.h"

namespace qvswrap {

namespace wfdb {
constexpr std::string_view header_extension = ".hea";
// What WFDB takes where a header leaves them out (or writes a gain of 0).
constexpr std::string_view default_frequency = "250";
constexpr std::string_view default_gain = "200";
constexpr std::string_view default_units = "mV";
// The value a format 160 sample is stored with added.
constexpr std::int64_t offset_binary_shift = 32768;
}  // namespace wfdb

// Recognising a WFDB header: by its name's extension, and by its first line
// that is not a comment (a record name and a signal count).
bool is_wfdb_header_name(std::string_view name);
bool looks_like_wfdb_header(std::string_view text);
// The header beside a signal file `100.dat`: `100.hea`.
std::string wfdb_header_for(std::string_view data_name);

// The one signal file a header's signals lie in, checked to be a plain
// name in the header's folder (data_name_refusal).
std::variant<std::string, format_error> wfdb_data_file(const sidecar_facts& header);

// The recording a header describes, its signal file of header.data_size
// bytes. Each signal's physical value = (sample − baseline) ÷ gain in its
// units: scale = 1 ÷ gain, offset = −baseline ÷ gain (for format 160 the
// stored value is the sample + 32768, so offset = −(baseline + 32768) ÷
// gain). The sample count is checked against the file: a file cut short
// converts its whole frames with a warning, and its checksums are not
// verified; bytes past the stated samples are left out with a warning.
// The start is the base time and date taken as UTC (its fraction of a
// second left out). Refused, naming what the header holds: other formats,
// multi-segment records, several signal files, skew, several samples per
// frame, fields that are not exactly numbers.
std::variant<described_recording, format_error> read_wfdb(const sidecar_facts& header);

}  // namespace qvswrap

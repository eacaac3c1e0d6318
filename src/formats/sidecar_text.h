// What the readers of sidecars share. A sidecar is a small text file beside
// headerless 16-bit samples that states their layout: BrainVision's .vhdr,
// WFDB's .hea, SpikeGLX's .meta, Open Ephys's structure.oebin, NeuroScope's
// .xml. Here: the facts a caller hands a reader, key=value text, numbers
// that must be exactly numbers, exact quotients of decimals, the check of a
// data file name a sidecar states, and the zone of a start stated as a
// local clock time. Pure functions: the caller reads the files.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <variant>
#include <vector>

#include "formats/described_recording.h"
#include "formats/format_error.h"

namespace qvswrap {

namespace sidecar {
// A sidecar longer than this is no layout's description: the caller
// refuses it rather than reading it whole. The largest ones real systems
// write (a SpikeGLX .meta of a 384-channel probe, an Open Ephys
// structure.oebin of several streams) take a few hundred KiB.
constexpr std::uint64_t max_text_bytes = 16 * 1024 * 1024;
// Characters of a stated value that a message shows before "...".
constexpr std::size_t max_quoted_chars = 60;
// The unit the sidecars' calibrations in volts are given in.
constexpr std::string_view microvolts = "\xC2\xB5V";  // µV
}  // namespace sidecar

// What a reader is given: the sidecar's name as the user gave it (the
// report's source, and the name its companions are found by), its bytes,
// and the size in bytes of the data file it names, found where its format
// puts it.
struct sidecar_facts {
    std::string_view name;
    std::string_view text;
    std::uint64_t data_size = 0;
};

// A refusal that is no failed read.
inline format_error refusal(std::string message) { return {std::move(message), 0}; }

// The whole frames of `bytes` bytes of samples as r's frames, with a
// warning naming r's data file where a partial frame ends them.
void count_whole_frames(described_recording& r, std::uint64_t bytes);

// The last part of a path, after its last "/" (or "\" on Windows alike).
std::string_view file_name_part(std::string_view path);

// `name` with its extension (from the last "." of its last part) replaced
// by `extension` (with its dot); added where it has none.
std::string with_extension(std::string_view name, std::string_view extension);

// Whether `name` ends in `extension` (with its dot), whatever the case.
bool has_extension(std::string_view name, std::string_view extension);

// Key=value text: BrainVision's header and marker files (INI sections) and
// SpikeGLX's .meta (no sections).

struct text_entry {
    std::string key;    // blanks around it trimmed
    std::string value;  // blanks around it trimmed
    std::size_t line = 0;
};

struct text_section {
    std::string name;  // "" for the entries before any "[name]" line
    std::vector<text_entry> entries;
    // Each key's entry, by the key in lower case: a header of many
    // channels or a marker file of many markers is looked up in time that
    // grows with its length, not with its square.
    std::unordered_map<std::string, std::size_t> by_key;
};

struct key_value_text {
    std::vector<text_section> sections;  // the unnamed one first
};

// Reads `text` line by line (ended by LF or CR LF): "[name]" starts a
// section, "key=value" is an entry, and blank lines and lines starting
// with ";" or "#" are comments. The lines of the sections named in
// `free_text` (prose, as BrainVision's [Comment]) are skipped. Refused, with
// the line's number: a NUL byte, a line of any other form, the same key
// twice in one section or the same section twice (keys compared without
// regard to case, as they are looked up).
// `first_line` is the number of the text's first line in its file.
std::variant<key_value_text, format_error> read_key_value_text(
    std::string_view text, std::initializer_list<std::string_view> free_text = {},
    std::size_t first_line = 1);

const text_section* find_section(const key_value_text& text, std::string_view name);
// The entry of `key` (compared without regard to case); none where absent.
const text_entry* find_entry(const text_section& section, std::string_view key);
const text_entry* find_entry(const key_value_text& text, std::string_view section,
                             std::string_view key);

// A stated value as a message shows it: in quotes, control bytes as "?", cut
// after sidecar::max_quoted_chars characters with "...".
std::string quoted_value(std::string_view text);

// Numbers that are exactly numbers: the whole text (blanks around it
// allowed) a decimal (sign, digits, one point, e or E exponent) whose value
// a double holds finitely, or a count of decimal digits within 64 bits.
std::optional<double> stated_decimal(std::string_view text);
std::optional<std::uint64_t> stated_count(std::string_view text);
// An integer: a count with an optional sign, within 64 bits.
std::optional<std::int64_t> stated_integer(std::string_view text);

// The data file a sidecar names is outside input: a downloaded data set
// must not make the tool read another file. Why `name`, which the sidecar's
// `field` states, is not a plain file name in the sidecar's own folder; none
// where it is one. A plain name is not empty, "." or ".."; has no folder
// part ("/" or "\"), no drive letter or other ":" (on Windows a drive, or a
// stream of another file), no NUL or control byte; does not end in a dot
// or blank (which Windows drops, opening another name); and is not one of
// Windows's device names (CON, NUL, COM1, ..., with any extension); nor,
// whatever the case, the name of `sidecar` itself. The caller still opens
// the file only if it is a regular file there, and not the sidecar under
// another name: a link, a device or an alias under a plain name is its
// check.
std::optional<format_error> data_name_refusal(std::string_view field, std::string_view name,
                                              std::string_view sidecar = {});

// The start a recording states for --creation-time=header, in seconds since
// 1970 UTC: start_time as stated; a local start_time (SpikeGLX) with `zone`
// ("+01:00", "-05:30": the offset of that clock from UTC) applied, refused
// without a zone; refused with no_start_time where none is stated, and where
// a zone is given for a start already stated in UTC.
std::variant<std::int64_t, format_error> stated_start_time(const described_recording& recording,
                                                           std::optional<std::string_view> zone);

// A zone's offset from UTC in seconds: "+HH:MM" or "-HH:MM", from -12:00 to
// +14:00. None for any other text.
std::optional<std::int32_t> zone_offset_seconds(std::string_view zone);

// The refusal of a local start without a zone, naming the clock time and the
// field it came from.
std::string zone_needed_text(std::int64_t local_start_time, std::string_view field);

}  // namespace qvswrap

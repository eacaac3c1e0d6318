// A WAV or EDF file's header put into the one form that every foreign
// description takes (described_recording), so that qvswrap converts any of
// them by the same steps: one function per format, and one that recognises
// the format of an open file and calls the right one.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "formats/described_recording.h"
#include "formats/edf.h"
#include "formats/format_error.h"
#include "formats/header_source.h"
#include "formats/wav.h"

namespace qvswrap {

// `shown_name` is the file's name as the report shows it (made printable).
described_recording describe_wav(const wav_layout& layout, const std::string& shown_name);

// The EDF signals of `chosen` (0-based over the ordinary signals; empty for
// all of them), refused where they do not share one rate.
std::variant<described_recording, format_error> describe_edf(
    const edf_recording& recording, std::span<const std::uint32_t> chosen,
    const std::string& shown_name);

// What describe_recording made of a file: not a format that describes
// itself (raw data, for the caller to read as before), a description, or a
// refusal of a header that is recognised but cannot be converted.
struct no_description {};
using recognised_recording = std::variant<no_description, described_recording, format_error>;

// The description of the file of `file_size` bytes that `file` reads, whose
// first bytes are `start` (up to 4096 of them; fewer where the file is
// shorter).
recognised_recording describe_recording(const header_source& file, std::uint64_t file_size,
                                        std::span<const std::uint8_t> start,
                                        std::span<const std::uint32_t> chosen,
                                        const std::string& shown_name);

// The name of the format `start` begins as, where it is one that
// describe_recording reads ("WAV", "EDF"); "" otherwise.
std::string described_format_of(std::span<const std::uint8_t> start);

}  // namespace qvswrap

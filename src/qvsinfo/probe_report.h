// qvsinfo --probe: reads a few stretches of a raw file (after a RIFF/WAVE or
// QVS header, which it names), guesses its layout, and says so as text for
// people or as one JSON object for programs, with the qvswrap command line
// the guess suggests. Also the note on a QVS file whose data looks unlike
// what its header says.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "base/file_system.h"
#include "formats/container_header.h"
#include "formats/described_recording.h"
#include "qvs/qvs_reader.h"
#include "qvsinfo/layout_probe.h"

namespace qvswrap {

struct probe_report {
    std::string file;  // the name as given on the command line
    // Why the file could not be probed; nothing below is set then.
    std::vector<std::string> problems;
    std::uint64_t file_bytes = 0;
    std::optional<container_header> header;
    std::uint64_t data_start = 0;  // bytes before the first sample
    // Why the guess is no more than medium whatever the data looks like (a
    // header whose samples are not 16-bit, or whose data was not found).
    std::string caution;
    layout_guess guess;
    // A WAV or EDF file's header, which states the layout: no guess is made.
    std::optional<described_recording> described;
    // The sidecar that states the layout, as messages show it; "" for a
    // file whose own header does (or raw data).
    std::string sidecar;
    // A WAV header that qvswrap refuses, and why (the guess is made as for
    // raw data); an EDF header's refusal is a problem.
    std::string refusal;

    bool probed() const { return problems.empty(); }
    // The data after the header, in bytes.
    std::uint64_t data_bytes() const { return file_bytes - data_start; }
};

// Opens, reads and probes one file.
probe_report probe_file(file_system& system, const std::string& name);

// Lines of text, the file name first; ends with a line end.
std::string probe_text_block(const probe_report& report);
// One JSON object and a line end.
std::string probe_json_line(const probe_report& report);
// The qvswrap command line the guess suggests, the frequency a placeholder;
// "" without a guess.
std::string suggested_command(const probe_report& report);

// For the report on a QVS file: a sentence when its data section looks like
// another channel count or sample format than its header says, "" when it
// looks the same or gives no basis. In two steps: gives the function that
// makes the note, which may run on another thread while `file` stays open.
// Where the file reads at positions, the function reads what the note needs
// so, leaving the file's position to others; else that is read now (moving
// the position), and the function touches the file no more.
std::function<std::string()> read_layout_note(byte_input& file, const qvs_header& header);

}  // namespace qvswrap

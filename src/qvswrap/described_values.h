// What a run takes from a recording that describes itself (a WAV or EDF
// header, a sidecar): the values it checks the operands against, the lines
// it prints about them, and the calibration and start it may take from it.
// Pure functions of the description and the command line.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "formats/described_recording.h"
#include "qvswrap/conversion.h"
#include "qvswrap/options.h"

namespace qvswrap {

// A refusal: its line, and whether it is a fault of the command line (exit
// 2) rather than of the file (exit 1).
struct described_refusal {
    std::string line;
    bool usage = false;
};

// The operands after the two file names that disagree with the
// description, and the options that cannot go with it: the first refusal.
std::optional<described_refusal> described_conflict(std::span<const std::string> operands,
                                                    const command_line& line,
                                                    const described_recording& d,
                                                    const std::string& shown_in);

// "Layout from rec.edf's header: 19 channels, 256 Hz, signed 16-bit\n"; for
// a sidecar, the data file after it: "...; samples in rec.eeg".
std::string layout_source_line(const described_recording& d, const std::string& samples_in = {});

// The labels and units the description gives, which a QVS file has no field
// for, as one "Note: ..." line; "" where it gives none.
std::string channel_names_note(const described_recording& d);

// --calibration=header: the description's calibration of every channel, as
// the user's own values; or the refusal of a channel that has none.
std::variant<calibration_request, described_refusal> header_calibration(
    const described_recording& d, const calibration_request& request);

// The creation time the command line asks for, the clock's reading being
// `now`: from the description's start (none for raw data), given, or now.
std::variant<std::uint32_t, described_refusal> chosen_creation_time(
    const command_line& line, const described_recording* d, std::int64_t now,
    const std::string& shown_in);

}  // namespace qvswrap

// NeuroScope (and Klusters, ndManager): a parameter file rec.xml beside
// the samples rec.dat, signed 16-bit frames with no header. The file's
// <parameters><acquisitionSystem> gives nBits, nChannels, samplingRate,
// voltageRange (volts, the converter's whole range), amplification and
// offset.
#pragma once

#include <string>
#include <string_view>
#include <variant>

#include "formats/described_recording.h"
#include "formats/format_error.h"
#include "formats/sidecar_text.h"

namespace qvswrap {

namespace neuroscope {
constexpr std::string_view parameter_extension = ".xml";
constexpr std::string_view data_extension = ".dat";
}  // namespace neuroscope

// Recognising a parameter file: by its name's extension, and by its text (a
// root element <parameters> holding <acquisitionSystem>).
bool is_neuroscope_parameter_name(std::string_view name);
bool looks_like_neuroscope_parameters(std::string_view text);
// The data file of `rec.xml`: `rec.dat`, and back.
std::string neuroscope_data_file(std::string_view parameter_name);
std::string neuroscope_parameters_for(std::string_view data_name);

// The recording a parameter file describes, its data file of
// parameters.data_size bytes: format "s"; in µV, scale = voltageRange ÷
// 2^nBits ÷ amplification × 10^6 for every channel, offset 0. Refused:
// nBits other than 16, counts and rates that are not exactly numbers, an
// element given twice. An offset other than 0, or a range or amplification
// missing, leaves the channels without a calibration, with the reason. The
// file states no start.
std::variant<described_recording, format_error> read_neuroscope(const sidecar_facts& parameters);

}  // namespace qvswrap

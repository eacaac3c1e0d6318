// EDF and EDF+: a header of 256 bytes and 256 more per signal, then data
// records that each hold every signal's samples of one stretch of time, one
// signal after another, as 16-bit little-endian integers.
//
// Written as EDF+ (continuous) for 16-bit samples: the data records' plan,
// each channel's physical range as EDF's 8-character fields, the header, and
// the time-keeping annotations signal. Pure functions over the values of a
// QVS file; the digital values are the stored samples themselves (unsigned
// ones moved down by 32768), so no sample is requantised.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/format_error.h"
#include "qvs/qvs_types.h"

namespace qvswrap {

namespace edf {
constexpr std::size_t fixed_header_size = 256;
constexpr std::size_t signal_header_size = 256;
// Bytes in a data record that EDF recommends not to pass.
constexpr std::uint64_t max_record_bytes = 61440;
// The widths of the fields that bound a file: the signal count has 4
// characters (one signal is the annotations), the record count 8.
constexpr std::uint32_t max_data_signals = 9998;
constexpr std::uint64_t max_records = 99999999;
constexpr std::size_t number_width = 8;
constexpr std::int32_t digital_minimum = -32768;
constexpr std::int32_t digital_maximum = 32767;
// Room kept in each record for the annotations while the record is planned;
// the texts of the longest record take fewer bytes.
constexpr std::uint64_t annotation_room = 128;
constexpr std::string_view end_annotation = "Recording ends";
}  // namespace edf

// How the frames go into data records: `samples` of every signal in each
// record, which lasts `units` × 10^-`decimals` seconds, written as
// `duration_text`; the last record of `records` holds `last_samples`. The
// records' times count from the header's start time (whole seconds) plus
// `start_picoseconds`, where an export that starts inside a second begins.
struct edf_record_plan {
    std::uint64_t samples = 0;
    std::uint64_t units = 0;
    int decimals = 0;
    std::string duration_text;
    std::uint64_t records = 0;
    std::uint64_t last_samples = 0;
    std::uint64_t annotation_bytes = 0;  // even, in every record
    std::uint64_t start_picoseconds = 0;
};

// The record duration: the longest of at most 1 second that holds a whole
// number of samples at the exact sampling rate, keeps a record within 61440
// bytes, and is written exactly in 8 characters (1 s where that works); for
// rates slower than that, the shortest such duration above 1 s. The rate is
// exact as the interval's shortest decimal or as the frequency's (0.003 s or
// 25000 Hz). Refused when there is none, rather than letting the time drift.
std::variant<edf_record_plan, format_error> plan_edf_records(double sample_interval,
                                                             std::uint32_t data_signals,
                                                             std::uint64_t frames,
                                                             std::uint64_t start_picoseconds = 0);

// A channel's physical minimum and maximum, the values of the digital
// minimum and maximum, rounded to the nearest text of 8 characters; and the
// largest difference of EDF's mapping from scale × sample + offset over the
// digital range, relative to the written physical range.
struct edf_physical_range {
    std::string minimum;
    std::string maximum;
    double relative_difference = 0;
};
std::variant<edf_physical_range, format_error> edf_physical(const channel_calibration& c,
                                                            sample_format format);

struct edf_signal {
    std::string label;
    std::string unit;
    edf_physical_range physical;
};

// The header: fixed part, then every signal's fields, the annotations
// signal last.
std::vector<std::uint8_t> edf_header(const std::vector<edf_signal>& signals,
                                     const edf_record_plan& plan, std::int64_t start_time);

// The annotations of data record `index`: the time-keeping entry with the
// record's start, and in the last record the end of the recording; padded
// with zero bytes to the plan's annotation bytes.
std::string edf_annotations(const edf_record_plan& plan, std::uint64_t index);

// The start of record `index` in seconds from the header's start time, as
// exact decimal text.
std::string edf_record_start(const edf_record_plan& plan, std::uint64_t index);

}  // namespace qvswrap

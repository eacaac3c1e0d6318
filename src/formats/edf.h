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
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "formats/format_error.h"
#include "formats/header_source.h"
#include "qvs/qvs_types.h"

namespace qvswrap {

namespace edf {
constexpr std::size_t fixed_header_size = 256;
constexpr std::size_t signal_header_size = 256;
// The signal count field has 4 characters.
constexpr std::uint64_t max_signals = 9999;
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
// A record's samples take at least this many times the bytes of its
// annotations where a duration allows it, so that short records that leave
// no frame over do not swell the file.
constexpr std::uint64_t sample_share = 4;
// Annotations of this many bytes in all are not worth a frame added.
constexpr std::uint64_t annotation_allowance = 65536;
// The largest difference of EDF's mapping from scale × sample + offset, over
// a channel's physical range, that an export may have.
constexpr double max_mapping_difference = 0.001;
constexpr std::string_view end_annotation = "Recording ends";
// The bytes of the last record's annotations read for that annotation.
constexpr std::uint64_t last_annotations_read = 65536;
}  // namespace edf

// Whether a label is the one EDF keeps for its annotations signal, as
// readers compare labels: blanks around it and the case do not count, and
// BDF's name counts too. A data signal so named is taken for annotations.
bool edf_reserved_label(std::string_view label);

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

// The record duration, among those that hold a whole number of samples at
// the exact sampling rate, keep a record within 61440 bytes and are written
// exactly in 8 characters: the one that leaves the fewest frames to fill the
// last record (none where the frame count allows it), among records whose
// samples take at least 4 times the bytes of their annotations, or whose
// annotations take 64 KiB at most in all, where there are such; of those, the longest of at most 1 second (1 s where that
// works), else the shortest above. The rate is exact as the interval's
// shortest decimal or as the frequency's (0.003 s or 25000 Hz). Refused
// when there is none, rather than letting the time drift.
std::variant<edf_record_plan, format_error> plan_edf_records(double sample_interval,
                                                             std::uint32_t data_signals,
                                                             std::uint64_t frames,
                                                             std::uint64_t start_picoseconds = 0);

// A signal's digital minimum and maximum: the extremes of its samples as EDF
// holds them (unsigned ones moved down by 32768), so that readers scale
// their traces to the data rather than to the whole 16-bit range.
struct edf_digital_range {
    std::int32_t minimum = edf::digital_minimum;
    std::int32_t maximum = edf::digital_maximum;
};
// The range of samples from `lowest` to `highest`; EDF needs two distinct
// ends, so a single value gets the next one up (down at the top).
edf_digital_range edf_digital_of(std::int32_t lowest, std::int32_t highest);

// A channel's physical minimum and maximum, the values of the digital
// minimum and maximum, rounded to the nearest text of 8 characters; and the
// largest difference of EDF's mapping from scale × sample + offset over the
// digital range, relative to the written physical range (infinite where
// that range is too narrow for a double to hold).
struct edf_physical_range {
    std::string minimum;
    std::string maximum;
    double relative_difference = 0;
};
std::variant<edf_physical_range, format_error> edf_physical(const channel_calibration& c,
                                                            sample_format format,
                                                            edf_digital_range digital = {});

struct edf_signal {
    std::string label;
    std::string unit;
    edf_digital_range digital;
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

// Reading an EDF or EDF+ file's header: the signals, their calibration and
// where their samples lie. An EDF file is a header of 256 bytes, 256 more
// per signal, then data records of equal length, back to back: each holds
// a fixed number of 16-bit samples of the first signal, then of the second,
// and so on (not frames: a conversion interleaves them). EDF+ adds the
// "EDF Annotations" signal, whose record bytes are text, not samples.
// Continuous EDF+ (EDF+C) and plain EDF are read; EDF+D, whose records are
// not contiguous in time, and 24-bit BDF are refused.

struct edf_signal_header {
    // The text fields with the spaces around them trimmed; the bytes as
    // written otherwise (they may hold anything: make them printable),
    // but for the label and unit, which are shown: UTF-8 of their bytes
    // read as Latin-1 (EDF's text is ASCII; its writers put 0xB5 for µ),
    // as MNE reads them.
    std::string label;
    std::string transducer;
    std::string unit;  // the physical dimension ("uV")
    std::string prefiltering;
    // EDF+'s time-keeping and annotations signal: its record bytes are text.
    bool annotations = false;
    // Of an ordinary signal; an annotations signal's are not read.
    double physical_minimum = 0;
    double physical_maximum = 0;
    std::int64_t digital_minimum = 0;
    std::int64_t digital_maximum = 0;
    std::uint64_t samples_per_record = 0;
    // Where its samples lie in each data record, from the record's start.
    std::uint64_t record_offset = 0;
};

// How the data records that are read came to be counted.
enum class edf_record_count {
    stated,   // the header's count, all of them in the file
    unknown,  // the header says -1 (a recording that did not end cleanly): the whole records the
              // file holds
    cut,      // the file ends before the stated count: the whole records it holds
};

struct edf_recording {
    bool edf_plus = false;                   // EDF+C; plain EDF otherwise
    std::vector<edf_signal_header> signals;  // in the header's order, annotations too
    std::uint64_t header_bytes = 0;          // where the first data record starts
    std::uint64_t record_bytes = 0;          // every signal's samples, annotations included
    double record_duration = 0;              // seconds, as written
    std::string record_duration_text;
    // The count the header states (-1 for unknown), the records read, and
    // how those were counted.
    std::int64_t stated_records = 0;
    std::uint64_t records = 0;
    edf_record_count count = edf_record_count::stated;
    // Bytes after the last record read, which are left out.
    std::uint64_t extra_bytes = 0;
    // The start of the recording, seconds since 1970 UTC, where the header
    // states a valid date and time (EDF's clock time, taken as UTC).
    std::optional<std::int64_t> start_time;
    // EDF+: the first bytes (edf::last_annotations_read at most) of the
    // annotations signal in the last data record, where a "Recording ends"
    // annotation may say that its last samples only fill the record.
    std::string last_annotations;
};

// Whether `start`, the first bytes of a file (8 do), begins as EDF ("0"
// and spaces) or as BDF (0xFF "BIOSEMI"), which read_edf_header refuses
// by name.
bool looks_like_edf(std::span<const std::uint8_t> start);

// The header of the EDF file of `file_size` bytes that `file` reads: the
// 256 × (signals + 1) bytes of the header and nothing more.
std::variant<edf_recording, format_error> read_edf_header(const header_source& file,
                                                            std::uint64_t file_size);
// For EDF+, the start of the last data record's annotations, into
// `recording.last_annotations`; none, or the refusal of a read that failed.
std::optional<format_error> read_edf_last_annotations(const header_source& file,
                                                      edf_recording& recording);

// What a conversion to frames reads: `signals` (indices into the
// recording's signals, one per channel, in channel order), all with
// `samples_per_record` samples in each record, at `sampling_frequency`
// samples per second.
struct edf_channels {
    std::vector<std::size_t> signals;
    std::uint64_t samples_per_record = 0;
    double sampling_frequency = 0;
};

// The channels of `chosen` (0-based over the ordinary signals, in the order
// given; empty for every ordinary signal), refused where they do not share
// one sampling rate (the line lists the rates and which signals, counted
// from 1 over the ordinary signals, hold each), are more than a QVS file
// holds, or come so fast that the rate is no finite number.
std::variant<edf_channels, format_error> edf_channel_choice(
    const edf_recording& recording, std::span<const std::uint32_t> chosen = {});

// The samples of each signal in the last data record that come before the
// time its "Recording ends" annotation states, where `annotations` (the
// record's annotations signal) holds one after the record's own time-keeping
// entry, within the record's `record_duration` seconds: 1 to
// `samples_per_record`. None where there is no such annotation, or its time
// is not within the record; the whole record is then the recording's.
std::optional<std::uint64_t> edf_samples_before_end(std::string_view annotations,
                                                    std::uint64_t samples_per_record,
                                                    double record_duration);

// samples_per_record ÷ record duration, the double nearest to the exact
// quotient of the two numbers as written (a duration of 0.479 s gives
// 256 / 0.479, not 256 divided by the double nearest 0.479).
double edf_sampling_frequency(std::uint64_t samples_per_record, const std::string& duration_text);

// A signal's calibration as its header states it: scale = (physical
// maximum − physical minimum) ÷ (digital maximum − digital minimum),
// offset = physical minimum − scale × digital minimum, in the signal's
// unit. None where the digital range is empty or the result not finite.
std::optional<channel_calibration> edf_header_calibration(const edf_signal_header& signal);

// The seconds since 1970 UTC of EDF's start date "dd.mm.yy" and time
// "hh.mm.ss" (years 85 to 99 are 1985 to 1999, the rest 2000 to 2084), where
// the recording field's EDF+ "Startdate dd-MMM-yyyy" gives the year in full
// and so takes the date's place. None where no valid date and time results.
std::optional<std::int64_t> edf_start_time(std::string_view date, std::string_view time,
                                           std::string_view recording_field);

}  // namespace qvswrap

// Writes the chosen frames and channels of a QVS file's data section in an
// export format, after its header: chunk by chunk through buffers of about
// a MiB, whatever the file's size or channel count; inside the system, as a
// copy, where the samples go out unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "formats/edf.h"
#include "qvs/data_copy.h"
#include "qvs/qvs_types.h"
#include "qvsexport/export_choices.h"

namespace qvswrap {

struct export_plan {
    export_format format = export_format::raw;
    std::uint32_t file_channels = 0;
    sample_format samples = sample_format::unsigned_16;
    std::vector<std::uint32_t> channels;  // 0-based, in the order written
    frame_range frames;
    double sample_interval = 0;
    std::vector<channel_calibration> calibration;  // per written channel (csv)
    bool stored_values = false;                    // csv: the stored integers
    edf_record_plan records;                       // edf
};

// The CSV file's times, frame × sample_interval, as their shortest text:
// made from an integer where the interval's shortest decimal times the frame
// is a decimal of at most 15 digits that reads as that very double (most
// frames of most rates), else the general way. The integer's digits are
// kept, so that for the frame after the last they come from one addition.
// `out` has room for 32.
class csv_time_text {
public:
    explicit csv_time_text(double interval);
    char* put(char* out, std::uint64_t frame);

private:
    static constexpr std::uint64_t limit = 1000000000000000;  // 15 digits
    static constexpr int digits_end = 24;
    // Moves digits_ to `units`, frame × step_.
    void count_to(std::uint64_t frame, std::uint64_t units);

    double interval_;
    std::uint64_t step_ = 0;
    int decimals_ = 0;
    double power_ = 1;
    std::uint64_t frame_limit_ = 0;  // frames from here on the general way
    // frame_ × step_ in decimal digits, from digits_[first_] to digits_end,
    // with room after them for copies of 16 bytes.
    char digits_[digits_end + 24] = {};
    int first_ = digits_end;
    std::uint64_t frame_ = UINT64_MAX;
};

// The CSV file's first line: "time_s" and the labels.
std::string csv_header(const std::vector<std::string>& labels);

// The lowest and highest of a channel's samples as EDF holds them; none
// yet while lowest > highest.
struct sample_extremes {
    std::int32_t lowest = INT32_MAX;
    std::int32_t highest = INT32_MIN;
};

struct export_result {
    std::uint64_t frames_written = 0;  // or read, by scan_edf_extremes
    int read_error = 0;
    int write_error = 0;
    bool input_ended = false;  // the data section ended before the last frame
    std::vector<sample_extremes> extremes;  // edf: per written channel, of the frames done
};

// Writes the data part of the export from `in`, standing at the first chosen
// frame, to `out`, standing after the header. `progress` (may be null) is
// told the input bytes done.
export_result write_export_data(byte_input& in, byte_output& out, const export_plan& plan,
                                copy_observer* progress);

// Reads the chosen frames from `in`, standing at the first, for the
// extremes of each chosen channel alone: what an EDF header needs before
// its data where it cannot be written after it.
export_result scan_edf_extremes(byte_input& in, const export_plan& plan, copy_observer* progress);

}  // namespace qvswrap

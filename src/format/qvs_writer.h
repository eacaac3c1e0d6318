// Writes a QVS file to an output stream: the three kinds of header record,
// each in one piece, then the data section copied from the raw data.
#pragma once

#include <cstdint>

#include "calibration/calibration.h"
#include "file_io.h"
#include "format/data_copy.h"
#include "progress.h"

namespace qvswrap {

// Each returns 0 or the errno value of the failed write.
int write_file_header(byte_output& out, std::uint32_t channel_count, double sampling_frequency,
                      std::uint32_t creation_time);
int write_layout_record(byte_output& out, std::uint32_t channel_count, std::uint32_t block_count);
int write_channel_record(byte_output& out, sample_format format,
                         const channel_calibration& calibration);
// Puts `block_count` into the layout record written before, by moving the
// output back to it, for when the frames copied are known only at the end.
int rewrite_block_count(byte_output& out, std::uint32_t block_count);

// Copies the whole frames among the first `limit` bytes of the raw stream, from
// where it stands, to the output; a trailing partial frame is left out.
using copy_result = frame_copy_result;
copy_result copy_data_section(byte_input& raw, byte_output& out, std::uint32_t channel_count,
                              std::uint64_t limit, progress_meter* progress = nullptr);

}  // namespace qvswrap

// Writes the header records of a QVS file to an output stream, each in one
// piece; the data section that follows is copied by data_copy.h.
#pragma once

#include <cstdint>

#include "base/byte_stream.h"
#include "qvs/qvs_types.h"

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

}  // namespace qvswrap

// Moves whole sample frames from the raw data to the output as fast as the
// system allows: inside the kernel where the two files permit it, otherwise
// through one large buffer that is reused. Memory does not grow with the
// amount copied.
#pragma once

#include <cstdint>

#include "file_io.h"
#include "progress.h"

namespace qvswrap {

struct frame_copy_result {
    std::uint64_t bytes_copied = 0;  // always whole frames
    int read_error = 0;
    int write_error = 0;
};

// Copies the whole frames of `frame_bytes` bytes among the next `limit` bytes
// of `raw`, from where it stands, to `out`, where it stands. A partial frame
// at the end of the raw data is left out, also when the raw data ends sooner
// than `limit`. `progress` (may be null) is told every step.
frame_copy_result copy_whole_frames(byte_input& raw, byte_output& out, std::uint64_t frame_bytes,
                                    std::uint64_t limit, progress_meter* progress);

}  // namespace qvswrap

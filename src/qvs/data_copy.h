// Moves whole sample frames from the raw data to the output as fast as the
// system allows: inside the kernel where the two files permit it, otherwise
// through one large buffer that is reused. Memory does not grow with the
// amount copied.
#pragma once

#include <cstddef>
#include <cstdint>

#include "base/byte_stream.h"

namespace qvswrap {

// Told how many bytes each step of the copy moved, for a progress display.
class copy_observer {
public:
    virtual ~copy_observer() = default;
    virtual void copied(std::uint64_t bytes) = 0;
};

// Shown every run of whole frames copied, in order: for statistics that
// ride along the copy, which then goes through the program's buffer.
class frame_observer {
public:
    virtual ~frame_observer() = default;
    virtual void frames_copied(const std::uint8_t* frames, std::size_t bytes) = 0;
};

struct copy_result {
    std::uint64_t bytes_copied = 0;  // always whole frames
    // The bytes of a partial frame read where the raw data ended, left out.
    std::uint64_t partial_frame_bytes = 0;
    int read_error = 0;
    int write_error = 0;
};

// The data section: copies the whole frames of `channel_count` channels among
// the next `limit` bytes of `raw`, from where it stands, to `out`, where it
// stands. A partial frame at the end of the raw data is left out, also when
// the raw data ends sooner than `limit`. `observer` (may be null) is told
// every step; `seen` (may be null) is shown the frames themselves.
copy_result copy_data_section(byte_input& raw, byte_output& out, std::uint64_t channel_count,
                              std::uint64_t limit, copy_observer* observer = nullptr,
                              frame_observer* seen = nullptr);

}  // namespace qvswrap

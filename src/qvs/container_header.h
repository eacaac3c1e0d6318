// Files that carry a header of their own in front of their samples: a RIFF
// WAVE file or a QVS file given where raw data is expected. Naming them lets
// a user skip the header instead of reading it as samples.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qvswrap {

struct container_header {
    std::string format;        // "RIFF/WAVE" or "QVS"
    std::uint64_t data_start;  // bytes before the first sample
};

// The container whose signature `start` (the first bytes of a file, up to a
// few KiB) begins with, and where its samples begin. A WAVE file's samples
// start at its "data" chunk; one whose "data" chunk lies beyond `start`
// gives its format with data_start 0. None for anything else.
std::optional<container_header> find_container_header(std::span<const std::uint8_t> start);

}  // namespace qvswrap

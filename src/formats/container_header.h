// Files that carry a header of their own in front of their samples: a RIFF
// WAVE file or a QVS file given where raw data is expected. Naming them lets
// a user skip the header instead of reading it as samples. Each format's
// module recognises its own header; this asks each in turn.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>

namespace qvswrap {

struct container_header {
    std::string format;        // "RIFF/WAVE", "RF64/WAVE", "BW64/WAVE" or "QVS"
    std::uint64_t data_start;  // bytes before the first sample; 0 where not found yet
    // A WAVE file's bits per sample, as its "fmt " chunk says; 0 where the
    // chunk was not seen.
    std::uint16_t bits_per_sample = 0;
    // A WAVE file whose "data" chunk was not found yet: where its next chunk
    // starts, for walk_wave_chunks (formats/wav.h) to go on from.
    std::uint64_t next_chunk = 0;
};

// The container whose signature `start` (the first bytes of a file, up to a
// few KiB) begins with, and where its samples begin. A WAVE file's samples
// start at its "data" chunk; one whose "data" chunk lies beyond `start`
// gives its format with data_start 0 and the chunk to go on from. None for
// anything else.
std::optional<container_header> find_container_header(std::span<const std::uint8_t> start);

}  // namespace qvswrap

// A recording that describes itself: what a foreign header or sidecar states
// about the samples of its data file, in one form for every format, so that
// qvswrap converts a WAV file, an EDF file or raw data with a sidecar by the
// same steps, and never guesses what the description states.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "qvs/qvs_types.h"

namespace qvswrap {

// How the 16-bit samples lie in the data file, from data_start on.
enum class sample_arrangement {
    // One sample of every channel, in channel order, frame after frame: the
    // bytes are copied as they are.
    frames,
    // Blocks of block_bytes bytes, back to back, each holding block_frames
    // samples of each channel, one channel after another (EDF's data
    // records; a vectorized file is one block): the conversion interleaves
    // them into frames. The frames may end within the last block (an EDF+
    // record filled after its "Recording ends").
    channel_blocks,
};

struct described_channel {
    std::string label;  // as stated, "" where none is
    std::string unit;   // the physical unit of the calibration, "" where none is
    // scale × sample + offset in `unit`, as stated; none where the
    // description gives no calibration for this channel, with the reason.
    std::optional<channel_calibration> calibration;
    std::string no_calibration;
    // The sum of the channel's samples modulo 65536 as the description
    // states it, to be checked over the copy (WFDB's checksum). The samples
    // are summed as signed values: an unsigned stored one less 32768 (for
    // WFDB's offset binary format 160, the value before its offset).
    std::optional<std::uint16_t> checksum;
};

struct described_recording {
    // What the layout came from, as the report names it: "rec.edf's header",
    // "rec.vhdr".
    std::string source;
    std::string format_name;  // "WAV", "EDF+", "BrainVision", ...
    // The file holding the samples: the one described itself for WAV and
    // EDF, the data file a sidecar names otherwise (already checked to be
    // where its format puts it), relative to the sidecar's folder, parts
    // separated by "/".
    std::string data_file;

    std::uint32_t channel_count = 0;
    double sampling_frequency = 0;
    sample_format format = sample_format::signed_16;

    std::uint64_t data_start = 0;  // bytes before the first sample in data_file
    std::uint64_t frames = 0;      // whole frames to convert
    sample_arrangement arrangement = sample_arrangement::frames;
    // channel_blocks only: the frames of each block, its length in bytes, and
    // where each channel's samples start within a block.
    std::uint64_t block_frames = 0;
    std::uint64_t block_bytes = 0;
    std::vector<std::uint64_t> channel_offsets;

    std::vector<described_channel> channels;  // channel_count of them

    // The recording's start, seconds since 1970 UTC, where the description
    // states one; else why not (for the refusal of --creation-time=header).
    std::optional<std::int64_t> start_time;
    std::string no_start_time;
    // A start stated as the clock time of a zone the description does not
    // give (SpikeGLX's fileCreateTime): its seconds since 1970 as if that
    // clock ran on UTC, with start_time none and no_start_time saying a zone
    // is needed. stated_start_time (formats/sidecar_text.h) applies the zone
    // the user gives.
    std::optional<std::int64_t> local_start_time;

    // Lines the run prints as "Warning: ..." (a file cut short, a length left
    // open by a recorder that stopped), without the prefix or line end.
    std::vector<std::string> warnings;
};

// The blocks that hold the frames of channel_blocks, the last perhaps in
// part.
inline std::uint64_t blocks_holding_frames(const described_recording& r) {
    return r.block_frames == 0 ? 0 : r.frames / r.block_frames + (r.frames % r.block_frames != 0);
}

// The warning for a data file (or chunk) `name` that ends `bytes` bytes
// into a frame, which the conversion leaves out.
inline std::string partial_frame_warning(const std::string& name, std::uint64_t bytes) {
    return name + " ends " + count_text(bytes, "byte") + " into a frame; " +
           (bytes == 1 ? "it is" : "they are") + " left out";
}

}  // namespace qvswrap

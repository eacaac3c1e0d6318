// Samples stored in blocks, each holding a run of every channel's samples
// one channel after another (EDF's data records, a vectorized file's one
// block), read as the frames of a data section: one sample of every channel
// in channel order, frame after frame. The statistics window and the copy
// read it as they read raw data, so both see the same frames. Memory stays
// bounded whatever the block size and channel count.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "base/byte_stream.h"

namespace qvswrap {

// Where the blocks lie in the file: `blocks` of `block_bytes` bytes from
// `start`, each holding `block_frames` samples of each channel, channel c's
// from byte `channel_offsets[c]` of the block on.
struct block_geometry {
    std::uint64_t start = 0;
    std::uint64_t blocks = 0;
    std::uint64_t block_bytes = 0;
    std::uint64_t block_frames = 0;
    std::vector<std::uint64_t> channel_offsets;
};

// Whether the geometry is one the reading can serve: every channel's run
// within its block, a frame at all, and no size past 64 bits.
bool geometry_holds(const block_geometry& g);

// Bytes of the file read at a time: whole blocks while one fits, else a
// slice of frames of one block, each channel's part read on its own.
constexpr std::size_t interleave_chunk_bytes = std::size_t{1} << 20;

class interleaved_input : public byte_input {
public:
    // `file` stands anywhere; it is moved to where each read needs it.
    interleaved_input(byte_input& file, block_geometry geometry);
    ~interleaved_input() override;
    interleaved_input(const interleaved_input&) = delete;
    interleaved_input& operator=(const interleaved_input&) = delete;

    // The frames' bytes, from the current position; where the file ends
    // early, the whole frames read of its last blocks and then the end.
    io_result read_some(void* buffer, std::size_t n) override;
    int seek_to(std::int64_t position) override;
    // The bytes of all the frames the geometry states.
    std::uint64_t size() const { return total_bytes_; }

private:
    class slice_stream;

    // Interleaves frames [first, first + count) into `to`; the frames made,
    // fewer where the file ended.
    io_result make_frames(std::uint64_t first, std::uint64_t count, std::uint8_t* to);
    // The file is read in units: groups of whole blocks while a block fits
    // in one read, else slices of a block's frames. The unit holding a
    // frame, its first frame, and the frames it holds.
    std::uint64_t unit_of(std::uint64_t frame) const;
    std::uint64_t unit_first(std::uint64_t unit) const;
    std::uint64_t unit_frames(std::uint64_t unit) const;
    // The frames of `unit` in chunk_, read and interleaved ahead on a thread
    // while the unit before is handed on; the count of frames read whole.
    io_result load_unit(std::uint64_t unit);
    // The frames whole in the first `count` bytes read of a slice.
    std::uint64_t slice_frames_read(std::uint64_t unit, std::size_t count) const;
    // Reading ahead from `unit` on; 0 or an errno value.
    int start_reading(std::uint64_t unit);
    // The whole blocks of the `count` bytes read, as frames, on the thread
    // that read them.
    void interleave_group(const std::uint8_t* bytes, std::size_t count, std::uint8_t* frames) const;

    byte_input& file_;
    block_geometry g_;
    std::size_t channels_;
    std::uint64_t frame_bytes_;
    std::uint64_t total_bytes_;
    std::uint64_t position_ = 0;
    std::uint64_t group_blocks_ = 1;            // blocks in a group
    std::uint64_t slice_frames_ = 0;            // frames in a slice, where blocks are sliced
    std::uint64_t slices_per_block_ = 0;
    std::uint64_t unit_bytes_ = 0;              // bytes read for each unit
    std::vector<std::uint64_t> slice_offsets_;  // where each channel's run lies in a slice read
    std::unique_ptr<slice_stream> slices_;      // the slices as one stream, where blocks are sliced
    std::unique_ptr<read_ahead> ahead_;         // reading units from ahead_next_ on
    std::uint64_t ahead_next_ = 0;
    const std::uint8_t* chunk_ = nullptr;       // the unit last loaded, while ahead_ holds it
    std::uint64_t chunk_unit_ = UINT64_MAX;
    std::uint64_t chunk_frames_ = 0;
    std::vector<std::uint8_t> staged_;          // frames made past what was asked
    std::uint64_t staged_at_ = 0;               // the position of staged_'s first byte
};

}  // namespace qvswrap

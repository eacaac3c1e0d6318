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
    // Interleaves frames [first, first + count) into `to`; the frames made,
    // fewer where the file ended.
    io_result make_frames(std::uint64_t first, std::uint64_t count, std::uint8_t* to);
    // The frames of group `group` (group_blocks_ blocks, fewer at the end)
    // in chunk_, read and interleaved ahead on a thread while the group
    // before is handed on; the count of blocks read whole.
    io_result load_group(std::uint64_t group);
    // The whole blocks of the `count` bytes read, as frames, on the thread
    // that read them.
    void interleave_group(const std::uint8_t* bytes, std::size_t count, std::uint8_t* frames) const;
    // Frames [first, first + count) of one block, as it lies in memory.
    void interleave_block(const std::uint8_t* block, std::uint64_t first, std::uint64_t count,
                          std::uint8_t* to) const;
    io_result read_slice(std::uint64_t block, std::uint64_t frame, std::uint64_t count,
                         std::uint8_t* to);
    int read_file(std::uint64_t at, std::uint8_t* to, std::size_t n, std::size_t& got);

    byte_input& file_;
    block_geometry g_;
    std::size_t channels_;
    std::uint64_t frame_bytes_;
    std::uint64_t total_bytes_;
    std::uint64_t position_ = 0;
    std::uint64_t file_position_ = UINT64_MAX;  // where file_ stands, if known
    std::vector<std::uint8_t> raw_;             // a slice of every channel, as the file holds it
    std::vector<std::uint64_t> slice_offsets_;  // where each channel's part of raw_ starts
    std::uint64_t group_blocks_ = 1;            // blocks read at a time
    std::unique_ptr<read_ahead> ahead_;         // reading groups from ahead_next_ on
    std::uint64_t ahead_next_ = 0;
    const std::uint8_t* chunk_ = nullptr;       // the group last loaded, while ahead_ holds it
    std::uint64_t chunk_group_ = UINT64_MAX;
    std::size_t chunk_blocks_ = 0;
    std::vector<std::uint8_t> staged_;          // frames made past what was asked
    std::uint64_t staged_at_ = 0;               // the position of staged_'s first byte
};

}  // namespace qvswrap

/*
 * Turns samples stored channel by channel in blocks into frames of one sample per channel, served
 * as a byte stream. A read maps its position to a frame and the frame to a unit of the file, then
 * copies from that unit once a read_ahead has fetched and interleaved it. Blocks that fit in a
 * chunk are grouped into units; a larger block is cut into slices, which slice_stream gathers from
 * the file. Units asked for in order continue one reading, while a jump starts another.
 */
#include "qvs/interleaved_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "qvs/qvs_types.h"

namespace qvswrap {

namespace {

// Stands for no known place, both as a byte position and as a unit number. Positions past the
// signed 64-bit maximum are refused before a seek, so no real one equals it.
constexpr std::uint64_t unknown_position = std::numeric_limits<std::uint64_t>::max();

// Tests by division, so that no product is formed that might wrap: with a = 2 the largest b let
// through is 2^63 - 1. The test for zero keeps the division defined.
bool product_fits(std::uint64_t a, std::uint64_t b) {
    return a == 0 || b <= std::numeric_limits<std::uint64_t>::max() / a;
}

// Channel c's run of `frames` samples at `from` into frame after frame of
// `to`, whose frames hold `channels` samples.
void spread_channel(const std::uint8_t* from, std::uint64_t frames, std::uint8_t* to,
                    std::size_t c, std::size_t channels) {
    std::uint8_t* at = to + c * sample_bytes;
    const std::size_t step = channels * sample_bytes;
    for (std::uint64_t j = 0; j < frames; ++j, from += sample_bytes, at += step) {
        std::memcpy(at, from, sample_bytes);
    }
}

// Channels read together: each frame gets their samples in one store.
constexpr std::size_t channels_together = 8;
// Frames interleaved at a time, so that what one pass writes stays in the
// first-level cache while the next group of channels fills it in.
constexpr std::size_t interleave_tile_bytes = std::size_t{16} << 10;

// Frames [0, frames) of the channel runs at base + offsets[c] into frame
// after frame of `to`.
void interleave_runs(const std::uint8_t* base, const std::uint64_t* offsets, std::size_t channels,
                     std::uint64_t frames, std::uint8_t* to) {
    const std::size_t step = channels * sample_bytes;
    // At least one frame, also where a single frame is larger than the 16384 bytes; frames of 32
    // bytes give tiles of 512.
    const std::uint64_t tile = std::max<std::uint64_t>(interleave_tile_bytes / step, 1);
    for (std::uint64_t first = 0; first < frames; first += tile) {
        const std::uint64_t count = std::min(tile, frames - first);
        std::uint8_t* frame_at = to + first * step;
        std::size_t c = 0;
        // Whole groups of 8 go first and the loop after takes the rest: of 20 channels, 0 to 15 go
        // in two groups, 16 to 19 one at a time.
        for (; c + channels_together <= channels; c += channels_together) {
            const std::uint8_t* from[channels_together];
            for (std::size_t k = 0; k < channels_together; ++k) {
                from[k] = base + offsets[c + k] + first * sample_bytes;
            }
            std::uint8_t* at = frame_at + c * sample_bytes;
            for (std::uint64_t j = 0; j < count; ++j, at += step) {
                std::uint8_t part[channels_together * sample_bytes];
                for (std::size_t k = 0; k < channels_together; ++k) {
                    std::memcpy(part + k * sample_bytes, from[k] + j * sample_bytes, sample_bytes);
                }
                std::memcpy(at, part, sizeof part);
            }
        }
        for (; c < channels; ++c) {
            spread_channel(base + offsets[c] + first * sample_bytes, count, frame_at, c, channels);
        }
    }
}

}  // namespace

// Has to hold before an interleaved_input is made, as the constructor multiplies the same sizes
// without checking. An offset is compared with the block size before it is subtracted from it, so
// nothing wraps here. Zero blocks pass and make an empty stream.
bool geometry_holds(const block_geometry& g) {
    const std::uint64_t channels = g.channel_offsets.size();
    if (channels == 0 || g.block_frames == 0 || g.block_bytes == 0) return false;
    if (!product_fits(g.block_frames, sample_bytes)) return false;
    const std::uint64_t run = g.block_frames * sample_bytes;
    for (std::uint64_t offset : g.channel_offsets) {
        if (offset > g.block_bytes || run > g.block_bytes - offset) return false;
    }
    if (!product_fits(g.blocks, g.block_bytes)) return false;
    if (g.blocks * g.block_bytes > std::numeric_limits<std::uint64_t>::max() - g.start) {
        return false;
    }
    return product_fits(g.blocks, g.block_frames) &&
           product_fits(g.blocks * g.block_frames, frame_bytes(channels));
}

// The slices of blocks too large to hold, one after another as a stream:
// each slice every channel's run of its frames in turn, each run taking a
// full slice's room (the shorter last slice of a block padded with zeros),
// so that every slice is the same size.
class interleaved_input::slice_stream : public byte_input {
public:
    slice_stream(byte_input& file, const block_geometry& g, std::uint64_t slice_frames,
                 std::uint64_t slices_per_block)
        : file_(file), g_(g), slice_frames_(slice_frames), slices_per_block_(slices_per_block) {}

    // Finds the place in the file for a stream position. With 2-byte samples, 2 channels, blocks
    // of 250 frames and slices of 100, a run has 200 bytes of room and a slice 400: position 650
    // is 250 bytes into slice 1, so 50 bytes into channel 1's run, in block 0 from frame 100 on. A
    // call stays within one run or its padding and can return less than n.
    io_result read_some(void* buffer, std::size_t n) override {
        const std::uint64_t room = slice_frames_ * sample_bytes;
        const std::uint64_t slice = position_ / (room * g_.channel_offsets.size());
        const std::uint64_t within = position_ % (room * g_.channel_offsets.size());
        const auto c = static_cast<std::size_t>(within / room);
        const std::uint64_t into = within % room;
        const std::uint64_t block = slice / slices_per_block_;
        const std::uint64_t first = slice % slices_per_block_ * slice_frames_;
        const std::uint64_t run = std::min(slice_frames_, g_.block_frames - first) * sample_bytes;
        // The third slice of such a block has 50 frames, so bytes 100 to 199 of each run's room
        // are zeros made here.
        if (into >= run) {
            const auto k = static_cast<std::size_t>(std::min<std::uint64_t>(n, room - into));
            std::memset(buffer, 0, k);
            position_ += k;
            return {k, 0};
        }
        const std::uint64_t at = g_.start + block * g_.block_bytes + g_.channel_offsets[c] +
                                 first * sample_bytes + into;
        // The seek is skipped while the file already stands at the right byte. The position is
        // forgotten before the seek, so that a failed one leaves no stale value behind.
        if (file_position_ != at) {
            file_position_ = unknown_position;
            if (at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
                return {0, EOVERFLOW};
            }
            if (int e = file_.seek_to(static_cast<std::int64_t>(at))) return {0, e};
            file_position_ = at;
        }
        const io_result r =
            file_.read_some(buffer, static_cast<std::size_t>(std::min<std::uint64_t>(n, run - into)));
        file_position_ = r.error != 0 ? unknown_position : file_position_ + r.count;
        position_ += r.count;
        return r;
    }
    int seek_to(std::int64_t position) override {
        if (position < 0) return EINVAL;
        position_ = static_cast<std::uint64_t>(position);
        return 0;
    }

private:
    byte_input& file_;
    const block_geometry& g_;
    const std::uint64_t slice_frames_;
    const std::uint64_t slices_per_block_;
    std::uint64_t position_ = 0;
    std::uint64_t file_position_ = unknown_position;  // where file_ stands, if known
};

// Takes over the geometry and picks the unit of reading. The sizes are worked out from g_, as the
// parameter has been moved from by then. With chunks of 1048576 bytes, blocks of 300000 bytes are
// read 3 at a time.
interleaved_input::interleaved_input(byte_input& file, block_geometry geometry)
    : file_(file),
      g_(std::move(geometry)),
      channels_(g_.channel_offsets.size()),
      frame_bytes_(qvswrap::frame_bytes(channels_)),
      total_bytes_(g_.blocks * g_.block_frames * frame_bytes_),
      group_blocks_(std::max<std::uint64_t>(interleave_chunk_bytes / std::max<std::uint64_t>(g_.block_bytes, 1), 1)) {
    if (g_.block_bytes <= interleave_chunk_bytes) {
        unit_bytes_ = group_blocks_ * g_.block_bytes;
        return;
    }
    // A block too large to hold: a slice of its frames at a time.
    slice_frames_ = std::min<std::uint64_t>(
        std::max<std::uint64_t>(interleave_chunk_bytes / frame_bytes_, 1), g_.block_frames);
    slices_per_block_ = (g_.block_frames + slice_frames_ - 1) / slice_frames_;
    unit_bytes_ = slice_frames_ * frame_bytes_;
    for (std::size_t c = 0; c < channels_; ++c) {
        slice_offsets_.push_back(c * slice_frames_ * sample_bytes);
    }
    // Made last, because it copies the slice sizes. A non-null slices_ is what tells the other
    // methods that blocks are sliced.
    slices_ = std::make_unique<slice_stream>(file_, g_, slice_frames_, slices_per_block_);
}

// Defined here, where slice_stream is complete, as unique_ptr needs for deleting it. Members go in
// reverse order, so ahead_ is destroyed before the stream and the geometry it uses.
interleaved_input::~interleaved_input() = default;

int interleaved_input::seek_to(std::int64_t position) {
    if (position < 0) return EINVAL;
    position_ = static_cast<std::uint64_t>(position);
    return 0;
}

// With 250-frame blocks in slices of 100, frame 620 lies 120 frames into block 2, hence in unit 2
// * 3 + 1 = 7, which unit_first puts at frame 600.
std::uint64_t interleaved_input::unit_of(std::uint64_t frame) const {
    const std::uint64_t bf = g_.block_frames;
    if (slices_) return frame / bf * slices_per_block_ + frame % bf / slice_frames_;
    return frame / bf / group_blocks_;
}

std::uint64_t interleaved_input::unit_first(std::uint64_t unit) const {
    const std::uint64_t bf = g_.block_frames;
    if (slices_) return unit / slices_per_block_ * bf + unit % slices_per_block_ * slice_frames_;
    return unit * group_blocks_ * bf;
}

// The last slice of a block and the last group can be shorter: unit 8 there has 250 - 200 = 50
// frames.
std::uint64_t interleaved_input::unit_frames(std::uint64_t unit) const {
    if (slices_) {
        return std::min(slice_frames_, g_.block_frames - unit % slices_per_block_ * slice_frames_);
    }
    return std::min(group_blocks_, g_.blocks - unit * group_blocks_) * g_.block_frames;
}

// Runs on the reading thread and uses only members that stay as the constructor set them. The
// division drops a last block that was read in part.
void interleaved_input::interleave_group(const std::uint8_t* bytes, std::size_t count,
                                         std::uint8_t* frames) const {
    const std::uint64_t block_frame_bytes = g_.block_frames * frame_bytes_;
    for (std::uint64_t b = 0; b < count / g_.block_bytes; ++b) {
        interleave_runs(bytes + b * g_.block_bytes, g_.channel_offsets.data(), channels_,
                        g_.block_frames, frames + b * block_frame_bytes);
    }
}

int interleaved_input::start_reading(std::uint64_t unit) {
    // The old reading is dropped before the source is moved, as both use the same file. If a step
    // below fails, the next load_unit starts over.
    ahead_.reset();
    ahead_next_ = unknown_position;
    const std::uint64_t units = slices_ ? g_.blocks * slices_per_block_
                                        : (g_.blocks + group_blocks_ - 1) / group_blocks_;
    byte_input& from = slices_ ? static_cast<byte_input&>(*slices_) : file_;
    const std::uint64_t at = slices_ ? unit * unit_bytes_ : g_.start + unit * unit_bytes_;
    if (at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return EOVERFLOW;
    if (int e = from.seek_to(static_cast<std::int64_t>(at))) return e;
    const std::uint64_t left = slices_ ? (units - unit) * unit_bytes_
                                       : (g_.blocks - unit * group_blocks_) * g_.block_bytes;
    // Each unit is interleaved on the reading thread, while this one hands
    // the one before on (and the caller writes it).
    read_ahead::block_work work;
    if (slices_) {
        // Interleaves a full slice, padding included; unit_frames and slice_frames_read keep the
        // frames past the real ones from being used.
        work = [this](const std::uint8_t* bytes, std::size_t, std::uint8_t* frames) {
            interleave_runs(bytes, slice_offsets_.data(), channels_, slice_frames_, frames);
        };
    } else {
        work = [this](const std::uint8_t* bytes, std::size_t count, std::uint8_t* frames) {
            interleave_group(bytes, count, frames);
        };
    }
    ahead_ = std::make_unique<read_ahead>(from, left, static_cast<std::size_t>(unit_bytes_),
                                          std::move(work));
    ahead_next_ = unit;
    return 0;
}

std::uint64_t interleaved_input::slice_frames_read(std::uint64_t unit, std::size_t count) const {
    // The slice is read channel after channel and a read ends where the
    // file does: the frames whole are those the last channel's run reached.
    const std::uint64_t room = slice_frames_ * sample_bytes;
    // With 2 channels and 200 bytes of room each, 350 bytes read leave 150 for the last channel,
    // so 75 frames of 2-byte samples are whole. The test below keeps the subtraction from
    // wrapping.
    const std::uint64_t before_last = (channels_ - 1) * room;
    if (count < before_last) return 0;
    return std::min(unit_frames(unit), (count - before_last) / sample_bytes);
}

io_result interleaved_input::load_unit(std::uint64_t unit) {
    if (chunk_ != nullptr && chunk_unit_ == unit) return {static_cast<std::size_t>(chunk_frames_), 0};
    // Moving the read-ahead on may reuse or free the memory chunk_ points into, so the pointer is
    // cleared first and stays null if loading fails.
    chunk_ = nullptr;
    if (!ahead_ || ahead_next_ != unit) {
        if (int e = start_reading(unit)) return {0, e};
    }
    const read_ahead::block b = ahead_->next();
    ++ahead_next_;
    const std::uint64_t frames = slices_ ? slice_frames_read(unit, b.read.count)
                                         : b.read.count / g_.block_bytes * g_.block_frames;
    // The reading ended here: a later unit asked for is read anew.
    if (b.read.error != 0 || frames < unit_frames(unit)) ahead_next_ = unknown_position;
    if (frames == 0) return {0, b.read.error};
    chunk_ = b.made;
    chunk_unit_ = unit;
    chunk_frames_ = frames;
    return {static_cast<std::size_t>(frames), b.read.error};
}

// Copies unit by unit, as a request can begin in one unit and end in another. A full unit adds at
// least one frame and a short one ends the loop, so a file cut short cannot keep it turning.
io_result interleaved_input::make_frames(std::uint64_t first, std::uint64_t count,
                                         std::uint8_t* to) {
    std::uint64_t made = 0;
    while (made < count) {
        const std::uint64_t f = first + made;
        const std::uint64_t unit = unit_of(f);
        io_result r = load_unit(unit);
        // The unit's frames, one after another; where its read ended short,
        // they are the last.
        const std::uint64_t unit_start = unit_first(unit);
        const std::uint64_t loaded_end = unit_start + r.count;
        if (f < loaded_end) {
            const std::uint64_t m = std::min(loaded_end - f, count - made);
            std::memcpy(to + made * frame_bytes_, chunk_ + (f - unit_start) * frame_bytes_,
                        static_cast<std::size_t>(m * frame_bytes_));
            made += m;
        }
        if (r.error != 0 || r.count < unit_frames(unit)) {
            if (made < count) return {static_cast<std::size_t>(made), r.error};
        }
    }
    return {static_cast<std::size_t>(made), 0};
}

// Serves a read from frames staged earlier, or straight into the buffer when it starts on a frame
// and has room for one, or else by way of the stage. With 40-byte frames, 100 bytes asked at
// position 0 return 80, and 20 asked next are staged.
io_result interleaved_input::read_some(void* buffer, std::size_t n) {
    if (position_ >= total_bytes_ || n == 0) return {0, 0};
    auto* out = static_cast<std::uint8_t*>(buffer);
    const std::uint64_t staged_end = staged_at_ + staged_.size();
    if (position_ >= staged_at_ && position_ < staged_end) {
        const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(n, staged_end - position_));
        std::memcpy(out, staged_.data() + (position_ - staged_at_), take);
        position_ += take;
        return {take, 0};
    }
    const std::uint64_t frame = position_ / frame_bytes_;
    const std::uint64_t frames_left = total_bytes_ / frame_bytes_ - frame;
    const std::uint64_t chunk_frames =
        std::max<std::uint64_t>(interleave_chunk_bytes / frame_bytes_, 1);
    if (position_ % frame_bytes_ == 0 && n >= frame_bytes_) {
        const std::uint64_t count = std::min({n / frame_bytes_, frames_left, chunk_frames});
        io_result r = make_frames(frame, count, out);
        position_ += r.count * frame_bytes_;
        return {static_cast<std::size_t>(r.count * frame_bytes_), r.count > 0 ? 0 : r.error};
    }
    // Part of a frame asked: frames made into the stage, and the part taken.
    const std::uint64_t count = std::min(frames_left, chunk_frames);
    staged_.resize(static_cast<std::size_t>(count * frame_bytes_));
    io_result r = make_frames(frame, count, staged_.data());
    staged_.resize(static_cast<std::size_t>(r.count * frame_bytes_));
    staged_at_ = frame * frame_bytes_;
    if (staged_.empty()) return {0, r.error};
    // The stage now begins with the frame that holds position_, so this call ends in the staged
    // branch and goes no deeper.
    return read_some(buffer, n);
}

}  // namespace qvswrap

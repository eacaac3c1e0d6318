#include "qvs/interleaved_input.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

#include "qvs/qvs_types.h"

namespace qvswrap {

namespace {

constexpr std::uint64_t unknown_position = std::numeric_limits<std::uint64_t>::max();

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
    const std::uint64_t tile = std::max<std::uint64_t>(interleave_tile_bytes / step, 1);
    for (std::uint64_t first = 0; first < frames; first += tile) {
        const std::uint64_t count = std::min(tile, frames - first);
        std::uint8_t* frame_at = to + first * step;
        std::size_t c = 0;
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

interleaved_input::interleaved_input(byte_input& file, block_geometry geometry)
    : file_(file),
      g_(std::move(geometry)),
      channels_(g_.channel_offsets.size()),
      frame_bytes_(qvswrap::frame_bytes(channels_)),
      total_bytes_(g_.blocks * g_.block_frames * frame_bytes_),
      file_position_(unknown_position),
      group_blocks_(std::max<std::uint64_t>(interleave_chunk_bytes / std::max<std::uint64_t>(g_.block_bytes, 1), 1)) {}

interleaved_input::~interleaved_input() = default;

int interleaved_input::seek_to(std::int64_t position) {
    if (position < 0) return EINVAL;
    position_ = static_cast<std::uint64_t>(position);
    return 0;
}

int interleaved_input::read_file(std::uint64_t at, std::uint8_t* to, std::size_t n,
                                 std::size_t& got) {
    got = 0;
    if (file_position_ != at) {
        file_position_ = unknown_position;
        if (at > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
            return EOVERFLOW;
        }
        if (int e = file_.seek_to(static_cast<std::int64_t>(at))) return e;
    }
    io_result r = read_full(file_, to, n);
    got = r.count;
    file_position_ = r.error != 0 ? unknown_position : at + r.count;
    return r.error;
}

void interleaved_input::interleave_block(const std::uint8_t* block, std::uint64_t first,
                                         std::uint64_t count, std::uint8_t* to) const {
    interleave_runs(block + first * sample_bytes, g_.channel_offsets.data(), channels_, count, to);
}

void interleaved_input::interleave_group(const std::uint8_t* bytes, std::size_t count,
                                         std::uint8_t* frames) const {
    const std::uint64_t block_frame_bytes = g_.block_frames * frame_bytes_;
    for (std::uint64_t b = 0; b < count / g_.block_bytes; ++b) {
        interleave_block(bytes + b * g_.block_bytes, 0, g_.block_frames,
                         frames + b * block_frame_bytes);
    }
}

io_result interleaved_input::load_group(std::uint64_t group) {
    if (chunk_ != nullptr && chunk_group_ == group) return {chunk_blocks_, 0};
    chunk_ = nullptr;
    if (!ahead_ || ahead_next_ != group) {
        ahead_.reset();
        const std::uint64_t at = g_.start + group * group_blocks_ * g_.block_bytes;
        if (int e = file_.seek_to(static_cast<std::int64_t>(at))) return {0, e};
        file_position_ = unknown_position;
        const std::uint64_t left = (g_.blocks - group * group_blocks_) * g_.block_bytes;
        // Each group is interleaved on the reading thread, while this one
        // hands the group before on (and the caller writes it).
        ahead_ = std::make_unique<read_ahead>(
            file_, left, static_cast<std::size_t>(group_blocks_ * g_.block_bytes),
            [this](const std::uint8_t* bytes, std::size_t count, std::uint8_t* frames) {
                interleave_group(bytes, count, frames);
            });
        ahead_next_ = group;
    }
    const read_ahead::block b = ahead_->next();
    ++ahead_next_;
    const std::size_t whole = b.read.count / static_cast<std::size_t>(g_.block_bytes);
    if (b.read.error != 0 || whole == 0) {
        ahead_.reset();
        return {whole, b.read.error};
    }
    chunk_ = b.made;
    chunk_group_ = group;
    chunk_blocks_ = whole;
    return {whole, 0};
}

io_result interleaved_input::read_slice(std::uint64_t block, std::uint64_t frame,
                                        std::uint64_t count, std::uint8_t* to) {
    const auto run = static_cast<std::size_t>(count * sample_bytes);
    if (raw_.size() < run * channels_) raw_.resize(run * channels_);
    slice_offsets_.resize(channels_);
    for (std::size_t c = 0; c < channels_; ++c) {
        const std::uint64_t at =
            g_.start + block * g_.block_bytes + g_.channel_offsets[c] + frame * sample_bytes;
        std::size_t got = 0;
        const int e = read_file(at, raw_.data() + c * run, run, got);
        if (e != 0 || got < run) return {0, e};
        slice_offsets_[c] = c * run;
    }
    interleave_runs(raw_.data(), slice_offsets_.data(), channels_, count, to);
    return {static_cast<std::size_t>(count), 0};
}

io_result interleaved_input::make_frames(std::uint64_t first, std::uint64_t count,
                                         std::uint8_t* to) {
    const std::uint64_t bf = g_.block_frames;
    std::uint64_t made = 0;
    if (g_.block_bytes > interleave_chunk_bytes) {
        // A block too large to hold: a slice of its frames at a time.
        const std::uint64_t most = std::max<std::uint64_t>(interleave_chunk_bytes / frame_bytes_, 1);
        while (made < count) {
            const std::uint64_t f = first + made;
            const std::uint64_t k = f % bf;
            const std::uint64_t m = std::min({bf - k, count - made, most});
            io_result r = read_slice(f / bf, k, m, to + made * frame_bytes_);
            made += r.count;
            if (r.error != 0 || r.count < m) return {static_cast<std::size_t>(made), r.error};
        }
        return {static_cast<std::size_t>(made), 0};
    }
    while (made < count) {
        const std::uint64_t f = first + made;
        const std::uint64_t group = f / bf / group_blocks_;
        io_result r = load_group(group);
        // The group's whole blocks, already frames one after another; where
        // the group read ends short, they are the last.
        const std::uint64_t group_first = group * group_blocks_ * bf;
        const std::uint64_t loaded_end = group_first + r.count * bf;
        if (f < loaded_end) {
            const std::uint64_t m = std::min(loaded_end - f, count - made);
            std::memcpy(to + made * frame_bytes_, chunk_ + (f - group_first) * frame_bytes_,
                        static_cast<std::size_t>(m * frame_bytes_));
            made += m;
        }
        if (r.error != 0 || r.count < group_blocks_) {
            if (made < count) return {static_cast<std::size_t>(made), r.error};
        }
    }
    return {static_cast<std::size_t>(made), 0};
}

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
    return read_some(buffer, n);
}

}  // namespace qvswrap

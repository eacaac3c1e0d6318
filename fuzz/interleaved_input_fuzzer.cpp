// Reads the frames of blocks laid out as arbitrary bytes say, by reads of
// any size and seeks anywhere, and checks each read against the frames
// interleaved one sample at a time from the file's bytes: the same bytes
// at every position, something wherever frames are left, and nothing past
// the whole blocks the file holds.
//
// The input: channels (1 to 8), frames per block (1 to 64), bytes between
// channels' runs and after the last, the blocks stated, the file's size in
// whole blocks and a remainder, then reads and seeks, two bytes each.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "fuzz_check.h"
#include "qvs/interleaved_input.h"
#include "support/memory_streams.h"

FUZZ_TARGET(interleaved_input) {
    using namespace qvswrap;
    if (size < 7) return 0;
    const std::size_t channels = 1 + data[0] % 8;
    const std::uint64_t block_frames = 1 + data[1] % 64;
    const std::uint64_t gap = data[2] % 5;
    const std::uint64_t start = data[3] % 7;
    const std::uint64_t blocks = data[4] % 40;
    const std::uint64_t held_blocks = std::min<std::uint64_t>(data[5] % 48, blocks + 2);
    const std::uint64_t remainder = data[6];
    block_geometry g;
    g.start = start;
    g.blocks = blocks;
    g.block_frames = block_frames;
    for (std::size_t c = 0; c < channels; ++c) {
        // Channels in reverse order within the block, so that an offset
        // taken for another channel's shows.
        g.channel_offsets.push_back((channels - 1 - c) * (block_frames * 2 + gap));
    }
    g.block_bytes = channels * (block_frames * 2 + gap) + gap;
    if (!geometry_holds(g)) return 0;
    const std::uint64_t file_bytes =
        start + std::min(held_blocks * g.block_bytes + remainder, (blocks + 2) * g.block_bytes);
    std::vector<std::uint8_t> file(file_bytes);
    for (std::size_t i = 0; i < file.size(); ++i) file[i] = static_cast<std::uint8_t>(i * 131 + i / 256);

    // The reference: every frame of every whole block the file holds.
    const std::uint64_t whole = std::min(blocks, (file_bytes - start) / g.block_bytes);
    std::vector<std::uint8_t> frames;
    for (std::uint64_t b = 0; b < whole; ++b) {
        for (std::uint64_t f = 0; f < block_frames; ++f) {
            for (std::size_t c = 0; c < channels; ++c) {
                const std::uint64_t at = start + b * g.block_bytes + g.channel_offsets[c] + 2 * f;
                frames.push_back(file[at]);
                frames.push_back(file[at + 1]);
            }
        }
    }

    memory_input source(file);
    interleaved_input input(source, g);
    FUZZ_CHECK(input.size() == blocks * block_frames * 2 * channels);
    std::uint64_t position = 0;
    std::vector<std::uint8_t> buffer;
    for (std::size_t i = 7; i + 1 < size; i += 2) {
        const unsigned what = data[i] | data[i + 1] << 8;
        if (what & 0x8000) {
            // A seek, within or a little past the frames stated.
            position = (what & 0x7FFF) % (input.size() + 64);
            FUZZ_CHECK(input.seek_to(static_cast<std::int64_t>(position)) == 0);
            continue;
        }
        const std::size_t n = what & 0x7FFF;
        buffer.assign(n, 0xEE);
        const io_result r = input.read_some(buffer.data(), n);
        FUZZ_CHECK(r.count <= n);
        if (position >= frames.size() || n == 0) {
            FUZZ_CHECK(r.count == 0);
        } else {
            FUZZ_CHECK(r.count > 0 && r.error == 0);
            FUZZ_CHECK(position + r.count <= frames.size());
            FUZZ_CHECK(std::memcmp(buffer.data(), frames.data() + position, r.count) == 0);
        }
        position += r.count;
    }
    return 0;
}

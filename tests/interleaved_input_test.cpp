// Samples stored in channel blocks read as frames: small blocks read in
// groups, a block larger than one read taken in slices, reads of any size
// at any position, a file that ends early, and geometries that cannot hold.
#include "qvs/interleaved_input.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "support/case_table.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace interleaved_reading {

using bytes = std::vector<std::uint8_t>;

// A file of `start` header bytes, then `blocks` blocks: channel c's run of
// block_frames samples at its offset, the value of frame f of channel c being
// f * 7 + c * 1000 (mod 65536), the bytes between runs 0xEE.
struct layout {
    std::uint64_t start, blocks, block_frames;
    std::vector<std::uint64_t> offsets;
    std::uint64_t block_bytes;
};

std::uint16_t value(std::uint64_t frame, std::size_t c) {
    return static_cast<std::uint16_t>(frame * 7 + c * 1000);
}

bytes file_of(const layout& l) {
    bytes file(l.start + l.blocks * l.block_bytes, 0xEE);
    for (std::uint64_t b = 0; b < l.blocks; ++b) {
        for (std::size_t c = 0; c < l.offsets.size(); ++c) {
            for (std::uint64_t k = 0; k < l.block_frames; ++k) {
                const std::uint16_t v = value(b * l.block_frames + k, c);
                const std::uint64_t at = l.start + b * l.block_bytes + l.offsets[c] + 2 * k;
                file[at] = static_cast<std::uint8_t>(v);
                file[at + 1] = static_cast<std::uint8_t>(v >> 8);
            }
        }
    }
    return file;
}

bytes frames_of(const layout& l, std::uint64_t frames) {
    bytes out;
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (std::size_t c = 0; c < l.offsets.size(); ++c) {
            out.push_back(static_cast<std::uint8_t>(value(f, c)));
            out.push_back(static_cast<std::uint8_t>(value(f, c) >> 8));
        }
    }
    return out;
}

block_geometry geometry_of(const layout& l) {
    return {l.start, l.blocks, l.block_bytes, l.block_frames, l.offsets};
}

// Everything read in steps of `step` bytes from the current position.
bytes read_all(interleaved_input& in, std::size_t step) {
    bytes out, buffer(step);
    while (true) {
        io_result r = in.read_some(buffer.data(), step);
        EXPECT_EQ(r.error, 0);
        if (r.count == 0) return out;
        out.insert(out.end(), buffer.begin(), buffer.begin() + static_cast<std::ptrdiff_t>(r.count));
    }
}

struct geometry_case {
    const char* name;
    layout l;
};

void reads_the_frames_in_any_steps(const geometry_case& c) {
    ASSERT_TRUE(geometry_holds(geometry_of(c.l)));
    const bytes expected = frames_of(c.l, c.l.blocks * c.l.block_frames);
    for (std::size_t step : {std::size_t{3}, std::size_t{64}, std::size_t{1} << 20}) {
        SCOPED_TRACE(step);
        memory_input file(file_of(c.l));
        interleaved_input in(file, geometry_of(c.l));
        EXPECT_EQ(in.size(), expected.size());
        EXPECT_EQ(read_all(in, step), expected);
        // Back to a position inside a frame, as the copy does after the window.
        const std::uint64_t at = expected.size() / 3 + 1;
        ASSERT_EQ(in.seek_to(static_cast<std::int64_t>(at)), 0);
        EXPECT_EQ(read_all(in, step), bytes(expected.begin() + static_cast<std::ptrdiff_t>(at), expected.end()));
    }
}

// `channels` runs of `frames` samples each, the last channel's first, with
// `gap` bytes after each run: enough channels that some are read together
// and some alone.
layout many_channels(std::uint64_t start, std::uint64_t blocks, std::uint64_t frames,
                     std::size_t channels, std::uint64_t gap) {
    layout l{start, blocks, frames, {}, channels * (2 * frames + gap)};
    for (std::size_t c = 0; c < channels; ++c) {
        l.offsets.push_back((channels - 1 - c) * (2 * frames + gap));
    }
    return l;
}

const geometry_case geometries[] = {
    // EDF-like: two signals and 6 bytes of annotations between them.
    geometry_case{"SmallBlocksWithBytesBetween", {256, 40, 4, {0, 14}, 22}},
    geometry_case{"OneChannel", {0, 3, 5, {0}, 10}},
    // Channels stored in another order than the frames take them.
    geometry_case{"ChannelsOutOfOrder", {10, 7, 3, {6, 0, 12}, 18}},
    // One block of 2 × 400000 samples, larger than a read: taken in slices.
    geometry_case{"ABlockLargerThanARead", {512, 1, 400000, {0, 800000}, 1600000}},
    geometry_case{"ManyBlocksPastOneGroup", {0, 3000, 2, {0, 4, 8}, 12}},
    // 19 signals in records longer than one pass of the interleaving.
    geometry_case{"ManyChannelsInRecords", many_channels(100, 5, 600, 19, 2)},
    // A vectorized file of 17 channels, larger than a read.
    geometry_case{"ManyChannelsInABlockLargerThanARead", many_channels(7, 1, 40000, 17, 0)},
};
const bool geometries_registered = testing::register_rows(
    "Interleaved/Geometry", "ReadsTheFramesInAnySteps", geometries, reads_the_frames_in_any_steps);

// A file that became shorter: the frames of its whole blocks, or every
// frame read whole of a block too large to read at once.
TEST(Interleaved, AFileThatEndsEarlyGivesTheFramesReadWhole) {
    const struct {
        layout l;
        std::uint64_t frames;
    } cases[] = {{layout{100, 50, 4, {0, 8}, 16}, 48 * 4},
                 // The second channel's last 3 bytes gone: its last 2 frames.
                 {layout{0, 2, 400000, {0, 800000}, 1600000}, 400000 - 2}};
    for (const auto& c : cases) {
        bytes file = file_of(c.l);
        file.resize(file.size() - c.l.block_bytes - 3);  // the last block and more gone
        memory_input in_file(file);
        interleaved_input in(in_file, geometry_of(c.l));
        const bytes got = read_all(in, 1 << 16);
        EXPECT_EQ(got.size(), c.frames * 2 * c.l.offsets.size());
        EXPECT_TRUE(got == frames_of(c.l, c.frames));  // too long to print
    }
}

TEST(Interleaved, GeometriesThatCannotHoldAreTold) {
    const block_geometry fine{0, 2, 8, 2, {0, 4}};
    EXPECT_TRUE(geometry_holds(fine));
    block_geometry past = fine;
    past.channel_offsets = {0, 6};  // the second run passes the block
    EXPECT_FALSE(geometry_holds(past));
    block_geometry none = fine;
    none.channel_offsets.clear();
    EXPECT_FALSE(geometry_holds(none));
    block_geometry huge = fine;
    huge.blocks = UINT64_MAX / 4;
    EXPECT_FALSE(geometry_holds(huge));
}

}  // namespace interleaved_reading
}  // namespace qvswrap

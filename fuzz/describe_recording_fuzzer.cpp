// Feeds arbitrary bytes to describe_recording as a file's start, the file as
// long as those bytes and again followed by 5 GiB of zeros (where a stated
// size may lie), over every signal and over a choice of them. Checks that
// every read lies within the file and that a description states only what
// the file holds: its frames (or the blocks that hold them) from where the samples
// start, a channel's run within its block, and a calibration for each
// channel or the reason there is none.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <variant>
#include <vector>

#include "formats/describe_recording.h"
#include "fuzz_check.h"
#include "qvs/interleaved_input.h"

namespace {

using namespace qvswrap;

void check(const std::uint8_t* data, std::size_t size, std::uint64_t file_size,
           std::span<const std::uint32_t> chosen) {
    const header_source file = [&](std::uint8_t* buffer, std::size_t n,
                                   std::uint64_t at) -> io_result {
        FUZZ_CHECK(at <= file_size && n <= file_size - at);
        const std::size_t held =
            at < size ? static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at)) : 0;
        if (held > 0) std::memcpy(buffer, data + at, held);
        std::memset(buffer + held, 0, n - held);
        return {n, 0};
    };
    const std::span<const std::uint8_t> start(data, std::min<std::size_t>(size, 4096));
    const recognised_recording r = describe_recording(file, file_size, start, chosen, "rec");
    if (std::holds_alternative<no_description>(r)) {
        FUZZ_CHECK(described_format_of(start).empty());
        return;
    }
    FUZZ_CHECK(!described_format_of(start).empty());
    if (const auto* refusal = std::get_if<format_error>(&r)) {
        FUZZ_CHECK(!refusal->message.empty());
        return;
    }
    const described_recording& d = std::get<described_recording>(r);
    FUZZ_CHECK(d.channel_count >= 1 && d.channel_count <= max_channel_count);
    FUZZ_CHECK(d.channels.size() == d.channel_count);
    FUZZ_CHECK(std::isfinite(d.sampling_frequency) && d.sampling_frequency > 0);
    FUZZ_CHECK(d.data_start <= file_size);
    const std::uint64_t room = file_size - d.data_start;
    if (d.arrangement == sample_arrangement::frames) {
        FUZZ_CHECK(d.frames <= room / frame_bytes(d.channel_count));
    } else {
        FUZZ_CHECK(d.block_frames >= 1);
        const std::uint64_t blocks = blocks_holding_frames(d);
        FUZZ_CHECK(blocks <= room / d.block_bytes);
        FUZZ_CHECK(d.channel_offsets.size() == d.channel_count);
        const block_geometry g{d.data_start, blocks, d.block_bytes, d.block_frames,
                               d.channel_offsets};
        FUZZ_CHECK(geometry_holds(g));
    }
    for (const described_channel& c : d.channels) {
        FUZZ_CHECK(c.calibration ? std::isfinite(c.calibration->scale) &&
                                       std::isfinite(c.calibration->offset)
                                 : !c.no_calibration.empty());
    }
    FUZZ_CHECK(d.start_time || !d.no_start_time.empty());
}

}  // namespace

FUZZ_TARGET(describe_recording) {
    const std::uint32_t first_and_third[] = {0, 2};
    for (std::uint64_t file_size : {std::uint64_t{size}, size + (std::uint64_t{5} << 30)}) {
        check(data, size, file_size, {});
        check(data, size, file_size, first_and_third);
    }
    return 0;
}

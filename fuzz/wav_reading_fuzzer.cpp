// Feeds arbitrary bytes to the WAV header reader as a file's start, the
// file as long as those bytes and again followed by 5 GiB of zeros (where
// a stated length may lie). Checks that every read lies within the file and
// that all the reads together stay within the chunk heads of the walk, and
// what a layout must hold: channels and rate, frames that the file holds
// from where the samples start, and the same answer through an open file.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <variant>
#include <vector>

#include "formats/wav.h"
#include "fuzz_check.h"
#include "support/memory_streams.h"

namespace {

using namespace qvswrap;

void check(const std::uint8_t* data, std::size_t size, std::uint64_t file_size) {
    std::uint64_t bytes_read = 0;
    const header_source file = [&](std::uint8_t* buffer, std::size_t n,
                                   std::uint64_t at) -> io_result {
        FUZZ_CHECK(at <= file_size && n <= file_size - at);
        bytes_read += n;
        const std::size_t held =
            at < size ? static_cast<std::size_t>(std::min<std::uint64_t>(n, size - at)) : 0;
        if (held > 0) std::memcpy(buffer, data + at, held);
        std::memset(buffer + held, 0, n - held);
        return {n, 0};
    };
    const auto r = read_wav_header(file, file_size);
    // The container's start, a head of 24 bytes for each chunk walked, the
    // format's 40 bytes and the ds64 chunk's 24.
    FUZZ_CHECK(bytes_read <= 40 + 24 * std::uint64_t{wav_reading::max_chunks} + 40 + 24);
    if (const auto* refusal = std::get_if<format_error>(&r)) {
        FUZZ_CHECK(!refusal->message.empty());
        FUZZ_CHECK(refusal->read_error == 0);
        return;
    }
    const wav_layout& w = std::get<wav_layout>(r);
    FUZZ_CHECK(w.channel_count >= 1 && w.rate >= 1);
    FUZZ_CHECK(w.format == sample_format::signed_16);
    FUZZ_CHECK(w.data_start <= file_size);
    FUZZ_CHECK(w.frames <= (file_size - w.data_start) / frame_bytes(w.channel_count));
    FUZZ_CHECK(w.frames <= w.stated_frames);
    FUZZ_CHECK(w.length_stated || w.frames == w.stated_frames);
    FUZZ_CHECK(looks_like_wav({data, size}));
    if (file_size == size) {
        memory_input input(std::vector<std::uint8_t>(data, data + size));
        const auto again = read_wav_header(input_header_source(input), size);
        FUZZ_CHECK(std::holds_alternative<wav_layout>(again));
        const wav_layout& a = std::get<wav_layout>(again);
        FUZZ_CHECK(a.data_start == w.data_start && a.frames == w.frames &&
                   a.channel_count == w.channel_count && a.rate == w.rate);
    }
}

}  // namespace

FUZZ_TARGET(wav_reading) {
    check(data, size, size);
    check(data, size, size + (std::uint64_t{5} << 30));
    return 0;
}

// Feeds arbitrary bytes to the container recogniser as a file's start, and
// walks a WAVE file's chunks on in windows as qvsinfo's probe reads them
// (their size taken from the last byte). Checks that a start found lies in
// the file, after the chunk head before it, and that the walk in windows
// finds the same format and the same start as the walk over the whole.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>

#include "formats/container_header.h"
#include "formats/wav.h"
#include "fuzz_check.h"

namespace {

using namespace qvswrap;

std::optional<container_header> in_windows(std::span<const std::uint8_t> file, std::size_t window) {
    std::optional<container_header> header = find_container_header(file.first(std::min(window, file.size())));
    while (header && header->format != "QVS" && header->data_start == 0 &&
           header->next_chunk + 8 <= file.size()) {
        const std::uint64_t at = header->next_chunk;
        walk_wave_chunks(*header, at, file.subspan(at, std::min<std::uint64_t>(window, file.size() - at)));
        if (header->data_start == 0) FUZZ_CHECK(header->next_chunk > at);
    }
    return header;
}

}  // namespace

FUZZ_TARGET(container_header) {
    const std::span<const std::uint8_t> file(data, size);
    const std::optional<container_header> whole = find_container_header(file);
    if (!whole) return 0;
    if (whole->format == "QVS") return 0;
    FUZZ_CHECK(whole->next_chunk >= 12);
    if (whole->data_start != 0) {
        FUZZ_CHECK(whole->data_start >= 20 && whole->data_start <= size);
        FUZZ_CHECK(whole->data_start == whole->next_chunk + 8);
    }
    // A window holds at least the RIFF header and one chunk's head.
    const std::size_t window = 20 + (size > 0 ? data[size - 1] : 0);
    const std::optional<container_header> walked = in_windows(file, window);
    FUZZ_CHECK(walked && walked->format == whole->format);
    FUZZ_CHECK(walked->data_start == whole->data_start);
    return 0;
}

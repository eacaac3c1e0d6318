#include "qvs/container_header.h"

#include <algorithm>

#include "base/byte_coding.h"
#include "qvs/qvs_records.h"

namespace qvswrap {

namespace {

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// RIFF header (12 bytes: "RIFF", size, "WAVE"; RF64 and BW64 files, which
// may pass 4 GiB, start "RF64" or "BW64" and give their sizes in a "ds64"
// chunk), then chunks of an 8-byte head (4-letter id, 32-bit size) and a
// body padded to an even length. The "data" chunk's size does not matter
// here: its samples start right after its head.
bool is_wave(std::span<const std::uint8_t> bytes) {
    return (starts_with(bytes, 0, "RIFF") || starts_with(bytes, 0, "RF64") ||
            starts_with(bytes, 0, "BW64")) &&
           starts_with(bytes, 8, "WAVE");
}

constexpr std::size_t fmt_bits_per_sample = 14;  // in the "fmt " chunk's body

}  // namespace

void walk_wave_chunks(container_header& header, std::uint64_t offset,
                      std::span<const std::uint8_t> window) {
    std::uint64_t at = header.next_chunk;
    const std::uint64_t end = offset + window.size();
    while (at >= offset && at + 8 <= end) {
        const auto chunk = static_cast<std::size_t>(at - offset);
        if (starts_with(window, chunk, "data")) {
            header.data_start = at + 8;
            return;
        }
        const std::uint64_t body = get_u32(window.data() + chunk + 4);
        if (starts_with(window, chunk, "fmt ") &&
            chunk + 8 + fmt_bits_per_sample + 2 <= window.size()) {
            header.bits_per_sample = get_u16(window.data() + chunk + 8 + fmt_bits_per_sample);
        }
        at += 8 + body + (body & 1);
        header.next_chunk = at;
    }
}

std::optional<container_header> find_container_header(std::span<const std::uint8_t> start) {
    if (is_wave(start)) {
        container_header header{std::string(start.begin(), start.begin() + 4) + "/WAVE", 0};
        header.next_chunk = 12;
        walk_wave_chunks(header, 0, start);
        return header;
    }
    if (start.size() >= file_header::size &&
        std::equal(file_header::signature_bytes.begin(), file_header::signature_bytes.end(),
                   start.begin())) {
        const std::uint16_t channels = get_u16(start.data() + file_header::channel_count);
        return container_header{"QVS", data_section_offset(channels)};
    }
    return std::nullopt;
}

}  // namespace qvswrap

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

// RIFF header (12 bytes: "RIFF", size, "WAVE"), then chunks of an 8-byte head
// (4-letter id, 32-bit size) and a body padded to an even length.
std::uint64_t wave_data_start(std::span<const std::uint8_t> bytes) {
    std::uint64_t at = 12;
    while (at + 8 <= bytes.size()) {
        const auto chunk = static_cast<std::size_t>(at);
        if (starts_with(bytes, chunk, "data")) return at + 8;
        const std::uint64_t body = get_u32(bytes.data() + chunk + 4);
        at += 8 + body + (body & 1);
    }
    return 0;
}

}  // namespace

std::optional<container_header> find_container_header(std::span<const std::uint8_t> start) {
    if (starts_with(start, 0, "RIFF") && starts_with(start, 8, "WAVE")) {
        return container_header{"RIFF/WAVE", wave_data_start(start)};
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

/*
 * Recognises a container's own header at the front of supposed raw data, asking the WAVE module
 * first and then comparing the QVS signature.
 */
#include "formats/container_header.h"

#include <algorithm>

#include "base/byte_coding.h"
#include "formats/wav.h"
#include "qvs/qvs_records.h"

namespace qvswrap {

std::optional<container_header> find_container_header(std::span<const std::uint8_t> start) {
    if (std::optional<container_header> wave = find_wave_header(start)) return wave;
    // The size is tested first so that the comparison and get_u16 stay within start.
    if (start.size() >= file_header::size &&
        std::equal(file_header::signature_bytes.begin(), file_header::signature_bytes.end(),
                   start.begin())) {
        const std::uint16_t channels = get_u16(start.data() + file_header::channel_count);
        return container_header{"QVS", data_section_offset(channels)};
    }
    return std::nullopt;
}

}  // namespace qvswrap

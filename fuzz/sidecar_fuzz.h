// What the sidecar readers' fuzz targets share: an input split into the
// data file's size and the sidecar's text (and a second text for
// BrainVision's marker file), and the checks every recording a reader gives
// must pass, whatever the text.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>
#include <variant>

#include "formats/described_recording.h"
#include "formats/sidecar_text.h"
#include "fuzz_check.h"

namespace qvswrap::fuzzing {

// The first 4 bytes (little-endian) are the data file's size, the rest the
// text; a line "--next--" splits off a second text.
struct sidecar_input {
    std::uint64_t data_size = 0;
    std::string_view text;
    std::optional<std::string_view> second;
};

inline sidecar_input split_input(const std::uint8_t* data, std::size_t size) {
    sidecar_input in;
    std::size_t at = 0;
    for (; at < 4 && at < size; ++at) in.data_size |= std::uint64_t{data[at]} << (8 * at);
    in.text = std::string_view(reinterpret_cast<const char*>(data) + at, size - at);
    constexpr std::string_view mark = "\n--next--\n";
    if (const std::size_t split = in.text.find(mark); split != std::string_view::npos) {
        in.second = in.text.substr(split + mark.size());
        in.text = in.text.substr(0, split);
    }
    return in;
}

// A recording's layout within its data file, its calibrations finite, its
// start usable, and its data file where a sidecar may name one.
inline void check_recording(const std::variant<described_recording, format_error>& result,
                            std::uint64_t data_size) {
    if (const auto* refusal = std::get_if<format_error>(&result)) {
        FUZZ_CHECK(!refusal->message.empty());
        return;
    }
    const described_recording& r = std::get<described_recording>(result);
    FUZZ_CHECK(r.channel_count >= 1 && r.channel_count <= max_channel_count);
    FUZZ_CHECK(r.channels.size() == r.channel_count);
    FUZZ_CHECK(std::isfinite(r.sampling_frequency) && r.sampling_frequency > 0);
    FUZZ_CHECK(!r.source.empty() && !r.format_name.empty() && !r.data_file.empty());
    const std::uint64_t frame = frame_bytes(r.channel_count);
    FUZZ_CHECK(r.data_start <= data_size);
    FUZZ_CHECK(r.frames <= (data_size - r.data_start) / frame);
    if (r.arrangement == sample_arrangement::channel_blocks) {
        FUZZ_CHECK(r.block_frames >= 1 && r.block_bytes == r.block_frames * frame);
        FUZZ_CHECK(r.frames % r.block_frames == 0);
        FUZZ_CHECK(r.channel_offsets.size() == r.channel_count);
        for (std::uint64_t offset : r.channel_offsets) {
            FUZZ_CHECK(offset + r.block_frames * sample_bytes <= r.block_bytes);
        }
    }
    for (const described_channel& c : r.channels) {
        if (c.calibration) {
            FUZZ_CHECK(std::isfinite(c.calibration->scale) && std::isfinite(c.calibration->offset));
            FUZZ_CHECK(c.calibration->scale != 0);
        } else {
            FUZZ_CHECK(!c.no_calibration.empty());
        }
    }
    FUZZ_CHECK(!(r.start_time && r.local_start_time));
    if (!r.start_time) FUZZ_CHECK(!r.no_start_time.empty());
    const auto start = stated_start_time(r, std::nullopt);
    FUZZ_CHECK(std::holds_alternative<std::int64_t>(start) == r.start_time.has_value());
    if (r.local_start_time) {
        FUZZ_CHECK(std::holds_alternative<std::int64_t>(stated_start_time(r, "+01:00")));
    }
    for (const std::string& w : r.warnings) FUZZ_CHECK(!w.empty());
}

}  // namespace qvswrap::fuzzing

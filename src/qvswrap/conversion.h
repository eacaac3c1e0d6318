// The conversion itself, between two open streams: the calibration, the
// header records with one calibration line each, and the data section.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_stream.h"
#include "calibration/calibration.h"
#include "qvs/qvs_types.h"
#include "qvs/progress.h"

namespace qvswrap {

// Why a conversion stopped: a failed read of the raw data or write of the
// output, with its errno value, or a stream that held more blocks than the
// block count can record.
// bytes to skip that the stream did not hold.
struct conversion_failure {
    enum class kind { input, output, too_many_blocks, skip_past_end } which;
    int error = 0;
};

struct conversion_result {
    std::optional<conversion_failure> failure;
    std::uint64_t frames_copied = 0;
    // The first bytes of the raw data (up to head_bytes), to recognise a
    // container header read as samples.
    std::vector<std::uint8_t> head;
};

// What the user asked of a conversion beyond the run's values.
struct conversion_settings {
    calibration_request calibration;
    std::uint64_t skip = 0;  // bytes before the raw data, left out
};

constexpr std::size_t head_bytes = 4096;

// Calibrates, writes the header records (printing one calibration line per
// channel just before its record) and copies the data section. `raw` stands
// at the start of the file, whose raw data (the bytes after settings.skip)
// was measured to be `raw_size` bytes long; no more than that is copied, and when the raw data turns out shorter
// the block count is rewritten for the frames copied. `progress` may be null;
// it is started here, and the caller clears its line with finish().
conversion_result convert(byte_input& raw, std::uint64_t raw_size, byte_output& out,
                          std::uint32_t channel_count, double sampling_frequency,
                          sample_format format, std::uint32_t creation_time,
                          text_output& console, progress_meter* progress = nullptr,
                          const conversion_settings& settings = {});

// The same for raw data that can be read only once: settings.skip bytes are
// read and dropped, a window of up to 1000 frames is kept in memory, and the
// block count is written last, once the frames are counted, so `out` must
// allow repositioning. A longer window is taken in as the data is copied, and
// the channel records are then written (and their lines printed) last too.
conversion_result convert_single_pass(byte_input& raw, byte_output& out, std::uint32_t channel_count,
                                        double sampling_frequency, sample_format format,
                                        std::uint32_t creation_time, text_output& console,
                                        progress_meter* progress = nullptr,
                                        const conversion_settings& settings = {});

// Seconds since 1970 as the 32-bit field holds them: 0 before 1970, the
// largest value after 2106.
std::uint32_t creation_time_from(std::int64_t seconds_since_1970);

}  // namespace qvswrap

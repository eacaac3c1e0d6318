// The conversion itself, between two open streams: the calibration, the
// header records with one calibration line each, and the data section.
#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "base/byte_stream.h"
#include "qvs/qvs_types.h"
#include "qvswrap/progress.h"

namespace qvswrap {

// Why a conversion stopped: a failed read of the raw data or write of the
// output, with its errno value, or a stream that held more blocks than the
// block count can record.
struct conversion_failure {
    enum class kind { input, output, too_many_blocks } which;
    int error = 0;
};

struct conversion_result {
    std::optional<conversion_failure> failure;
    std::uint64_t frames_copied = 0;
};

// Calibrates, writes the header records (printing one calibration line per
// channel just before its record) and copies the data section. `raw` stands
// at the start of the raw data, which was measured to be `raw_size` bytes
// long; no more than that is copied, and when the raw data turns out shorter
// the block count is rewritten for the frames copied. `progress` may be null;
// it is started here, and the caller clears its line with finish().
conversion_result convert(byte_input& raw, std::uint64_t raw_size, byte_output& out,
                          std::uint32_t channel_count, double sampling_frequency,
                          sample_format format, std::uint32_t creation_time,
                          text_output& console, progress_meter* progress = nullptr);

// The same for raw data that can be read only once: the window's frames are
// kept in memory, the block count is written last, once the frames are
// counted, so `out` must allow repositioning.
conversion_result convert_single_pass(byte_input& raw, byte_output& out, std::uint32_t channel_count,
                                        double sampling_frequency, sample_format format,
                                        std::uint32_t creation_time, text_output& console,
                                        progress_meter* progress = nullptr);

// Seconds since 1970 as the 32-bit field holds them: 0 before 1970, the
// largest value after 2106.
std::uint32_t creation_time_from(std::int64_t seconds_since_1970);

}  // namespace qvswrap

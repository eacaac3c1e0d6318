// The run from start to end: operands, prompts, opening both files, the
// console report, and the one place where failures become messages and an
// exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "calibration/calibration.h"
#include "file_io.h"
#include "progress.h"
#include "run_parameters.h"

namespace qvswrap {

constexpr int exit_success = 0;
constexpr int exit_failure = 1;
constexpr int exit_usage = 2;

// Which file a failed read or write belongs to, and its errno value.
struct conversion_failure {
    enum class file { input, output } which;
    int error;
    // A stream held more blocks than the block count can record.
    bool too_many_blocks = false;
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
conversion_result convert_stream(byte_input& raw, byte_output& out, std::uint32_t channel_count,
                                 double sampling_frequency, sample_format format,
                                 std::uint32_t creation_time, text_output& console,
                                 progress_meter* progress = nullptr);

// `arguments` are the operands after the program name. Returns the exit status.
// `progress_terminal` is standard error when it is a terminal, else null.
int run(std::span<const std::string> arguments, byte_input& standard_input,
        text_output& standard_output, text_output* progress_terminal = nullptr);

// Seconds since 1970 as the 32-bit field holds them: 0 before 1970, the
// largest value after 2106.
std::uint32_t creation_time_from(std::int64_t seconds_since_1970);

}  // namespace qvswrap

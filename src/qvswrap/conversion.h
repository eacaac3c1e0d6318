// The conversion itself, between two open streams: the calibration, the
// header records with one calibration line each, and the data section.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/byte_stream.h"
#include "calibration/calibration.h"
#include "qvs/qvs_types.h"
#include "qvs/progress.h"

namespace qvswrap {

// What the user asked of a conversion: the values from the operands or the
// prompts, the options' calibration and skip, and the moment the file is
// made. The command line fills the options' part and the run the rest.
struct conversion_request {
    std::uint32_t channel_count = 0;
    double sampling_frequency = 0.0;
    sample_format format = sample_format::unsigned_16;
    std::uint32_t creation_time = 0;  // as creation_time_from() gives it
    calibration_request calibration;
    std::uint64_t skip = 0;  // bytes before the raw data, left out
    // A stream, which is read once, that starts as a file whose header
    // states its layout is refused rather than read as raw data: its header
    // is read from a file.
    bool refuse_described_stream = false;
};

// Why a conversion stopped: a failed read of the raw data or write of the
// output, with its errno value, a stream that held more blocks than the
// block count can record, one that ended within the bytes to skip, or one
// that starts with a header describing it (conversion_result::stream_format).
struct conversion_failure {
    enum class kind { input, output, too_many_blocks, skip_past_end, described_stream } which;
    int error = 0;
};

struct conversion_result {
    std::optional<conversion_failure> failure;
    std::uint64_t frames_copied = 0;
    // The first bytes of the raw data (up to head_bytes), to recognise a
    // container header read as samples.
    std::vector<std::uint8_t> head;
    // The calibration window: its length in frames, and the channels whose
    // samples barely vary there (statistics_window::narrow_channels).
    std::uint64_t window_frames = 0;
    std::vector<std::uint32_t> narrow_channels;
    // The bytes of a partial frame at the end of the raw data, left out: of
    // the measured size for a file (0 when it became shorter), as read for
    // a stream.
    std::uint64_t partial_frame_bytes = 0;
    // described_stream: the format the stream starts as, "a WAV", "an EDF".
    std::string stream_format = {};
};

constexpr std::size_t head_bytes = 4096;

// Calibrates, writes the header records (printing one calibration line per
// channel just before its record) and copies the data section. `raw` stands
// at the start of the file, whose raw data (the bytes after request.skip)
// was measured to be `raw_size` bytes long; no more than that is copied, and
// when the raw data turns out shorter the block count is rewritten for the
// frames copied. `progress` may be null; it is started here, and the caller
// clears its line with finish().
conversion_result convert(byte_input& raw, std::uint64_t raw_size, byte_output& out,
                          const conversion_request& request, text_output& console,
                          progress_meter* progress = nullptr);

// The same for raw data that can be read only once: request.skip bytes are
// read and dropped, a window of up to 1000 frames is kept in memory, and the
// block count is written last, once the frames are counted, so `out` must
// allow repositioning. A longer window is taken in as the data is copied, and
// the channel records are then written (and their lines printed) last too.
conversion_result convert_single_pass(byte_input& raw, byte_output& out,
                                      const conversion_request& request, text_output& console,
                                      progress_meter* progress = nullptr);

// The channel counts nearest to `channel_count`, one below it and one above
// (from 2 to max_channel_count), whose frames divide `raw_bytes` exactly:
// what a partial frame at the end suggests the count might be. None for an
// odd or empty size, which no count divides (1 divides every even size, so
// it says nothing).
struct dividing_counts {
    std::optional<std::uint32_t> below;
    std::optional<std::uint32_t> above;
};
dividing_counts nearest_dividing_counts(std::uint64_t raw_bytes, std::uint32_t channel_count);

// Seconds since 1970 as the 32-bit field holds them: 0 before 1970, the
// largest value after 2106.
std::uint32_t creation_time_from(std::int64_t seconds_since_1970);

}  // namespace qvswrap

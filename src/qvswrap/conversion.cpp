#include "qvswrap/conversion.h"

#include <limits>

#include "base/number_text.h"
#include "calibration/calibration.h"
#include "qvs/qvs_records.h"
#include "qvs/qvs_writer.h"

namespace qvswrap {

std::uint32_t creation_time_from(std::int64_t seconds) {
    if (seconds < 0) return 0;
    if (seconds > std::numeric_limits<std::uint32_t>::max()) {
        return std::numeric_limits<std::uint32_t>::max();
    }
    return static_cast<std::uint32_t>(seconds);
}

namespace {

// The block count field for frames known to fit it.
std::uint32_t block_count_of(std::uint64_t frames) {
    return static_cast<std::uint32_t>(blocks_for_frames(frames));
}

// The file header, the layout record and the channel records, with one
// calibration line printed just before each channel's record.
std::optional<conversion_failure> write_records(
    byte_output& out, std::uint32_t channel_count, double sampling_frequency,
    sample_format format, std::uint32_t creation_time, std::uint32_t block_count,
    const std::vector<channel_calibration>& channels, text_output& console) {
    using kind = conversion_failure::kind;
    if (int e = write_file_header(out, channel_count, sampling_frequency, creation_time)) {
        return conversion_failure{kind::output, e};
    }
    if (int e = write_layout_record(out, channel_count, block_count)) {
        return conversion_failure{kind::output, e};
    }
    for (const channel_calibration& channel : channels) {
        console.write(format_general(channel.scale) + " " + format_general(channel.offset) + "\n");
        if (int e = write_channel_record(out, format, channel)) {
            return conversion_failure{kind::output, e};
        }
    }
    console.flush();
    return std::nullopt;
}

std::optional<conversion_failure> copy_failure(const copy_result& copied) {
    using kind = conversion_failure::kind;
    if (copied.read_error != 0) return conversion_failure{kind::input, copied.read_error};
    if (copied.write_error != 0) return conversion_failure{kind::output, copied.write_error};
    return std::nullopt;
}

}  // namespace

conversion_result convert(byte_input& raw, std::uint64_t raw_size, byte_output& out,
                          std::uint32_t channel_count, double sampling_frequency,
                          sample_format format, std::uint32_t creation_time,
                          text_output& console, progress_meter* progress) {
    using kind = conversion_failure::kind;
    const std::uint64_t frame_bytes = qvswrap::frame_bytes(channel_count);
    const std::uint64_t measured_frames = frame_bytes == 0 ? 0 : raw_size / frame_bytes;
    calibration_result calibration =
        compute_calibration(raw, 0, channel_count, format, measured_frames);
    if (calibration.error != 0) return {conversion_failure{kind::input, calibration.error}};

    const std::uint32_t block_count = block_count_of(measured_frames);
    if (auto failure = write_records(out, channel_count, sampling_frequency, format,
                                     creation_time, block_count, calibration.channels, console)) {
        return {failure};
    }
    // A disk too full for the data section ends the run before the copy.
    if (int e = out.reserve(measured_frames * frame_bytes)) {
        return {conversion_failure{kind::output, e}};
    }
    if (progress != nullptr) progress->start(measured_frames * frame_bytes);
    copy_result copied = copy_data_section(raw, out, channel_count, raw_size, progress);
    conversion_result result{copy_failure(copied),
                             frame_bytes == 0 ? 0 : copied.bytes_copied / frame_bytes};
    if (result.failure) return result;
    // The file became shorter after it was measured: the header counts the
    // frames that are really there, and no space stays set aside for the rest.
    if (result.frames_copied < measured_frames) out.release_reserve();
    if (block_count_of(result.frames_copied) != block_count) {
        if (int e = rewrite_block_count(out, block_count_of(result.frames_copied))) {
            result.failure = conversion_failure{kind::output, e};
        }
    }
    return result;
}

conversion_result convert_single_pass(byte_input& raw, byte_output& out, std::uint32_t channel_count,
                                 double sampling_frequency, sample_format format,
                                 std::uint32_t creation_time, text_output& console,
                                 progress_meter* progress) {
    using kind = conversion_failure::kind;
    const std::uint64_t frame_bytes = qvswrap::frame_bytes(channel_count);
    stream_window window = read_stream_window(raw, channel_count, format);
    if (window.error != 0) return {conversion_failure{kind::input, window.error}};

    // The block count is not known yet: 0 stands in until the end.
    if (auto failure = write_records(out, channel_count, sampling_frequency, format,
                                     creation_time, 0, window.channels, console)) {
        return {failure};
    }
    if (progress != nullptr) progress->start(std::nullopt);
    if (int e = write_all(out, window.frames.get(), window.frame_bytes)) {
        return {conversion_failure{kind::output, e}};
    }
    if (progress != nullptr) progress->add(window.frame_bytes);
    window.frames.reset();

    copy_result copied;
    if (!window.ended && frame_bytes > 0) {
        // Copying one frame past the most the block count can record is
        // enough to know that the stream is too long.
        const std::uint64_t limit = (max_recordable_frames + 1) * frame_bytes - window.frame_bytes;
        copied = copy_data_section(raw, out, channel_count, limit, progress);
    }
    conversion_result result{
        copy_failure(copied),
        frame_bytes == 0 ? 0 : (window.frame_bytes + copied.bytes_copied) / frame_bytes};
    if (result.failure) return result;
    if (result.frames_copied > max_recordable_frames) {
        result.failure = conversion_failure{kind::too_many_blocks};
    } else if (int e = rewrite_block_count(out, block_count_of(result.frames_copied))) {
        result.failure = conversion_failure{kind::output, e};
    }
    return result;
}

}  // namespace qvswrap

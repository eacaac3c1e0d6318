#include "calibration/calibration.h"

#include <algorithm>

#include "base/byte_coding.h"

namespace qvswrap {

statistics_window::statistics_window(std::uint32_t channel_count, sample_format format)
    : format_(format), channels_(channel_count) {}

void statistics_window::add_frames(const std::uint8_t* frames, std::size_t frame_count) {
    const bool is_signed = format_ == sample_format::signed_16;
    const std::uint8_t* p = frames;
    for (std::size_t f = 0; f < frame_count; ++f) {
        const bool first = frames_ == 0;
        for (auto& channel : channels_) {
            const std::uint16_t raw = get_u16(p);
            p += sample_bytes;
            std::int32_t x = is_signed ? static_cast<std::int16_t>(raw) : raw;
            if (first) {
                channel.minimum = channel.maximum = x;
            } else {
                channel.minimum = std::min(channel.minimum, x);
                channel.maximum = std::max(channel.maximum, x);
            }
            channel.sum += x;
        }
        ++frames_;
    }
}

std::vector<channel_calibration> statistics_window::calibrations() const {
    std::vector<channel_calibration> result;
    result.reserve(channels_.size());
    for (const auto& channel : channels_) {
        // Sums of at most 1000 16-bit samples are exact in a double, so the
        // mean is the true mean rounded once.
        double centre = frames_ == 0 ? 0.0 : channel.sum / static_cast<double>(frames_);
        double range = static_cast<double>(channel.maximum - channel.minimum);
        if (range == 0.0) range = 1.0;
        // Two divisions in this order: the stored scale depends on it.
        double scale = (2.0 / range) / 1.5;
        double offset = (-centre) * scale;
        result.push_back({scale, offset});
    }
    return result;
}

calibration_result compute_calibration(byte_input& raw, std::int64_t start,
                                       std::uint32_t channel_count, sample_format format,
                                       std::uint64_t frame_limit) {
    const std::size_t window_frames = static_cast<std::size_t>(
        std::min<std::uint64_t>(frame_limit, statistics_window_frames));
    statistics_window window(channel_count, format);
    const auto frame_bytes = static_cast<std::size_t>(qvswrap::frame_bytes(channel_count));
    // Read in chunks of whole frames; memory stays bounded at any channel count.
    const std::size_t frames_per_chunk =
        std::max<std::size_t>(1, (std::size_t{1} << 20) / std::max<std::size_t>(frame_bytes, 1));
    std::vector<std::uint8_t> chunk(std::min(frames_per_chunk, window_frames) * frame_bytes);
    while (frame_bytes > 0 && window.frame_count() < window_frames) {
        std::size_t frames = std::min(frames_per_chunk, window_frames - window.frame_count());
        io_result r = read_full(raw, chunk.data(), frames * frame_bytes);
        if (r.error != 0) return {{}, r.error};
        window.add_frames(chunk.data(), r.count / frame_bytes);
        if (r.count < frames * frame_bytes) break;
    }
    if (int error = raw.seek_to(start); error != 0) return {{}, error};
    return {window.calibrations(), 0};
}

stream_window read_stream_window(byte_input& raw, std::uint32_t channel_count,
                                 sample_format format) {
    stream_window kept;
    const auto frame_bytes = static_cast<std::size_t>(qvswrap::frame_bytes(channel_count));
    const std::size_t capacity = statistics_window_frames * frame_bytes;
    // Left uninitialised: only the pages that the window's bytes fill are used.
    kept.frames.reset(new std::uint8_t[std::max<std::size_t>(capacity, 1)]);
    io_result r = read_full(raw, kept.frames.get(), capacity);
    kept.error = r.error;
    kept.ended = r.count < capacity;
    kept.frame_bytes = frame_bytes == 0 ? 0 : r.count / frame_bytes * frame_bytes;
    statistics_window window(channel_count, format);
    if (frame_bytes > 0) window.add_frames(kept.frames.get(), kept.frame_bytes / frame_bytes);
    kept.channels = window.calibrations();
    return kept;
}

}  // namespace qvswrap

#include "qvswrap/conversion.h"

#include <limits>
#include <optional>
#include <system_error>
#include <thread>

#include "base/interrupts.h"
#include "base/narrow_count.h"
#include "base/number_text.h"
#include "calibration/calibration.h"
#include "formats/describe_recording.h"
#include "qvs/qvs_reader.h"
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

dividing_counts nearest_dividing_counts(std::uint64_t raw_bytes, std::uint32_t channel_count) {
    dividing_counts found;
    if (raw_bytes == 0 || raw_bytes % sample_bytes != 0) return found;
    const std::uint64_t samples = raw_bytes / sample_bytes;
    const std::uint64_t given = channel_count;
    for (std::uint64_t c = std::min<std::uint64_t>(given, max_channel_count + 1); c-- > 2;) {
        if (samples % c == 0) {
            found.below = static_cast<std::uint32_t>(c);
            break;
        }
    }
    for (std::uint64_t c = std::max<std::uint64_t>(given + 1, 2); c <= max_channel_count; ++c) {
        if (samples % c == 0) {
            found.above = static_cast<std::uint32_t>(c);
            break;
        }
    }
    return found;
}

namespace {

// The block count field for frames known to fit it.
std::uint32_t block_count_of(std::uint64_t frames) {
    return narrow_count<std::uint32_t>(blocks_for_frames(frames));
}

conversion_result failed(conversion_failure failure) {
    conversion_result result;
    result.failure = failure;
    return result;
}

// The channel records, with one calibration line printed just before each.
std::optional<conversion_failure> write_channel_records(
    byte_output& out, sample_format format, const std::vector<channel_calibration>& channels,
    text_output& console) {
    for (const channel_calibration& channel : channels) {
        console.write(format_general(channel.scale) + " " + format_general(channel.offset) + "\n");
        if (int e = write_channel_record(out, format, channel)) {
            return conversion_failure{conversion_failure::kind::output, e};
        }
    }
    console.flush();
    return std::nullopt;
}

// The file header, the layout record and the channel records. Without
// `channels` the channel records hold zeros and no line is printed: they are
// written again once the window has been read along the copy.
std::optional<conversion_failure> write_records(
    byte_output& out, const conversion_request& request, std::uint32_t block_count,
    const std::vector<channel_calibration>* channels, text_output& console) {
    using kind = conversion_failure::kind;
    if (int e = write_file_header(out, request.channel_count, request.sampling_frequency,
                                  request.creation_time)) {
        return conversion_failure{kind::output, e};
    }
    if (int e = write_layout_record(out, request.channel_count, block_count)) {
        return conversion_failure{kind::output, e};
    }
    if (channels != nullptr) return write_channel_records(out, request.format, *channels, console);
    for (std::uint32_t c = 0; c < request.channel_count; ++c) {
        if (int e = write_channel_record(out, request.format, {0.0, 0.0})) {
            return conversion_failure{kind::output, e};
        }
    }
    return std::nullopt;
}

std::optional<conversion_failure> copy_failure(const copy_result& copied) {
    using kind = conversion_failure::kind;
    if (copied.read_error != 0) return conversion_failure{kind::input, copied.read_error};
    if (copied.write_error != 0) return conversion_failure{kind::output, copied.write_error};
    return std::nullopt;
}

// The first bytes of a file that can be repositioned, which is moved back to
// `start` afterwards.
std::vector<std::uint8_t> read_head(byte_input& raw, std::int64_t start, std::uint64_t size,
                                    int& error) {
    std::vector<std::uint8_t> head(
        static_cast<std::size_t>(std::min<std::uint64_t>(size, head_bytes)));
    io_result r = read_full(raw, head.data(), head.size());
    head.resize(r.count);
    error = r.error != 0 ? r.error : raw.seek_to(start);
    return head;
}

// Reads and drops `n` bytes of a stream. The count read is returned; fewer
// than `n` means the stream ended first.
io_result skip_bytes(byte_input& raw, std::uint64_t n) {
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(std::min<std::uint64_t>(n, 1 << 16)));
    std::uint64_t done = 0;
    while (done < n) {
        const auto ask = static_cast<std::size_t>(std::min<std::uint64_t>(n - done, buffer.size()));
        io_result r = read_full(raw, buffer.data(), ask);
        done += r.count;
        if (r.error != 0 || r.count < ask) return {static_cast<std::size_t>(done), r.error};
    }
    return {static_cast<std::size_t>(done), 0};
}

// The window's frames that come with the copy, up to the window's length.
class window_along_copy : public frame_observer {
public:
    window_along_copy(statistics_window& window, std::uint64_t window_frames,
                      std::size_t frame_bytes)
        : window_(window), window_frames_(window_frames), frame_bytes_(frame_bytes) {}
    void frames_copied(const std::uint8_t* frames, std::size_t bytes) override {
        const std::uint64_t wanted = window_frames_ - window_.frame_count();
        window_.add_frames(frames, static_cast<std::size_t>(
                                       std::min<std::uint64_t>(bytes / frame_bytes_, wanted)));
    }

private:
    statistics_window& window_;
    std::uint64_t window_frames_;
    std::size_t frame_bytes_;
};

// Copies the whole frames among the next `limit` bytes. Without `window`, as
// fast as the system allows; with one, the frames it still lacks (up to
// `window_frames` in all) go through the program's buffer and into the
// window on their way, the rest as fast as the system allows.
copy_result copy_frames(byte_input& raw, byte_output& out, std::uint32_t channel_count,
                        std::uint64_t limit, progress_meter* progress, statistics_window* window,
                        std::uint64_t window_frames) {
    const std::uint64_t frame_bytes = qvswrap::frame_bytes(channel_count);
    if (window == nullptr || frame_bytes == 0) {
        return copy_data_section(raw, out, channel_count, limit, progress);
    }
    window_along_copy along(*window, window_frames, static_cast<std::size_t>(frame_bytes));
    const std::uint64_t rest = window_frames - window->frame_count();
    const std::uint64_t window_limit = rest >= limit / frame_bytes ? limit : rest * frame_bytes;
    copy_result copied = copy_data_section(raw, out, channel_count, window_limit, progress, &along);
    if (copy_failure(copied) || copied.bytes_copied < window_limit || window_limit == limit) {
        return copied;
    }
    copy_result more = copy_data_section(raw, out, channel_count, limit - window_limit, progress);
    more.bytes_copied += copied.bytes_copied;
    return more;
}

// Bytes of raw data read at a time into the window beside a copy: small
// enough to stay in the processor's cache while the window takes them.
constexpr std::size_t beside_chunk_bytes = 256 << 10;

// Adds to `window` the first `frames` whole frames of the raw data at
// `start`, read at their positions, so that the stream itself is left to
// the copy; stops early where the data ends. 0 or the errno value of a
// failed read.
int add_frames_read_at(byte_input& raw, std::uint64_t start, std::uint32_t channel_count,
                       std::uint64_t frames, statistics_window& window) {
    const auto frame_bytes = static_cast<std::size_t>(qvswrap::frame_bytes(channel_count));
    const std::size_t chunk_frames = std::max<std::size_t>(beside_chunk_bytes / frame_bytes, 1);
    return read_frames_at(raw, start, channel_count, 0, frames, chunk_frames,
                          [&](const std::uint16_t* samples, std::size_t n) {
                              window.add_samples(samples, n);
                          })
        .error;
}

// Copies the whole frames among the next `limit` bytes inside the system
// while another thread reads the window's frames (up to `window_frames`)
// from the raw data at `start` into `window`: the window then costs one
// read beside the copy, not a pass of every byte through this program.
// The reader's failure comes back as the copy's read error. Nothing, where
// the window does not end up holding exactly the frames the copy moved (up
// to its length: the raw file changed its length between the two reads) or
// cannot be read this way; the caller then does it all again in one pass.
std::optional<copy_result> copy_beside_window(byte_input& raw, std::uint64_t start,
                                              byte_output& out, std::uint32_t channel_count,
                                              std::uint64_t limit, progress_meter* progress,
                                              statistics_window& window,
                                              std::uint64_t window_frames) {
    const std::uint64_t frame_bytes = qvswrap::frame_bytes(channel_count);
    if (frame_bytes == 0 || !reads_at_positions(raw, start)) return std::nullopt;
    const std::uint64_t wanted = std::min(window_frames, limit / frame_bytes);
    int read_error = 0;
    std::thread reader;
    try {
        reader = std::thread([&] {
            hold_interrupts_in_this_thread();
            read_error = add_frames_read_at(raw, start, channel_count, wanted, window);
        });
    } catch (const std::system_error&) {
        return std::nullopt;  // no thread to be had
    }
    copy_result copied = copy_data_section(raw, out, channel_count, limit, progress);
    reader.join();
    if (copy_failure(copied)) return copied;
    if (read_error != 0) {
        copied.read_error = read_error;
        return copied;
    }
    if (window.frame_count() != std::min(wanted, copied.bytes_copied / frame_bytes)) {
        return std::nullopt;
    }
    return copied;
}

// The channel records written again, now that the window read along the
// copy is complete, with their lines printed; the progress line goes first.
std::optional<conversion_failure> write_channel_records_last(
    byte_output& out, const conversion_request& request, const statistics_window& window,
    text_output& console, progress_meter* progress) {
    if (progress != nullptr) progress->finish();
    if (int e = out.seek_to(static_cast<std::int64_t>(file_header::size + layout_record::size))) {
        return conversion_failure{conversion_failure::kind::output, e};
    }
    return write_channel_records(out, request.format, window.calibrations(request.calibration),
                                 console);
}

}  // namespace

conversion_result convert(byte_input& raw, std::uint64_t raw_size, byte_output& out,
                          const conversion_request& request, text_output& console,
                          progress_meter* progress) {
    using kind = conversion_failure::kind;
    const std::uint32_t channel_count = request.channel_count;
    const std::uint64_t frame_bytes = qvswrap::frame_bytes(channel_count);
    const std::uint64_t measured_frames = frame_bytes == 0 ? 0 : raw_size / frame_bytes;
    if (measured_frames > max_recordable_frames) return failed({kind::too_many_blocks});
    const auto start = static_cast<std::int64_t>(request.skip);
    if (start != 0) {
        if (int e = raw.seek_to(start)) return failed({kind::input, e});
    }
    int error = 0;
    std::vector<std::uint8_t> head = read_head(raw, start, raw_size, error);
    if (error != 0) return failed({kind::input, error});
    // A window longer than the default is read along the copy, not in a
    // pass of its own: the channel records are then written last.
    const std::uint64_t window_frames = request.calibration.frames_to_read(measured_frames);
    std::optional<statistics_window> long_window;
    calibration_result calibration;
    if (window_frames > statistics_window_frames) {
        long_window.emplace(channel_count, request.format);
    } else {
        calibration = compute_calibration(raw, start, channel_count, request.format,
                                          measured_frames, request.calibration);
        if (calibration.error != 0) return failed({kind::input, calibration.error});
    }
    const std::vector<channel_calibration>& channels = calibration.channels;

    const std::uint32_t block_count = block_count_of(measured_frames);
    if (auto failure = write_records(out, request, block_count,
                                     long_window ? nullptr : &channels, console)) {
        return failed(*failure);
    }
    // A disk too full for the data section ends the run before the copy.
    if (int e = out.reserve(measured_frames * frame_bytes)) {
        return failed(conversion_failure{kind::output, e});
    }
    if (progress != nullptr) progress->start(measured_frames * frame_bytes);
    // A long window is read beside a copy inside the system where there is
    // one; where that does not work out, once more in one pass.
    const bool try_beside = long_window && out.transfers_from(raw);
    std::optional<copy_result> beside;
    if (try_beside) {
        beside = copy_beside_window(raw, static_cast<std::uint64_t>(start), out, channel_count,
                                    raw_size, progress, *long_window, window_frames);
    }
    const bool again = try_beside && !beside;
    if (again) {
        long_window.emplace(channel_count, request.format);
        if (int e = raw.seek_to(start)) return failed({kind::input, e});
        if (int e = out.seek_to(static_cast<std::int64_t>(data_section_offset(channel_count)))) {
            return failed({kind::output, e});
        }
        if (progress != nullptr) progress->start(measured_frames * frame_bytes);
    }
    copy_result copied = beside ? *beside
                                : copy_frames(raw, out, channel_count, raw_size, progress,
                                              long_window ? &*long_window : nullptr, window_frames);
    // The first try may have written more than this pass: the output ends
    // where this pass does.
    if (again && !copy_failure(copied)) {
        if (int e = out.drop_tail(0)) return failed({kind::output, e});
    }
    conversion_result result{copy_failure(copied),
                             frame_bytes == 0 ? 0 : copied.bytes_copied / frame_bytes,
                             std::move(head), 0, {}};
    if (result.failure) return result;
    // The file became shorter after it was measured: the header counts the
    // frames that are really there, and no space stays set aside for the rest.
    if (result.frames_copied < measured_frames) {
        if (int e = out.release_reserve()) {
            result.failure = conversion_failure{kind::output, e};
            return result;
        }
    }
    if (block_count_of(result.frames_copied) != block_count) {
        if (int e = rewrite_block_count(out, block_count_of(result.frames_copied))) {
            result.failure = conversion_failure{kind::output, e};
            return result;
        }
    }
    if (result.frames_copied == measured_frames) {
        result.partial_frame_bytes = raw_size - measured_frames * frame_bytes;
    }
    result.window_frames = calibration.window_frames;
    result.narrow_channels = std::move(calibration.narrow_channels);
    if (long_window) {
        result.failure = write_channel_records_last(out, request, *long_window, console, progress);
        result.window_frames = long_window->frame_count();
        result.narrow_channels = long_window->narrow_channels(request.calibration);
    }
    return result;
}

conversion_result convert_single_pass(byte_input& raw, byte_output& out,
                                      const conversion_request& request, text_output& console,
                                      progress_meter* progress) {
    using kind = conversion_failure::kind;
    const std::uint32_t channel_count = request.channel_count;
    const std::uint64_t frame_bytes = qvswrap::frame_bytes(channel_count);
    io_result skipped = skip_bytes(raw, request.skip);
    if (skipped.error != 0) return failed({kind::input, skipped.error});
    if (skipped.count < request.skip) return failed({kind::skip_past_end});
    stream_window window = read_stream_window(raw, channel_count, request.format,
                                              request.calibration, head_bytes);
    if (window.error != 0) return failed({kind::input, window.error});
    std::vector<std::uint8_t> head(window.frames.get(),
                                   window.frames.get() + std::min(window.bytes_read, head_bytes));
    if (request.refuse_described_stream) {
        const std::string format = described_format_of(head);
        if (!format.empty()) {
            conversion_result refused = failed({kind::described_stream});
            refused.stream_format = (format == "EDF" ? "an " : "a ") + format;
            return refused;
        }
    }

    // The block count is not known yet: 0 stands in until the end; so are
    // the channel records when the window goes on past the frames kept.
    const bool records_last = window.statistics != nullptr;
    if (auto failure = write_records(out, request, 0, records_last ? nullptr : &window.channels,
                                     console)) {
        return failed(*failure);
    }
    if (progress != nullptr) progress->start(std::nullopt);
    if (int e = write_all(out, window.frames.get(), window.bytes_in_whole_frames)) {
        return failed({kind::output, e});
    }
    if (progress != nullptr) progress->add(window.bytes_in_whole_frames);
    window.frames.reset();

    copy_result copied;
    if (!window.ended && frame_bytes > 0) {
        // Copying one frame past the most the block count can record is
        // enough to know that the stream is too long.
        const std::uint64_t limit =
            (max_recordable_frames + 1) * frame_bytes - window.bytes_in_whole_frames;
        copied = copy_frames(raw, out, channel_count, limit, progress, window.statistics.get(),
                             request.calibration.window_frames);
    }
    conversion_result result{
        copy_failure(copied),
        frame_bytes == 0 ? 0 : (window.bytes_in_whole_frames + copied.bytes_copied) / frame_bytes,
        std::move(head), 0, {}};
    if (result.failure) return result;
    if (result.frames_copied > max_recordable_frames) {
        result.failure = conversion_failure{kind::too_many_blocks};
        return result;
    }
    result.partial_frame_bytes =
        window.ended ? window.bytes_read - window.bytes_in_whole_frames : copied.partial_frame_bytes;
    result.window_frames = window.window_frames;
    result.narrow_channels = std::move(window.narrow_channels);
    if (records_last) {
        result.failure =
            write_channel_records_last(out, request, *window.statistics, console, progress);
        if (result.failure) return result;
        result.window_frames = window.statistics->frame_count();
        result.narrow_channels = window.statistics->narrow_channels(request.calibration);
    }
    if (int e = rewrite_block_count(out, block_count_of(result.frames_copied))) {
        result.failure = conversion_failure{kind::output, e};
    }
    return result;
}

}  // namespace qvswrap

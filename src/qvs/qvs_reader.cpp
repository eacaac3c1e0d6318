/*
 * Reads a QVS file's records, collects what is wrong with them as lines of text, and hands the
 * data section's frames to a sink. read_records takes the file header, layout record and channel
 * records in file order and fills a qvs_header, whose flags tell how far it came. The data readers
 * need that header: one follows a stream to its end and learns the size from it, one reads ahead
 * in chunks, one reads two halves at once by position. The text they return is empty unless the
 * reading itself failed.
 */
#include "qvs/qvs_reader.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>
#include <system_error>
#include <thread>
#include <tuple>

#include "base/byte_coding.h"
#include "base/interrupts.h"
#include "base/number_text.h"
#include "qvs/qvs_records.h"

namespace qvswrap {

namespace {

// A file broken everywhere (thousands of channel records) would otherwise
// bury the first problems under the rest.
constexpr std::size_t problems_kept = 64;


// Channel record k starts where the data section of a file of k channels would.
std::uint64_t channel_record_offset(std::size_t index) { return data_section_offset(index); }

std::string hex_text(const std::uint8_t* bytes, std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
        if (i > 0) text += ' ';
        text += "0123456789ABCDEF"[bytes[i] >> 4];
        text += "0123456789ABCDEF"[bytes[i] & 0xF];
    }
    return text;
}

// Gathers problem lines in the caller's list, which must outlive it. A check reports and goes on,
// so one pass can list many problems. Of 70, add keeps 64 and the destructor puts one line after
// them that counts the other 6.
class checker {
public:
    explicit checker(std::vector<std::string>& problems) : problems_(problems) {}
    ~checker() {
        if (dropped_ > 0) {
            problems_.push_back("and " + format_int(dropped_) +
                                (dropped_ == 1 ? " more problem" : " more problems") + " not shown");
        }
    }

    void add(std::string line) {
        // The size of the list itself is tested, so lines from an earlier checker on the same list
        // count towards the limit.
        if (problems_.size() < problems_kept) {
            problems_.push_back(std::move(line));
        } else {
            ++dropped_;
        }
    }

    void mismatch(std::string_view field, std::uint64_t offset, std::string_view found,
                  std::string_view expected, std::string_view note = {}) {
        std::string line = std::string(field) + " at byte " + format_int(offset) + ": found " +
                           std::string(found) + ", expected " + std::string(expected);
        if (!note.empty()) line += ": " + std::string(note);
        add(std::move(line));
    }

    // A 16-bit field that holds the same value in every file.
    void fixed_u16(std::string_view field, std::uint64_t record_offset, const std::uint8_t* record,
                   std::size_t field_offset, std::uint16_t expected) {
        // field_offset finds the value in the buffer; the message adds the record's own offset, so
        // that it names a position in the file.
        std::uint16_t found = get_u16(record + field_offset);
        if (found != expected) {
            mismatch(field, record_offset + field_offset, format_int(found), format_int(expected));
        }
    }

    void fixed_u32(std::string_view field, std::uint64_t record_offset, const std::uint8_t* record,
                   std::size_t field_offset, std::uint32_t expected) {
        std::uint32_t found = get_u32(record + field_offset);
        if (found != expected) {
            mismatch(field, record_offset + field_offset, format_int(found), format_int(expected));
        }
    }

private:
    std::vector<std::string>& problems_;
    std::size_t dropped_ = 0;
};

// Reads one record of `size` bytes; false, with its problem line, when the
// read fails or the file ends inside the record.
bool read_record(byte_input& in, std::uint8_t* record, std::size_t size, std::string_view name,
                 std::uint64_t offset, checker& check) {
    io_result r = read_full(in, record, size);
    if (r.error != 0) {
        check.add(std::string(name) + " at byte " + format_int(offset) +
                  ": cannot be read: " + std::strerror(r.error));
        return false;
    }
    if (r.count == size) return true;
    std::string note = offset == 0 && r.count == 0 ? "the file is empty"
                                                   : "the file ends inside this record";
    check.mismatch(name, offset, count_text(r.count, "byte"), count_text(size, "byte"), note);
    return false;
}

// Reports each wrong field and still fills the header from what it found, so the later records are
// checked as well. The channel count kept here decides how many channel records are read and how
// large a frame is.
void check_file_header(const std::uint8_t* r, qvs_header& h, checker& check) {
    namespace f = file_header;
    check.fixed_u16("file_header.header_size", 0, r, f::header_size, f::size);
    check.fixed_u16("file_header.reserved", 0, r, f::reserved_a, 0);
    check.fixed_u16("file_header.version", 0, r, f::version, f::version_value);
    check.fixed_u16("file_header.layout_record_size", 0, r, f::layout_record_size,
                    layout_record::size);
    check.fixed_u16("file_header.channel_record_size", 0, r, f::channel_record_size,
                    channel_record::size);
    check.fixed_u16("file_header.reserved", 0, r, f::reserved_b, 0);
    check.fixed_u16("file_header.reserved", 0, r, f::reserved_c, 0);
    h.channel_count = get_u16(r + f::channel_count);
    if (h.channel_count == 0) {
        check.mismatch("file_header.channel_count", f::channel_count, "0",
                       "1 to " + format_int(max_channel_count));
    }
    // Zero, subnormal, infinite, NaN and negative intervals all fail the first test below, so the
    // division in the second has a normal divisor above 0.
    h.sample_interval = get_f64(r + f::sample_interval);
    // A subnormal interval is no time step a reader can use: its frequency
    // is infinite. Nor is one so long that its frequency is subnormal.
    if (!(std::isnormal(h.sample_interval) && h.sample_interval > 0)) {
        check.mismatch("file_header.sample_interval", f::sample_interval,
                       shortest_text(h.sample_interval),
                       "a finite normal number of seconds above 0");
    } else if (const double frequency = 1.0 / h.sample_interval; !std::isnormal(frequency)) {
        // The longest interval with a normal frequency: 2^1022 s.
        const double longest = 1.0 / std::numeric_limits<double>::min();
        // 2^1023 s is itself a normal number, but its frequency of 2^-1023 Hz lies below the
        // smallest normal one, 2^-1022.
        check.mismatch("file_header.sample_interval", f::sample_interval,
                       shortest_text(h.sample_interval),
                       "a number of seconds up to " + shortest_text(longest),
                       "its frequency, " + shortest_text(frequency) + " Hz, is subnormal");
    }
    h.creation_time = get_u32(r + f::creation_time);
}

void check_layout_record(const std::uint8_t* r, qvs_header& h, checker& check) {
    namespace l = layout_record;
    const std::uint64_t at = file_header::size;
    check.fixed_u16("layout_record.record_size", at, r, l::record_size, l::size);
    std::uint16_t count = get_u16(r + l::channel_count);
    if (count != h.channel_count) {
        check.mismatch("layout_record.channel_count", at + l::channel_count, format_int(count),
                       format_int(h.channel_count) + " (file_header.channel_count)");
    }
    check.fixed_u16("layout_record.reserved", at, r, l::reserved_a, 0);
    check.fixed_u16("layout_record.reserved", at, r, l::reserved_b, 0);
    check.fixed_u16("layout_record.sample_bits", at, r, l::sample_bits, l::sample_bits_value);
    check.fixed_u16("layout_record.block_length", at, r, l::block_length, l::block_length_value);
    check.fixed_u32("layout_record.reserved", at, r, l::reserved_c, 0);
    // Kept for check_size, as the right value depends on the number of frames, which the file size
    // gives.
    h.block_count = get_u32(r + l::block_count);
}

// Called in index order from 0. It appends one channel per call, also for a faulty record, so
// h.channels[k] belongs to record k and channels[0] is there to compare with from record 1 on.
void check_channel_record(const std::uint8_t* r, std::size_t index, qvs_header& h,
                          checker& check) {
    namespace c = channel_record;
    const std::uint64_t at = channel_record_offset(index);
    const std::string name = "channel_record[" + format_int(index) + "]";
    check.fixed_u16(name + ".record_size", at, r, c::record_size, c::size);
    check.fixed_u16(name + ".version", at, r, c::version, c::version_value);
    const std::uint8_t* reserved = r + c::reserved;
    // Only the first nonzero byte is reported, at its own position, rather than one line for each.
    const std::uint8_t* nonzero = std::find_if(reserved, reserved + c::reserved_size,
                                               [](std::uint8_t b) { return b != 0; });
    if (nonzero != reserved + c::reserved_size) {
        check.mismatch(name + ".reserved", at + static_cast<std::uint64_t>(nonzero - r),
                       hex_text(nonzero, 1), "00 (384 zero bytes)");
    }
    channel_header channel;
    channel.format_flag = get_u16(r + c::format_flag);
    channel.calibration.scale = get_f64(r + c::scale);
    channel.calibration.offset = get_f64(r + c::offset);
    for (auto [field, value, field_at] :
         {std::tuple{".scale", channel.calibration.scale, c::scale},
          std::tuple{".offset", channel.calibration.offset, c::offset}}) {
        if (!std::isfinite(value)) {
            check.mismatch(name + field, at + field_at, shortest_text(value), "a finite number");
        }
    }
    const std::uint64_t flag_at = at + c::format_flag;
    // A flag above 1 is reported by itself. Otherwise it is compared with the first channel's, but
    // only if that one is valid, so that one bad first flag does not bring a line for each channel
    // after it.
    if (channel.format_flag > 1) {
        check.mismatch(name + ".format_flag", flag_at, format_int(channel.format_flag),
                       "0 (unsigned) or 1 (signed)");
    } else if (index > 0 && h.channels[0].format_flag <= 1 &&
               channel.format_flag != h.channels[0].format_flag) {
        check.mismatch(name + ".format_flag", flag_at, format_int(channel.format_flag),
                       format_int(h.channels[0].format_flag) + " (as in channel_record[0])");
    }
    h.channels.push_back(channel);
}

// The channel records, read many at a time; returns whether all were read.
bool read_channel_records(byte_input& in, qvs_header& h, checker& check) {
    constexpr std::size_t batch = 64;
    std::vector<std::uint8_t> buffer(batch * channel_record::size);
    // 150 channels are read as batches of 64, 64 and 22 records into the same buffer.
    for (std::size_t first = 0; first < h.channel_count; first += batch) {
        const std::size_t wanted = std::min<std::size_t>(batch, h.channel_count - first);
        io_result r = read_full(in, buffer.data(), wanted * channel_record::size);
        // Records that came whole are checked even when the read fell short, so their problems
        // come before the line about the missing one.
        const std::size_t whole = r.count / channel_record::size;
        for (std::size_t i = 0; i < whole; ++i) {
            check_channel_record(buffer.data() + i * channel_record::size, first + i, h, check);
        }
        if (whole < wanted) {
            const std::size_t index = first + whole;
            const std::string name = "channel_record[" + format_int(index) + "] of " +
                                     format_int(h.channel_count);
            const std::uint64_t at = channel_record_offset(index);
            if (r.error != 0) {
                check.add(name + " at byte " + format_int(at) +
                          ": cannot be read: " + std::strerror(r.error));
            } else {
                check.mismatch(name, at, count_text(r.count % channel_record::size, "byte"),
                               count_text(channel_record::size, "byte"),
                               "the file ends inside this record");
            }
            return false;
        }
    }
    return true;
}

// Needs a channel count above 0, or it would divide by zero, and a file size not below the data
// offset, or the subtraction would wrap; its callers see to both. The frame count comes from the
// size, not from the stored block count.
void check_size(qvs_header& h, checker& check) {
    const std::uint64_t frame_bytes = qvswrap::frame_bytes(h.channel_count);
    const std::uint64_t data_bytes = h.file_size - h.data_offset;
    h.frames = data_bytes / frame_bytes;
    if (const std::uint64_t partial = data_bytes % frame_bytes; partial != 0) {
        // The two nearest sizes with whole frames: 1026 data bytes in 4-byte frames are 256 frames
        // and 2 bytes over, so 1024 or 1028 data bytes would fit.
        const std::uint64_t shorter = h.data_offset + h.frames * frame_bytes;
        check.add("file size: found " + format_int(h.file_size) + " bytes, expected " +
                  format_int(shorter) + " (" + count_text(h.frames, "whole frame") + " of " +
                  format_int(frame_bytes) + " bytes) or " + format_int(shorter + frame_bytes) +
                  ": off by a partial frame of " + count_text(partial, "byte") + " at byte " +
                  format_int(shorter));
    }
    const std::uint64_t blocks = blocks_for_frames(h.frames);
    if (h.block_count != blocks) {
        check.mismatch("layout_record.block_count", file_header::size + layout_record::block_count,
                       format_int(h.block_count),
                       format_int(blocks) + " (" + count_text(h.frames, "frame") + " / 256)");
    }
}

}  // namespace

namespace {

// The records, and with a known `file_size` the checks that depend on it.
qvs_header read_records(byte_input& in, std::optional<std::uint64_t> file_size) {
    qvs_header h;
    // A stream's size stays 0 until read_stream_data_section has reached the end.
    h.file_size = file_size.value_or(0);
    checker check(h.problems);

    std::array<std::uint8_t, file_header::size> header{};
    // A record must be read whole before its fields are looked at; the first that cannot be ends
    // the work, with the flags set so far.
    if (!read_record(in, header.data(), header.size(), "file_header", 0, check)) return h;
    if (!std::equal(file_header::signature_bytes.begin(), file_header::signature_bytes.end(),
                    header.begin() + file_header::signature)) {
        // Anything else in a file that is not a QVS file would only be noise.
        check.mismatch("file_header.signature", file_header::signature,
                       hex_text(header.data(), file_header::signature_size),
                       hex_text(file_header::signature_bytes.data(),
                                file_header::signature_size),
                       "this is not a QVS file");
        return h;
    }
    // Says that the record was read and carries the signature, not that its fields are right; what
    // is wrong with them is in the list.
    h.has_file_header = true;
    check_file_header(header.data(), h, check);

    std::array<std::uint8_t, layout_record::size> layout{};
    if (!read_record(in, layout.data(), layout.size(), "layout_record", file_header::size,
                     check)) {
        return h;
    }
    h.has_layout_record = true;
    check_layout_record(layout.data(), h, check);
    // Without channels there are no further records, and the frame size that check_size divides by
    // would be 0.
    if (h.channel_count == 0) return h;

    if (!read_channel_records(in, h, check)) return h;
    h.has_channel_records = true;
    h.data_offset = data_section_offset(h.channel_count);
    // Decided before the size checks, so a partial last frame or a wrong block count leaves the
    // records valid.
    h.records_valid = h.problems.empty();
    if (!file_size) return h;
    // A file that shrank between measuring and reading ends inside a record
    // above; one that grew is checked against the size measured.
    if (h.file_size < h.data_offset) h.file_size = h.data_offset;
    check_size(h, check);
    return h;
}

}  // namespace

bool starts_with_qvs_signature(std::string_view first_bytes) {
    const auto& signature = file_header::signature_bytes;
    // The length is tested first, so a shorter start is not read past its end. Bytes are compared
    // as unsigned, since a plain char of 0x80 or more can be negative.
    return first_bytes.size() >= signature.size() &&
           std::equal(signature.begin(), signature.end(), first_bytes.begin(),
                      [](std::uint8_t a, char b) { return a == static_cast<std::uint8_t>(b); });
}

qvs_header read_qvs_header(byte_input& in, std::uint64_t file_size) {
    return read_records(in, file_size);
}

// With no size given, the size checks are left out and the frame count stays unset until
// read_stream_data_section works it out.
qvs_header read_qvs_stream_header(byte_input& in) { return read_records(in, std::nullopt); }

// Expects the stream just after the channel records, where read_qvs_stream_header leaves it. Only
// at the end of the stream can it set the file size and run the size checks, whose problems go
// into the header and not into the returned text. After a read error the header stays as it was.
std::string read_stream_data_section(byte_input& in, qvs_header& header, const frame_sink& sink,
                                     std::size_t chunk_bytes) {
    if (!header.has_channel_records) return "";
    const std::size_t channels = header.channel_count;
    const auto frame_bytes = static_cast<std::size_t>(qvswrap::frame_bytes(channels));
    const std::size_t chunk_frames = std::max<std::size_t>(chunk_bytes / frame_bytes, 1);
    std::vector<std::uint16_t> samples(chunk_frames * channels);
    auto* bytes = reinterpret_cast<std::uint8_t*>(samples.data());

    std::uint64_t data_bytes = 0;
    std::size_t held = 0;  // bytes of a frame not yet whole, at the start of `samples`
    for (;;) {
        const std::size_t asked = chunk_frames * frame_bytes - held;
        io_result r = read_full(in, bytes + held, asked);
        held += r.count;
        data_bytes += r.count;
        const std::size_t whole = held / frame_bytes;
        // The file's samples are little-endian, so a big-endian machine swaps the two bytes of
        // each: 0x3412 becomes 0x1234.
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i < whole * channels; ++i) {
                samples[i] = static_cast<std::uint16_t>(samples[i] << 8 | samples[i] >> 8);
            }
        }
        // Frames go to the sink before the error is looked at, so whatever came whole before a
        // failure is delivered.
        if (whole > 0) sink(samples.data(), whole);
        std::memmove(bytes, bytes + whole * frame_bytes, held - whole * frame_bytes);
        held -= whole * frame_bytes;
        if (r.error != 0) {
            return "data section at byte " + format_int(header.data_offset + data_bytes) +
                   ": cannot be read: " + std::strerror(r.error);
        }
        if (r.count < asked) break;  // the end of the stream
    }
    header.file_size = header.data_offset + data_bytes;
    checker check(header.problems);
    check_size(header, check);
    return "";
}

// Reads the header's frames in order, at most frame_limit of them, with `in` standing at the start
// of the data section. Frames read before a failure have already reached the sink when the text
// comes back.
std::string read_data_section(byte_input& in, const qvs_header& header, std::uint64_t frame_limit,
                              const frame_sink& sink, std::size_t chunk_bytes) {
    if (!header.has_channel_records) return "";
    const std::size_t channels = header.channel_count;
    const auto frame_bytes = static_cast<std::size_t>(qvswrap::frame_bytes(channels));
    const std::uint64_t frames = std::min(frame_limit, header.frames);
    const std::uint64_t chunk_frames =
        std::min<std::uint64_t>(std::max<std::size_t>(chunk_bytes / frame_bytes, 1), frames);
    // The next chunk is read while the sink takes this one.
    read_ahead chunks(in, frames * frame_bytes, static_cast<std::size_t>(chunk_frames) * frame_bytes);

    std::uint64_t done = 0;
    while (done < frames) {
        // The last block can be smaller: 1000 frames in chunks of 300 come as 300, 300, 300 and
        // 100.
        const auto wanted = static_cast<std::size_t>(std::min(chunk_frames, frames - done));
        const read_ahead::block chunk = chunks.next();
        std::uint16_t* const samples = chunk.samples;
        const io_result r = chunk.read;
        const std::size_t whole = r.count / frame_bytes;
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i < whole * channels; ++i) {
                samples[i] = static_cast<std::uint16_t>(samples[i] << 8 | samples[i] >> 8);
            }
        }
        if (whole > 0) sink(samples, whole);
        // The position after the last whole frame, before any bytes of a partial one.
        const std::uint64_t at = header.data_offset + (done + whole) * frame_bytes;
        if (r.error != 0) {
            return "data section at byte " + format_int(at) + ": cannot be read: " +
                   std::strerror(r.error);
        }
        // Fewer frames than the header promised and no error: with 1000 expected, 600 done and 50
        // in this block, the bytes of 350 frames are missing.
        if (whole < wanted) {
            return "data section at byte " + format_int(at) + ": found the end of the file, " +
                   "expected " + format_int((frames - done - whole) * frame_bytes) +
                   " more bytes: the file shrank while it was read";
        }
        done += whole;
    }
    return "";
}

// Reads frames [from, to), numbered from the start of the data section. Each read names its own
// place in the file, which lets read_data_section_in_halves run this twice at once on one input.
// chunk_frames must be at least 1, or `at` would not move and the loop would not end. The result
// starts with the frame after the last one delivered.
frames_read read_frames_at(byte_input& in, std::uint64_t data_offset,
                           std::uint32_t channel_count, std::uint64_t from, std::uint64_t to,
                           std::size_t chunk_frames, const frame_sink& sink) {
    const std::size_t channels = channel_count;
    const auto frame_bytes = static_cast<std::size_t>(qvswrap::frame_bytes(channels));
    std::vector<std::uint16_t> samples(chunk_frames * channels);
    std::uint64_t at = from;
    while (at < to) {
        const auto wanted = static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, to - at));
        const io_result r = read_full_at(in, samples.data(), wanted * frame_bytes,
                                         data_offset + at * frame_bytes);
        const std::size_t whole = r.count / frame_bytes;
        if constexpr (std::endian::native == std::endian::big) {
            for (std::size_t i = 0; i < whole * channels; ++i) {
                samples[i] = static_cast<std::uint16_t>(samples[i] << 8 | samples[i] >> 8);
            }
        }
        if (whole > 0) sink(samples.data(), whole);
        at += whole;
        if (r.error != 0) return {at, r.error, false};
        if (whole < wanted) return {at, 0, true};
    }
    return {at, 0, false};
}

// Gives the first half of the frames to one sink and the rest to the other, normally at the same
// time on two threads, so the sinks must not share state without a guard. nullopt means that `in`
// cannot be read by position; neither sink has been called then, and the caller can read another
// way. An empty string means that no problem was met.
std::optional<std::string> read_data_section_in_halves(byte_input& in, const qvs_header& header,
                                                       std::uint64_t frame_limit,
                                                       const frame_sink& first,
                                                       const frame_sink& second,
                                                       std::size_t chunk_bytes) {
    if (!header.has_channel_records) return std::string();
    if (!reads_at_positions(in, header.data_offset)) return std::nullopt;
    const auto frame_bytes = static_cast<std::size_t>(qvswrap::frame_bytes(header.channel_count));
    const std::uint64_t frames = std::min(frame_limit, header.frames);
    // An odd count leaves the extra frame to the second half: 7 frames split into 3 and 4.
    const std::uint64_t half = frames / 2;
    const std::size_t chunk_frames = std::max<std::size_t>(chunk_bytes / frame_bytes, 1);
    // Written on the reading thread, so it must not be looked at before the join below.
    frames_read front;
    std::thread reader;
    try {
        reader = std::thread([&] {
            hold_interrupts_in_this_thread();
            front = read_frames_at(in, header.data_offset, header.channel_count, 0, half,
                                   chunk_frames, first);
        });
    } catch (const std::system_error&) {
        // No thread to be had: one half after the other.
        front = read_frames_at(in, header.data_offset, header.channel_count, 0, half,
                               chunk_frames, first);
    }
    frames_read back = read_frames_at(in, header.data_offset, header.channel_count, half, frames,
                                      chunk_frames, second);
    // Not joinable when no thread could be started, as the front half was then read on this one.
    if (reader.joinable()) reader.join();
    // The first problem in the file is the one a single pass meets.
    const frames_read& stop = front.error != 0 || front.came_short ? front : back;
    // If both halves stopped, the front's place is used, and the missing bytes count from there to
    // the end of all the frames asked for.
    const std::uint64_t at = header.data_offset + stop.end * frame_bytes;
    if (stop.error != 0) {
        return "data section at byte " + format_int(at) + ": cannot be read: " +
               std::strerror(stop.error);
    }
    if (stop.came_short) {
        return "data section at byte " + format_int(at) + ": found the end of the file, " +
               "expected " + format_int((frames - stop.end) * frame_bytes) +
               " more bytes: the file shrank while it was read";
    }
    return std::string();
}

}  // namespace qvswrap

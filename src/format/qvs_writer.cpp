/*
 * Turns header fields and raw samples into the bytes of a QVS file, going through byte_output from
 * start to end. Each record is encoded whole in memory and written with one call, so the caller
 * sets the file's layout by the order of its calls. The data copy then reads, writes whole frames
 * and carries any rest over, and it reports read and write errors apart.
 */
#include "format/qvs_writer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "format/qvs_records.h"

namespace qvswrap {

int write_file_header(byte_output& out, std::uint32_t channel_count, double sampling_frequency,
                      std::uint32_t creation_time) {
    // The record's count has 16 bits, so channel_count must not pass 65535.
    auto record = encode_file_header(static_cast<std::uint16_t>(channel_count), sampling_frequency,
                                     creation_time);
    return write_all(out, record.data(), record.size());
}

int write_layout_record(byte_output& out, std::uint32_t channel_count, std::uint32_t block_count) {
    auto record = encode_layout_record(static_cast<std::uint16_t>(channel_count), block_count);
    return write_all(out, record.data(), record.size());
}

int write_channel_record(byte_output& out, sample_format format,
                         const channel_calibration& calibration) {
    auto record = encode_channel_record(format, calibration);
    return write_all(out, record.data(), record.size());
}

copy_result copy_data_section(byte_input& raw, byte_output& out, std::uint32_t channel_count,
                              std::uint64_t limit) {
    copy_result result;
    const std::uint64_t frame_bytes = std::uint64_t{2} * channel_count;
    if (frame_bytes == 0) return result;
    // Rounds down to whole frames: 3 channels make 6-byte frames, so a limit of 20 gives 18.
    const std::uint64_t wanted = limit / frame_bytes * frame_bytes;
    // One large buffer, reused; a partial frame at its end is carried over to
    // the next read so that only whole frames are ever written.
    std::vector<std::uint8_t> buffer(std::max<std::uint64_t>(std::uint64_t{1} << 20, frame_bytes));
    std::size_t carried = 0;
    std::uint64_t read_total = 0;
    while (read_total < wanted) {
        std::size_t ask = static_cast<std::size_t>(
            std::min<std::uint64_t>(buffer.size() - carried, wanted - read_total));
        io_result r = read_full(raw, buffer.data() + carried, ask);
        read_total += r.count;
        std::size_t available = carried + r.count;
        std::size_t whole = available / frame_bytes * frame_bytes;
        // Frames read before a read error are still written; that error is looked at further down.
        // A failed write leaves this batch out of bytes_copied.
        if (int error = write_all(out, buffer.data(), whole); error != 0) {
            result.write_error = error;
            return result;
        }
        result.bytes_copied += whole;
        // With 6-byte frames a full buffer of 1048576 bytes holds 1048572 whole-frame bytes, and 4
        // are carried.
        carried = available - whole;
        if (carried > 0) std::memmove(buffer.data(), buffer.data() + whole, carried);
        if (r.error != 0) {
            result.read_error = r.error;
            return result;
        }
        if (r.count < ask) break;  // the raw data ended early
    }
    return result;
}

}  // namespace qvswrap

/*
 * Encodes each header record whole and writes it at the output's current position, so callers must
 * keep the file's order: file header, layout record, then one channel record per channel.
 */
#include "qvs/qvs_writer.h"

#include "base/byte_coding.h"
#include "base/narrow_count.h"
#include "qvs/qvs_records.h"

namespace qvswrap {

int write_file_header(byte_output& out, std::uint32_t channel_count, double sampling_frequency,
                      std::uint32_t creation_time) {
    auto record = encode_file_header(narrow_count<std::uint16_t>(channel_count),
                                     sampling_frequency, creation_time);
    return write_all(out, record.data(), record.size());
}

int write_layout_record(byte_output& out, std::uint32_t channel_count, std::uint32_t block_count) {
    auto record = encode_layout_record(narrow_count<std::uint16_t>(channel_count), block_count);
    return write_all(out, record.data(), record.size());
}

int write_channel_record(byte_output& out, sample_format format,
                         const channel_calibration& calibration) {
    auto record = encode_channel_record(format, calibration);
    return write_all(out, record.data(), record.size());
}

// Leaves the output just past the field, at byte 57 where the channel records start, so later
// appending needs another seek.
int rewrite_block_count(byte_output& out, std::uint32_t block_count) {
    std::uint8_t field[4];
    put_u32(field, block_count);
    // The field is at byte 37 + 16 = 53. A failed seek returns before the write, which would
    // otherwise overwrite other data.
    if (int e = out.seek_to(file_header::size + layout_record::block_count)) return e;
    return write_all(out, field, sizeof field);
}

}  // namespace qvswrap

/*
 * Builds the three header records in memory as fixed-size arrays, putting each field at the offset
 * its layout namespace gives, and derives the block count from a raw data size. The encoders do no
 * output and report no errors.
 */
#include "qvs/qvs_records.h"

#include <algorithm>

#include "base/byte_coding.h"

namespace qvswrap {

std::array<std::uint8_t, file_header::size> encode_file_header(
    std::uint16_t channel_count, double sampling_frequency, std::uint32_t creation_time) {
    namespace f = file_header;
    std::array<std::uint8_t, f::size> r{};
    // The signature contains a zero byte, so it is copied by the array's length; a C string copy
    // would stop after five bytes.
    std::copy(f::signature_bytes.begin(), f::signature_bytes.end(), r.begin() + f::signature);
    put_u16(&r[f::header_size], f::size);
    put_u16(&r[f::reserved_a], 0);
    put_u16(&r[f::version], f::version_value);
    // Both sizes come from the other records' own layout constants, so this header keeps agreeing
    // with them if a layout changes.
    put_u16(&r[f::layout_record_size], layout_record::size);
    put_u16(&r[f::channel_record_size], channel_record::size);
    put_u16(&r[f::reserved_b], 0);
    put_u16(&r[f::reserved_c], 0);
    put_u16(&r[f::channel_count], channel_count);
    // Stored as seconds between frames, not hertz: 250 Hz becomes 0.004. The frequency must not be
    // zero, as the division is unchecked.
    put_f64(&r[f::sample_interval], 1.0 / sampling_frequency);
    put_u32(&r[f::creation_time], creation_time);
    return r;
}

std::array<std::uint8_t, layout_record::size> encode_layout_record(
    std::uint16_t channel_count, std::uint32_t block_count) {
    namespace l = layout_record;
    std::array<std::uint8_t, l::size> r{};
    put_u16(&r[l::record_size], l::size);
    put_u16(&r[l::channel_count], channel_count);
    put_u16(&r[l::reserved_a], 0);
    put_u16(&r[l::reserved_b], 0);
    put_u16(&r[l::sample_bits], l::sample_bits_value);
    put_u16(&r[l::block_length], l::block_length_value);
    put_u32(&r[l::reserved_c], 0);
    put_u32(&r[l::block_count], block_count);
    return r;
}

std::array<std::uint8_t, channel_record::size> encode_channel_record(
    sample_format format, const channel_calibration& calibration) {
    namespace c = channel_record;
    std::array<std::uint8_t, c::size> r{};  // the reserved run stays zero
    put_u16(&r[c::record_size], c::size);
    put_u16(&r[c::version], c::version_value);
    put_u16(&r[c::format_flag], format == sample_format::signed_16 ? 1 : 0);
    put_f64(&r[c::scale], calibration.scale);
    put_f64(&r[c::offset], calibration.offset);
    return r;
}

std::uint64_t block_count_for(std::uint64_t raw_size, std::uint32_t channel_count) {
    // Guards the division by the channel count below.
    if (channel_count == 0) return 0;
    // For 2053 bytes and 2 channels: 1026 samples, 513 frames, 2 blocks; the odd byte and the last
    // frame drop out.
    return blocks_for_frames(raw_size / sample_bytes / channel_count);
}

}  // namespace qvswrap

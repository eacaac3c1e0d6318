// The QVS file layout as docs/qvs-format.md describes it, field by field:
// the three header records with the offset and type of every field, their
// encoders, and the block count. A QVS file is file_header, layout_record,
// one channel_record per channel, then the whole sample frames of the raw
// data, with no gaps. Offsets below are within each record.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

#include "qvs/qvs_types.h"

namespace qvswrap {

namespace file_header {
constexpr std::size_t signature = 0;        // "QVSH" CR NUL 0x1A "IN"
constexpr std::size_t signature_size = 9;
constexpr std::size_t header_size = signature + signature_size;  // u16, 37
constexpr std::size_t reserved_a = header_size + 2;              // u16, 0
constexpr std::size_t version = reserved_a + 2;                  // u16, 1
constexpr std::size_t layout_record_size = version + 2;          // u16, 20
constexpr std::size_t channel_record_size = layout_record_size + 2;  // u16, 406
constexpr std::size_t reserved_b = channel_record_size + 2;      // u16, 0
constexpr std::size_t reserved_c = reserved_b + 2;               // u16, 0
constexpr std::size_t channel_count = reserved_c + 2;            // u16, low 16 bits
constexpr std::size_t sample_interval = channel_count + 2;       // f64, seconds
constexpr std::size_t creation_time = sample_interval + 8;       // u32, Unix seconds
constexpr std::size_t size = creation_time + 4;
static_assert(size == 37);
constexpr std::array<std::uint8_t, signature_size> signature_bytes = {
    'Q', 'V', 'S', 'H', 0x0D, 0x00, 0x1A, 'I', 'N'};
constexpr std::uint16_t version_value = 1;
}  // namespace file_header

namespace layout_record {
constexpr std::size_t record_size = 0;                       // u16, 20
constexpr std::size_t channel_count = record_size + 2;       // u16, low 16 bits
constexpr std::size_t reserved_a = channel_count + 2;        // u16, 0
constexpr std::size_t reserved_b = reserved_a + 2;           // u16, 0
constexpr std::size_t sample_bits = reserved_b + 2;          // u16, 16
constexpr std::size_t block_length = sample_bits + 2;        // u16, 256 frames
constexpr std::size_t reserved_c = block_length + 2;         // u32, 0
constexpr std::size_t block_count = reserved_c + 4;          // u32
constexpr std::size_t size = block_count + 4;
static_assert(size == 20);
constexpr std::uint16_t sample_bits_value = 16;
constexpr std::uint16_t block_length_value = 256;
}  // namespace layout_record

namespace channel_record {
constexpr std::size_t record_size = 0;                       // u16, 406
constexpr std::size_t version = record_size + 2;             // u16, 1
constexpr std::size_t reserved = version + 2;                // 384 zero bytes
constexpr std::size_t reserved_size = 384;
constexpr std::size_t format_flag = reserved + reserved_size;  // u16, 0 "u" / 1 "s"
constexpr std::size_t scale = format_flag + 2;                 // f64
constexpr std::size_t offset = scale + 8;                      // f64
constexpr std::size_t size = offset + 8;
static_assert(size == 406);
constexpr std::uint16_t version_value = 1;
}  // namespace channel_record

// Where the data section starts in a file of this many channels.
constexpr std::uint64_t data_section_offset(std::uint64_t channel_count) {
    return file_header::size + layout_record::size + channel_record::size * channel_count;
}

std::array<std::uint8_t, file_header::size> encode_file_header(
    std::uint16_t channel_count, double sampling_frequency, std::uint32_t creation_time);

std::array<std::uint8_t, layout_record::size> encode_layout_record(
    std::uint16_t channel_count, std::uint32_t block_count);

std::array<std::uint8_t, channel_record::size> encode_channel_record(
    sample_format format, const channel_calibration& calibration);

// Blocks of 256 whole frames; a last, incomplete block is not counted.
constexpr std::uint64_t blocks_for_frames(std::uint64_t frames) {
    return frames / layout_record::block_length_value;
}

// The most whole frames whose blocks the 32-bit block count can record.
constexpr std::uint64_t max_recordable_frames =
    (std::uint64_t{0xFFFFFFFF} + 1) * layout_record::block_length_value - 1;

// Blocks of 256 whole frames in a raw data file of `raw_size` bytes: bytes to
// samples to frames to blocks, each division truncating.
std::uint64_t block_count_for(std::uint64_t raw_size, std::uint32_t channel_count);

}  // namespace qvswrap

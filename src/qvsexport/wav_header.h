// The WAV file's header for 16-bit PCM: the plain RIFF form for one or two
// channels, WAVE_FORMAT_EXTENSIBLE for more, and RF64 with its ds64 chunk
// when the file passes what RIFF's 32-bit sizes can say. The samples follow
// it as signed little-endian 16-bit integers, frame after frame.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qvswrap {

namespace wav {
constexpr std::uint16_t format_pcm = 1;
constexpr std::uint16_t format_extensible = 0xFFFE;
constexpr std::uint16_t bits_per_sample = 16;
// Bytes of the "fmt " chunk's body: plain PCM, and the extensible form.
constexpr std::uint32_t fmt_size_pcm = 16;
constexpr std::uint32_t fmt_size_extensible = 40;
// Bytes of the "ds64" chunk's body: RIFF size, data size, sample count, and
// an empty table of other chunk sizes.
constexpr std::uint32_t ds64_size = 28;
// The most channels a frame can hold: its size in bytes is a 16-bit field.
constexpr std::uint32_t max_channels = 0xFFFF / 2;
}  // namespace wav

// The rate WAV holds for a sampling frequency: whole hertz, at least 1.
// None when it does not fit the 32-bit rate field with the byte rate.
std::optional<std::uint32_t> wav_rate(double frequency, std::uint32_t channel_count);

// The header of a WAV file of `frames` frames of `channel_count` channels.
std::vector<std::uint8_t> wav_header(std::uint32_t channel_count, std::uint32_t rate,
                                     std::uint64_t frames);

}  // namespace qvswrap

// WAV: a RIFF header (12 bytes: "RIFF", size, "WAVE"; RF64 and BW64 files,
// which may pass 4 GiB, start "RF64" or "BW64" and give their sizes in a
// "ds64" chunk), then chunks of an 8-byte head (4-letter id, 32-bit size)
// and a body padded to an even length; the samples are the "data" chunk's
// body, little-endian, frame after frame. Its header found in a file, read,
// and written, for 16-bit PCM.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "formats/container_header.h"
#include "formats/header_source.h"
#include "qvs/qvs_types.h"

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

// Recognising a WAVE file.

// The WAVE file `start` (the first bytes of a file) begins, with where its
// samples start when its "data" chunk lies within `start`; none for anything
// else.
std::optional<container_header> find_wave_header(std::span<const std::uint8_t> start);

// Goes on over a WAVE file's chunks with `window`, the file's bytes from
// `offset` on, which must hold header.next_chunk. Sets data_start where the
// "data" chunk lies in it, else moves next_chunk on. The "data" chunk's size
// does not matter here: its samples start right after its head.
void walk_wave_chunks(container_header& header, std::uint64_t offset,
                      std::span<const std::uint8_t> window);

// Writing a WAVE file: the plain RIFF form for one or two channels,
// WAVE_FORMAT_EXTENSIBLE for more, and RF64 with its ds64 chunk when the
// file passes what RIFF's 32-bit sizes can say. The samples follow the
// header as signed 16-bit integers.

// The rate WAV holds for a sampling frequency: whole hertz, at least 1.
// None when it does not fit the 32-bit rate field with the byte rate.
std::optional<std::uint32_t> wav_rate(double frequency, std::uint32_t channel_count);

// The header of a WAV file of `frames` frames of `channel_count` channels.
std::vector<std::uint8_t> wav_header(std::uint32_t channel_count, std::uint32_t rate,
                                     std::uint64_t frames);

// Reading a WAV file's header: the layout of its samples as the header
// states it, for a conversion that copies them from where they start. RIFF
// (32-bit sizes), RF64 and BW64 (64-bit sizes in a "ds64" chunk) and Sony
// Wave64 (GUIDs for chunk names, 64-bit sizes, 8-byte alignment); the
// samples 16-bit PCM, plain or WAVE_FORMAT_EXTENSIBLE. Anything else comes
// back as a refusal naming what the file holds.

namespace wav_reading {
// Chunks walked before the data chunk at most: a header of more is taken
// for a list that never ends rather than read on.
constexpr std::uint32_t max_chunks = 4096;
}  // namespace wav_reading

struct wav_layout {
    std::string container;    // "RIFF", "RF64", "BW64" or "Wave64"
    bool extensible = false;  // WAVE_FORMAT_EXTENSIBLE rather than WAVE_FORMAT_PCM
    std::uint16_t channel_count = 0;
    std::uint32_t rate = 0;  // frames per second, whole hertz
    sample_format format = sample_format::signed_16;
    std::uint64_t data_start = 0;  // the byte offset of the first sample
    // The data chunk's length as the header states it; a streaming
    // writer's file leaves it open (0 or 0xFFFFFFFF in a RIFF file) and its
    // data is then the rest of the file.
    bool length_stated = true;
    std::uint64_t stated_bytes = 0;
    // Whole frames: those of the stated length, and those the file holds of
    // it (fewer where it was cut short).
    std::uint64_t stated_frames = 0;
    std::uint64_t frames = 0;
};

// The frames the header states that the file lacks: the file was cut short.
inline bool cut_short(const wav_layout& w) { return w.frames < w.stated_frames; }
// The bytes of a data chunk that ends within a frame, past its last whole
// one: left out. (A file cut short says so on its own.)
inline std::uint64_t partial_frame_bytes(const wav_layout& w) {
    return cut_short(w) ? 0 : w.stated_bytes % frame_bytes(w.channel_count);
}

// Whether `start`, the first bytes of a file (40 do), begins as a WAV file
// in one of the containers read here.
bool looks_like_wav(std::span<const std::uint8_t> start);

// The header of the WAV file of `file_size` bytes that `file` reads. Walks
// the chunks to the data chunk (at most wav_reading::max_chunks), reading
// each chunk's head and the bodies of "fmt " and "ds64" alone.
std::variant<wav_layout, format_error> read_wav_header(const header_source& file,
                                                         std::uint64_t file_size);

}  // namespace qvswrap

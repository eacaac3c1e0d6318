// Reading a WAV file's header: the layout of its samples as the header
// states it, for a conversion that copies them from where they start. RIFF
// (32-bit sizes), RF64 and BW64 (64-bit sizes in a "ds64" chunk) and Sony
// Wave64 (GUIDs for chunk names, 64-bit sizes, 8-byte alignment); the
// samples 16-bit PCM, plain or WAVE_FORMAT_EXTENSIBLE. Anything else comes
// back as a refusal naming what the file holds.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <variant>

#include "formats/header_source.h"
#include "qvs/qvs_types.h"

namespace qvswrap {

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

// Whether `start`, the first bytes of a file (40 do), begins as a WAV file
// in one of the containers read here.
bool looks_like_wav(std::span<const std::uint8_t> start);

// The header of the WAV file of `file_size` bytes that `file` reads. Walks
// the chunks to the data chunk (at most wav_reading::max_chunks), reading
// each chunk's head and the bodies of "fmt " and "ds64" alone.
std::variant<wav_layout, header_refusal> read_wav_header(const header_source& file,
                                                         std::uint64_t file_size);

}  // namespace qvswrap

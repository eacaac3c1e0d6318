/*
 * Finds where the samples of a WAVE file start and builds the header for a new 16-bit PCM one.
 * find_wave_header checks the first 12 bytes and starts the chunk walk; walk_wave_chunks keeps its
 * position in header.next_chunk, so a caller can go on with later windows of the file. For
 * writing, wav_rate settles the rate first, and wav_header then lays out the bytes through
 * byte_builder, choosing RIFF or RF64 by the total size.
 */
#include "formats/wav.h"

#include <algorithm>
#include <cmath>
#include <limits>
#include <string_view>

#include "base/byte_coding.h"
#include "base/narrow_count.h"

namespace qvswrap {

namespace {

// KSDATAFORMAT_SUBTYPE_PCM, the sub-format of extensible 16-bit PCM.
constexpr std::uint8_t pcm_subformat[16] = {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x10, 0x00,
                                            0x80, 0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

bool starts_with(std::span<const std::uint8_t> bytes, std::size_t at, std::string_view text) {
    return bytes.size() >= at + text.size() &&
           std::equal(text.begin(), text.end(), bytes.begin() + static_cast<std::ptrdiff_t>(at),
                      [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
}

// Bytes 4 to 7 hold a size and are not looked at. Fewer than 12 bytes give false.
bool is_wave(std::span<const std::uint8_t> bytes) {
    return (starts_with(bytes, 0, "RIFF") || starts_with(bytes, 0, "RF64") ||
            starts_with(bytes, 0, "BW64")) &&
           starts_with(bytes, 8, "WAVE");
}

// Follows the format tag (2 bytes), channels (2), rate (4), byte rate (4) and block size (2), in
// the order wav_header writes them.
constexpr std::size_t fmt_bits_per_sample = 14;  // in the "fmt " chunk's body

class byte_builder {
public:
    // The array type takes exactly four letters and their closing zero, which is not copied.
    void text(const char (&four)[5]) { bytes_.insert(bytes_.end(), four, four + 4); }
    void u16(std::uint16_t v) { put(2, [&](std::uint8_t* p) { put_u16(p, v); }); }
    void u32(std::uint32_t v) { put(4, [&](std::uint8_t* p) { put_u32(p, v); }); }
    void u64(std::uint64_t v) { put(8, [&](std::uint8_t* p) { put_u64(p, v); }); }
    void raw(const std::uint8_t* p, std::size_t n) { bytes_.insert(bytes_.end(), p, p + n); }
    std::vector<std::uint8_t> take() { return std::move(bytes_); }

private:
    template <class F>
    void put(std::size_t n, F f) {
        // Grows first, then lets f fill the new bytes. The pointer holds only during that call, as
        // a later append may move the buffer.
        bytes_.resize(bytes_.size() + n);
        f(bytes_.data() + bytes_.size() - n);
    }
    std::vector<std::uint8_t> bytes_;
};

}  // namespace

std::optional<container_header> find_wave_header(std::span<const std::uint8_t> start) {
    if (!is_wave(start)) return std::nullopt;
    container_header header{std::string(start.begin(), start.begin() + 4) + "/WAVE", 0};
    header.next_chunk = 12;
    walk_wave_chunks(header, 0, start);
    return header;
}

void walk_wave_chunks(container_header& header, std::uint64_t offset,
                      std::span<const std::uint8_t> window) {
    std::uint64_t at = header.next_chunk;
    const std::uint64_t end = offset + window.size();
    // A chunk head is read only when all 8 bytes lie in the window. Otherwise next_chunk stays at
    // that head, for a later window to resume from. at >= offset keeps the subtraction below from
    // wrapping.
    while (at >= offset && at + 8 <= end) {
        const auto chunk = static_cast<std::size_t>(at - offset);
        if (starts_with(window, chunk, "data")) {
            header.data_start = at + 8;
            return;
        }
        const std::uint64_t body = get_u32(window.data() + chunk + 4);
        if (starts_with(window, chunk, "fmt ") &&
            chunk + 8 + fmt_bits_per_sample + 2 <= window.size()) {
            header.bits_per_sample = get_u16(window.data() + chunk + 8 + fmt_bits_per_sample);
        }
        // An odd body is followed by one padding byte that its size leaves out: a body of 17 moves
        // on by 8 + 17 + 1 = 26.
        at += 8 + body + (body & 1);
        header.next_chunk = at;
    }
}

std::optional<std::uint32_t> wav_rate(double frequency, std::uint32_t channel_count) {
    const double rate = std::max(1.0, std::round(frequency));
    const double limit = std::numeric_limits<std::uint32_t>::max();
    // Worked out in double, where the product cannot wrap. The byte rate wav_header computes in 32
    // bits relies on this bound.
    if (!(rate * 2.0 * channel_count <= limit)) return std::nullopt;
    return static_cast<std::uint32_t>(rate);
}

std::vector<std::uint8_t> wav_header(std::uint32_t channel_count, std::uint32_t rate,
                                     std::uint64_t frames) {
    const bool extensible = channel_count > 2;
    const std::uint32_t fmt_size = extensible ? wav::fmt_size_extensible : wav::fmt_size_pcm;
    const auto block_align = narrow_count<std::uint16_t>(2 * channel_count);
    // Two bytes per sample make this even, so the data chunk needs no padding byte.
    const std::uint64_t data_size = frames * block_align;
    // "WAVE", the fmt chunk, the data chunk's header and its body; the ds64
    // chunk of RF64 comes on top.
    const std::uint64_t riff_size = 4 + (8 + fmt_size) + 8 + data_size;
    const bool rf64 = riff_size > std::numeric_limits<std::uint32_t>::max();
    constexpr std::uint32_t unknown = 0xFFFFFFFF;  // the size is in ds64

    byte_builder b;
    if (rf64) {
        b.text("RF64");
        b.u32(unknown);
        b.text("WAVE");
        b.text("ds64");
        b.u32(wav::ds64_size);
        // The ds64 chunk's own head and body add 8 + 28 = 36 bytes.
        b.u64(riff_size + 8 + wav::ds64_size);
        b.u64(data_size);
        b.u64(frames);
        b.u32(0);
    } else {
        b.text("RIFF");
        b.u32(static_cast<std::uint32_t>(riff_size));
        b.text("WAVE");
    }
    b.text("fmt ");
    b.u32(fmt_size);
    b.u16(extensible ? wav::format_extensible : wav::format_pcm);
    b.u16(narrow_count<std::uint16_t>(channel_count));
    b.u32(rate);
    b.u32(rate * block_align);
    b.u16(block_align);
    b.u16(wav::bits_per_sample);
    if (extensible) {
        // 2 bytes of valid bits, 4 of speaker positions and 16 of sub-format; with the 16 plain
        // bytes and this field they make the 40 of fmt_size_extensible.
        b.u16(22);                     // bytes of the extension that follows
        b.u16(wav::bits_per_sample);   // valid bits in each sample
        b.u32(0);                      // no speaker positions
        b.raw(pcm_subformat, sizeof pcm_subformat);
    }
    b.text("data");
    b.u32(rf64 ? unknown : static_cast<std::uint32_t>(data_size));
    return b.take();
}

}  // namespace qvswrap

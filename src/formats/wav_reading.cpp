/*
 * Finds where a WAV file's samples start and how many frames they make, without reading the
 * samples. read_wav_header builds a chunk_walk for one file and runs it: read_container settles
 * the container kind and the first chunk's offset, then run steps from head to head through
 * chunk_head::next. The fmt and ds64 bodies fill the walk's members on the way, and layout_of
 * joins them with the data chunk's head. A step that fails returns false with its reason in
 * refusal_, which run hands back. Sizes taken from the file are held against the file's size
 * before they move the walk on.
 */
#include "formats/wav.h"

#include <algorithm>
#include <array>
#include <limits>
#include <optional>

#include "base/byte_coding.h"
#include "base/number_text.h"

namespace qvswrap {

namespace wav_reading {
namespace {

// Wave64 names its chunks by GUIDs: the whole file's "riff" and "wave",
// and each chunk's four letters followed by the same 12 bytes.
constexpr std::uint8_t w64_riff[16] = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
                                       0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
constexpr std::uint8_t w64_chunk_tail[12] = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1,
                                             0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};
// WAVE_FORMAT_EXTENSIBLE's sub-formats KSDATAFORMAT_SUBTYPE_*: the format
// tag in the first two bytes, then these.
constexpr std::uint8_t subformat_tail[14] = {0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
                                             0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, 0x71};

constexpr std::uint16_t tag_pcm = 0x0001;
constexpr std::uint16_t tag_float = 0x0003;
constexpr std::uint16_t tag_extensible = 0xFFFE;
constexpr std::uint32_t riff_head = 8;  // four letters and a 32-bit size
constexpr std::uint32_t w64_head = 24;  // a GUID and a 64-bit size, counted in the size
constexpr std::uint32_t fmt_plain = 16;
// The plain 16 bytes, a 2-byte extension size and a 22-byte extension: 16 + 2 + 22 = 40.
constexpr std::uint32_t fmt_extensible = 40;
constexpr std::uint32_t ds64_least = 24;  // RIFF size, data size, sample count
// All ones has two meanings here: in a RIFF data chunk the length was left open, in RF64 and BW64
// the real size stands in the ds64 chunk.
constexpr std::uint32_t unstated_32 = 0xFFFFFFFF;

// The length test comes first, so input too short for the comparison counts as different and is
// not read past its end. Callers rely on this to probe fixed offsets in a start that may hold
// fewer bytes.
bool same_bytes(std::span<const std::uint8_t> bytes, std::size_t at, const std::uint8_t* text,
                std::size_t n) {
    return bytes.size() >= at + n &&
           std::equal(text, text + n, bytes.begin() + static_cast<std::ptrdiff_t>(at));
}

// The array type of five chars is four letters and the closing NUL, so a name of another length
// does not compile; the NUL is left out of the comparison.
bool letters_at(std::span<const std::uint8_t> bytes, std::size_t at, const char (&four)[5]) {
    return same_bytes(bytes, at, reinterpret_cast<const std::uint8_t*>(four), 4);
}

// Bytes 0 to 15 are the "riff" GUID, 16 to 23 the file size, which is not checked, and 24 to 39
// the "wave" GUID. Fewer than 40 bytes therefore never match.
bool wave64_start(std::span<const std::uint8_t> bytes) {
    return same_bytes(bytes, 0, w64_riff, 16) && letters_at(bytes, 24, "wave") &&
           same_bytes(bytes, 28, w64_chunk_tail, 12);
}

// BW64 files are walked as rf64: both need a ds64 chunk first and take the data size from it, and
// only the container's name in the layout tells them apart.
enum class container_kind { riff, rf64, wave64 };

// One chunk's head as read_head fills it. body_size excludes the head in each container, although
// Wave64 counts the head in the size it writes. For a data chunk cut short, body_size keeps the
// stated length and next is the end of the file.
struct chunk_head {
    std::array<std::uint8_t, 4> id{};  // "????" for a Wave64 GUID of another form
    std::uint64_t body_start = 0;
    std::uint64_t body_size = 0;
    std::uint64_t next = 0;        // where the next chunk's head starts
    std::uint32_t size_field = 0;  // RIFF and RF64: the 32-bit size as written
};

bool is_chunk(const chunk_head& c, const char (&four)[5]) {
    return std::equal(c.id.begin(), c.id.end(), four);
}

// The four bytes come from the file and go into a message, so those outside printable ASCII are
// shown as question marks.
std::string chunk_name(const chunk_head& c) {
    std::string name = "\"";
    for (std::uint8_t b : c.id) name += b >= 0x20 && b < 0x7F ? static_cast<char>(b) : '?';
    return name + "\"";
}

// Takes the tag four bits at a time from the top, so the text has four digits with leading zeros
// kept: 0x0161 gives 1, 6 and 1 after a first 0.
std::string format_tag_text(std::uint16_t tag) {
    static constexpr char digits[] = "0123456789ABCDEF";
    std::string text = "0x";
    for (int shift = 12; shift >= 0; shift -= 4) text += digits[(tag >> shift) & 0xF];
    return text;
}

// What samples of format `tag` and `bits` bits each are, for a refusal.
std::string samples_text(std::uint16_t tag, std::uint16_t bits) {
    switch (tag) {
        case tag_pcm:
            return format_int(bits) + "-bit " + (bits == 8 ? "unsigned " : "") + "PCM samples";
        case tag_float: return format_int(bits) + "-bit floating-point samples (IEEE float)";
        case 0x0002: return "Microsoft ADPCM compressed samples";
        case 0x0006: return "A-law compressed samples";
        case 0x0007: return "mu-law compressed samples";
        case 0x0011: return "IMA ADPCM compressed samples";
        case 0x0031: return "GSM 6.10 compressed samples";
        case 0x0050: return "MPEG compressed samples";
        case 0x0055: return "MPEG layer 3 (MP3) compressed samples";
        default: return "samples of format tag " + format_tag_text(tag);
    }
}

format_error refusal(std::string message) { return {std::move(message), 0}; }

// The state of one walk over one file. Nothing resets the members, so an object serves for a
// single run(), and it keeps a reference to the source, which must outlive it.
class chunk_walk {
public:
    chunk_walk(const header_source& file, std::uint64_t file_size)
        : file_(file), file_size_(file_size) {}

    std::variant<wav_layout, format_error> run();

private:
    // Reads n bytes at `at`, which the caller has made sure lie within the
    // file; false with the refusal set where they could not be read.
    bool read(std::uint8_t* buffer, std::size_t n, std::uint64_t at);
    bool read_container();
    bool read_head(std::uint64_t at, chunk_head& c);
    bool read_ds64(const chunk_head& c);
    bool read_fmt(const chunk_head& c);
    wav_layout layout_of(const chunk_head& data) const;
    // A streaming writer leaves a RIFF data chunk's size at 0 or all ones
    // until it closes the file, and leaves it so when it never does.
    bool open_length(const chunk_head& data) const {
        // The kind is tested because size_field stays 0 for Wave64, which would otherwise pass for
        // an open length, and because all ones in RF64 refers to the ds64 chunk.
        return kind_ == container_kind::riff &&
               (data.size_field == 0 || data.size_field == unstated_32);
    }

    const header_source& file_;
    const std::uint64_t file_size_;
    format_error refusal_;
    wav_layout layout_;
    container_kind kind_ = container_kind::riff;
    std::uint64_t first_chunk_ = 0;
    // Set by read_ds64 before the walk can reach a data chunk, since run insists that an RF64
    // file's first chunk is its ds64.
    std::optional<std::uint64_t> ds64_data_size_;
    bool have_fmt_ = false;
};

bool chunk_walk::read(std::uint8_t* buffer, std::size_t n, std::uint64_t at) {
    // The local name hides the function refusal() inside this block; it holds the reader's own
    // refusal, which is passed on unchanged.
    if (auto refusal = read_header_part(file_, buffer, n, at, file_size_)) {
        refusal_ = std::move(*refusal);
        return false;
    }
    return true;
}

bool chunk_walk::read_container() {
    std::uint8_t start[40] = {};
    // A file shorter than 40 bytes is read as far as it goes. The tests below see a span of just n
    // bytes, so the zeros that fill the rest of the buffer never take part in a match.
    const std::size_t n =
        static_cast<std::size_t>(std::min<std::uint64_t>(sizeof start, file_size_));
    if (!read(start, n, 0)) return false;
    const std::span<const std::uint8_t> bytes(start, n);
    if (wave64_start(bytes)) {
        kind_ = container_kind::wave64;
        layout_.container = "Wave64";
        // The "riff" GUID of 16 bytes, the size of 8 and the "wave" GUID of 16 come before the
        // first chunk.
        first_chunk_ = 40;
        return true;
    }
    if (letters_at(bytes, 8, "WAVE")) {
        // Four letters, a 32-bit size and "WAVE" come before the first chunk. The size is not
        // used, so a wrong one does not stop the reading.
        first_chunk_ = 12;
        if (letters_at(bytes, 0, "RIFF")) {
            layout_.container = "RIFF";
            return true;
        }
        if (letters_at(bytes, 0, "RF64") || letters_at(bytes, 0, "BW64")) {
            kind_ = container_kind::rf64;
            layout_.container = std::string(start, start + 4);
            return true;
        }
        if (letters_at(bytes, 0, "RIFX")) {
            refusal_ =
                refusal("it is a big-endian RIFX WAVE file; only little-endian WAV files are read");
            return false;
        }
    }
    if (n < 12) {
        refusal_ = refusal("it holds " + format_int(n) + " bytes, fewer than a WAV header");
    } else {
        refusal_ = refusal("it does not begin as a RIFF, RF64, BW64 or Wave64 WAVE file");
    }
    return false;
}

// Fills c from the head at `at` and works out where the next one starts. The caller must have
// checked that a whole head fits between `at` and the end of the file; the subtraction for `room`
// below depends on it too.
bool chunk_walk::read_head(std::uint64_t at, chunk_head& c) {
    const std::uint32_t head = kind_ == container_kind::wave64 ? w64_head : riff_head;
    std::uint8_t bytes[w64_head] = {};
    if (!read(bytes, head, at)) return false;
    c.body_start = at + head;
    if (kind_ == container_kind::wave64) {
        if (same_bytes(bytes, 4, w64_chunk_tail, 12)) {
            std::copy(bytes, bytes + 4, c.id.begin());
        } else {
            c.id = {'?', '?', '?', '?'};
        }
        const std::uint64_t size = get_u64(bytes + 16);
        // The stated size includes the 24 bytes of the head, so 24 means an empty body. A smaller
        // one would wrap around in the subtraction below and look like an enormous body.
        if (size < w64_head) {
            refusal_ = refusal("its " + chunk_name(c) + " chunk at byte " + format_int(at) +
                               " states a size of " + format_int(size) +
                               " bytes, less than its own head of 24");
            return false;
        }
        c.body_size = size - w64_head;
    } else {
        std::copy(bytes, bytes + 4, c.id.begin());
        c.size_field = get_u32(bytes + 4);
        c.body_size = c.size_field;
        // Only the data chunk's 64-bit size is kept from the ds64 chunk. For another chunk the
        // true size is unknown here, and so is the place of the next head.
        if (kind_ == container_kind::rf64 && c.size_field == unstated_32 && !is_chunk(c, "data")) {
            refusal_ = refusal("its " + chunk_name(c) + " chunk at byte " + format_int(at) +
                               " leaves its size to the ds64 chunk's table, which is not read");
            return false;
        }
        // A data chunk that states a real 32-bit size keeps it; the 64-bit size takes over only
        // where the field is all ones.
        if (kind_ == container_kind::rf64 && is_chunk(c, "data") && c.size_field == unstated_32 &&
            ds64_data_size_) {
            c.body_size = *ds64_data_size_;
        }
    }
    // Bodies are padded to an even length (8-byte alignment in Wave64). The
    // data chunk's body may run past the end (a recording cut short); any
    // other's may not, and no sum below can then overflow.
    const std::uint64_t room = file_size_ - c.body_start;
    if (c.body_size > room) {
        if (is_chunk(c, "data")) {
            // Nothing can follow a body that reaches past the end, so the walk is sent to the end
            // of the file. body_size stays as stated, which lets layout_of tell how many frames
            // are lacking.
            c.next = file_size_;
            return true;
        }
        refusal_ =
            refusal("its " + chunk_name(c) + " chunk at byte " + format_int(at) + " states " +
                    format_int(c.body_size) + " bytes, past the end of the file (" +
                    format_int(room) + " bytes left)");
        return false;
    }
    if (kind_ == container_kind::wave64) {
        const std::uint64_t end = c.body_start + c.body_size;
        // Rounds up to a multiple of 8: an end at 45 gives 3 bytes of padding and 48, while an end
        // at 48 gives 0 because of the outer remainder. The result may lie past the file's end,
        // which run checks for.
        c.next = end + (8 - end % 8) % 8;
    } else {
        // A body of 5 bytes is followed by one byte of padding that its size does not count, so
        // the next head is 6 bytes on.
        c.next = c.body_start + c.body_size + (c.body_size & 1);
    }
    return true;
}

bool chunk_walk::read_ds64(const chunk_head& c) {
    if (c.body_size < ds64_least) {
        refusal_ = refusal("its ds64 chunk holds " + format_int(c.body_size) +
                           " bytes, fewer than the 24 of its sizes");
        return false;
    }
    std::uint8_t body[ds64_least] = {};
    if (!read(body, ds64_least, c.body_start)) return false;
    // Bytes 0 to 7 are the RIFF size, which is passed over; the data size is the second of the
    // three numbers.
    ds64_data_size_ = get_u64(body + 8);
    return true;
}

// Accepts only 16-bit PCM with consistent frames and fills layout_ from it. have_fmt_ is set last,
// so it stands only for a format that passed each check.
bool chunk_walk::read_fmt(const chunk_head& c) {
    if (c.body_size < fmt_plain) {
        refusal_ = refusal("its fmt chunk holds " + format_int(c.body_size) +
                           " bytes, fewer than the 16 of a sample format");
        return false;
    }
    std::uint8_t body[fmt_extensible] = {};
    // Reads at most the 40 bytes that are looked at; a longer chunk is accepted and its remainder
    // ignored.
    const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(c.body_size, fmt_extensible));
    if (!read(body, n, c.body_start)) return false;
    std::uint16_t tag = get_u16(body);
    const std::uint16_t channels = get_u16(body + 2);
    const std::uint32_t rate = get_u32(body + 4);
    const std::uint16_t block_align = get_u16(body + 12);
    const std::uint16_t bits = get_u16(body + 14);
    if (tag == tag_extensible) {
        // Both lengths must suffice: the chunk's own, and the extension size at byte 16, which has
        // to be at least 40 - 18 = 22.
        if (c.body_size < fmt_extensible || get_u16(body + 16) < fmt_extensible - 18) {
            refusal_ = refusal("its WAVE_FORMAT_EXTENSIBLE fmt chunk holds " +
                               format_int(c.body_size) + " bytes, fewer than the 40 it needs");
            return false;
        }
        if (!same_bytes(body, 26, subformat_tail, sizeof subformat_tail)) {
            refusal_ = refusal("it holds samples of an unknown WAVE_FORMAT_EXTENSIBLE sub-format");
            return false;
        }
        // From here the sub-format's tag takes the place of 0xFFFE, so the checks that follow
        // treat plain and extensible files alike.
        tag = get_u16(body + 24);
        const std::uint16_t valid_bits = get_u16(body + 18);
        // Fewer valid bits than 16, such as 12, are accepted, as the samples still take 16-bit
        // words; more than the word holds contradicts itself.
        if (tag == tag_pcm && bits == 16 && valid_bits > 16) {
            refusal_ = refusal("its fmt chunk states " + format_int(valid_bits) +
                               " valid bits in 16-bit samples");
            return false;
        }
        layout_.extensible = true;
    }
    if (tag != tag_pcm || bits != 16) {
        refusal_ = refusal("it holds " + samples_text(tag, bits) + ", not 16-bit PCM");
        return false;
    }
    if (channels == 0) {
        refusal_ = refusal("its fmt chunk states 0 channels");
        return false;
    }
    // The product is computed wider than 16 bits, so it does not wrap: 40000 channels give 80000,
    // which no 16-bit field equals. Channel counts above 32767 are thereby refused as well.
    if (block_align != 2u * channels) {
        refusal_ = refusal("its fmt chunk states frames of " + format_int(block_align) +
                           " bytes for " + format_int(channels) + " channels of 16-bit samples (" +
                           format_int(2u * channels) + " bytes)");
        return false;
    }
    if (rate == 0) {
        refusal_ = refusal("its fmt chunk states a sampling rate of 0 Hz");
        return false;
    }
    layout_.channel_count = channels;
    layout_.rate = rate;
    have_fmt_ = true;
    return true;
}

// Needs layout_ filled by read_fmt, whose refusal of 0 channels keeps the frame size from being 0.
// With 4-byte frames, 1003 stated bytes and 800 held give 250 stated frames and 200 present; the
// odd 3 bytes are dropped.
wav_layout chunk_walk::layout_of(const chunk_head& data) const {
    wav_layout w = layout_;
    w.data_start = data.body_start;
    const bool open = open_length(data);
    const std::uint64_t frame = frame_bytes(w.channel_count);
    const std::uint64_t held = file_size_ - w.data_start;
    w.length_stated = !open;
    w.stated_bytes = open ? held : data.body_size;
    w.stated_frames = w.stated_bytes / frame;
    w.frames = std::min(w.stated_bytes, held) / frame;
    return w;
}

std::variant<wav_layout, format_error> chunk_walk::run() {
    if (!read_container()) return refusal_;
    std::uint64_t at = first_chunk_;
    std::optional<chunk_head> data;
    for (std::uint32_t walked = 0; walked < max_chunks; ++walked) {
        const std::uint64_t head = kind_ == container_kind::wave64 ? w64_head : riff_head;
        // The first test guards the subtraction, since padding can carry `at` past the end.
        // Trailing bytes too few for a head end the walk in the same way as the exact end.
        if (at > file_size_ || file_size_ - at < head) {
            if (data) return refusal("it has no fmt chunk");
            return refusal(have_fmt_ ? "it has no data chunk" : "it has no fmt or data chunk");
        }
        chunk_head c;
        if (!read_head(at, c)) return refusal_;
        // Each step moves forward by at least a head, so this holds for the first chunk only. A
        // later ds64 chunk is skipped like an unknown one.
        if (kind_ == container_kind::rf64 && at == first_chunk_) {
            if (!is_chunk(c, "ds64")) {
                return refusal("it is an " + layout_.container + " file without its ds64 chunk");
            }
            if (!read_ds64(c)) return refusal_;
        } else if (is_chunk(c, "fmt ") && !have_fmt_) {
            if (!read_fmt(c)) return refusal_;
            // The data chunk was passed earlier and only its format was lacking, so the layout can
            // be made from the remembered head.
            if (data) return layout_of(*data);
        } else if (is_chunk(c, "data") && !data) {
            // The usual order, format before samples: the walk stops here and chunks after the
            // data are never looked at.
            if (have_fmt_) return layout_of(c);
            // The format follows the samples: look on for it past them,
            // where their length is stated.
            if (open_length(c) || c.next >= file_size_)
                return refusal("it has no fmt chunk before its data");
            data = c;
        }
        at = c.next;
    }
    return refusal("it has more than " + format_int(max_chunks) + " chunks before its " +
                   (data ? "fmt" : "data") + " chunk");
}

}  // namespace
}  // namespace wav_reading

// Wave64 needs its own test because its file starts with a GUID, in lower-case letters, and not
// with the 12-byte start of the RIFF family.
bool looks_like_wav(std::span<const std::uint8_t> start) {
    return find_wave_header(start).has_value() || wav_reading::wave64_start(start);
}

std::variant<wav_layout, format_error> read_wav_header(const header_source& file,
                                                         std::uint64_t file_size) {
    return wav_reading::chunk_walk(file, file_size).run();
}

}  // namespace qvswrap

// The WAV header reader on crafted headers: every container and variant it
// reads, where it finds the samples and how many whole frames the file
// holds, and each refusal with the line that names what the file holds.
#include <gtest/gtest.h>

#include <cerrno>
#include <optional>
#include <string>
#include <vector>

#include "formats/wav.h"
#include "formats/wav.h"
#include "support/case_table.h"
#include "support/memory_streams.h"

namespace qvswrap {
namespace {

using bytes = std::vector<std::uint8_t>;

// Adds the characters alone, with no terminating zero, so a four-letter id takes up exactly four
// bytes in the file.
void append(bytes& b, std::string_view text) { b.insert(b.end(), text.begin(), text.end()); }
void append(bytes& b, const bytes& more) { b.insert(b.end(), more.begin(), more.end()); }
// Low byte first, as RIFF stores its numbers: the tag 0xFFFE goes in as FE FF.
void append_u16(bytes& b, std::uint16_t v) {
    b.push_back(v & 0xFF);
    b.push_back(v >> 8);
}
// Shifts the value down a byte at a time, so the file's byte order doesn't depend on the
// machine's: 44100 (0xAC44) becomes 44 AC 00 00.
void append_u32(bytes& b, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}
// The loop shifts a 64-bit value, so sizes past 4 GiB keep their upper half: 6000000000
// (0x165A0BC00) becomes 00 BC A0 65 01 00 00 00.
void append_u64(bytes& b, std::uint64_t v) {
    for (int i = 0; i < 8; ++i) b.push_back((v >> (8 * i)) & 0xFF);
}

// Builds the 16 bytes that a plain fmt chunk holds. The block align follows from channels and bits
// unless a case gives its own, which is how a header that contradicts itself is made, such as 3
// channels of 16 bits in frames of 4 bytes.
bytes fmt_body(std::uint16_t tag, std::uint16_t channels, std::uint32_t rate, std::uint16_t bits,
               std::optional<std::uint16_t> block_align = std::nullopt) {
    // The product is worked out as an int and then narrowed to the field's 16 bits. 40000 channels
    // of 16 bits need 80000 bytes, which would wrap to 14464; the case ChannelsPastWhatAFrameHolds
    // states that same wrapped value, so a reader comparing in 16 bits would miss the mismatch.
    const std::uint16_t align =
        block_align.value_or(static_cast<std::uint16_t>(channels * bits / 8));
    bytes b;
    append_u16(b, tag);
    append_u16(b, channels);
    append_u32(b, rate);
    // Bytes per second, from the same block align as the next field: 44100 Hz in frames of 4 bytes
    // gives 176400.
    append_u32(b, rate * align);
    append_u16(b, align);
    append_u16(b, bits);
    return b;
}

// WAVE_FORMAT_EXTENSIBLE with the sub-format of `subformat_tag`, or the
// GUID's tail broken.
bytes extensible_body(std::uint16_t channels, std::uint16_t bits, std::uint16_t valid_bits,
                      std::uint16_t subformat_tag, bool known_guid = true) {
    // The 16 plain bytes come first; the extension brings the body to 40 bytes, so its whole chunk
    // takes 48 and samples right after it start at 12 + 48 + 8 = 68.
    bytes b = fmt_body(0xFFFE, channels, 48000, bits);
    // The length of the extension after this field: 2 bytes of valid bits, 4 of channel mask and
    // 16 of GUID.
    append_u16(b, 22);
    // Kept apart from the sample width in the plain part, so a case can state 12 valid bits in
    // 16-bit samples, or an impossible 20.
    append_u16(b, valid_bits);
    append_u32(b, 0);
    // The GUID's first two bytes are the real format tag; the 14 bytes of the tail complete it. A
    // broken GUID differs in its last byte alone, so a reader that trusts the tag without
    // comparing the whole tail fails the case.
    append_u16(b, subformat_tag);
    const bytes tail = {
        0x00, 0x00, 0x00, 0x00, 0x10, 0x00, 0x80,
        0x00, 0x00, 0xAA, 0x00, 0x38, 0x9B, known_guid ? std::uint8_t{0x71} : std::uint8_t{0x72}};
    append(b, tail);
    return b;
}

// A RIFF chunk: its id, its size (the body's unless given), the body and
// the pad byte of an odd body.
bytes chunk(std::string_view id, const bytes& body,
            std::optional<std::uint32_t> size = std::nullopt) {
    bytes b;
    append(b, id);
    // A given size changes this field only, never the bytes that follow, so a chunk can claim more
    // than it holds or leave its length open with 0 or 0xFFFFFFFF.
    append_u32(b, size.value_or(static_cast<std::uint32_t>(body.size())));
    append(b, body);
    // Padding goes by the real body, not the stated size, and isn't counted in that size. A body
    // of 5 bytes states 5 and takes up 8 + 5 + 1 = 14 bytes.
    if (body.size() % 2 == 1) b.push_back(0);
    return b;
}

// Wraps finished chunks in the 12-byte head, so the first chunk lies at byte 12. The signature is
// free, which lets the same layout serve for RF64, BW64 and the refused RIFX.
bytes riff(const std::vector<bytes>& chunks, std::string_view signature = "RIFF") {
    bytes body;
    append(body, "WAVE");
    for (const bytes& c : chunks) append(body, c);
    bytes b;
    append(b, signature);
    // Counts what follows this field: the four letters of WAVE and the chunks with their padding.
    // It is the real length for RF64 too, where writers usually put 0xFFFFFFFF.
    append_u32(b, static_cast<std::uint32_t>(body.size()));
    append(b, body);
    return b;
}

// Only the data size is filled in; the RIFF size, the sample count and the table's length stay 0,
// so expected frames can come from nothing but the data size. The chunk takes 8 + 28 = 36 bytes,
// which puts RF64 samples at 12 + 36 + 24 + 8 = 80.
bytes ds64(std::uint64_t data_size) {
    bytes b;
    append_u64(b, 0);
    append_u64(b, data_size);
    append_u64(b, 0);
    append_u32(b, 0);
    return chunk("ds64", b);
}

// Follows the four letters of "fmt ", "data", "junk" and "wave" to make a 16-byte GUID. The
// opening "riff" GUID has another tail, so wave64 spells it out.
const bytes w64_tail = {0xF3, 0xAC, 0xD3, 0x11, 0x8C, 0xD1, 0x00, 0xC0, 0x4F, 0x8E, 0xDB, 0x8A};

// A Wave64 chunk: four letters and the GUID's tail, a size counting the
// 24-byte head, the body, and padding to 8 bytes.
bytes w64_chunk(std::string_view id, const bytes& body,
                std::optional<std::uint64_t> size = std::nullopt) {
    bytes b;
    append(b, id);
    append(b, w64_tail);
    // Unlike a RIFF size, this one includes the chunk's own head but still not the padding: a body
    // of 3 bytes states 27 and takes up 32.
    append_u64(b, size.value_or(24 + body.size()));
    append(b, body);
    while (b.size() % 8 != 0) b.push_back(0);
    return b;
}

// The head is 40 bytes: the "riff" GUID, an 8-byte size and the "wave" GUID. Being a multiple of
// 8, it keeps the padded chunks aligned within the file as well.
bytes wave64(const std::vector<bytes>& chunks) {
    bytes b = {'r',  'i',  'f',  'f',  0x2E, 0x91, 0xCF, 0x11,
               0xA5, 0xD6, 0x28, 0xDB, 0x04, 0xC1, 0x00, 0x00};
    bytes body;
    for (const bytes& c : chunks) append(body, c);
    // Wave64 states the length of the whole file, head included, where RIFF leaves out its first 8
    // bytes.
    append_u64(b, 40 + body.size());
    append(b, "wave");
    append(b, w64_tail);
    append(b, body);
    return b;
}

bytes zeros(std::size_t n) { return bytes(n, 0); }
bytes joined(bytes a, const bytes& b) {
    append(a, b);
    return a;
}
// Takes the front of a file to stand for one cut short. `n` must not exceed the length, since a
// larger one would add zeros instead of cutting.
bytes cut_to(bytes b, std::size_t n) {
    b.resize(n);
    return b;
}

// These constants must stay above the case tables further down: objects at this level are
// initialised in the order they stand, and the tables copy from them.
const bytes mono_fmt = fmt_body(1, 1, 8000, 16);
const bytes stereo_fmt = fmt_body(1, 2, 44100, 16);

// What the reader should report for an accepted file. `frames` counts the whole frames present and
// `stated_frames` those the header promises; they differ when the file is cut short.
struct expected_layout {
    const char* container;
    std::uint16_t channels;
    std::uint32_t rate;
    std::uint64_t data_start;
    std::uint64_t frames;
    std::uint64_t stated_frames;
    // False where the data size is 0 or, without a ds64 chunk, 0xFFFFFFFF: the samples then run to
    // the end of the file and both frame counts come from what is there.
    bool length_stated = true;
    bool extensible = false;
};

// Each row sets either `layout` or `refusal`. check_wav_case goes by `refusal` and reads `layout`
// unchecked when that is null, so a row with neither would be undefined behaviour.
struct wav_case {
    const char* name;
    bytes file;
    std::uint64_t unread_bytes;  // samples past `file` that the reader never reads
    std::optional<expected_layout> layout;
    const char* refusal;  // the whole line, where the file is refused
};

// Data offsets are written as sums of the parts before the samples. In
// ChunksBeforeDataOddSizesPadded that is the 12-byte head, LIST at 14 with its pad byte, fmt at
// 24, fact at 12 and the data chunk's head of 8, so the samples start at 70.
std::vector<wav_case> wav_accepted_cases() {
    // Frame counts round down: 43 bytes of stereo hold 10 frames of 4, and the 161 bytes left of
    // 400 hold 40 of the 100 stated. In an RF64 file the ds64 size counts only where the data
    // chunk states 0xFFFFFFFF; a data chunk stating 8 bytes gives 2 frames whatever ds64 says.
    return {
        {"RiffMono", riff({chunk("fmt ", mono_fmt), chunk("data", zeros(20))}), 0,
         expected_layout{"RIFF", 1, 8000, 44, 10, 10}, nullptr},
        {"ChunksBeforeDataOddSizesPadded",
         riff({chunk("LIST", zeros(5)), chunk("fmt ", stereo_fmt), chunk("fact", zeros(4)),
               chunk("data", zeros(40))}),
         0, expected_layout{"RIFF", 2, 44100, 12 + 14 + 24 + 12 + 8, 10, 10}, nullptr},
        {"FmtAfterStatedData", riff({chunk("data", zeros(40)), chunk("fmt ", stereo_fmt)}), 0,
         expected_layout{"RIFF", 2, 44100, 20, 10, 10}, nullptr},
        {"FmtLongerThanNeeded",
         riff({chunk("fmt ", joined(stereo_fmt, zeros(9))), chunk("data", zeros(8))}), 0,
         expected_layout{"RIFF", 2, 44100, 12 + 34 + 8, 2, 2}, nullptr},
        {"ExtensiblePcm8Channels",
         riff({chunk("fmt ", extensible_body(8, 16, 16, 1)), chunk("data", zeros(160))}), 0,
         expected_layout{"RIFF", 8, 48000, 68, 10, 10, true, true}, nullptr},
        {"ExtensibleTwelveValidBits",
         riff({chunk("fmt ", extensible_body(1, 16, 12, 1)), chunk("data", zeros(2))}), 0,
         expected_layout{"RIFF", 1, 48000, 68, 1, 1, true, true}, nullptr},
        {"PartialLastFrameLeftOut", riff({chunk("fmt ", stereo_fmt), chunk("data", zeros(43))}), 0,
         expected_layout{"RIFF", 2, 44100, 44, 10, 10}, nullptr},
        {"CutShortKeepsTheWholeFramesThere",
         cut_to(riff({chunk("fmt ", stereo_fmt), chunk("data", zeros(400))}), 44 + 161), 0,
         expected_layout{"RIFF", 2, 44100, 44, 40, 100}, nullptr},
        {"DataLengthPastTheEndOfTheFile",
         riff({chunk("fmt ", stereo_fmt), chunk("data", zeros(8), 0x7FFFFFF0)}), 0,
         expected_layout{"RIFF", 2, 44100, 44, 2, 0x7FFFFFF0 / 4}, nullptr},
        {"StreamingSizeZeroTakesTheRest",
         riff({chunk("fmt ", stereo_fmt), chunk("data", zeros(0))}), 4000 + 3,
         expected_layout{"RIFF", 2, 44100, 44, 1000, 1000, false}, nullptr},
        {"StreamingSizeAllOnesTakesTheRest",
         riff({chunk("fmt ", stereo_fmt), chunk("data", {}, 0xFFFFFFFF)}), 4000,
         expected_layout{"RIFF", 2, 44100, 44, 1000, 1000, false}, nullptr},
        {"Rf64SizesFromDs64",
         riff({ds64(6000000000), chunk("fmt ", stereo_fmt), chunk("data", {}, 0xFFFFFFFF)}, "RF64"),
         6000000000, expected_layout{"RF64", 2, 44100, 80, 1500000000, 1500000000}, nullptr},
        {"Rf64CutShort",
         riff({ds64(6000000000), chunk("fmt ", stereo_fmt), chunk("data", {}, 0xFFFFFFFF)}, "RF64"),
         400, expected_layout{"RF64", 2, 44100, 80, 100, 1500000000}, nullptr},
        {"Rf64DataSizeOfItsOwn",
         riff({ds64(6000000000), chunk("fmt ", stereo_fmt), chunk("data", zeros(8))}, "RF64"), 0,
         expected_layout{"RF64", 2, 44100, 80, 2, 2}, nullptr},
        {"Bw64", riff({ds64(40), chunk("fmt ", mono_fmt), chunk("data", {}, 0xFFFFFFFF)}, "BW64"),
         40, expected_layout{"BW64", 1, 8000, 80, 20, 20}, nullptr},
        {"Wave64", wave64({w64_chunk("fmt ", mono_fmt), w64_chunk("data", zeros(20))}), 0,
         expected_layout{"Wave64", 1, 8000, 40 + 40 + 24, 10, 10}, nullptr},
        {"Wave64AlignsChunksToEightBytes",
         wave64({w64_chunk("junk", zeros(3)), w64_chunk("fmt ", extensible_body(2, 16, 16, 1)),
                 w64_chunk("data", zeros(40))}),
         0, expected_layout{"Wave64", 2, 48000, 40 + 32 + 64 + 24, 10, 10, true, true}, nullptr},
        {"Wave64CutShort",
         cut_to(wave64({w64_chunk("fmt ", mono_fmt), w64_chunk("data", zeros(20))}), 104 + 7), 0,
         expected_layout{"Wave64", 1, 8000, 104, 3, 10}, nullptr},
    };
}

std::vector<wav_case> wav_refused_cases() {
    // Puts one fmt body into an otherwise sound file, so the refusal can only come from that body.
    auto only = [](const bytes& fmt) {
        return riff({chunk("fmt ", fmt), chunk("data", zeros(4))});
    };
    // 4096 empty chunks and the fmt chunk make 4097 before the data. The fmt and data chunks are
    // valid, so it is the limit on chunks that refuses the file and not a missing part.
    std::vector<bytes> many_chunks;
    for (int i = 0; i < 4096; ++i) many_chunks.push_back(chunk("junk", {}));
    many_chunks.push_back(chunk("fmt ", mono_fmt));
    many_chunks.push_back(chunk("data", zeros(2)));
    // Positions in the messages are those of the chunk's head, while the bytes left are counted
    // from its body. In ChunkPastTheEnd the file has 48 bytes and the body starts at 20, which
    // leaves 28. The overflow row states 2^64 - 1 with the 24-byte head included, so the message
    // gives 2^64 - 25; adding such a size to a position without a check would wrap round.
    return {
        {"EightBit", only(fmt_body(1, 1, 8000, 8)), 0, std::nullopt,
         "it holds 8-bit unsigned PCM samples, not 16-bit PCM"},
        {"TwentyFourBit", only(fmt_body(1, 2, 48000, 24)), 0, std::nullopt,
         "it holds 24-bit PCM samples, not 16-bit PCM"},
        {"ThirtyTwoBit", only(fmt_body(1, 2, 48000, 32)), 0, std::nullopt,
         "it holds 32-bit PCM samples, not 16-bit PCM"},
        {"Float", only(fmt_body(3, 2, 48000, 32)), 0, std::nullopt,
         "it holds 32-bit floating-point samples (IEEE float), not 16-bit PCM"},
        {"ExtensibleFloat", only(extensible_body(2, 32, 32, 3)), 0, std::nullopt,
         "it holds 32-bit floating-point samples (IEEE float), not 16-bit PCM"},
        {"ExtensibleTwentyFourInThirtyTwo", only(extensible_body(2, 32, 24, 1)), 0, std::nullopt,
         "it holds 32-bit PCM samples, not 16-bit PCM"},
        {"ExtensibleMoreValidBitsThanSampleBits", only(extensible_body(2, 16, 20, 1)), 0,
         std::nullopt, "its fmt chunk states 20 valid bits in 16-bit samples"},
        {"ExtensibleUnknownGuid", only(extensible_body(2, 16, 16, 1, false)), 0, std::nullopt,
         "it holds samples of an unknown WAVE_FORMAT_EXTENSIBLE sub-format"},
        {"ExtensibleTooShort", only(joined(fmt_body(0xFFFE, 2, 48000, 16), zeros(2))), 0,
         std::nullopt,
         "its WAVE_FORMAT_EXTENSIBLE fmt chunk holds 18 bytes, fewer than the 40 it needs"},
        {"ALaw", only(fmt_body(6, 1, 8000, 8)), 0, std::nullopt,
         "it holds A-law compressed samples, not 16-bit PCM"},
        {"Mp3", only(fmt_body(0x55, 2, 44100, 0)), 0, std::nullopt,
         "it holds MPEG layer 3 (MP3) compressed samples, not 16-bit PCM"},
        {"UnknownTag", only(fmt_body(0x1234, 2, 44100, 16)), 0, std::nullopt,
         "it holds samples of format tag 0x1234, not 16-bit PCM"},
        {"FmtTooShort", only(zeros(14)), 0, std::nullopt,
         "its fmt chunk holds 14 bytes, fewer than the 16 of a sample format"},
        {"NoChannels", only(fmt_body(1, 0, 8000, 16, 0)), 0, std::nullopt,
         "its fmt chunk states 0 channels"},
        {"BlockAlignNotTwoPerChannel", only(fmt_body(1, 3, 8000, 16, 4)), 0, std::nullopt,
         "its fmt chunk states frames of 4 bytes for 3 channels of 16-bit samples (6 bytes)"},
        {"ChannelsPastWhatAFrameHolds", only(fmt_body(1, 40000, 8000, 16, 14464)), 0, std::nullopt,
         "its fmt chunk states frames of 14464 bytes for 40000 channels of 16-bit samples (80000 "
         "bytes)"},
        {"RateZero", only(fmt_body(1, 1, 0, 16)), 0, std::nullopt,
         "its fmt chunk states a sampling rate of 0 Hz"},
        {"NoDataChunk", riff({chunk("fmt ", mono_fmt), chunk("LIST", zeros(4))}), 0, std::nullopt,
         "it has no data chunk"},
        {"NoChunksAtAll", riff({}), 0, std::nullopt, "it has no fmt or data chunk"},
        {"NoFmtChunk", riff({chunk("data", zeros(4)), chunk("LIST", zeros(4))}), 0, std::nullopt,
         "it has no fmt chunk"},
        {"FmtAfterOpenLengthData", riff({chunk("data", zeros(4), 0), chunk("fmt ", mono_fmt)}), 0,
         std::nullopt, "it has no fmt chunk before its data"},
        {"ChunkPastTheEnd", riff({chunk("LIST", zeros(4), 0xFFFFFFF0), chunk("fmt ", mono_fmt)}), 0,
         std::nullopt,
         "its \"LIST\" chunk at byte 12 states 4294967280 bytes, past the end of the file (28 "
         "bytes left)"},
        {"EndlessChunkList", riff(many_chunks), 0, std::nullopt,
         "it has more than 4096 chunks before its data chunk"},
        {"Rf64WithoutDs64", riff({chunk("fmt ", mono_fmt), chunk("data", zeros(4))}, "RF64"), 0,
         std::nullopt, "it is an RF64 file without its ds64 chunk"},
        {"Rf64Ds64TooShort",
         riff({chunk("ds64", zeros(16)), chunk("fmt ", mono_fmt), chunk("data", zeros(4))}, "RF64"),
         0, std::nullopt, "its ds64 chunk holds 16 bytes, fewer than the 24 of its sizes"},
        {"Rf64OtherChunkSizedInTable",
         riff({ds64(4), chunk("LIST", {}, 0xFFFFFFFF), chunk("fmt ", mono_fmt)}, "RF64"), 0,
         std::nullopt,
         "its \"LIST\" chunk at byte 48 leaves its size to the ds64 chunk's table, which is not "
         "read"},
        {"Wave64ChunkSmallerThanItsHead", wave64({w64_chunk("fmt ", mono_fmt, 23)}), 0,
         std::nullopt,
         "its \"fmt \" chunk at byte 40 states a size of 23 bytes, less than its own head of 24"},
        {"Wave64ChunkSizeOverflows",
         wave64({w64_chunk("junk", {}, ~std::uint64_t{0}), w64_chunk("fmt ", mono_fmt)}), 0,
         std::nullopt,
         "its \"junk\" chunk at byte 40 states 18446744073709551591 bytes, past the end of the "
         "file (40 bytes left)"},
        {"BigEndianRifx", riff({chunk("fmt ", mono_fmt)}, "RIFX"), 0, std::nullopt,
         "it is a big-endian RIFX WAVE file; only little-endian WAV files are read"},
        {"NotAWaveFile", bytes{'R', 'I', 'F', 'F', 4, 0, 0, 0, 'A', 'V', 'I', ' '}, 0, std::nullopt,
         "it does not begin as a RIFF, RF64, BW64 or Wave64 WAVE file"},
        {"ShorterThanAHeader", bytes{'R', 'I', 'F', 'F', 0}, 0, std::nullopt,
         "it holds 5 bytes, fewer than a WAV header"},
    };
}

void check_wav_case(const wav_case& c) {
    // The size the reader is told, which may be far more than the bytes in memory. This lets a row
    // describe 6 GB of samples without allocating them, as long as the reader asks only for header
    // bytes.
    const std::uint64_t file_size = c.file.size() + c.unread_bytes;
    // The file in memory, and the same file read at positions or, where
    // it cannot be, by a move and a plain read.
    memory_input positioned(c.file);
    // Refuses reads at a position, which forces the header source onto its other path of moving
    // and then reading.
    class stream_only : public memory_input {
    public:
        using memory_input::memory_input;
        io_result read_some_at(void*, std::size_t, std::uint64_t) override {
            return {0, EOPNOTSUPP};
        }
    } moved(c.file);
    // The same expectations hold for each source, so neither the layout nor the wording of a
    // refusal may depend on how the bytes were fetched.
    for (const header_source& source :
         {memory_header_source(c.file), input_header_source(positioned),
          input_header_source(moved)}) {
        auto read = read_wav_header(source, file_size);
        if (c.refusal) {
            // An assertion rather than an expectation, because std::get would throw on the wrong
            // alternative. It leaves the function, so the sources after a failing one are not
            // tried.
            ASSERT_TRUE(std::holds_alternative<format_error>(read));
            EXPECT_EQ(std::get<format_error>(read).message, c.refusal);
            // Zero marks a refusal over what the file holds, as opposed to a read that failed and
            // left its errno here.
            EXPECT_EQ(std::get<format_error>(read).read_error, 0);
            continue;
        }
        // The message after << is evaluated only when the assertion fails, which is when the
        // variant holds a format_error; std::get would throw otherwise.
        ASSERT_TRUE(std::holds_alternative<wav_layout>(read))
            << std::get<format_error>(read).message;
        const wav_layout& w = std::get<wav_layout>(read);
        const expected_layout& e = *c.layout;
        EXPECT_EQ(w.container, e.container);
        EXPECT_EQ(w.channel_count, e.channels);
        EXPECT_EQ(w.rate, e.rate);
        EXPECT_EQ(w.format, sample_format::signed_16);
        EXPECT_EQ(w.data_start, e.data_start);
        EXPECT_EQ(w.frames, e.frames);
        EXPECT_EQ(w.stated_frames, e.stated_frames);
        EXPECT_EQ(cut_short(w), e.frames < e.stated_frames);
        EXPECT_EQ(w.length_stated, e.length_stated);
        EXPECT_EQ(w.extensible, e.extensible);
        // The frames reported must lie wholly inside the file, at 2 bytes a sample. With 4003
        // bytes after a 44-byte stereo header, 1000 frames end at 4044 of 4047.
        EXPECT_LE(w.data_start + w.frames * 2 * w.channel_count, file_size);
        EXPECT_TRUE(looks_like_wav(c.file));
    }
}

// Built before main runs, and above the registration that reads it, since initialisation goes from
// top to bottom.
const std::vector<wav_case> wav_accepted = wav_accepted_cases();
// The value only gives the call a place to run during initialisation, so the rows are registered
// before the tests start.
const bool wav_accepted_registered = testing::register_rows(
    "Variants/WavHeader", "GivesWhereTheFramesAre", wav_accepted, check_wav_case);
const std::vector<wav_case> wav_refused = wav_refused_cases();
const bool wav_refused_registered = testing::register_rows(
    "Refusals/WavHeader", "NamesWhatTheFileHolds", wav_refused, check_wav_case);

// What qvsexport writes reads back as it was written: plain RIFF for one
// and two channels, EXTENSIBLE for more, RF64 past 4 GiB.
TEST(WavHeader, ReadsBackWhatTheExportWrites) {
    struct Case {
        std::uint32_t channels;
        std::uint32_t rate;
        std::uint64_t frames;
        const char* container;
    };
    // The last row has 600000000 frames of 8 bytes, 4800000000 in all, which is more than a 32-bit
    // size can state and so calls for RF64.
    const Case cases[] = {{1, 8000, 3, "RIFF"},
                          {2, 44100, 0, "RIFF"},
                          {32, 1000, 100, "RIFF"},
                          {4, 48000, 600000000, "RF64"}};
    for (const Case& c : cases) {
        // Only the header is made. The reader is told a size as if the samples followed, so the
        // row past 4 GiB costs no memory.
        const bytes header = wav_header(c.channels, c.rate, c.frames);
        auto read = read_wav_header(memory_header_source(header),
                                    header.size() + c.frames * 2 * c.channels);
        ASSERT_TRUE(std::holds_alternative<wav_layout>(read))
            << std::get<format_error>(read).message;
        const wav_layout& w = std::get<wav_layout>(read);
        EXPECT_EQ(w.container, c.container);
        EXPECT_EQ(w.extensible, c.channels > 2);
        EXPECT_EQ(w.channel_count, c.channels);
        EXPECT_EQ(w.rate, c.rate);
        // The header must end exactly where the samples begin, or the export's first frame would
        // be read from the wrong place.
        EXPECT_EQ(w.data_start, header.size());
        EXPECT_EQ(w.frames, c.frames);
        EXPECT_FALSE(cut_short(w));
    }
}

// A failed read is the read's errno; a file that comes out shorter than
// its size said is named so, never taken for a short header.
TEST(WavHeader, ReadFailuresAndAFileThatChanges) {
    // LIST starts at byte 12 and takes 108 bytes, so fmt starts at 120; fmt takes 24 and data 28,
    // which gives 172 in all. The messages below name 120 and 172.
    const bytes file =
        riff({chunk("LIST", zeros(100)), chunk("fmt ", mono_fmt), chunk("data", zeros(20))});
    const header_source failing = [&](std::uint8_t* buffer, std::size_t n,
                                      std::uint64_t at) -> io_result {
        // Lets the reads at the file's head and at the first chunk's head through, then fails the
        // next one, at byte 120, so the error must name that position.
        if (at > 12) return {0, EIO};
        return memory_header_source(file)(buffer, n, at);
    };
    auto failed = read_wav_header(failing, file.size());
    ASSERT_TRUE(std::holds_alternative<format_error>(failed));
    EXPECT_EQ(std::get<format_error>(failed).read_error, EIO);
    EXPECT_EQ(std::get<format_error>(failed).message, "its header could not be read at byte 120");

    // Fifty bytes still hold the LIST chunk's head, so the reader gets as far as the jump to byte
    // 120 and finds nothing there. The size passed below stays the old 172, as if the file had
    // shrunk after it was measured.
    const bytes shrunk(file.begin(), file.begin() + 50);
    memory_input input(shrunk);
    auto changed = read_wav_header(input_header_source(input), file.size());
    ASSERT_TRUE(std::holds_alternative<format_error>(changed));
    EXPECT_EQ(std::get<format_error>(changed).message,
              "it ended at or before byte 120, short of the 172 bytes it had: it changed while it "
              "was read");

    // The first bytes alone, fewer than the header needs: the caller's to
    // read more, not a fault of the file.
    auto too_few = read_wav_header(memory_header_source(shrunk), file.size());
    ASSERT_TRUE(std::holds_alternative<format_error>(too_few));
    // The same 50 bytes and the same size as above, but from memory: a buffer that ends early says
    // nothing about the file, so the result is ENODATA rather than the message about a change.
    EXPECT_EQ(std::get<format_error>(too_few).read_error, ENODATA);
}

TEST(WavHeader, RecognisedByItsFirstBytes) {
    // The 12-byte head is enough; no chunk is needed. Being recognised therefore doesn't mean that
    // read_wav_header accepts the file.
    EXPECT_TRUE(looks_like_wav(riff({})));
    EXPECT_TRUE(looks_like_wav(riff({}, "RF64")));
    EXPECT_TRUE(looks_like_wav(wave64({})));
    // Not recognised here, although read_wav_header has a refusal of its own that names RIFX.
    EXPECT_FALSE(looks_like_wav(riff({}, "RIFX")));
    EXPECT_FALSE(looks_like_wav(bytes{'R', 'I', 'F', 'F'}));
    bytes w64 = wave64({});
    // Bytes 16 to 23 hold the size and 24 to 39 the "wave" GUID, so byte 20 may change freely
    // while byte 30 may not.
    w64[20] ^= 1;  // inside the size: still Wave64
    EXPECT_TRUE(looks_like_wav(w64));
    w64[30] ^= 1;  // the "wave" GUID broken
    EXPECT_FALSE(looks_like_wav(w64));
}

}  // namespace
}  // namespace qvswrap

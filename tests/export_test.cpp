// qvsexport's pure parts: the choices from the command line and the data
// written for each format from frames in memory (the headers themselves are
// tested with their formats, in formats_test.cpp).
#include <gtest/gtest.h>

#include <cmath>
#include <variant>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "formats/edf.h"
#include "qvsexport/export_choices.h"
#include "qvsexport/export_writer.h"
#include "support/memory_streams.h"
#include "support/tool_runner.h"

namespace qvswrap {
namespace {

using testing::hex_bytes;

// The extension is what follows the last dot of the file's own name, compared without regard to
// case. A dot in a folder's name does not count, so "dir.wav/a" has no format, and neither has
// "wav" without a dot or "a." with nothing after it.
TEST(ExportFormat, ByExtensionInAnyCase) {
    struct Case { const char* name; std::optional<export_format> format; };
    const Case cases[] = {
        {"a.raw", export_format::raw}, {"a.BIN", export_format::raw},
        {"dir.x/a.dat", export_format::raw}, {"a.Wav", export_format::wav},
        {"a.edf", export_format::edf}, {"a.csv", export_format::csv},
        {"a.txt", std::nullopt}, {"dir.wav/a", std::nullopt}, {"wav", std::nullopt},
        {"a.", std::nullopt},
    };
    for (const Case& c : cases) EXPECT_EQ(format_of_name(c.name), c.format) << c.name;
}

// What an export may replace unasked: an empty file, or one of its format.
TEST(ExportFormat, ReplacesOnlyAFileOfItsFormat) {
    using f = export_format;
    using namespace std::string_literals;
    // start holds the first bytes of the file already there. It is a std::string, and the rows
    // with zero bytes use the s suffix, because a plain literal would end at its first \0:
    // "RIFF\x24\0\0\0WAVE" would shrink to five characters and lose the WAVE mark.
    struct Case { f format; const char* name; std::string start; bool replaceable; };
    const Case cases[] = {
        {f::wav, "a.wav", "", true},
        {f::wav, "a.wav", "RIFF\x24\0\0\0WAVE"s, true},
        {f::wav, "a.wav", "RF64\xff\xff\xff\xffWAVE"s, true},
        {f::wav, "a.wav", "RIFF\x24\0\0\0AVI "s, false},  // another RIFF file
        {f::wav, "a.wav", "RIFF", false},
        {f::wav, "a.wav", "0       \x20\x20\x20\x20", false},
        {f::edf, "a.edf", "0       X X ", true},
        {f::edf, "a.edf", "0      X", false},
        {f::edf, "a.edf", "\xff" "BIOSEMI    ", false},  // BDF
        {f::raw, "a.raw", "\x01\x02", true},
        {f::raw, "a.DAT", "\x01\x02", true},
        {f::raw, "a.wav", "RIFF\x24\0\0\0WAVE"s, false},
        {f::raw, "a.txt", "\x01", false},
        {f::csv, "a.csv", "time_s,ch1\n", true},
        {f::csv, "a.txt", "notes", false},
        {f::csv, "a.txt", "", true},
    };
    // Raw samples have no mark of their own, so the same two bytes may be replaced under a.raw or
    // a.DAT, while one byte in a.txt may not. For WAV and EDF the rows keep a fitting name and
    // vary the start alone.
    for (const Case& c : cases) {
        EXPECT_EQ(replaceable_by(c.format, c.name, c.start), c.replaceable)
            << format_name(c.format) << " " << c.name << " " << c.start;
    }
}

// Runs both steps of --channels and folds their refusals into the list type, so one table can
// state every outcome: 999999 for text that does not parse, 888888 for a list the recording cannot
// meet. Both lie above 65535, out of reach of the zero-based channels the rows expect.
std::vector<std::uint32_t> channels_of(std::string_view list, std::uint32_t count) {
    auto parsed = parse_channel_list(list);
    if (std::holds_alternative<choice_error>(parsed)) return {999999};
    auto chosen = chosen_channels(std::get<std::vector<channel_range>>(parsed), count);
    if (std::holds_alternative<choice_error>(chosen)) return {888888};
    return std::get<std::vector<std::uint32_t>>(chosen);
}

TEST(ChannelList, NumbersAndRangesInTheOrderGiven) {
    struct Case { const char* list; std::uint32_t count; std::vector<std::uint32_t> chosen; };
    const std::vector<std::uint32_t> bad_text{999999}, past_end{888888};
    // Numbers count from 1 in the text and from 0 in the result; order and repeats are kept, so
    // "5-3" gives 4, 3, 2 and "2,2" gives 1, 1. The largest unsigned 64-bit number still parses
    // and fails against the count, while the next one up is already refused as text.
    const Case cases[] = {
        {"1", 1, {0}},
        {"1,3-5", 5, {0, 2, 3, 4}},
        {"4,1", 4, {3, 0}},
        {"5-3", 5, {4, 3, 2}},
        {"2,2", 2, {1, 1}},
        {"65535", 65535, {65534}},
        {"5", 4, past_end},
        {"1-65536", 65535, past_end},
        {"18446744073709551615", 4, past_end},
        {"18446744073709551616", 4, bad_text},
        {"0", 4, bad_text}, {"", 4, bad_text}, {"1,", 4, bad_text}, {",1", 4, bad_text},
        {"1-", 4, bad_text}, {"-1", 4, bad_text}, {"1-2-3", 4, bad_text}, {"a", 4, bad_text},
        {"+1", 4, bad_text}, {" 1", 4, bad_text}, {"1.0", 4, bad_text},
    };
    for (const Case& c : cases) EXPECT_EQ(channels_of(c.list, c.count), c.chosen) << c.list;
    // More than 65535 channels in all, by repeating ranges.
    EXPECT_EQ(channels_of("1-65535,1", 65535), past_end);
    // The limit itself is accepted: 65535 channels pass here, where the one repeated channel above
    // made 65536 and was refused. The size is compared to spare a failure printing the whole list.
    EXPECT_EQ(channels_of("1-65535", 65535).size(), 65535u);
}

TEST(TimeRange, WholeFramesFromTheFirstAtOrAfterTheStart) {
    struct Case {
        double start; std::optional<double> duration; double interval; std::uint64_t frames;
        std::uint64_t first, count;  // count 0: refused
    };
    // The range takes its start and leaves out its end: from 0.0005 s for 0.001 s it ends at
    // 0.0015 s and holds just the frame at 0.001 s. Quotients need care, since cutting
    // 2.9999999999999996 down to a whole number would begin at frame 2 instead of 3.
    const Case cases[] = {
        {0, std::nullopt, 0.001, 5000, 0, 5000},
        {1, std::nullopt, 0.001, 5000, 1000, 4000},
        {1, 2, 0.001, 5000, 1000, 2000},
        {0.0005, 0.001, 0.001, 5000, 1, 1},     // frames at 0.001 only
        {0, 0.0015, 0.001, 5000, 0, 2},         // frames at 0 and 0.001
        {0.3, 0.3, 0.1, 10, 3, 3},              // 0.3 / 0.1 is 2.9999999999999996
        {0, 5, 0.001, 5000, 0, 5000},           // exactly to the end
        {4.999, std::nullopt, 0.001, 5000, 4999, 1},
        {5, std::nullopt, 0.001, 5000, 0, 0},   // at the end
        {0, 5.001, 0.001, 5000, 0, 0},          // past the end
        {-1, std::nullopt, 0.001, 5000, 0, 0},
        {0, 0, 0.001, 5000, 0, 0},
        {0, 0.0004, 0.001, 5000, 0, 1},         // frame 0 alone
        {0.0001, 0.0004, 0.001, 5000, 0, 0},    // no frame in it
        {0, std::nullopt, 0.001, 0, 0, 0},      // an empty recording
        {NAN, std::nullopt, 0.001, 5000, 0, 0},
    };
    for (const Case& c : cases) {
        auto r = chosen_frames(c.start, c.duration, c.interval, c.frames);
        // A duration that was not given shows as -1 in the failure text.
        const std::string name = shortest_text(c.start) + "+" + shortest_text(c.duration.value_or(-1));
        // Refused rows check the kind of result alone; their first is a filler that is not
        // compared.
        if (c.count == 0) {
            EXPECT_TRUE(std::holds_alternative<choice_error>(r)) << name;
            continue;
        }
        // The message is fetched only when the assertion fails, so std::get does not throw for a
        // range that was accepted.
        ASSERT_TRUE(std::holds_alternative<frame_range>(r)) << name << std::get<choice_error>(r).message;
        EXPECT_EQ(std::get<frame_range>(r).first, c.first) << name;
        EXPECT_EQ(std::get<frame_range>(r).count, c.count) << name;
    }
}

TEST(Labels, DefaultsNameTheFileChannelAndListsMustFit) {
    // The channels are zero-based positions in the file and the default names count from 1, so {2,
    // 0} becomes ch3 and ch1. Numbering by place in the export would give ch1 and ch2 and hide
    // where the data came from.
    auto labels = chosen_labels(std::nullopt, {2, 0});
    EXPECT_EQ(std::get<std::vector<std::string>>(labels), (std::vector<std::string>{"ch3", "ch1"}));
    EXPECT_EQ(std::get<std::vector<std::string>>(chosen_labels("Fz,Cz", {0, 1})),
              (std::vector<std::string>{"Fz", "Cz"}));
    // Two channels are chosen, so the rows fail by one label too few, one too many, an empty last
    // label, a double quote and a tab.
    for (const char* bad : {"Fz", "Fz,Cz,Pz", "Fz,", "F\"z,Cz", "F\tz,Cz"}) {
        EXPECT_TRUE(std::holds_alternative<choice_error>(chosen_labels(std::string(bad), {0, 1})))
            << bad;
    }
}

// The refusals' lines: the user's text with its control characters shown as
// \xHH, as in file names, and counts of 1 in the singular.
TEST(ChoiceMessages, EscapeTheUsersTextAndCountInTheSingular) {
    // std::get throws if the choice was accepted, so an input wrongly let through fails the test
    // as well.
    auto message = [](const auto& result) { return std::get<choice_error>(result).message; };
    EXPECT_EQ(message(chosen_labels(std::string("Fz,C\x1b[31mz"), {0, 1})),
              "--labels: \"C\\x1B[31mz\" is not a label: each needs a character or more, and no "
              "control character or double quote");
    // This text is also one label for two channels. The expected refusal shows that a bad
    // character is reported ahead of a wrong count.
    EXPECT_EQ(message(chosen_labels(std::string("a\nb"), {0, 1})),
              "--labels: \"a\\x0Ab\" is not a label: each needs a character or more, and no "
              "control character or double quote");
    EXPECT_EQ(message(chosen_labels(std::string("Fz"), {0, 1})),
              "--labels: 1 label for 2 exported channels");
    EXPECT_EQ(message(chosen_labels(std::string("Fz,Cz"), {0})),
              "--labels: 2 labels for 1 exported channel");
    // The text appears twice in this line, as the whole option and as the faulty item, and both
    // places must be escaped.
    EXPECT_EQ(message(parse_channel_list("1,\x1b[2J")),
              "--channels=1,\\x1B[2J: \"\\x1B[2J\" is not a channel number or a range A-B");
    // One frame at 0.001 s lasts until 0.001 s, so a start equal to the end is already refused.
    EXPECT_EQ(message(chosen_frames(0.001, std::nullopt, 0.001, 1)),
              "--start=0.001 is at or past the end of the recording, which lasts 0.001 s "
              "(1 frame)");
    EXPECT_EQ(message(chosen_frames(0, 0.002, 0.001, 1)),
              "--start=0 --duration=0.002 ends past the end of the recording, which lasts "
              "0.001 s (1 frame)");
}

// The data of each format from frames in memory: 3 channels, unsigned.
struct written {
    // What the writer put out for the samples alone: no header comes before them.
    std::vector<std::uint8_t> bytes;
    export_result result;
};

// Lays the samples out as 16-bit little-endian bytes by shifting, so the input does not depend on
// the byte order of the machine, then runs the writer from memory to memory. The samples must
// begin with the plan's first chosen frame, as the input is read from its start.
written export_of(export_plan plan, const std::vector<int>& samples) {
    std::vector<std::uint8_t> raw;
    for (int s : samples) {
        raw.push_back(static_cast<std::uint8_t>(s & 0xFF));
        raw.push_back(static_cast<std::uint8_t>((s >> 8) & 0xFF));
    }
    memory_input in(raw);
    memory_output out;
    written w;
    w.result = write_export_data(in, out, plan, nullptr);
    w.bytes = out.bytes();
    return w;
}

// Exports the third channel and then the first. The calibrations follow that chosen order, not the
// file's: scale 0.5 and offset -1 belong to the third channel, 1 and 0 to the first.
export_plan three_channels(export_format format) {
    export_plan plan;
    plan.format = format;
    plan.file_channels = 3;
    plan.samples = sample_format::unsigned_16;
    plan.channels = {2, 0};
    plan.frames = {0, 3};
    plan.sample_interval = 0.1;
    plan.calibration = {{0.5, -1}, {1, 0}};
    return plan;
}

// Three frames of three channels: (0, 1, 0x8000), (65535, 4, 2) and (7, 8, 9). The middle channel
// is never exported, so a 1, 4 or 8 in an output means a wrong column.
const std::vector<int> three_frames = {0, 1, 0x8000, 65535, 4, 2, 7, 8, 9};

// Raw keeps the stored bits, while WAV holds signed samples, so 32768 is taken off each unsigned
// one: 0x8000 becomes 0, 0 becomes 0x8000 (-32768) and 65535 becomes 0x7FFF.
TEST(ExportData, RawAndWavSamplesOfTheChosenChannels) {
    written raw = export_of(three_channels(export_format::raw), three_frames);
    EXPECT_EQ(hex_bytes(raw.bytes, 0, raw.bytes.size()), "00 80 00 00 02 00 FF FF 09 00 07 00");
    written wav = export_of(three_channels(export_format::wav), three_frames);
    EXPECT_EQ(hex_bytes(wav.bytes, 0, wav.bytes.size()), "00 00 00 80 02 80 FF 7F 09 80 07 80");
    EXPECT_EQ(wav.result.frames_written, 3u);
}

TEST(ExportData, CsvTimesAndShortestValues) {
    export_plan plan = three_channels(export_format::csv);
    plan.frames = {1, 2};
    // The input starts at frame 1, yet the times stay those of the recording, 0.1 and 0.2. Values
    // are calibrated: 0.5 x 2 - 1 is 0 and 0.5 x 9 - 1 is 3.5.
    written csv = export_of(plan, std::vector<int>(three_frames.begin() + 3, three_frames.end()));
    EXPECT_EQ(std::string(csv.bytes.begin(), csv.bytes.end()),
              "0.1,0,65535\n0.2,3.5,7\n");
    // Stored values pass by the calibration, giving 2 and 9 in place of 0 and 3.5, and as signed
    // samples 65535 reads as -1.
    plan.stored_values = true;
    plan.samples = sample_format::signed_16;
    csv = export_of(plan, std::vector<int>(three_frames.begin() + 3, three_frames.end()));
    EXPECT_EQ(std::string(csv.bytes.begin(), csv.bytes.end()), "0.1,2,-1\n0.2,9,7\n");
    EXPECT_EQ(csv_header({"a", "b"}), "time_s,a,b\n");
}

TEST(ExportData, EdfRecordsWithTheLastFilledByItsLastFrame) {
    export_plan plan = three_channels(export_format::edf);
    // Records of 2 samples, 1 s, the last of them short.
    plan.records.samples = 2;
    plan.records.units = 1;
    plan.records.duration_text = "1";
    plan.records.records = 2;
    // Three frames in records of two leave one for the second record.
    plan.records.last_samples = 1;
    plan.records.annotation_bytes = 40;
    written edf = export_of(plan, three_frames);
    const std::size_t a = plan.records.annotation_bytes;
    ASSERT_EQ(edf.bytes.size(), 2 * (8 + a));
    // Within a record each signal's samples lie together, unlike the interleaved input: 0 and 2 -
    // 32768 for the third channel, then -32768 and 32767 for the first. The 40 annotation bytes
    // come after these 8.
    EXPECT_EQ(hex_bytes(edf.bytes, 0, 8), "00 00 02 80 00 80 FF 7F");
    // Frame 2 alone is left for this record, so its 9 and its 7 are each written twice to fill it.
    EXPECT_EQ(hex_bytes(edf.bytes, 8 + a, 8), "09 80 09 80 07 80 07 80");
    // The annotation signal follows the samples, and its first byte is the sign that opens the
    // record's onset time.
    EXPECT_EQ(edf.bytes[8 + a + 8], '+');
}

// The CSV times made from integers are exactly the shortest texts.
TEST(CsvTimes, TheShortestTextOfFrameTimesInterval) {
    for (double interval : {0.001, 1e-05, 0.1, 1.0 / 3, 2.5, 100000.0, 1.0 / 44100, 4e-05, 0.003,
                            1.0 / 12345.678901, 1e-300, 7.0}) {
        // One object serves all frames of an interval, with jumps forward and then a restart at 0,
        // so a text must not depend on which frames were asked for before.
        csv_time_text times(interval);
        for (std::uint64_t frame : {0ull, 1ull, 2ull, 3ull, 10ull, 999ull, 1000ull, 12345ull, 100000ull,
                                    99999999ull, 1234567890123ull, 999999999999999ull,
                                    1000000000000000ull, 18446744073709551615ull}) {
            char text[32];
            // put returns the length it wrote, and the string is built from that length, so no
            // closing zero is needed in the buffer.
            const std::string made(text, times.put(text, frame));
            EXPECT_EQ(made, shortest_text(static_cast<double>(frame) * interval))
                << interval << " " << frame;
        }
        // A dense run from the start catches carries between digits that the chosen frames above
        // may step over. ASSERT stops at the first difference instead of reporting thousands.
        for (std::uint64_t frame = 0; frame < 20000; ++frame) {
            char text[32];
            const std::string made(text, times.put(text, frame));
            ASSERT_EQ(made, shortest_text(static_cast<double>(frame) * interval)) << interval << " " << frame;
        }
    }
}

TEST(ExportData, AnInputThatEndsEarlyIsReported) {
    // Four samples make one whole frame of three and the beginning of a second, where the plan
    // asks for three frames. The expected count is 0, so not even the whole frame is reported as
    // written.
    written w = export_of(three_channels(export_format::csv), {1, 2, 3, 4});
    EXPECT_TRUE(w.result.input_ended);
    EXPECT_EQ(w.result.frames_written, 0u);
}

}  // namespace
}  // namespace qvswrap

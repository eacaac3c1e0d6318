// qvswrap's runs on files whose header states their layout (WAV, EDF), over
// a file system in memory: the report, the data section and the records
// written, the warnings, and every refusal with its line and status, each
// leaving an earlier output as it was.
#include <gtest/gtest.h>

#include "edf_fixtures.h"
#include "qvs/qvs_reader.h"
#include "qvs/qvs_records.h"
#include "support/case_table.h"
#include "support/memory_run.h"
#include "support/memory_streams.h"

namespace qvswrap::testing {
namespace described_run {

// Two channels of a tone, 300 frames.
std::vector<std::uint8_t> tone_samples() {
    // Each channel has its own multiplier and range, so swapped or shifted channels would not
    // compare equal: frame 0 is -1000, -1500 and frame 1 is -963, -1409. The 600 samples make 1200
    // bytes, the size the tests of cut and uneven data count from.
    std::vector<int> s;
    for (int f = 0; f < 300; ++f) {
        s.push_back((f * 37) % 2000 - 1000);
        s.push_back((f * 91) % 3000 - 1500);
    }
    return samples_le(s);
}

// A WAV file with a chunk after its data, which holds no samples.
std::vector<std::uint8_t> tone_wav() {
    std::vector<std::uint8_t> file = wave_file(tone_samples(), 2);
    // The four bytes after the chunk's name are its length, 4, lowest byte first, so the chunk
    // ends exactly with the file. A conversion that ran to the end of the file rather than of the
    // data chunk would take these 12 bytes for three more frames.
    const bytes list = {'L', 'I', 'S', 'T', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    file.insert(file.end(), list.begin(), list.end());
    return file;
}

// An EDF+ file of two signals of 4 samples a record and the annotations
// signal between them, 3 records; the samples count up, so that each frame
// shows where its samples came from.
edf_spec small_edf() {
    edf_spec s;
    // edf_file() writes as many records as this says. With the duration below, 4 samples in 0.5 s
    // give the 8 Hz the tests expect.
    s.records = "3";
    s.duration = "0.5";
    // The second label is written as two literals because a hex escape takes in every hex digit
    // after it, and the F of Fp2 is one. The numbers after its unit are the physical and then the
    // digital range, so one digital step is 200 / 4095 mV.
    s.signals = {signal_spec{"EEG Fp1", "4"}, annotations("2"),
                 signal_spec{"EEG\x1b" "Fp2", "4", "mV", "-100", "100", "-2048", "2047"}};
    return s;
}

// Writes each record in a fixed shape of 4 samples, 4 annotation bytes and 4 samples, 20 bytes in
// all, whatever sample counts the spec's signals state. A spec with other counts needs its records
// built separately, as ChannelsPickSignalsOfOneRate does. The tail follows the last record.
bytes edf_file(const edf_spec& s, const bytes& tail = {}) {
    bytes file = header_of(s);
    // The count must be a plain number here: stoull throws on text without digits and turns -1
    // into the largest 64-bit value, which would keep the loop running. A test that wants -1 in
    // the header writes it over the finished bytes.
    const std::uint64_t records = std::stoull(s.records);
    for (std::uint64_t r = 0; r < records; ++r) {
        // Each sample is a low byte and a zero high byte, so values must stay below 256. Record 1
        // holds 4 to 7 here and 104 to 107 in the other signal, which would wrap with more than 39
        // records.
        for (int i = 0; i < 4; ++i) file.insert(file.end(), {static_cast<std::uint8_t>(r * 4 + i), 0});
        file.insert(file.end(), {'+', '0', 0, 0});  // annotations: text, not samples
        for (int i = 0; i < 4; ++i) file.insert(file.end(), {static_cast<std::uint8_t>(100 + r * 4 + i), 0});
    }
    file.insert(file.end(), tail.begin(), tail.end());
    return file;
}

// The frames small_edf() holds, interleaved.
bytes small_edf_frames() {
    std::vector<int> s;
    // Twelve frames are the 4 samples of each of the 3 records in turn. Frame 5 is 5, 105: sample
    // 1 of record 1 in both signals, counting from 0, with the annotation bytes between them gone.
    for (int f = 0; f < 12; ++f) {
        s.push_back(f);
        s.push_back(100 + f);
    }
    return samples_le(s);
}

// Goes through the library's reader, so tests check header fields by name rather than by byte
// offset.
qvs_header header_of_qvs(const bytes& file) {
    memory_input in(file);
    return read_qvs_header(in, file.size());
}

bytes data_section(const bytes& file, std::uint32_t channels) {
    // The channel count moves the start, so it must be the count the file was written with. For
    // two channels the section starts at byte 869, the skip that the QVS header warning below
    // names.
    const auto start = static_cast<std::ptrdiff_t>(data_section_offset(channels));
    // A file too short to reach its data section gives an empty one, so the caller's comparison
    // fails as an ordinary expectation; an iterator formed past the end would be undefined
    // behaviour.
    return file.size() < static_cast<std::size_t>(start) ? bytes{} : bytes(file.begin() + start, file.end());
}

TEST(DescribedRecording, AWavConvertsWithNoLayoutTypedAndItsTrailingChunkLeftOut) {
    memory_dir dir;
    dir.write("tone.wav", tone_wav());
    timed_result r = qvswrap(dir, {"tone.wav", "tone.qvs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::string source = "Layout from tone.wav's header: 2 channels, 8000 Hz, signed 16-bit\n"
                               "Using values: Chans = 2, Fp =       8000, Data format = s\n";
    // Only the first two lines are compared, since the calibration lines after them are worked out
    // from the samples.
    EXPECT_EQ(r.out.substr(0, source.size()), source);
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    const bytes qvs = dir.read("tone.qvs");
    // Equality covers the length too, so even one byte of the LIST chunk in the output would fail
    // here.
    EXPECT_EQ(data_section(qvs, 2), tone_samples());
    // The same operands typed agree, and give the same file.
    timed_result typed = qvswrap(dir, {"tone.wav", "typed.qvs", "2", "8000", "signed"});
    // The report of a run without warnings does not name the output file, so the two texts can be
    // compared whole although the runs wrote different files.
    EXPECT_EQ(typed.out, r.out);
    EXPECT_EQ(data_section(dir.read("typed.qvs"), 2), tone_samples());
}

TEST(DescribedRecording, AWavCutShortConvertsItsWholeFramesWithAWarning) {
    memory_dir dir;
    bytes file = wave_file(tone_samples(), 2);
    // The header was built before the cut and still states 300 frames. The 1200 sample bytes
    // become 799, which is 199 frames of 4 bytes and 3 bytes that make no frame.
    file.resize(file.size() - 401);  // 100 frames and a byte of one more gone
    dir.write("cut.wav", file);
    timed_result r = qvswrap(dir, {"cut.wav", "cut.qvs"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Warning: cut.wav ends within its data chunk: it holds 199 of the 300 "
                         "whole frames its header states, and those are converted\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(header_of_qvs(dir.read("cut.qvs")).frames, 199u);
}

// A data chunk whose length stops within a frame: the whole frames convert
// and the rest is named, as for raw data.
TEST(DescribedRecording, AWavDataChunkEndingWithinAFrameSaysWhatIsLeftOut) {
    memory_dir dir;
    bytes samples = tone_samples();
    // The data becomes 1203 bytes: 300 whole frames and 3 bytes, one short of another. Unlike the
    // cut file, this one holds all that its header states, so the warning is about the chunk's
    // length.
    samples.insert(samples.end(), {1, 2, 3});
    dir.write("odd.wav", wave_file(samples, 2));
    timed_result r = qvswrap(dir, {"odd.wav", "odd.qvs"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Warning: odd.wav's data chunk ends 3 bytes into a frame; they are left "
                         "out\n"),
              std::string::npos)
        << r.out;
    const bytes qvs = dir.read("odd.qvs");
    EXPECT_EQ(header_of_qvs(qvs).frames, 300u);
    EXPECT_EQ(data_section(qvs, 2), tone_samples());
}

TEST(DescribedRecording, AnEdfIsInterleavedWithItsCalibrationStartLabelsAndUnits) {
    memory_dir dir;
    dir.write("rec.edf", edf_file(small_edf()));
    timed_result r = qvswrap(dir, {"rec.edf", "rec.qvs", "--calibration=header",
                                   "--creation-time=header"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The calibration lines come from the header, not from the samples: the scale is the physical
    // range over the digital range, and the offset is the physical minimum less the scale times
    // the digital minimum. Channel 2 has 200 / 4095 = 0.04884 and -100 + 0.04884 * 2048 = 0.02442.
    // The annotations signal takes no channel number, and the control character in the label is
    // printed as an escape.
    EXPECT_EQ(r.out,
              "Layout from rec.edf's header: 2 channels, 8 Hz, signed 16-bit\n"
              "Using values: Chans = 2, Fp =          8, Data format = s\n"
              "0.1 0\n"
              "0.04884 0.02442\n"
              "Note: rec.edf's header names the channels, which a QVS file has no field for: "
              "1 EEG Fp1 [uV], 2 EEG\\x1BFp2 [mV]\n");
    const bytes qvs = dir.read("rec.qvs");
    EXPECT_EQ(data_section(qvs, 2), small_edf_frames());
    const qvs_header h = header_of_qvs(qvs);
    EXPECT_EQ(h.creation_time, 1522591964u);  // 2018-04-01T14:12:44Z
    // An assertion rather than an expectation, because the lines below index the second channel.
    ASSERT_EQ(h.channels.size(), 2u);
    EXPECT_DOUBLE_EQ(h.channels[1].calibration.scale, 200.0 / 4095);
    EXPECT_DOUBLE_EQ(h.channels[1].calibration.offset, -100 + 200.0 / 4095 * 2048);
}

// Converts the same frames once from the EDF file and once as raw data already interleaved. Equal
// calibration lines show that the statistics window counts frames across data records and takes in
// no annotation bytes.
TEST(DescribedRecording, TheWindowSeesTheInterleavedFrames) {
    memory_dir dir;
    dir.write("rec.edf", edf_file(small_edf()));
    dir.write("frames.raw", small_edf_frames());
    // A record holds 4 frames, so a window of 5 ends one frame into the second record, while all
    // covers the 12 frames of the three.
    for (const char* window : {"--window=5", "--window=all"}) {
        SCOPED_TRACE(window);
        timed_result edf = qvswrap(dir, {"rec.edf", "a.qvs", window});
        timed_result raw = qvswrap(dir, {"frames.raw", "b.qvs", "2", "8", "s", window});
        // The same lines but for the source line and the note.
        std::string lines = edf.out.substr(edf.out.find('\n') + 1);
        const std::size_t note = lines.find("Note:");
        ASSERT_NE(note, std::string::npos);
        // The count reaches one past the note's line end, so that no empty line stays behind.
        lines.erase(note, lines.find('\n', note) + 1 - note);
        EXPECT_EQ(lines, raw.out);
    }
}

TEST(DescribedRecording, AnEdfThatDoesNotEndCleanlyWarnsOfWhatWasLeftOut) {
    memory_dir dir;
    edf_spec unknown = small_edf();
    unknown.records = "3";
    // The three records take 60 bytes and the tail adds 3, too few for another record of 20. The
    // count is still 3 at this point because edf_file() has to parse it.
    bytes file = edf_file(unknown, {1, 2, 3});
    // The count field says -1: the records the file holds are read.
    const std::string minus_one = "-1      ";
    // In an EDF header the record count is an 8-character field at byte 236, after fields of 8,
    // 80, 80, 8, 8, 8 and 44 bytes. The text is padded with spaces to the full 8 so that nothing
    // of the old count remains.
    std::copy(minus_one.begin(), minus_one.end(), file.begin() + 236);
    dir.write("rec.edf", file);
    timed_result r = qvswrap(dir, {"rec.edf", "rec.qvs"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("Warning: rec.edf's header states no data record count (-1): the 3 "
                         "whole records the file holds are converted\n"
                         "Warning: rec.edf holds 3 bytes after its last whole data record, "
                         "which are left out\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(data_section(dir.read("rec.qvs"), 2), small_edf_frames());
}

TEST(DescribedRecording, LayoutRawReadsTheFileAsToday) {
    memory_dir dir;
    dir.write("tone.wav", tone_wav());
    timed_result r = qvswrap(dir, {"tone.wav", "raw.qvs", "2", "8000", "s", "--layout=raw"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out.find("Layout from"), std::string::npos);
    EXPECT_NE(r.out.find("Warning: tone.wav starts with a RIFF/WAVE header"), std::string::npos);
    // The data section is the entire file, with the WAV header and the LIST chunk converted as
    // samples. This holds only while the file is a whole number of 4-byte frames, as a partial
    // last frame would be left out.
    EXPECT_EQ(data_section(dir.read("raw.qvs"), 2), tone_wav());
}

// A file without reads at positions (as on Windows) has its header read by
// moving through it; the conversion still starts at its first byte, and a
// header converted as samples is still named.
TEST(DescribedRecording, AFileWithoutReadsAtPositionsIsConvertedFromItsStart) {
    memory_dir dir;
    dir.files.fail("read_at", EOPNOTSUPP);
    dir.write("tone.raw", tone_samples());
    ASSERT_EQ(qvswrap(dir, {"tone.raw", "tone.qvs", "2", "8000", "s"}).exit_code, 0);
    const bytes qvs = dir.read("tone.qvs");
    EXPECT_EQ(data_section(qvs, 2), tone_samples());
    timed_result r = qvswrap(dir, {"tone.qvs", "again.qvs", "2", "8000", "s"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Warning: tone.qvs starts with a QVS header, which was converted as "
                         "samples; --skip=869 leaves it out\n"),
              std::string::npos)
        << r.out;
    // The first output is 869 + 1200 = 2069 bytes, or 517 frames of 4 bytes and one byte over, so
    // the second conversion leaves out the last byte.
    EXPECT_EQ(data_section(dir.read("again.qvs"), 2), bytes(qvs.begin(), qvs.end() - 1));
}

// --channels picks an EDF file's signals of one rate, in the order given.
TEST(DescribedRecording, ChannelsPickSignalsOfOneRate) {
    memory_dir dir;
    edf_spec mixed = small_edf();
    // Two samples in 0.5 s make this signal 4 Hz beside the first signal's 8 Hz. Converting both
    // together is refused, as the MixedRates row below shows, but either can be picked alone.
    mixed.signals[2].samples = "2";
    bytes file = header_of(mixed);
    for (int r = 0; r < 3; ++r) {
        for (int i = 0; i < 4; ++i) file.insert(file.end(), {static_cast<std::uint8_t>(r * 4 + i), 0});
        file.insert(file.end(), {'+', '0', 0, 0});
        // Only two samples here, 200 and 201, the same in each record; edf_file() would write four
        // and no longer match the header.
        file.insert(file.end(), {200, 0, 201, 0});
    }
    dir.write("mixed.edf", file);
    timed_result r = qvswrap(dir, {"--channels=1", "mixed.edf", "one.qvs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "Layout from mixed.edf's header: 1 channel, 8 Hz, signed 16-bit");
    std::vector<int> first;
    for (int f = 0; f < 12; ++f) first.push_back(f);
    EXPECT_EQ(data_section(dir.read("one.qvs"), 1), samples_le(first));
    // Channel 2 is the third signal in the file, since the annotations signal is not counted.
    // Naming a channel twice is allowed and stores it twice, so each sample appears in both
    // channels of its frame: 6 frames from 3 records of 2 samples.
    r = qvswrap(dir, {"--channels=2,2", "mixed.edf", "two.qvs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(data_section(dir.read("two.qvs"), 2),
              samples_le({200, 200, 201, 201, 200, 200, 201, 201, 200, 200, 201, 201}));
}

TEST(DescribedRecording, CreationTimesGivenAreStored) {
    memory_dir dir;
    dir.write("tone.wav", tone_wav());
    // The last two values are the ends of the unsigned 32-bit field, and 0 is stored as a time
    // like the others. The u suffixes give the pairs one type, which the braced list needs in
    // order to be deduced.
    for (auto [option, stored] : {std::pair{"--creation-time=2026-05-01T10:00:00Z", 1777629600u},
                                  std::pair{"--creation-time=@4294967295", 4294967295u},
                                  std::pair{"--creation-time=@0", 0u}}) {
        SCOPED_TRACE(option);
        ASSERT_EQ(qvswrap(dir, {"tone.wav", "t.qvs", option}).exit_code, 0);
        EXPECT_EQ(header_of_qvs(dir.read("t.qvs")).creation_time, stored);
    }
}

// Refused: one line, the status, no output left and an earlier one kept.
struct refusal_case {
    const char* name;
    // A name without a dot is an extension put after "in.", so "wav" means in.wav; a name with a
    // dot is used as it stands.
    std::string file;  // "wav", "edf", "raw" or another name made below
    std::vector<std::string> arguments;  // after the two file names
    // The complete output of the run, without its line end.
    std::string line;
    // In the rows below, 2 goes with an option that is malformed or cannot be used with this
    // input, and 1 with operands that contradict the header or a file that cannot be converted as
    // asked.
    int exit_code;
};

// Writes every input file for each row, in a directory of its own, so a row only names the file it
// needs and no row depends on another.
void is_refused_and_changes_nothing(const refusal_case& c) {
    memory_dir dir;
    dir.write("in.wav", tone_wav());
    dir.write("in.edf", edf_file(small_edf()));
    dir.write("in.raw", four_channel_raw());
    dir.write("in24.wav", wave_file(tone_samples(), 2, "RIFF", 24));
    edf_spec mixed = small_edf();
    mixed.signals[2].samples = "2";
    dir.write("mixed.edf", header_of(mixed) + bytes(3 * 14, 0));
    edf_spec discontinuous = small_edf();
    discontinuous.reserved = "EDF+D";
    dir.write("plusd.edf", edf_file(discontinuous));
    edf_spec flat = small_edf();
    // No 16-bit value lies below -32768, so a digital maximum of -32768 leaves no range above the
    // minimum and no scale can be worked out.
    flat.signals[0].digital_maximum = "-32768";
    dir.write("flat.edf", edf_file(flat));
    edf_spec undated = small_edf();
    // The recording field of an EDF+ file can carry the start date as well, so it is replaced
    // along with the date field, leaving no valid date in either.
    undated.recording = "X";
    undated.date = "99.99.99";
    dir.write("undated.edf", edf_file(undated));
    // An output file that already exists lets the last check tell a refusal made before writing
    // from one that had already emptied or replaced the file.
    dir.write("out.qvs", "earlier file");
    std::vector<std::string> arguments = {"in." + c.file, "out.qvs"};
    if (c.file.find('.') != std::string::npos) arguments[0] = c.file;
    arguments.insert(arguments.end(), c.arguments.begin(), c.arguments.end());
    timed_result r = qvswrap(dir, arguments);
    // The output is compared whole, so a prompt, a layout line or a warning printed before the
    // refusal fails the row.
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(r.exit_code, c.exit_code);
    EXPECT_EQ(dir.read("out.qvs"), bytes_of("earlier file"));
}

// The time rows sit at the edges of the field: 1969-12-31T23:59:59Z is one second before its range
// and @4294967296 one second past it. A day that does not exist, such as 29 February 2026, gets
// the message for malformed text, not the one for the range.
const refusal_case refusals[] = {
    refusal_case{"CountDisagrees", "wav", {"3"},
                 "Cannot convert in.wav: the number of channels 3 given does not agree with "
                 "in.wav's header, which states 2", 1},
    refusal_case{"FrequencyDisagrees", "edf", {"2", "256"},
                 "Cannot convert in.edf: the sampling frequency 256 given does not agree with "
                 "in.edf's header, which states 8", 1},
    refusal_case{"FormatDisagrees", "wav", {"2", "8000", "u"},
                 "Cannot convert in.wav: the data format u given does not agree with in.wav's "
                 "header, which states s", 1},
    refusal_case{"SkipWithAHeader", "wav", {"--skip=44"},
                 "Cannot convert in.wav: --skip is for headerless raw data, and in.wav's header "
                 "states where the samples start; --layout=raw reads the file as raw data", 2},
    refusal_case{"HeaderCalibrationOfAWav", "wav", {"--calibration=header"},
                 "Cannot use --calibration=header: a WAV header states no physical calibration",
                 2},
    refusal_case{"HeaderCalibrationAndScale", "edf", {"--calibration=header", "--scale=2"},
                 "Cannot convert in.edf: --calibration=header and --scale both set the "
                 "calibration; give one of them", 2},
    refusal_case{"HeaderCalibrationOfRawData", "raw", {"4", "1000", "s", "--calibration=header"},
                 "Cannot use --calibration=header: in.raw is read as headerless raw data, which "
                 "states no calibration", 2},
    refusal_case{"HeaderCalibrationOfAFlatSignal", "flat.edf", {"--calibration=header"},
                 "Cannot use --calibration=header: channel 1 (EEG Fp1) of flat.edf's header has "
                 "none: its digital minimum and maximum give no calibration", 2},
    refusal_case{"StartOfAWav", "wav", {"--creation-time=header"},
                 "Cannot use --creation-time=header: a WAV header states no start time", 2},
    refusal_case{"StartOfAnUndatedEdf", "undated.edf", {"--creation-time=header"},
                 "Cannot use --creation-time=header: undated.edf's header states no valid "
                 "start date and time", 2},
    refusal_case{"StartOfRawData", "raw", {"4", "1000", "s", "--creation-time=header"},
                 "Cannot use --creation-time=header: in.raw is read as headerless raw data, "
                 "which states no start", 2},
    refusal_case{"TwentyFourBitWav", "in24.wav", {},
                 "Cannot convert in24.wav: it holds 24-bit PCM samples, not 16-bit PCM", 1},
    refusal_case{"EdfPlusD", "plusd.edf", {},
                 "Cannot convert plusd.edf: it is EDF+D: its data records are not contiguous in "
                 "time", 1},
    refusal_case{"MixedRates", "mixed.edf", {},
                 "Cannot convert mixed.edf: its signals have different sampling rates: 8 Hz "
                 "(signal 1), 4 Hz (signal 2)", 1},
    refusal_case{"MalformedTime", "wav", {"--creation-time=2026-05-01 10:00"},
                 "Invalid --creation-time=2026-05-01 10:00: it must be header, a UTC time such "
                 "as 2026-05-01T10:00:00Z, or @SECONDS since 1970", 2},
    refusal_case{"NoSuchDay", "wav", {"--creation-time=2026-02-29T10:00:00Z"},
                 "Invalid --creation-time=2026-02-29T10:00:00Z: it must be header, a UTC time "
                 "such as 2026-05-01T10:00:00Z, or @SECONDS since 1970", 2},
    refusal_case{"TimeBefore1970", "wav", {"--creation-time=1969-12-31T23:59:59Z"},
                 "Invalid --creation-time=1969-12-31T23:59:59Z: the creation time field holds "
                 "1970-01-01T00:00:00Z to 2106-02-07T06:28:15Z", 2},
    refusal_case{"TimePast2106", "wav", {"--creation-time=@4294967296"},
                 "Invalid --creation-time=@4294967296: the creation time field holds "
                 "1970-01-01T00:00:00Z to 2106-02-07T06:28:15Z", 2},
    refusal_case{"LayoutOtherThanRaw", "wav", {"--layout=wav"},
                 "Invalid --layout=wav: the only layout to name is raw", 2},
    refusal_case{"ChannelsOfAWav", "wav", {"--channels=1"},
                 "Cannot use --channels: in.wav is not an EDF file, whose signals it picks", 2},
    refusal_case{"ChannelPastTheSignals", "edf", {"--channels=3"},
                 "Cannot convert in.edf: it has no signal 3: it holds 2 signals", 1},
    refusal_case{"ChannelZero", "edf", {"--channels=0"},
                 "Invalid --channels=0: channels are numbered from 1", 2},
};
// The initializer runs the registration before main(), in time for the rows to be found as tests.
// The table must stay defined above this line, because objects in one source file are initialized
// in order and its strings would otherwise not exist yet.
const bool refusals_registered = testing::register_rows(
    "Described/Refusal", "IsRefusedAndChangesNothing", refusals, is_refused_and_changes_nothing);

}  // namespace described_run
}  // namespace qvswrap::testing

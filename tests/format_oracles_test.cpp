// The WAV and EDF header readers against files and readers of other
// projects: WAV files made by sox, whose frames must be the bytes sox's own
// raw output holds; EDF files written by EDFlib, whose frames must be the
// digital samples it was given; and EDF files of MNE-Python's tests, and
// EDFlib's again, beside what MNE reads from them (the rate, the start, and
// the physical values within the header's resolution); BrainVision files
// written by BioSig and MNE's BrainVision test files beside what MNE reads
// from them, and PhysioNet's WFDB records beside their own checksums. Each
// case that needs a tool is skipped where it is missing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iostream>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include <cstdlib>
#include <filesystem>
#include <functional>

#include "base/time_text.h"
#include "formats/brainvision.h"
#include "formats/edf.h"
#include "formats/wav.h"
#include "formats/wfdb.h"
#include "qvs/qvs_reader.h"
#include "qvs/qvs_records.h"
#include "support/memory_streams.h"
#include "support/case_table.h"
#include "support/tool_runner.h"

namespace qvswrap {
namespace {

using testing::scratch_dir;
using testing::tool_result;
using bytes = std::vector<std::uint8_t>;

// The scratch folder is the working folder of the command, so the names given to sox and the
// scripts can be bare.
tool_result shell(const scratch_dir& dir, const std::string& command) {
    return testing::run_shell(command, {dir.path(), std::nullopt});
}

// Judges by the exit code alone and discards what the command prints. It starts a process each
// time, so the callers below keep its answer in a static.
bool have(const std::string& command) {
    scratch_dir dir;
    return shell(dir, command + " >/dev/null 2>&1").exit_code == 0;
}

bool have_sox() {
    static const bool found = have("command -v sox");
    return found;
}

bool have_mne() {
    static const bool found = have("/usr/bin/python3 -c 'import mne'");
    return found;
}

// What a reader gave, or (with the refusal reported as a failure) nothing.
template <class T>
T expect_read(std::variant<T, format_error> r) {
    // The failure is recorded but does not end the test, because the function has to return a
    // value. The caller goes on with an empty T, whose zero counts then fail its own checks.
    if (std::holds_alternative<format_error>(r)) {
        ADD_FAILURE() << std::get<format_error>(r).message;
        return T{};
    }
    return std::get<T>(std::move(r));
}

// Signed 16-bit samples that differ from frame to frame and channel to
// channel, little-endian.
bytes counting_samples(std::size_t frames, int channels) {
    bytes b;
    for (std::size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // Frame 0 begins 7, 4106 and frame 1 begins 258. The factor 251 is odd, so within a
            // channel no value returns before 65536 frames, far beyond the 1001 used here.
            const auto v =
                static_cast<std::uint16_t>(f * 251 + static_cast<std::size_t>(c) * 4099 + 7);
            b.push_back(v & 0xFF);
            b.push_back(v >> 8);
        }
    }
    return b;
}

// from + n must not pass the end of b: nothing is checked here, so callers first settle the frame
// count the length is worked out from.
bytes slice(const bytes& b, std::uint64_t from, std::uint64_t n) {
    return {b.begin() + static_cast<std::ptrdiff_t>(from),
            b.begin() + static_cast<std::ptrdiff_t>(from + n)};
}

// The size of the file is handed over beside its bytes, as the reader compares it with what the
// header states to find out whether the file was cut short.
std::variant<wav_layout, format_error> read_wav(const bytes& file) {
    return read_wav_header(memory_header_source(file), file.size());
}

// Raw input has no header, so its rate, encoding, width and channels have to be spelled out. The
// text ends in a space for the output options to follow.
std::string sox_input(int channels) {
    return "sox -r 8000 -e signed -b 16 -c " + std::to_string(channels) + " -t raw in.raw ";
}

// container and extensible are what the reader must report, not options for sox.
struct sox_case {
    const char* name;
    int channels;
    const char* output;  // sox's output options and file
    const char* container;
    bool extensible;
};

// Compares the frames at the reader's data_start with two things: sox's own decoding and the
// samples the file was made from. Agreement with both shows that the reader found the data, and
// that sox changed nothing on the way.
void sox_frames_are_sox_raw_output(const sox_case& c) {
    if (!have_sox()) GTEST_SKIP() << "sox is missing";
    scratch_dir dir;
    constexpr std::size_t frames = 1001;
    const bytes samples = counting_samples(frames, c.channels);
    dir.write("in.raw", samples);
    // The file's name is what follows the last space of the options.
    const std::string out = std::string(c.output).substr(std::string(c.output).rfind(' ') + 1);
    tool_result made = shell(dir, sox_input(c.channels) + c.output);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    tool_result raw = shell(dir, "sox " + out + " -t raw -e signed -b 16 -L sox.raw");
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    const bytes file = dir.read(out);
    const wav_layout w = expect_read(read_wav(file));
    EXPECT_EQ(w.container, c.container);
    EXPECT_EQ(w.extensible, c.extensible);
    EXPECT_EQ(w.channel_count, c.channels);
    EXPECT_EQ(w.rate, 8000u);
    // Fatal, because the slice below takes its length from this count and a wrong one could run
    // past the file.
    ASSERT_EQ(w.frames, frames);
    EXPECT_FALSE(cut_short(w));
    const bytes located = slice(file, w.data_start, w.frames * 2 * w.channel_count);
    EXPECT_EQ(located, dir.read("sox.raw"));
    EXPECT_EQ(located, samples);

    // Cut inside a frame: the whole frames before the cut, and a warning's
    // worth of frames the header states that are not there.
    const bytes cut(file.begin(), file.begin() + static_cast<std::ptrdiff_t>(
                                                     w.data_start + 600 * 2 * c.channels + 1));
    // The cut leaves 600 frames and one byte: for mono, 1201 data bytes. The odd byte is dropped
    // from frames, while stated_frames still gives the header's 1001.
    const wav_layout short_file = expect_read(read_wav(cut));
    EXPECT_EQ(short_file.frames, 600u);
    EXPECT_EQ(short_file.stated_frames, frames);
    EXPECT_TRUE(cut_short(short_file));
}

// Eight channels appear twice: sox's wav type writes the extensible header for them and wavpcm the
// plain one. Both must lead to the same samples.
const sox_case sox_cases[] = {
    {"WavMono", 1, "-t wav out.wav", "RIFF", false},
    {"WavStereo", 2, "-t wav out.wav", "RIFF", false},
    {"WavEightChannelsExtensible", 8, "-t wav out.wav", "RIFF", true},
    {"Wav32ChannelsExtensible", 32, "-t wav out.wav", "RIFF", true},
    {"WavPcmEightChannelsPlain", 8, "-t wavpcm out.wav", "RIFF", false},
    {"Wave64Mono", 1, "-t w64 out.w64", "Wave64", false},
    {"Wave64ThirtyTwoChannels", 32, "-t w64 out.w64", "Wave64", false},
};
const bool sox_cases_registered = testing::register_rows("Sox/WavReader", "FramesAreSoxRawOutput",
                                                         sox_cases, sox_frames_are_sox_raw_output);

struct sox_refusal {
    const char* name;
    int channels;
    const char* encoding;  // sox's output encoding options
    const char* message;
};

// Has sox write a sound file in an encoding that is not 16-bit PCM, and expects the header reader
// to name that encoding. Making the file must succeed first, so a sox built without an encoding
// does not pass as a refusal.
void sox_formats_are_refused_by_name(const sox_refusal& c) {
    if (!have_sox()) GTEST_SKIP() << "sox is missing";
    scratch_dir dir;
    dir.write("in.raw", counting_samples(1000, c.channels));
    tool_result made = shell(dir, sox_input(c.channels) + "-t wav " + c.encoding + " out.wav");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    auto r = read_wav(dir.read("out.wav"));
    ASSERT_TRUE(std::holds_alternative<format_error>(r));
    EXPECT_EQ(std::get<format_error>(r).message, c.message);
}

// The message speaks of the encoding and not of the header's form, so the mono and three-channel
// rows of one encoding expect the same text.
const sox_refusal sox_refusals[] = {
    {"EightBit", 1, "-b 8", "it holds 8-bit unsigned PCM samples, not 16-bit PCM"},
    {"TwentyFourBitExtensible", 1, "-b 24", "it holds 24-bit PCM samples, not 16-bit PCM"},
    {"TwentyFourBitThreeChannels", 3, "-b 24", "it holds 24-bit PCM samples, not 16-bit PCM"},
    {"ThirtyTwoBit", 2, "-b 32", "it holds 32-bit PCM samples, not 16-bit PCM"},
    {"Float", 1, "-e float -b 32",
     "it holds 32-bit floating-point samples (IEEE float), not 16-bit PCM"},
    {"FloatThreeChannels", 3, "-e float -b 32",
     "it holds 32-bit floating-point samples (IEEE float), not 16-bit PCM"},
    {"Double", 1, "-e float -b 64",
     "it holds 64-bit floating-point samples (IEEE float), not 16-bit PCM"},
    {"ALaw", 1, "-e a-law", "it holds A-law compressed samples, not 16-bit PCM"},
    {"MuLaw", 1, "-e u-law", "it holds mu-law compressed samples, not 16-bit PCM"},
    {"MsAdpcm", 1, "-e ms-adpcm", "it holds Microsoft ADPCM compressed samples, not 16-bit PCM"},
    {"ImaAdpcm", 1, "-e ima-adpcm", "it holds IMA ADPCM compressed samples, not 16-bit PCM"},
    {"Gsm", 1, "-e gsm-full-rate", "it holds GSM 6.10 compressed samples, not 16-bit PCM"},
};
const bool sox_refusals_registered = testing::register_rows(
    "Sox/WavReader", "FormatsAreRefusedByName", sox_refusals, sox_formats_are_refused_by_name);

// The frames of `choice` from the data records, interleaved: what a
// conversion writes.
bytes edf_frames(const bytes& file, const edf_recording& e, const edf_channels& choice) {
    // Turns records, where each signal's samples lie together, into frames. The loop over samples
    // is outside the loop over signals, which does the interleaving, and signals that are not in
    // the choice, such as annotations, are passed over.
    bytes frames;
    for (std::uint64_t r = 0; r < e.records; ++r) {
        const std::uint64_t record = e.header_bytes + r * e.record_bytes;
        for (std::uint64_t i = 0; i < choice.samples_per_record; ++i) {
            for (std::size_t s : choice.signals) {
                // record_offset is the signal's place in bytes within a record. With two signals
                // of two samples each, the second signal starts at 4 and its second sample is at 4
                // + 2 = 6.
                const std::uint64_t at = record + e.signals[s].record_offset + 2 * i;
                frames.push_back(file[at]);
                frames.push_back(file[at + 1]);
            }
        }
    }
    return frames;
}

// index counts samples across all channels, not bytes. The cast makes 0xFFFF read as -1.
std::int16_t sample_at(const bytes& frames, std::size_t index) {
    return static_cast<std::int16_t>(frames[2 * index] | frames[2 * index + 1] << 8);
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// MNE's reading of `file` beside the header reader's: the channels, the
// rate (MNE divides by the double of the duration, which may differ in the
// last bit), the start, the samples per record, and every physical value.
void compare_with_mne(const scratch_dir& dir, const std::string& file, const edf_recording& e,
                      const edf_channels& choice, const bytes& frames) {
    tool_result mne = shell(dir, "/usr/bin/python3 '" MNE_READBACK_SCRIPT "' '" + file + "'");
    ASSERT_EQ(mne.exit_code, 0) << mne.err;
    std::istringstream lines(mne.out);
    std::string line;
    std::vector<std::vector<std::string>> rows;
    while (std::getline(lines, line)) rows.push_back(words(line));
    // The five rows used next must exist before they are indexed; the exact number of rows is
    // checked once the channels are known to agree.
    ASSERT_GE(rows.size(), 5u);
    EXPECT_EQ(rows[0][1], std::to_string(choice.signals.size()));
    EXPECT_DOUBLE_EQ(std::stod(rows[1][1]), choice.sampling_frequency);
    EXPECT_EQ(rows[2][1], std::to_string(e.records * choice.samples_per_record));
    // The script prints Python's None for a recording without a start.
    EXPECT_EQ(rows[3][1], e.start_time ? std::to_string(*e.start_time) : "None");
    // This row covers all signals of the file, those not chosen as channels included, so it is
    // measured by e.signals and not by the choice.
    ASSERT_EQ(rows[4].size(), e.signals.size() + 1);
    for (std::size_t s = 0; s < e.signals.size(); ++s) {
        EXPECT_EQ(rows[4][s + 1], std::to_string(e.signals[s].samples_per_record)) << s;
    }
    ASSERT_EQ(rows.size(), 5 + choice.signals.size());
    const std::size_t n = choice.signals.size();
    for (std::size_t k = 0; k < n; ++k) {
        const std::vector<std::string>& physical = rows[5 + k];
        ASSERT_EQ(physical.size(), 1 + e.records * choice.samples_per_record) << k;
        // The calibration belongs to the signal in the file, found through the choice: channel k
        // need not be signal k where annotation signals lie between.
        const std::optional<channel_calibration> c =
            edf_header_calibration(e.signals[choice.signals[k]]);
        ASSERT_TRUE(c);
        for (std::size_t i = 0; i + 1 < physical.size(); ++i) {
            // The frames are interleaved, so value i of channel k is sample i x n + k. MNE must
            // agree within a millionth of one step of the channel's scale.
            const double ours = c->scale * sample_at(frames, i * n + k) + c->offset;
            ASSERT_NEAR(std::stod(physical[i + 1]), ours, std::fabs(c->scale) * 1e-6)
                << "channel " << k << " sample " << i;
        }
    }
}

// The duration is the header's text as it stands, while the frequency is the double worked out
// from it.
struct edflib_case {
    const char* name;
    const char* kind;  // edf_write's
    std::size_t signals;
    bool edf_plus;
    const char* duration;
    double frequency;
    const char* unit;
};

// Reads a file whose content is known in advance, down to labels, units and start, then gathers
// its frames and compares them with the samples the writer saved in frames.raw. MNE is a second
// witness where it is installed, and its absence does not skip the case.
void edflib_files_read_as_written(const edflib_case& c) {
    if (std::string(EDF_WRITE_PATH).empty()) GTEST_SKIP() << "EDFlib (libedf-dev) is missing";
    scratch_dir dir;
    tool_result made = testing::run_program(EDF_WRITE_PATH, {c.kind, "out.edf", "frames.raw"},
                                            {dir.path(), std::nullopt});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const bytes file = dir.read("out.edf");
    const edf_recording e = expect_read(read_edf_header(memory_header_source(file), file.size()));
    EXPECT_EQ(e.edf_plus, c.edf_plus);
    EXPECT_EQ(e.record_duration_text, c.duration);
    EXPECT_EQ(e.count, edf_record_count::stated);
    EXPECT_EQ(e.extra_bytes, 0u);
    // Fatal, because the next line takes the value out of the optional.
    ASSERT_TRUE(e.start_time);
    EXPECT_EQ(iso8601_utc(*e.start_time), "2018-04-01T14:12:44Z");
    const edf_channels choice = expect_read(edf_channel_choice(e));
    ASSERT_EQ(choice.signals.size(), c.signals);
    // Exact equality is meant: the reader has to arrive at this very double.
    EXPECT_EQ(choice.sampling_frequency, c.frequency);
    for (std::size_t k = 0; k < c.signals; ++k) {
        // Labels are numbered by channel, and the signal is looked up through the choice, so
        // annotation signals do not disturb the numbering.
        const edf_signal_header& s = e.signals[choice.signals[k]];
        EXPECT_EQ(s.label, "EEG S" + std::to_string(k + 1));
        EXPECT_EQ(s.unit, c.unit);
    }
    const bytes frames = edf_frames(file, e, choice);
    EXPECT_EQ(frames, dir.read("frames.raw"));
    if (have_mne()) compare_with_mne(dir, "out.edf", e, choice, frames);
}

// 534.4467640918581 is 256 / 0.479, a rate that is no whole number. Its samples still have to come
// out unchanged.
const edflib_case edflib_cases[] = {
    {"EdfPlus", "edfplus", 3, true, "1", 256.0, "uV"},
    {"MillivoltsOf12BitsInHalfSecondRecords", "millivolts", 2, true, "0.5", 100.0, "mV"},
    {"RecordsOf0_479Seconds", "fraction", 2, true, "0.479", 534.4467640918581, "uV"},
    {"SixtyFourSignalsThreeAnnotationSignals", "many", 64, true, "1", 10.0, "uV"},
};
const bool edflib_cases_registered = testing::register_rows(
    "EdfLib/EdfReader", "FilesReadAsWritten", edflib_cases, edflib_files_read_as_written);

TEST(EdfLibEdfReader, MixedRatesAreNamedAndOneRateChosen) {
    if (std::string(EDF_WRITE_PATH).empty()) GTEST_SKIP() << "EDFlib (libedf-dev) is missing";
    scratch_dir dir;
    tool_result made = testing::run_program(EDF_WRITE_PATH, {"mixed", "out.edf", "frames.raw"},
                                            {dir.path(), std::nullopt});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    const bytes file = dir.read("out.edf");
    const edf_recording e = expect_read(read_edf_header(memory_header_source(file), file.size()));
    // With no list given, every ordinary signal is wanted, and two rates among them cannot share
    // frames. The message groups the signals by rate.
    auto all = edf_channel_choice(e);
    ASSERT_TRUE(std::holds_alternative<format_error>(all));
    EXPECT_EQ(
        std::get<format_error>(all).message,
        "its signals have different sampling rates: 256 Hz (signals 1, 3), 128 Hz (signal 2)");
    // The list counts from 0 and the message above from 1, so this 1 is its "signal 2". Chosen
    // alone, it has a single rate and is accepted.
    const std::uint32_t second[] = {1};
    const edf_channels slow = expect_read(edf_channel_choice(e, second));
    EXPECT_EQ(slow.sampling_frequency, 128.0);
    EXPECT_EQ(slow.signals, std::vector<std::size_t>{1});
}

// What the reader must find in a file of MNE's tests; the start is ISO 8601 text in UTC.
struct mne_file_case {
    const char* name;
    const char* file;
    bool edf_plus;
    std::size_t channels;
    double frequency;
    const char* start;
};

// Reads the file where it lies. The header is checked against the row first, so a machine without
// MNE still tests that much before the case is marked as skipped.
void mne_files_read_as_mne_reads_them(const mne_file_case& c) {
    scratch_dir dir;
    const std::string path = std::string(MNE_TEST_FILES) + "/" + c.file;
    std::ifstream in(path, std::ios::binary);
    const bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    // A file that cannot be opened reads as empty, and the path in the message says which one.
    ASSERT_FALSE(file.empty()) << path;
    const edf_recording e = expect_read(read_edf_header(memory_header_source(file), file.size()));
    const edf_channels choice = expect_read(edf_channel_choice(e));
    EXPECT_EQ(e.edf_plus, c.edf_plus);
    EXPECT_EQ(choice.signals.size(), c.channels);
    EXPECT_EQ(choice.sampling_frequency, c.frequency);
    ASSERT_TRUE(e.start_time);
    EXPECT_EQ(iso8601_utc(*e.start_time), c.start);
    EXPECT_EQ(e.count, edf_record_count::stated);
    if (!have_mne()) GTEST_SKIP() << "MNE (python3-mne) is missing: the header alone was checked";
    compare_with_mne(dir, path, e, choice, edf_frames(file, e, choice));
}

// The second file's records last 9.59375 s, which at 128 Hz is a whole 1228 samples. The rate is
// exact although the duration is not a round number.
const mne_file_case mne_files[] = {
    {"DuplicateChannelLabels", "duplicate_channel_labels.edf", true, 3, 250.0,
     "2018-04-01T14:12:44Z"},
    {"PlainEdfRecordsOf9_59375Seconds", "test_edf_stim_channel.edf", false, 25, 128.0,
     "2015-06-02T10:41:57Z"},
};
const bool mne_files_registered = testing::register_rows(
    "MneFiles/EdfReader", "ReadAsMneReadsThem", mne_files, mne_files_read_as_mne_reads_them);

// The header itself reads well and even gives its start. The refusal comes from the choice of
// channels, so a caller may still pick signals of one rate.
TEST(MneFilesEdfReader, UnevenRatesAreNamed) {
    const std::string path = std::string(MNE_TEST_FILES) + "/test_uneven_samp.edf";
    std::ifstream in(path, std::ios::binary);
    const bytes file{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    const edf_recording e = expect_read(read_edf_header(memory_header_source(file), file.size()));
    auto all = edf_channel_choice(e);
    ASSERT_TRUE(std::holds_alternative<format_error>(all));
    EXPECT_EQ(std::get<format_error>(all).message,
              "its signals have different sampling rates: 100 Hz (signal 1), 12.8 Hz (signal 2)");
    EXPECT_EQ(iso8601_utc(*e.start_time), "2000-07-13T12:05:48Z");
}


// ---- Sidecars: BrainVision files written by BioSig's save2gdf, beside what
// MNE reads from them.

bool have_save2gdf() {
    static const bool found = have("command -v save2gdf");
    return found;
}

std::string text_of(const bytes& b) { return {b.begin(), b.end()}; }

// The stored sample of `channel` in `frame`, where the recording says it lies.
double stored_sample(const described_recording& r, const bytes& data, std::uint64_t frame,
                     std::uint32_t channel) {
    // Follows the recording's own description of the layout, so one function serves interleaved
    // files and files written in blocks of one channel after another.
    std::uint64_t at = r.data_start;
    if (r.arrangement == sample_arrangement::frames) {
        at += (frame * r.channel_count + channel) * sample_bytes;
    } else {
        // Whole blocks are skipped first, then the channel's place in the block, then the samples
        // left over. With blocks of 100 frames, frame 250 lies two blocks on and 50 samples, or
        // 100 bytes, into its channel.
        at += frame / r.block_frames * r.block_bytes + r.channel_offsets[channel] +
              frame % r.block_frames * sample_bytes;
    }
    const auto v = static_cast<std::uint16_t>(data[at] | data[at + 1] << 8);
    // The same two bytes 0xFFFF mean -1 in a signed recording and 65535 in an unsigned one.
    return r.format == sample_format::signed_16 ? static_cast<std::int16_t>(v) : v;
}

// MNE's reading of `vhdr` beside the reader's: the channels and their
// names, the rate, the frames, the start, and every physical value. MNE
// gives values in volts (siemens, ...) where it knows the unit: its factor
// must be the reader's scale times a power of ten.
void compare_brainvision_with_mne(const scratch_dir& dir, const std::string& vhdr,
                                  const described_recording& r, const bytes& data,
                                  std::vector<double>* mne_factors = nullptr) {
    // Runs the script on the header and goes through its rows from general to particular: six rows
    // about the recording and then one row of values per channel. If mne_factors is given, MNE's
    // factor for each channel is added to it for a later comparison.
    tool_result mne =
        shell(dir, "/usr/bin/python3 '" BRAINVISION_READBACK_SCRIPT "' '" + vhdr + "'");
    ASSERT_EQ(mne.exit_code, 0) << mne.err;
    std::istringstream lines(mne.out);
    std::string line;
    // The lines are kept whole as well as split, because channel names contain spaces and must be
    // compared as they stand.
    std::vector<std::string> text_rows;
    std::vector<std::vector<std::string>> rows;
    while (std::getline(lines, line)) {
        text_rows.push_back(line);
        rows.push_back(words(line));
    }
    ASSERT_EQ(rows.size(), 6 + r.channel_count);
    EXPECT_EQ(rows[0][1], std::to_string(r.channel_count));
    EXPECT_DOUBLE_EQ(std::stod(rows[1][1]), r.sampling_frequency);
    EXPECT_EQ(rows[2][1], std::to_string(r.frames));
    EXPECT_EQ(rows[3][1], r.start_time ? std::to_string(*r.start_time) : "None");
    std::string names;
    // Joined with a bar, as the script prints them, in channel order.
    for (const described_channel& c : r.channels) names += (names.empty() ? "" : "|") + c.label;
    EXPECT_EQ(text_rows[4], "names " + names);
    ASSERT_EQ(rows[5].size(), 1 + r.channel_count);
    for (std::uint32_t k = 0; k < r.channel_count; ++k) {
        const std::vector<std::string>& physical = rows[6 + k];
        ASSERT_EQ(physical.size(), 1 + r.frames) << k;
        // A channel without calibration has no physical values to compare; the reader's own reason
        // is shown.
        ASSERT_TRUE(r.channels[k].calibration) << r.channels[k].no_calibration;
        const channel_calibration c = *r.channels[k].calibration;
        // The factor between the header's unit and MNE's. A scale of 0.5 in microvolts beside
        // MNE's 5e-07 gives 1e-06, whose power is -6.
        const double unit_factor = std::stod(rows[5][k + 1]) / c.scale;
        if (mne_factors != nullptr) mne_factors->push_back(std::stod(rows[5][k + 1]));
        const double power = std::round(std::log10(unit_factor));
        // Any factor that is not a power of ten means that the scales disagree and not just the
        // units.
        EXPECT_NEAR(unit_factor, std::pow(10.0, power), unit_factor * 1e-12)
            << "channel " << k << " (" << r.channels[k].unit << ")";
        for (std::uint64_t f = 0; f < r.frames; ++f) {
            // The unit's factor applies to the offset too, as both scale and offset are in the
            // header's unit.
            const double ours = unit_factor * (c.scale * stored_sample(r, data, f, k) + c.offset);
            // The allowance is relative, so it vanishes for a value of 0; the added 1e-300 keeps
            // it above zero.
            ASSERT_NEAR(std::stod(physical[f + 1]), ours, std::fabs(ours) * 1e-12 + 1e-300)
                << "channel " << k << " frame " << f;
        }
    }
}

// Channels one after another: VECTORIZED's order of a MULTIPLEXED file.
bytes vectorized(const bytes& frames, std::size_t channels) {
    // n is the number of frames. Two channels stored as a0 b0 a1 b1 become a0 a1 b0 b1: sample f
    // of channel c moves to place c x n + f, and both of its bytes move together.
    const std::size_t n = frames.size() / (2 * channels);
    bytes out(frames.size());
    for (std::size_t f = 0; f < n; ++f) {
        for (std::size_t c = 0; c < channels; ++c) {
            out[2 * (c * n + f)] = frames[2 * (f * channels + c)];
            out[2 * (c * n + f) + 1] = frames[2 * (f * channels + c) + 1];
        }
    }
    return out;
}

// Changes the first place where the text occurs. A text that is not found is reported, since the
// case would otherwise run on an unedited header and pass without testing its change.
std::string replaced(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// qvswrap's conversion of the same files with their calibration: every
// stored sample in its frame (interleaved where the file is vectorized),
// each channel's scale MNE's factor but for the power of ten of its unit,
// no offset, and the start MNE reads.
void converted_whole_as_mne_reads(const scratch_dir& dir, const described_recording& r,
                                  const bytes& data, const std::vector<double>& mne_factors) {
    // Takes the channels, frames, start and samples already compared with MNE as the expected
    // values, so an error in the conversion can be told from one in the reader. The caller must
    // have made sure that there is a start time.
    const tool_result run = testing::run_program(
        testing::qvswrap_path(),
        {"rec.vhdr", "rec.qvs", "--calibration=header", "--creation-time=header"},
        {dir.path(), std::nullopt});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    // Looking for the text at position 0 alone makes this a test of how the report begins.
    EXPECT_EQ(run.out.rfind("Layout from rec.vhdr: " + std::to_string(r.channel_count) +
                                " channels, ", 0), 0u) << run.out;
    const bytes qvs = dir.read("rec.qvs");
    memory_input in(qvs);
    const qvs_header h = read_qvs_header(in, qvs.size());
    ASSERT_EQ(h.channels.size(), r.channel_count);
    EXPECT_EQ(h.frames, r.frames);
    EXPECT_EQ(h.creation_time, static_cast<std::uint32_t>(*r.start_time));
    // One factor per channel must have been gathered, as they are indexed next.
    ASSERT_EQ(mne_factors.size(), r.channel_count);
    for (std::uint32_t k = 0; k < r.channel_count; ++k) {
        // The power is worked out from the scale in the QVS file, then taken back out, so a scale
        // changed by any other factor on its way into the file fails.
        const double power = std::round(std::log10(mne_factors[k] / h.channels[k].calibration.scale));
        EXPECT_NEAR(h.channels[k].calibration.scale * std::pow(10.0, power), mne_factors[k],
                    std::fabs(mne_factors[k]) * 1e-12) << "channel " << k;
        EXPECT_EQ(h.channels[k].calibration.offset, 0) << "channel " << k;
    }
    const std::uint64_t start = data_section_offset(r.channel_count);
    // The size must match exactly, so nothing may follow the last frame, and the loops below stay
    // inside the file.
    ASSERT_EQ(qvs.size(), start + r.frames * r.channel_count * sample_bytes);
    for (std::uint64_t f = 0; f < r.frames; ++f) {
        for (std::uint32_t k = 0; k < r.channel_count; ++k) {
            // The output is interleaved whatever the input was; stored_sample finds the same
            // sample in the input's own arrangement.
            const std::uint64_t at = start + (f * r.channel_count + k) * sample_bytes;
            const auto v = static_cast<std::int16_t>(qvs[at] | qvs[at + 1] << 8);
            ASSERT_EQ(v, stored_sample(r, data, f, k)) << "channel " << k << " frame " << f;
        }
    }
}

// edit may be empty, which leaves BioSig's files as written. It gets the channel count because
// rearranging the data needs it.
struct biosig_case {
    const char* name;
    const char* edf;  // one of MNE's EDF files, written as BrainVision by BioSig
    // What the case changes in the header and the data before both readers
    // read them.
    std::function<void(std::string& header, bytes& data, std::size_t channels)> edit;
};

const biosig_case biosig_cases[] = {
    {"AsWritten25Channels", "test_edf_stim_channel.edf", nullptr},
    // Its two channels of one name renamed: MNE 1.3 renames one of them and
    // then cannot find its unit.
    {"AsWrittenWithAnnotationsChannel", "duplicate_channel_labels.edf",
     [](std::string& h, bytes&, std::size_t) {
         h = replaced(h, "Ch3=EEG F1-Ref,", "Ch3=EEG F1-Ref again,");
     }},
    {"ResolutionsAndUnits", "test_edf_stim_channel.edf",
     [](std::string& h, bytes&, std::size_t) {
         // A scale other than 1 and a unit other than the file's usual one, so that neither can be
         // ignored unnoticed.
         h = replaced(h, "Ch1=EEG Fp1,,1,uV", "Ch1=EEG Fp1,,0.5,mV");
         // In BrainVision headers \1 stands for a comma inside a name. The unit is left out here,
         // and both readers must settle on the same default.
         h = replaced(h, "Ch2=EEG Fp2,,1,uV", "Ch2=EEG\\1Fp2,,0.1");
     }},
    // (MNE 1.3 does not read UINT_16; the unit tests cover it.)
    {"Vectorized", "duplicate_channel_labels.edf",
     [](std::string& h, bytes& d, std::size_t channels) {
         h = replaced(h, "Ch3=EEG F1-Ref,", "Ch3=EEG F1-Ref again,");
         // The header and the data must change together: either alone would describe samples that
         // are not where it says.
         h = replaced(h, "DataOrientation=MULTIPLEXED", "DataOrientation=VECTORIZED");
         d = vectorized(d, channels);
     }},
};

// BioSig writes the files, the case edits them, and then this project's reader, MNE and the whole
// conversion have to agree on them. Both other tools are needed, so the case is skipped without
// either.
void biosig_files_read_as_mne_reads_them(const biosig_case& c) {
    if (!have_save2gdf()) GTEST_SKIP() << "BioSig's save2gdf (biosig-tools) is missing";
    if (!have_mne()) GTEST_SKIP() << "MNE (python3-mne) is missing";
    scratch_dir dir;
    tool_result made = shell(dir, std::string("save2gdf -f=BVA '" MNE_TEST_FILES "/") + c.edf +
                                      "' rec.eeg");
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // BioSig names its marker file "vhdr" and writes an amplifier table in
    // [Comment] that MNE cannot read: both mended, for both readers.
    std::string header = replaced(text_of(dir.read("rec.vhdr")), "MarkerFile=vhdr",
                                  "MarkerFile=rec.vmrk");
    // Everything from the comment section on is dropped; a header without that section stays
    // whole.
    header = header.substr(0, header.find("[Comment]"));
    bytes data = dir.read("rec.eeg");
    const std::string marker = text_of(dir.read("rec.vmrk"));
    // The names are worked out from the header's text alone, so the size of the data file is given
    // as 0 at this point.
    const auto files = brainvision_named_files({"rec.vhdr", header, 0});
    ASSERT_TRUE(std::holds_alternative<brainvision_files>(files));
    // 17 is the length of "NumberOfChannels=", and the number is read up to the end of its line.
    const std::size_t channels = static_cast<std::size_t>(std::stoul(
        header.substr(header.find("NumberOfChannels=") + 17)));
    if (c.edit) c.edit(header, data, channels);
    // The edited files are written back before anything reads them from the folder, so MNE and
    // qvswrap see what the reader below is given in memory.
    dir.write("rec.vhdr", header);
    dir.write("rec.eeg", data);
    const described_recording r =
        expect_read(read_brainvision({"rec.vhdr", header, data.size()}, marker));
    EXPECT_EQ(r.data_file, "rec.eeg");
    ASSERT_TRUE(r.start_time);
    std::vector<double> factors;
    compare_brainvision_with_mne(dir, "rec.vhdr", r, data, &factors);
    // An ASSERT in the helper ends the helper and not this function. Going on would compare the
    // conversion with an incomplete list of factors.
    if (::testing::Test::HasFatalFailure()) return;
    converted_whole_as_mne_reads(dir, r, data, factors);
}
const bool biosig_cases_registered = testing::register_rows(
    "BioSig/BrainVisionReader", "ReadAsMneReadsThem", biosig_cases,
    biosig_files_read_as_mne_reads_them);

// ---- Other projects' recordings committed beside the tests: MNE's
// BrainVision test files (tests/data/brainvision) and PhysioNet's WFDB
// records as wfdb-python ships them (tests/data/wfdb). Each header has a
// row saying what it must read as, or why it is refused.

bytes file_bytes(const std::filesystem::path& path) {
    // An empty result stands for an empty file and for one that cannot be opened.
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Searches the subfolders too. The extension includes its dot and must match in case. The result
// is sorted because a directory is listed in no particular order.
std::vector<std::filesystem::path> files_ending(const std::filesystem::path& folder,
                                                const std::string& extension) {
    std::vector<std::filesystem::path> found;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
        if (entry.is_regular_file() && entry.path().extension() == extension) {
            found.push_back(entry.path());
        }
    }
    std::sort(found.begin(), found.end());
    return found;
}

// Each channel's calibration as "scale offset unit", runs of channels that
// share one joined: "1-26: 0.5 0 µV; 27: 0.5 0 BS".
std::string calibrations_of(const described_recording& r) {
    // Numbers are written with the stream's usual six significant digits, which is the precision
    // the tables give: 0.0222405, for example.
    std::vector<std::string> each;
    for (const described_channel& c : r.channels) {
        std::ostringstream text;
        if (c.calibration) {
            text << c.calibration->scale << ' ' << c.calibration->offset << ' ' << c.unit;
        } else {
            text << "none (" << c.no_calibration << ")";
        }
        each.push_back(text.str());
    }
    std::string out;
    // first and last are zero-based ends of a run of equal texts. 32 equal channels end with last
    // at 31 and give "1-32: ..."; a run of one is written without the dash.
    for (std::size_t first = 0; first < each.size();) {
        std::size_t last = first;
        while (last + 1 < each.size() && each[last + 1] == each[first]) ++last;
        out += (out.empty() ? "" : "; ") + std::to_string(first + 1) +
               (last > first ? "-" + std::to_string(last + 1) : "") + ": " + each[first];
        first = last + 1;
    }
    return out;
}

// Gives the reason in place of the date where there is none, so the rows can pin down the reader's
// explanation as well.
std::string start_of(const described_recording& r) {
    return r.start_time ? iso8601_utc(*r.start_time) : "none: " + r.no_start_time;
}

// One header with what the reader must make of it. The calibrations are in the joined form of
// calibrations_of.
struct brainvision_sample {
    const char* name;
    const char* header;
    std::uint32_t channels;
    std::uint64_t frames;
    double frequency;
    const char* start;  // ISO 8601, or "none: " and why
    const char* calibrations;
};

// The first four channels of the units row state one resolution in four units: 500 nV, 0.0005 mV,
// 5e-07 V and 0.5 uV. The reader must keep each as written and convert none.
const brainvision_sample brainvision_samples[] = {
    {"Version1Utf8", "test.vhdr", 32, 7900, 1000.0, "2013-11-13T16:14:03Z",
     "1-26: 0.5 0 µV; 27: 0.5 0 BS; 28: 0.5 0 µS; 29: 0.5 0 ARU; 30: 0.5 0 uS; 31: 0.5 0 S; "
     "32: 0.5 0 C"},
    {"Version2UndatedSegment", "testv2.vhdr", 32, 7900, 1000.0,
     "none: testv2.vmrk dates no New Segment marker", "1-32: 0.5 0 µV"},
    {"Version2Units", "test_units.vhdr", 32, 7900, 1000.0, "2013-11-13T16:14:03Z",
     "1: 500 0 nV; 2: 0.0005 0 mV; 3: 5e-07 0 V; 4: 0.5 0 uV; 5-26: 0.5 0 µV; 27: 0.5 0 BS; "
     "28: 0.5 0 µS; 29: 0.5 0 ARU; 30: 0.5 0 uS; 31: 0.5 0 S; 32: 0.5 0 C"},
};

// The samples stay with the description, as stored_sample needs both.
struct read_sample {
    described_recording recording;
    bytes data;
};

// A BrainVision header of `folder` read as a conversion reads it: its data
// file's size, its marker file's text.
std::variant<read_sample, format_error> read_brainvision_sample(const std::filesystem::path& path) {
    // Two steps, as the data file's size is needed before the header can be read in full: first
    // the names of the other files from the header's text, then the reading itself. A refusal by
    // either step is passed on unchanged.
    const std::string header = text_of(file_bytes(path));
    const auto files = brainvision_named_files({path.filename().string(), header, 0});
    if (const auto* refusal = std::get_if<format_error>(&files)) return *refusal;
    const auto& named = std::get<brainvision_files>(files);
    const std::filesystem::path folder = path.parent_path();
    bytes data = file_bytes(folder / named.data_file);
    // Stays empty where the header names no marker file or the named one is not there, so the
    // reader can tell that apart from a marker file without text.
    std::optional<std::string> marker;
    if (!named.marker_file.empty() && std::filesystem::is_regular_file(folder / named.marker_file)) {
        marker = text_of(file_bytes(folder / named.marker_file));
    }
    auto read = read_brainvision({path.filename().string(), header, data.size()}, marker);
    if (const auto* refusal = std::get_if<format_error>(&read)) return *refusal;
    return read_sample{std::get<described_recording>(std::move(read)), std::move(data)};
}

// Checks the reader against the row, which needs no tool, and then every value against MNE.
// Without MNE the case counts as skipped, but a failure found before that point still fails it.
void brainvision_samples_read_as_mne_reads_them(const brainvision_sample& c) {
    const std::filesystem::path path = std::filesystem::path(BRAINVISION_SAMPLE_FILES) / c.header;
    const read_sample s = expect_read(read_brainvision_sample(path));
    const described_recording& r = s.recording;
    EXPECT_EQ(r.data_file, "test.eeg");
    EXPECT_EQ(r.channel_count, c.channels);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_EQ(r.sampling_frequency, c.frequency);
    EXPECT_EQ(r.format, sample_format::signed_16);
    EXPECT_EQ(r.arrangement, sample_arrangement::frames);
    EXPECT_EQ(start_of(r), c.start);
    EXPECT_EQ(calibrations_of(r), c.calibrations);
    // Comparing with an empty list, and not just its size, makes a failure print the warnings.
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
    if (!have_mne()) GTEST_SKIP() << "MNE (python3-mne) is missing: the header alone was checked";
    scratch_dir dir;
    compare_brainvision_with_mne(dir, path.string(), r, s.data);
}
const bool brainvision_samples_registered = testing::register_rows(
    "SampleFiles", "BrainVisionReadAsMneReadsThem", brainvision_samples,
    brainvision_samples_read_as_mne_reads_them);

// Each signal's samples summed as WFDB's checksums are: modulo 65536, the
// sample being the stored value less 32768 in offset binary.
std::uint16_t checksum_of(const described_recording& r, const bytes& data, std::uint32_t k) {
    // The sum is kept in 16 bits and wraps by itself: adding -1 to 0 leaves 65535.
    std::uint16_t sum = 0;
    for (std::uint64_t f = 0; f < r.frames; ++f) {
        const double v = stored_sample(r, data, f, k);
        // In offset binary 0x8000 is zero, so the checksum is taken over 32768 less than each
        // stored value.
        const double sample = r.format == sample_format::unsigned_16 ? v - 32768 : v;
        sum = static_cast<std::uint16_t>(sum + static_cast<std::int64_t>(sample));
    }
    return sum;
}

// The header of a record of one signal file per signal, cut to its signal
// `n` alone: the record line with a signal count of 1, and that signal's line.
std::string one_signal_record(const std::string& header, std::size_t n) {
    std::vector<std::string> lines;
    std::istringstream in(header);
    for (std::string line; std::getline(in, line);) {
        // Lines may end in CR LF, and getline leaves the CR, which would otherwise become part of
        // the last word.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        // With comments and empty lines gone, place 0 is the record line and place n is signal n,
        // counted from 1.
        if (!line.empty() && line[0] != '#') lines.push_back(line);
    }
    EXPECT_GT(lines.size(), n);
    // The check above reports a signal that does not exist but does not stop the function; the
    // whole header is returned so that nothing is indexed past the end.
    if (lines.size() <= n) return header;
    std::vector<std::string> record = words(lines[0]);
    // The second field of the record line is the number of signals.
    record[1] = "1";
    std::string text;
    for (const std::string& w : record) text += (text.empty() ? "" : " ") + w;
    return text + "\n" + lines[n] + "\n";
}

std::string wfdb_header_text(const char* file, std::size_t signal) {
    // Signal numbers start at 1, which leaves 0 free to ask for the header as it is.
    const std::string header = text_of(file_bytes(std::filesystem::path(WFDB_SAMPLE_FILES) / file));
    return signal == 0 ? header : one_signal_record(header, signal);
}

// A record whose signal file is at hand, so that its checksums can be worked out.
struct wfdb_sample {
    const char* name;
    const char* header;
    std::size_t signal;  // 0: the whole record; else that signal alone
    std::uint32_t signals;
    std::uint64_t frames;
    double frequency;
    sample_format format;
    const char* calibrations;
};

// The two rows of binformats.hea show one scale with different zeros: in the unsigned format a
// stored 0 means -32768, so the offset is 0.005 x -32768 = -163.84.
const wfdb_sample wfdb_samples[] = {
    {"FourEcgSignals", "test01_00s.hea", 0, 4, 4000, 500.0, sample_format::signed_16,
     "1-4: 0.01 0 mV"},
    {"Format16", "binformats.hea", 2, 1, 499, 200.0, sample_format::signed_16,
     "1: 0.005 0 mV"},
    {"Format160", "binformats.hea", 5, 1, 499, 200.0, sample_format::unsigned_16,
     "1: 0.005 -163.84 mV"},
};

// Finds the signal file through the header, reads the record against that file's real size, and
// sums each signal. A checksum covers every sample, so a wrong start, order, sign or frame count
// would show, and no other reader is needed.
void wfdb_checksums_hold_over_the_signal_file(const wfdb_sample& c) {
    const std::string header = wfdb_header_text(c.header, c.signal);
    const std::string file = expect_read(wfdb_data_file({c.header, header, 0}));
    const bytes data = file_bytes(std::filesystem::path(WFDB_SAMPLE_FILES) / file);
    // An empty file is reported under its name here, before the reader could refuse it for its
    // size.
    ASSERT_FALSE(data.empty()) << file;
    const described_recording r = expect_read(read_wfdb({c.header, header, data.size()}));
    EXPECT_EQ(r.channel_count, c.signals);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_EQ(r.sampling_frequency, c.frequency);
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.data_start, 0u);
    EXPECT_EQ(calibrations_of(r), c.calibrations);
    EXPECT_EQ(start_of(r),
              "none: " + std::string(c.header) + "'s record line states no base time and date");
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
    ASSERT_EQ(r.channels.size(), c.signals);
    for (std::uint32_t k = 0; k < r.channel_count; ++k) {
        // Fatal, since the checksum is taken out of the optional just below; a header without one
        // would leave the case with nothing to prove.
        ASSERT_TRUE(r.channels[k].checksum) << "signal " << k + 1;
        EXPECT_EQ(checksum_of(r, data, k), *r.channels[k].checksum) << "signal " << k + 1;
    }
}
const bool wfdb_samples_registered = testing::register_rows(
    "SampleFiles", "WfdbChecksumsHoldOverTheSignalFile", wfdb_samples,
    wfdb_checksums_hold_over_the_signal_file);

// Headers whose signal files are too large to keep here, read against the
// size of the file as PhysioNet has it (a103l.mat's 495024 bytes), or that
// the header states where that is not at hand.
struct wfdb_header_sample {
    const char* name;
    const char* header;
    // Given to the reader in place of a real file's size, so it must fit the stated frames.
    std::uint64_t data_size;
    std::uint32_t signals;
    std::uint64_t frames;
    double frequency;
    std::uint64_t data_start;
    const char* start;
    const char* calibrations;
};

// The first size is 24 + 82500 x 3 x 2 = 495024: the 24 bytes before the first sample count
// towards it. The others are signals x frames x 2 with nothing in front. A time without a date
// gives no start, and the reason quotes the time.
const wfdb_header_sample wfdb_header_samples[] = {
    {"ByteOffset", "a103l.hea", 495024, 3, 82500, 250.0, 24,
     "none: a103l.hea's record line states no base time and date",
     "1: 0.000137988 0 mV; 2: 9.5057e-05 0 mV; 3: 7.98085e-05 0 NU"},
    {"BaseTimeAndDate", "n16.hea", 5 * 3080000 * 2, 5, 3080000, 100.0, 0,
     "2006-01-01T22:34:47Z", "1-5: 0.0222405 0 uV"},
    {"CounterFrequencyAndTimeWithoutDate", "12726.hea", 3 * 825000 * 2, 3, 825000, 250.0, 0,
     "none: 12726.hea's record line states a base time, 15:08:24, but no date",
     "1: 0.0156201 -0.0624805 mmHg; 2: 0.000152579 0 mV; 3: 0.00571984 -64.0851 degrees"},
};

// Covers the header alone: layout, start and calibration. The samples are not at hand, so no
// checksum is compared.
void wfdb_headers_read_without_their_signal_file(const wfdb_header_sample& c) {
    const std::string header = wfdb_header_text(c.header, 0);
    const described_recording r = expect_read(read_wfdb({c.header, header, c.data_size}));
    EXPECT_EQ(r.channel_count, c.signals);
    EXPECT_EQ(r.frames, c.frames);
    EXPECT_EQ(r.sampling_frequency, c.frequency);
    EXPECT_EQ(r.format, sample_format::signed_16);
    EXPECT_EQ(r.data_start, c.data_start);
    EXPECT_EQ(start_of(r), c.start);
    EXPECT_EQ(calibrations_of(r), c.calibrations);
    EXPECT_EQ(r.warnings, std::vector<std::string>{});
}
const bool wfdb_header_samples_registered = testing::register_rows(
    "SampleFiles", "WfdbHeadersReadWithoutTheirSignalFile", wfdb_header_samples,
    wfdb_headers_read_without_their_signal_file);

// Serves both formats; the BrainVision rows leave signal at 0.
struct refused_sample {
    const char* name;
    const char* header;
    std::size_t signal;  // WFDB: 0 for the whole record, else that signal alone
    const char* message;
};

const refused_sample brainvision_refusals[] = {
    {"VectorizedFloat32Latin1", "test_old_layout_latin1_software_filter.vhdr", 0,
     "its [Binary Infos] BinaryFormat is \"IEEE_FLOAT_32\": only 16-bit samples, INT_16 and "
     "UINT_16, are read"},
};

// The refusal may come from either step of reading the sample. Its text has no file name in front,
// as that is added by the program and not by the reader.
void brainvision_samples_refused(const refused_sample& c) {
    auto read = read_brainvision_sample(std::filesystem::path(BRAINVISION_SAMPLE_FILES) / c.header);
    ASSERT_TRUE(std::holds_alternative<format_error>(read));
    EXPECT_EQ(std::get<format_error>(read).message, c.message);
}
const bool brainvision_refusals_registered = testing::register_rows(
    "SampleFiles", "BrainVisionRefusedNamingWhy", brainvision_refusals,
    brainvision_samples_refused);

// The rows with a signal number cut one signal out of binformats.hea. It is then the only one of
// its record, which is why the messages say "its signal 1" whatever the number. Read whole, the
// same header fails earlier, for having several signal files.
const refused_sample wfdb_refusals[] = {
    {"MultiSegment", "041s.hea", 0,
     "it is a multi-segment record (\"041s/2\"): only single-segment records are read"},
    {"Format212", "100.hea", 0,
     "its signal 1 is in WFDB format 212 (12-bit, two samples in three bytes): only formats 16 "
     "and 160 (16-bit little-endian) are read"},
    {"SignalFilePerSignal", "binformats.hea", 0,
     "its signals lie in more than one file (\"binformats.d0\", \"binformats.d1\"): only records "
     "of one signal file are read"},
    {"TwoSamplesPerFrame", "test01_00s_frame.hea", 0,
     "its signal 2 has 2 samples per frame: only one sample per signal and frame is read"},
    {"Skew", "test01_00s_skew.hea", 0,
     "its signal 2 has a skew of 3 samples: only records without skew are read"},
    {"Format8", "binformats.hea", 1,
     "its signal 1 is in WFDB format 8 (8-bit first differences): only formats 16 and 160 "
     "(16-bit little-endian) are read"},
    {"Format61", "binformats.hea", 3,
     "its signal 1 is in WFDB format 61 (16-bit big-endian): only formats 16 and 160 (16-bit "
     "little-endian) are read"},
    {"Format80", "binformats.hea", 4,
     "its signal 1 is in WFDB format 80 (8-bit offset binary): only formats 16 and 160 (16-bit "
     "little-endian) are read"},
    {"Format310", "binformats.hea", 7,
     "its signal 1 is in WFDB format 310 (10-bit, three samples in four bytes): only formats 16 "
     "and 160 (16-bit little-endian) are read"},
    {"Format311", "binformats.hea", 8,
     "its signal 1 is in WFDB format 311 (10-bit, three samples in four bytes): only formats 16 "
     "and 160 (16-bit little-endian) are read"},
    {"Format24", "binformats.hea", 9,
     "its signal 1 is in WFDB format 24 (24-bit): only formats 16 and 160 (16-bit "
     "little-endian) are read"},
    {"Format32", "binformats.hea", 10,
     "its signal 1 is in WFDB format 32 (32-bit): only formats 16 and 160 (16-bit "
     "little-endian) are read"},
};

// Refused from the header alone, before any signal file is looked for.
void wfdb_samples_refused(const refused_sample& c) {
    const std::string header = wfdb_header_text(c.header, c.signal);
    // Asking for the signal file's name must already refuse, so a caller learns the real reason
    // and not that some file could not be found.
    auto file = wfdb_data_file({c.header, header, 0});
    ASSERT_TRUE(std::holds_alternative<format_error>(file));
    EXPECT_EQ(std::get<format_error>(file).message, c.message);
    // The size, 1048576 bytes, is just a number that is not 0. Reading must refuse with the same
    // text as the step before, whichever of the two a caller uses first.
    auto read = read_wfdb({c.header, header, 1 << 20});
    ASSERT_TRUE(std::holds_alternative<format_error>(read));
    EXPECT_EQ(std::get<format_error>(read).message, c.message);
}
const bool wfdb_refusals_registered = testing::register_rows(
    "SampleFiles", "WfdbRefusedNamingWhy", wfdb_refusals, wfdb_samples_refused);

// Every header in the folders has its row, and every row its header: a file
// added or lost cannot pass unread.
TEST(SampleFiles, EveryHeaderHasItsRow) {
    // Names without their folder, as the rows give them, in the order files_ending sorted them.
    auto names = [](const std::filesystem::path& folder, const std::string& extension) {
        std::vector<std::string> found;
        for (const auto& path : files_ending(folder, extension)) found.push_back(path.filename().string());
        return found;
    };
    // Gathers the headers of any number of tables, whose row types differ but all have a header
    // member. The list starts as the empty one passed in.
    auto rows = [](std::vector<std::string> found, const auto&... tables) {
        (..., [&](const auto& table) {
            for (const auto& row : table) {
                // A header may have several rows, as binformats.hea does, but is listed once in
                // the folder.
                if (std::find(found.begin(), found.end(), row.header) == found.end()) {
                    found.push_back(row.header);
                }
            }
        }(tables));
        std::sort(found.begin(), found.end());
        return found;
    };
    // Accepted and refused headers are counted together, so a header may move from one table to
    // another but may not be without a row.
    EXPECT_EQ(names(BRAINVISION_SAMPLE_FILES, ".vhdr"),
              rows({}, brainvision_samples, brainvision_refusals));
    EXPECT_EQ(names(WFDB_SAMPLE_FILES, ".hea"),
              rows({}, wfdb_samples, wfdb_header_samples, wfdb_refusals));
}

// ---- A folder of further recordings named by QVSWRAP_SIDECAR_SAMPLES
// (other data sets of these formats a developer has at hand): each
// BrainVision header that is read beside MNE, each WFDB checksum verified.

std::filesystem::path given_samples() {
    // getenv gives a null pointer for a variable that is not set, from which a path must not be
    // made. A variable set to nothing also ends up as an empty path, and the test is then skipped.
    const char* folder = std::getenv("QVSWRAP_SIDECAR_SAMPLES");
    return folder == nullptr ? std::filesystem::path() : std::filesystem::path(folder);
}

// The content of the folder is not known in advance, so a refusal is printed and passed over, and
// only a disagreement over something that was read fails the test.
TEST(SampleFiles, GivenFolderReadAsMneAndItsChecksumsSay) {
    if (given_samples().empty()) GTEST_SKIP() << "QVSWRAP_SIDECAR_SAMPLES names no folder";
    int compared = 0, verified = 0;
    for (const std::filesystem::path& path : files_ending(given_samples(), ".vhdr")) {
        // Adds the path to any failure inside the loop, as the helpers' messages name just
        // channels and frames.
        SCOPED_TRACE(path.string());
        const auto read = read_brainvision_sample(path);
        if (const auto* refusal = std::get_if<format_error>(&read)) {
            std::cout << path.filename().string() << ": refused, " << refusal->message << "\n";
            continue;
        }
        const read_sample& s = std::get<read_sample>(read);
        // The comparison requires a calibration for every channel, so recordings with a channel
        // that lacks one are left out, as are all of them where MNE is not installed.
        if (!have_mne() ||
            std::any_of(s.recording.channels.begin(), s.recording.channels.end(),
                        [](const described_channel& c) { return !c.calibration; })) {
            continue;
        }
        // A folder of its own for each recording, removed from use before the next one is
        // compared.
        scratch_dir dir;
        compare_brainvision_with_mne(dir, path.string(), s.recording, s.data);
        std::cout << path.filename().string() << ": " << s.recording.channel_count
                  << " channels, " << s.recording.frames << " frames, as MNE reads them\n";
        ++compared;
    }
    for (const std::filesystem::path& path : files_ending(given_samples(), ".hea")) {
        SCOPED_TRACE(path.string());
        const std::string header = text_of(file_bytes(path));
        const auto file = wfdb_data_file({path.filename().string(), header, 0});
        if (std::holds_alternative<format_error>(file)) {
            std::cout << path.filename().string() << ": refused, "
                      << std::get<format_error>(file).message << "\n";
            continue;
        }
        const std::filesystem::path data_path = path.parent_path() / std::get<std::string>(file);
        // A header may have been copied without its signal file; it is passed over without a
        // message.
        if (!std::filesystem::is_regular_file(data_path)) continue;
        const bytes data = file_bytes(data_path);
        // The header has already been accepted by wfdb_data_file, so a refusal at this point, now
        // with the real size, is reported as a failure.
        const described_recording r =
            expect_read(read_wfdb({path.filename().string(), header, data.size()}));
        for (std::uint32_t k = 0; k < r.channel_count; ++k) {
            // Signals may come without a checksum here, unlike in the tables, and the others of
            // the record are still checked.
            if (!r.channels[k].checksum) continue;
            EXPECT_EQ(checksum_of(r, data, k), *r.channels[k].checksum) << "signal " << k + 1;
            ++verified;
        }
        std::cout << path.filename().string() << ": " << r.channel_count << " signals, "
                  << r.frames << " frames at " << r.sampling_frequency << " Hz\n";
    }
    // The totals show how much was really compared, since the test also passes for a folder in
    // which everything was refused or passed over.
    std::cout << compared << " BrainVision recordings compared with MNE, " << verified
              << " WFDB checksums verified\n";
}

}  // namespace
}  // namespace qvswrap

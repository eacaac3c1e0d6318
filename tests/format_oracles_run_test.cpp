// The built qvswrap converting WAV and EDF files that other projects wrote,
// with no layout typed, beside what their readers make of them: sox's WAV,
// Wave64 and (its header rewritten by hand) RF64 files beside sox's own raw
// output; EDFlib's EDF+ files beside the digital samples it was given; MNE's
// test files beside EDFlib's digital samples and, with --calibration=header,
// MNE's physical values within the header's resolution; and BrainVision and
// WFDB recordings of other projects (tests/data) beside their own data
// files, with the report's exact text. Each case that needs a tool is
// skipped where it is missing.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "qvs/qvs_reader.h"
#include "support/case_table.h"
#include "support/memory_streams.h"
#include "support/tool_runner.h"

namespace qvswrap {
namespace {

using testing::scratch_dir;
using testing::tool_result;
using bytes = std::vector<std::uint8_t>;

// A QVS file's samples begin after this many bytes and one channel record per channel: for 4
// channels at 57 + 4 x 406 = 1681.
constexpr std::size_t qvs_header_bytes = 57;
constexpr std::size_t channel_record_bytes = 406;

// Runs the command in the scratch folder, which is why the cases can use bare file names such as
// in.raw.
tool_result shell(const scratch_dir& dir, const std::string& command) {
    return testing::run_shell(command, {dir.path(), std::nullopt});
}

tool_result qvswrap(const scratch_dir& dir, const std::vector<std::string>& arguments) {
    return testing::run_program(testing::qvswrap_path(), arguments, {dir.path(), std::nullopt});
}

// The search runs once per process and its answer is kept, since each sox case asks. The command's
// output is thrown away and its exit code decides.
bool have_sox() {
    static const bool found = [] {
        scratch_dir dir;
        return shell(dir, "command -v sox >/dev/null 2>&1").exit_code == 0;
    }();
    return found;
}

// Tries the import with the same interpreter that later runs the readback script, so an MNE
// installed for another Python does not count. The import is slow, and its answer is kept for the
// whole run.
bool have_mne() {
    static const bool found = [] {
        scratch_dir dir;
        return shell(dir, "/usr/bin/python3 -c 'import mne' >/dev/null 2>&1").exit_code == 0;
    }();
    return found;
}

// Cuts away the header and the channel records. The file must be at least that long for this
// channel count, as the start is not checked against the end.
bytes data_section(const bytes& qvs, std::size_t channels) {
    return {qvs.begin() + static_cast<std::ptrdiff_t>(qvs_header_bytes + channel_record_bytes * channels),
            qvs.end()};
}

std::vector<std::string> words(const std::string& line) {
    std::istringstream in(line);
    return {std::istream_iterator<std::string>(in), std::istream_iterator<std::string>()};
}

// Reads four little-endian bytes. The top byte is widened to unsigned before its shift, because a
// byte of 128 or more moved up by 24 does not fit a signed int.
std::uint32_t u32_at(const bytes& b, std::size_t at) {
    return b[at] | b[at + 1] << 8 | b[at + 2] << 16 | static_cast<std::uint32_t>(b[at + 3]) << 24;
}

void put_u32(bytes& b, std::size_t at, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) b[at + static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(v >> (8 * i));
}

// A RIFF WAV file as RF64: its sizes 0xFFFFFFFF, the true ones in a ds64
// chunk before its first chunk, as recorders write files past 4 GiB; and a
// chunk after the data, which only the ds64 sizes keep out of the samples.
bytes as_rf64(const bytes& wav) {
    // The ds64 chunk states a length of 28: three 64-bit sizes and the 32-bit count of a table
    // that stays empty.
    bytes out = {'R', 'F', '6', '4', 0xFF, 0xFF, 0xFF, 0xFF, 'W', 'A', 'V', 'E', 'd', 's', '6', '4', 28, 0, 0, 0};
    std::uint64_t data_size = 0;
    // The first 12 bytes, RIFF, its size and WAVE, are replaced by the new opening; the chunks
    // after them are kept.
    bytes chunks(wav.begin() + 12, wav.end());
    for (std::size_t at = 0; at + 8 <= chunks.size();) {
        const std::uint32_t size = u32_at(chunks, at + 4);
        if (std::string(chunks.begin() + static_cast<std::ptrdiff_t>(at),
                        chunks.begin() + static_cast<std::ptrdiff_t>(at + 4)) == "data") {
            // The true size is taken before the field is overwritten, as from here on the ds64
            // chunk alone states it.
            data_size = size;
            put_u32(chunks, at + 4, 0xFFFFFFFF);
            break;
        }
        // Chunks are padded to an even length and the padding is not counted in their size: one of
        // 5 bytes is stepped over with 8 + 5 + 1 = 14.
        at += 8 + size + (size & 1);
    }
    // A reader that took the data to run to the end of the file would gain these 12 bytes, six
    // more frames in a mono file.
    const bytes note = {'n', 'o', 't', 'e', 4, 0, 0, 0, 'a', 'b', 'c', 'd'};
    chunks.insert(chunks.end(), note.begin(), note.end());
    // Counts what follows the RIFF size field: WAVE's 4 bytes, the ds64 chunk with its own 8-byte
    // head (8 + 28 = 36), and the chunks, the added one included.
    const std::uint64_t riff_size = 4 + 36 + chunks.size();
    // The third size is the sample count, left at 0.
    for (std::uint64_t v : {riff_size, data_size, std::uint64_t{0}}) {
        for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    }
    for (int i = 0; i < 4; ++i) out.push_back(0);  // no table of other sizes
    out.insert(out.end(), chunks.begin(), chunks.end());
    return out;
}

// Samples that differ from frame to frame and channel to channel.
bytes counting_samples(std::size_t frames, int channels) {
    bytes b;
    for (std::size_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            // As 977 is odd, a channel's values repeat only after 65536 frames, so all 2001 used
            // here differ. Frame 0 begins 3, 6154 and frame 1 begins 980; a shift by a frame or a
            // channel therefore shows.
            const auto v = static_cast<std::uint16_t>(f * 977 + static_cast<std::size_t>(c) * 6151 + 3);
            b.push_back(v & 0xFF);
            b.push_back(v >> 8);
        }
    }
    return b;
}

// One file for sox to make. The output options must end with a space and the file's name, because
// the name is cut out of them.
struct sox_run_case {
    const char* name;
    int channels;
    const char* output;  // sox's output options and file
    bool rf64;           // that file rewritten as RF64
};

// Makes a file from known samples, has sox decode it again as the expected bytes, and converts it
// without any layout options. The conversion has to find channels, rate and sample format in the
// header and copy the same bytes.
void sox_files_convert_to_sox_raw_output(const sox_run_case& c) {
    if (!have_sox()) GTEST_SKIP() << "sox is missing";
    scratch_dir dir;
    dir.write("in.raw", counting_samples(2001, c.channels));
    const std::string output = c.output;
    // Takes what follows the last space: "-t wav out.wav" gives out.wav.
    std::string file = output.substr(output.rfind(' ') + 1);
    tool_result made = shell(dir, "sox -r 22050 -e signed -b 16 -c " + std::to_string(c.channels) +
                                      " -t raw in.raw " + output);
    ASSERT_EQ(made.exit_code, 0) << made.err;
    // sox decodes its own file, before any rewriting as RF64, so the expected samples do not
    // depend on as_rf64.
    tool_result raw = shell(dir, "sox " + file + " -t raw -e signed -b 16 -L sox.raw");
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    if (c.rf64) {
        dir.write("rf64.wav", as_rf64(dir.read(file)));
        // The new name is used from here on, as the report's first line must name the file that
        // was converted.
        file = "rf64.wav";
    }
    tool_result run = qvswrap(dir, {file, "out.qvs"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    // The first line of the report alone is compared; the lines after it are left open.
    EXPECT_EQ(run.out.substr(0, run.out.find('\n')),
              "Layout from " + file + "'s header: " + std::to_string(c.channels) +
                  (c.channels == 1 ? " channel" : " channels") + ", 22050 Hz, signed 16-bit")
        << run.out;
    // For the RF64 rows this also shows that the chunk behind the data was not taken for samples.
    EXPECT_EQ(data_section(dir.read("out.qvs"), static_cast<std::size_t>(c.channels)),
              dir.read("sox.raw"));
}

const sox_run_case sox_run_cases[] = {
    {"WavMono", 1, "-t wav out.wav", false},
    {"WavStereo", 2, "-t wav out.wav", false},
    {"WavEightChannelsExtensible", 8, "-t wav out.wav", false},
    {"WavThirtyTwoChannelsExtensible", 32, "-t wav out.wav", false},
    {"Wave64Stereo", 2, "-t w64 out.w64", false},
    {"Wave64ThirtyTwoChannels", 32, "-t w64 out.w64", false},
    {"Rf64Mono", 1, "-t wav out.wav", true},
    {"Rf64EightChannelsExtensible", 8, "-t wav out.wav", true},
};
// The rows are registered while the program's globals are initialised, before main runs, and the
// constant exists just to make that call. It stands below its table because globals of one file
// are initialised from top to bottom.
const bool sox_run_registered = testing::register_rows(
    "Sox/Conversion", "FilesConvertToSoxRawOutput", sox_run_cases, sox_files_convert_to_sox_raw_output);

// EDFlib's reading of `file`: each ordinary signal's digital samples, in
// signal order.
std::vector<std::vector<int>> edflib_digital(const scratch_dir& dir, const std::string& file) {
    tool_result dump = testing::run_program(EDF_DUMP_PATH, {file}, {dir.path(), std::nullopt});
    // EXPECT is used because an ASSERT cannot stand in a function that returns a value. After a
    // failed dump the callers still notice the wrong number of signals.
    EXPECT_EQ(dump.exit_code, 0) << dump.out;
    std::vector<std::vector<int>> signals;
    for (const std::string& line : testing::lines_of(dump.out)) {
        if (line.rfind("digital", 0) != 0) continue;
        std::vector<int> samples;
        const std::vector<std::string> w = words(line);
        // Word 0 is the line's own tag, so the samples start at word 1.
        for (std::size_t i = 1; i < w.size(); ++i) samples.push_back(std::stoi(w[i]));
        signals.push_back(std::move(samples));
    }
    return signals;
}

// The frames of the data section, against each signal's samples.
void expect_frames_are(const bytes& data, const std::vector<std::vector<int>>& signals) {
    const std::size_t n = signals.size();
    ASSERT_GT(n, 0u);
    // Takes the signals to be of one length, the first one's. The size is settled here because the
    // loop below indexes the data without further checks.
    ASSERT_EQ(data.size(), 2 * n * signals[0].size());
    for (std::size_t s = 0; s < n; ++s) {
        for (std::size_t i = 0; i < signals[s].size(); ++i) {
            // The data is interleaved: with 3 signals, sample 2 of signal 1 is at byte 2 x (2 x 3
            // + 1) = 14.
            const std::size_t at = 2 * (i * n + s);
            ASSERT_EQ(static_cast<std::int16_t>(data[at] | data[at + 1] << 8), signals[s][i])
                << "signal " << s << " sample " << i;
        }
    }
}

// MNE's physical values of `file` against scale x sample + offset of the
// QVS file converted with --calibration=header, within a millionth of a
// step of the header's resolution.
void expect_mne_physical_values(const scratch_dir& dir, const std::string& file, const bytes& qvs,
                                std::size_t channels) {
    tool_result mne = shell(dir, "/usr/bin/python3 '" MNE_READBACK_SCRIPT "' '" + file + "'");
    ASSERT_EQ(mne.exit_code, 0) << mne.err;
    const std::vector<std::string> lines = testing::lines_of(mne.out);
    // The script prints five lines about the recording and then one per channel, which opens with
    // a word that is no value.
    ASSERT_EQ(lines.size(), 5 + channels);
    const bytes data = data_section(qvs, channels);
    for (std::size_t k = 0; k < channels; ++k) {
        const std::size_t record = qvs_header_bytes + channel_record_bytes * k;
        // Scale and offset are the last two doubles of a channel record: 390 + 8 + 8 is its full
        // 406 bytes.
        const double scale = testing::f64_at(qvs, record + 390);
        const double offset = testing::f64_at(qvs, record + 398);
        const std::vector<std::string> physical = words(lines[5 + k]);
        // Every channel must have a value for every frame, which keeps the index below inside the
        // data.
        ASSERT_EQ(2 * channels * (physical.size() - 1), data.size()) << k;
        for (std::size_t i = 0; i + 1 < physical.size(); ++i) {
            const std::size_t at = 2 * (i * channels + k);
            const double sample = static_cast<std::int16_t>(data[at] | data[at + 1] << 8);
            // The allowance is relative to the scale, taken as a magnitude because a header may
            // give a falling calibration with a negative scale.
            ASSERT_NEAR(std::stod(physical[i + 1]), scale * sample + offset, std::fabs(scale) * 1e-6)
                << "channel " << k << " sample " << i;
        }
    }
}

// signals counts the ordinary signals, which become channels; annotation signals are not among
// them.
struct edflib_run_case {
    const char* name;
    const char* kind;  // edf_write's
    std::size_t signals;
    bool with_mne;  // MNE's start-up is most of a case's time: where it adds a calibration
};

// The writer leaves two files, in.edf and the samples it was given as frames.raw. The QVS data
// section must equal the second byte for byte, so reordering the records into frames is checked
// without a second EDF reader.
void edflib_files_convert_to_their_samples(const edflib_run_case& c) {
    // The path is empty where the build did not find EDFlib.
    if (std::string(EDF_WRITE_PATH).empty()) GTEST_SKIP() << "EDFlib (libedf-dev) is missing";
    scratch_dir dir;
    tool_result made = testing::run_program(EDF_WRITE_PATH, {c.kind, "in.edf", "frames.raw"},
                                            {dir.path(), std::nullopt});
    ASSERT_EQ(made.exit_code, 0) << made.err;
    tool_result run = qvswrap(dir, {"in.edf", "out.qvs", "--calibration=header"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.err, "");
    const bytes qvs = dir.read("out.qvs");
    EXPECT_EQ(data_section(qvs, c.signals), dir.read("frames.raw"));
    // with_mne is asked first, so rows that do not want MNE do not pay for trying its import
    // either.
    if (c.with_mne && have_mne()) expect_mne_physical_values(dir, "in.edf", qvs, c.signals);
}

const edflib_run_case edflib_run_cases[] = {
    {"EdfPlus", "edfplus", 3, false},
    {"MillivoltsOf12Bits", "millivolts", 2, true},
    {"RecordsOf0_479Seconds", "fraction", 2, false},
    {"SixtyFourSignalsThreeAnnotationSignals", "many", 64, false},
};
const bool edflib_run_registered = testing::register_rows(
    "EdfLib/Conversion", "FilesConvertToTheirSamples", edflib_run_cases,
    edflib_files_convert_to_their_samples);

struct mne_run_case {
    const char* name;
    const char* file;
    std::size_t channels;
};

// Converts a copy of the file under a fixed name and compares it twice: the samples with EDFlib's
// dump, and the calibrated values with MNE's where that is installed.
void mne_files_convert_as_readers_read_them(const mne_run_case& c) {
    if (std::string(EDF_DUMP_PATH).empty()) GTEST_SKIP() << "EDFlib (libedf-dev) is missing";
    scratch_dir dir;
    std::ifstream in(std::string(MNE_TEST_FILES) + "/" + c.file, std::ios::binary);
    // A file that could not be opened gives no bytes, and the conversion's exit code then fails
    // the case.
    dir.write("in.edf", bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    tool_result run = qvswrap(dir, {"in.edf", "out.qvs", "--calibration=header"});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    const bytes qvs = dir.read("out.qvs");
    std::vector<std::vector<int>> signals = edflib_digital(dir, "in.edf");
    // The count is settled before the frames are compared, since it fixes how the data section is
    // divided.
    ASSERT_EQ(signals.size(), c.channels);
    expect_frames_are(data_section(qvs, c.channels), signals);
    if (have_mne()) expect_mne_physical_values(dir, "in.edf", qvs, c.channels);
}

const mne_run_case mne_run_cases[] = {
    {"DuplicateChannelLabels", "duplicate_channel_labels.edf", 3},
    {"PlainEdfRecordsOf9_59375Seconds", "test_edf_stim_channel.edf", 25},
};
const bool mne_run_registered = testing::register_rows(
    "MneFiles/Conversion", "ConvertAsReadersReadThem", mne_run_cases,
    mne_files_convert_as_readers_read_them);

// Channels of a QVS file share one rate, so signals of 100 Hz and 12.8 Hz cannot be put into
// common frames. The refusal goes to standard output with exit code 1 and must leave no output
// file behind.
TEST(MneFilesConversion, UnevenRatesAreRefusedNamingThem) {
    scratch_dir dir;
    std::ifstream in(std::string(MNE_TEST_FILES) + "/test_uneven_samp.edf", std::ios::binary);
    dir.write("in.edf", bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()});
    tool_result run = qvswrap(dir, {"in.edf", "out.qvs"});
    EXPECT_EQ(run.exit_code, 1);
    EXPECT_EQ(run.out,
              "Cannot convert in.edf: its signals have different sampling rates: 100 Hz (signal 1), "
              "12.8 Hz (signal 2)\n");
    EXPECT_FALSE(dir.exists("out.qvs"));
}


// ---- BrainVision and WFDB recordings of other projects, each converted
// from a copy of its files under their own names: the data section is the
// data file's bytes (both are multiplexed, with nothing before the first
// sample), the report is exact, and a refusal leaves no output.

std::string repeated(const std::string& line, int times) {
    std::string out;
    for (int i = 0; i < times; ++i) out += line;
    return out;
}

// Shared by two rows: naming the .dat file must give the same report as naming its .hea, with the
// layout credited to the header both times. It stands above the table because the table copies it
// during initialisation.
const std::string wfdb_report =
    "Layout from test01_00s.hea: 4 channels, 500 Hz, signed 16-bit; samples in test01_00s.dat\n"
    "Using values: Chans = 4, Fp =        500, Data format = s\n" +
    repeated("0.01 0\n", 4) +
    "Note: test01_00s.hea names the channels, which a QVS file has no field for: "
    "1 ECG 1 [mV], 2 ECG 2 [mV], 3 ECG 3 [mV], 4 ECG 4 [mV]\n";

// One run of qvswrap with the exact outcome expected: its exit code, its whole standard output,
// and the file whose bytes the data section must equal.
struct sidecar_run_case {
    const char* name;
    const char* folder;
    std::vector<std::string> files;    // copied into the run's folder
    std::vector<std::string> arguments;
    int exit_code;
    std::string report;
    const char* data_file;  // the data section's bytes; nullptr where refused
    std::uint32_t creation_time;  // 0: not checked
};

// Exit code 0 is a conversion, 1 a recording that cannot be converted, and 2 an option the header
// cannot satisfy. The marker's date is taken as UTC: midnight of 2013-11-13 is 1384300800, and
// 16:14:03 adds 58443 seconds, which makes 1384359243.
const sidecar_run_case sidecar_run_cases[] = {
    {"BrainVisionWithItsStart", BRAINVISION_SAMPLE_FILES, {"test.vhdr", "test.vmrk", "test.eeg"},
     {"test.vhdr", "out.qvs", "--calibration=header", "--creation-time=header"}, 0,
     "Layout from test.vhdr: 32 channels, 1000 Hz, signed 16-bit; samples in test.eeg\n"
     "Using values: Chans = 32, Fp =       1000, Data format = s\n" +
         repeated("0.5 0\n", 32) +
         "Note: test.vhdr names the channels, which a QVS file has no field for: 1 FP1 [µV], "
         "2 FP2 [µV], 3 F3 [µV], 4 F4 [µV], 5 C3 [µV], 6 C4 [µV], 7 P3 [µV], 8 P4 [µV], "
         "9 O1 [µV], 10 O2 [µV], 11 F7 [µV], 12 F8 [µV], 13 P7 [µV], 14 P8 [µV], 15 Fz [µV], "
         "16 FCz [µV], 17 Cz [µV], 18 CPz [µV], 19 Pz [µV], 20 POz [µV], 21 FC1 [µV], "
         "22 FC2 [µV], 23 CP1 [µV], 24 CP2 [µV], 25 FC5 [µV], 26 FC6 [µV], 27 CP5 [BS], "
         "28 CP6 [µS], 29 HL [ARU], 30 HR [uS], 31 Vb [S], 32 ReRef [C]\n",
     "test.eeg", 1384359243},  // 2013-11-13 16:14:03, the New Segment marker's date
    {"BrainVisionFloat32Refused", BRAINVISION_SAMPLE_FILES,
     {"test_old_layout_latin1_software_filter.vhdr", "test_old_layout_latin1_software_filter.vmrk",
      "test_old_layout_latin1_software_filter.eeg"},
     {"test_old_layout_latin1_software_filter.vhdr", "out.qvs"}, 1,
     "Cannot convert test_old_layout_latin1_software_filter.vhdr: its [Binary Infos] "
     "BinaryFormat is \"IEEE_FLOAT_32\": only 16-bit samples, INT_16 and UINT_16, are read\n",
     nullptr, 0},
    {"Wfdb", WFDB_SAMPLE_FILES, {"test01_00s.hea", "test01_00s.dat"},
     {"test01_00s.hea", "out.qvs", "--calibration=header"}, 0,
     wfdb_report,
     "test01_00s.dat", 0},
    {"WfdbByItsSignalFile", WFDB_SAMPLE_FILES, {"test01_00s.hea", "test01_00s.dat"},
     {"test01_00s.dat", "out.qvs", "--calibration=header"}, 0,
     wfdb_report,
     "test01_00s.dat", 0},
    {"WfdbWithoutBaseTimeHasNoStart", WFDB_SAMPLE_FILES, {"test01_00s.hea", "test01_00s.dat"},
     {"test01_00s.hea", "out.qvs", "--creation-time=header"}, 2,
     "Cannot use --creation-time=header: test01_00s.hea's record line states no base time and "
     "date\n",
     nullptr, 0},
    {"WfdbSkewRefused", WFDB_SAMPLE_FILES, {"test01_00s_skew.hea", "test01_00s.dat"},
     {"test01_00s_skew.hea", "out.qvs"}, 1,
     "Cannot convert test01_00s_skew.hea: its signal 2 has a skew of 3 samples: only records "
     "without skew are read\n",
     nullptr, 0},
};

// A file that cannot be opened gives an empty result, not an error; callers have to check.
bytes file_bytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void sidecar_recordings_convert_to_their_data_files(const sidecar_run_case& c) {
    scratch_dir dir;
    for (const std::string& file : c.files) {
        const bytes b = file_bytes(std::string(c.folder) + "/" + file);
        // Without this a sample file that is not there would be copied as an empty one, and the
        // failure would seem to lie in the converter.
        ASSERT_FALSE(b.empty()) << file;
        dir.write(file, b);
    }
    tool_result run = qvswrap(dir, c.arguments);
    EXPECT_EQ(run.exit_code, c.exit_code) << run.err;
    EXPECT_EQ(run.out, c.report);
    // Refusals too are part of standard output, so nothing is expected on the error stream for any
    // row.
    EXPECT_EQ(run.err, "");
    // A refused row ends here, after making sure that no partial output was left.
    if (c.data_file == nullptr) {
        EXPECT_FALSE(dir.exists("out.qvs"));
        return;
    }
    const bytes qvs = dir.read("out.qvs");
    memory_input in(qvs);
    // The channel count comes from the written header and not from the row, so a wrong count moves
    // the start of the data section and fails the comparison.
    const qvs_header h = read_qvs_header(in, qvs.size());
    EXPECT_EQ(data_section(qvs, h.channels.size()), dir.read(c.data_file));
    if (c.creation_time != 0) {
        EXPECT_EQ(h.creation_time, c.creation_time);
    }
}
// The table holds strings and vectors that are built at start-up, so this has to stay below it;
// registering first would read rows that do not exist yet.
const bool sidecar_run_registered = testing::register_rows(
    "SampleFiles", "ConvertToTheirDataFiles", sidecar_run_cases,
    sidecar_recordings_convert_to_their_data_files);

}  // namespace
}  // namespace qvswrap

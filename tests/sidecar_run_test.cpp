// qvswrap's runs on raw data described by a sidecar (BrainVision, WFDB,
// SpikeGLX, Open Ephys, NeuroScope), over a file system in memory: the
// report, the data section, the calibration and start taken, the checksums
// verified, and every refusal of a sidecar that names a file it must not,
// each leaving an earlier output as it was.
#include <gtest/gtest.h>

#include "qvs/qvs_reader.h"
#include "qvs/qvs_records.h"
#include "support/case_table.h"
#include "support/memory_run.h"
#include "support/memory_streams.h"

namespace qvswrap::testing {
namespace sidecar_run {

using bytes = std::vector<std::uint8_t>;

// The size passed along is that of the whole file image, so the reader is given the same length as
// the stream it reads from.
qvs_header header_of_qvs(const bytes& file) {
    memory_input in(file);
    return read_qvs_header(in, file.size());
}

// Takes the bytes from the offset for this number of channels to the end of the file, so surplus
// bytes after the samples fail a comparison as well. A file shorter than that offset gives an
// empty section, which turns a truncated output into a failed expectation instead of an iterator
// past the end.
bytes data_section(const bytes& file, std::uint32_t channels) {
    const auto start = static_cast<std::ptrdiff_t>(data_section_offset(channels));
    return file.size() < static_cast<std::size_t>(start) ? bytes{} : bytes(file.begin() + start, file.end());
}

// Replaces the first occurrence only. Text that is not found fails the test through EXPECT_NE and
// comes back unchanged: without that check, a fixture whose wording had changed would leave a case
// running on an unedited sidecar. ASSERT_NE cannot stand here, since it needs a function that
// returns void.
std::string edited(std::string text, const std::string& from, const std::string& to) {
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// Two channels, 50 frames, each sample telling its frame and channel.
std::vector<int> two_channel_samples() {
    std::vector<int> s;
    for (int f = 0; f < 50; ++f) {
        // Channel 1 climbs from -120 to 223 and channel 2 falls from 3000 to 2461. The ranges do
        // not meet, so swapped channels show, and the negative start shows a lost sign. The 100
        // samples take 200 bytes, a size that expected texts further down rely on.
        s.push_back(f * 7 - 120);
        s.push_back(3000 - f * 11);
    }
    return s;
}

// ---- BrainVision

const std::string vhdr =
    "Brain Vision Data Exchange Header File Version 1.0\n"
    "[Common Infos]\n"
    "Codepage=UTF-8\n"
    "DataFile=rec.eeg\n"
    "MarkerFile=rec.vmrk\n"
    "DataFormat=BINARY\n"
    "DataOrientation=MULTIPLEXED\n"
    "NumberOfChannels=2\n"
    "SamplingInterval=2000\n"
    "[Binary Infos]\n"
    "BinaryFormat=INT_16\n"
    "[Channel Infos]\n"
    "Ch1=Fp1,,0.1,\xC2\xB5V\n"
    "Ch2=EOG,,0.5,mV\n";

// The last field of the New Segment marker is the recording's start, written as year, month, day,
// hour, minute, second and six digits of microseconds. This is where --creation-time=header gets
// its value for BrainVision, as the header file itself holds no start.
const std::string vmrk =
    "Brain Vision Data Exchange Marker File, Version 1.0\n"
    "[Common Infos]\n"
    "DataFile=rec.eeg\n"
    "[Marker Infos]\n"
    "Mk1=New Segment,,1,1,0,20131113161403794232\n";

// Builds a fresh folder on each call, so a test may overwrite or replace its files freely. A
// header passed in changes the sidecar alone: the data stays 200 interleaved bytes unless the test
// writes rec.eeg again.
memory_dir brainvision_dir(const std::string& header = vhdr) {
    memory_dir dir;
    dir.write("rec.vhdr", header);
    dir.write("rec.vmrk", vmrk);
    dir.write("rec.eeg", samples_le(two_channel_samples()));
    return dir;
}

// The 500 Hz come from the SamplingInterval of 2000 microseconds: 1,000,000 / 2000 = 500. The two
// lines after "Using values" are scale and offset for each channel, from the resolutions 0.1 and
// 0.5 in Ch1 and Ch2.
const std::string brainvision_report =
    "Layout from rec.vhdr: 2 channels, 500 Hz, signed 16-bit; samples in rec.eeg\n"
    "Using values: Chans = 2, Fp =        500, Data format = s\n"
    "0.1 0\n"
    "0.5 0\n"
    "Note: rec.vhdr names the channels, which a QVS file has no field for: 1 Fp1 [\xC2\xB5V], "
    "2 EOG [mV]\n";

TEST(SidecarRun, BrainVisionFromItsHeaderOrItsDataFile) {
    // Naming the data file must lead to the sidecar beside it and give the same report to the
    // letter, so one expected text serves both passes.
    for (const char* named : {"rec.vhdr", "rec.eeg"}) {
        SCOPED_TRACE(named);
        memory_dir dir = brainvision_dir();
        timed_result r = qvswrap(dir, {named, "rec.qvs", "--calibration=header",
                                       "--creation-time=header"});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out, brainvision_report);
        const bytes qvs = dir.read("rec.qvs");
        EXPECT_EQ(data_section(qvs, 2), samples_le(two_channel_samples()));
        const qvs_header h = header_of_qvs(qvs);
        // 2013-11-13 16:14:03 UTC, its microseconds left out.
        EXPECT_EQ(h.creation_time, 1384359243u);
        // ASSERT and not EXPECT, because the lines below index the second channel and would read
        // past the end of a shorter vector.
        ASSERT_EQ(h.channels.size(), 2u);
        EXPECT_EQ(h.channels[1].calibration.scale, 0.5);
        EXPECT_EQ(h.channels[1].calibration.offset, 0);
    }
}

// Stores the samples one channel after another and expects them back frame by frame, since the
// data section is compared with the interleaved order.
TEST(SidecarRun, BrainVisionVectorizedIsInterleaved) {
    std::vector<int> by_channel;
    const std::vector<int> frames = two_channel_samples();
    for (int c = 0; c < 2; ++c) {
        // Picks channel c out of the interleaved frames: for c = 1 and f = 0 it reads frames[1],
        // which is 3000, and this lands at by_channel[50], right after the 50 samples of the first
        // channel.
        for (std::size_t f = 0; f < 50; ++f) by_channel.push_back(frames[f * 2 + c]);
    }
    // Only the stated orientation changes here; the data file written by brainvision_dir is still
    // interleaved, so the next line has to replace it to match.
    memory_dir dir = brainvision_dir(edited(vhdr, "MULTIPLEXED", "VECTORIZED"));
    dir.write("rec.eeg", samples_le(by_channel));
    timed_result r = qvswrap(dir, {"rec.vhdr", "rec.qvs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(data_section(dir.read("rec.qvs"), 2), samples_le(frames));
}

TEST(SidecarRun, LayoutRawAndDataWithNoSidecarReadAsToday) {
    memory_dir dir = brainvision_dir();
    // The 4 channels and 1000 Hz contradict the 2 channels and 500 Hz of rec.vhdr on purpose. With
    // --layout=raw the arguments win, where a count that disagrees with a sidecar in use is
    // refused (see CountDisagrees below).
    timed_result raw = qvswrap(dir, {"rec.eeg", "a.qvs", "4", "1000", "s", "--layout=raw"});
    EXPECT_EQ(raw.exit_code, 0) << raw.out;
    // rfind with position 0 tests for a prefix: the report has to open with this line, so no
    // "Layout from" line may come before it.
    EXPECT_EQ(raw.out.rfind("Using values: Chans = 4", 0), 0u) << raw.out;
    // A sidecar beside the data that names another data file says nothing of it.
    dir.write("rec.vhdr", edited(vhdr, "DataFile=rec.eeg", "DataFile=other.eeg"));
    // other.eeg is really there, so the edited sidecar is sound in itself, and it is passed over
    // because it describes another file, not because its data is missing.
    dir.write("other.eeg", samples_le(two_channel_samples()));
    timed_result other = qvswrap(dir, {"rec.eeg", "b.qvs", "4", "1000", "s"});
    EXPECT_EQ(other.exit_code, 0) << other.out;
    EXPECT_EQ(other.out.find("Layout from"), std::string::npos) << other.out;
}

// ---- WFDB

// The sums of each channel's samples modulo 65536, as signed 16-bit values.
std::pair<int, int> sums_of(const std::vector<int>& samples, int less = 0) {
    // Walks the samples in pairs, so the vector must hold an even number of them. The parameter
    // less is taken off each sample first, which undoes the offset of offset binary data.
    int a = 0, b = 0;
    for (std::size_t i = 0; i < samples.size(); i += 2) {
        // Wrapping at each step gives the same result as wrapping once at the end, since both are
        // modulo 65536. For two_channel_samples the first channel sums to 2575, and the second to
        // 136525, which wraps to 136525 - 2 * 65536 = 5453.
        a = static_cast<std::int16_t>(a + samples[i] - less);
        b = static_cast<std::int16_t>(b + samples[i + 1] - less);
    }
    return {a, b};
}

// The record line states 2 signals, 250 Hz, 50 samples per signal and the start, with the day
// before the month. In each signal line the checksum is the field after the initial value. The
// format is a parameter so that a test can also pass a byte offset with it, as in "16+6".
std::string wfdb_header(int sum1, int sum2, const std::string& format = "16") {
    return "rec 2 250 50 12:30:15 25/12/2020\n"
           "rec.dat " + format + " 200(10)/mV 16 0 0 " + std::to_string(sum1) + " 0 MLII\n"
           "rec.dat " + format + " 400/uV 16 0 0 " + std::to_string(sum2) + " 0 V5\n";
}

TEST(SidecarRun, WfdbWithItsChecksumsCalibrationAndStart) {
    const std::vector<int> samples = two_channel_samples();
    const auto [a, b] = sums_of(samples);
    memory_dir dir;
    dir.write("rec.hea", wfdb_header(a, b));
    dir.write("rec.dat", samples_le(samples));
    // The expected calibration follows from the gain fields: 200(10)/mV means 200 units per mV
    // with 10 as the zero level, so scale 1 / 200 = 0.005 and offset -10 / 200 = -0.05. The second
    // signal, 400/uV, gives no baseline and its ADC zero is 0, hence 0.0025 and 0.
    timed_result r = qvswrap(dir, {"rec.hea", "rec.qvs", "--calibration=header",
                                   "--creation-time=header"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out,
              "Layout from rec.hea: 2 channels, 250 Hz, signed 16-bit; samples in rec.dat\n"
              "Using values: Chans = 2, Fp =        250, Data format = s\n"
              "0.005 -0.05\n"
              "0.0025 0\n"
              "Note: rec.hea names the channels, which a QVS file has no field for: 1 MLII [mV], "
              "2 V5 [uV]\n");
    const bytes qvs = dir.read("rec.qvs");
    EXPECT_EQ(data_section(qvs, 2), samples_le(samples));
    // The header states no zone, and the expected value counts its time as UTC. The SpikeGLX start
    // below is treated differently: there a missing zone is a refusal.
    EXPECT_EQ(header_of_qvs(qvs).creation_time, 1608899415u);  // 2020-12-25T12:30:15Z
}

TEST(SidecarRun, WfdbChecksumMismatchWarnsAndTheConversionStands) {
    const std::vector<int> samples = two_channel_samples();
    const auto [a, b] = sums_of(samples);
    memory_dir dir;
    // Only the second sum is wrong, by one: the header states 5454 where the samples give 5453.
    // The warning must therefore name signal 2 and stay silent on signal 1.
    dir.write("rec.hea", wfdb_header(a, b + 1));
    dir.write("rec.dat", samples_le(samples));
    // Neither calibration nor start is asked for and the data file is the one named, so the
    // checksums are seen to be verified without those options too.
    timed_result r = qvswrap(dir, {"rec.dat", "rec.qvs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_NE(r.out.find("Warning: signal 2 (V5) of rec.hea states the checksum " +
                         std::to_string(b + 1) + ", but its samples sum to " + std::to_string(b) +
                         " (modulo 65536); they are converted as they are\n"),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("signal 1"), std::string::npos) << r.out;
    // A wrong checksum changes nothing in the output: the samples are still copied bit for bit and
    // the exit code stays 0.
    EXPECT_EQ(data_section(dir.read("rec.qvs"), 2), samples_le(samples));
}

TEST(SidecarRun, WfdbOffsetBinaryChecksumsAreOfTheSamplesBeforeTheOffset) {
    std::vector<int> stored = two_channel_samples();
    // Format 160 stores each value with 32768 added, so -120 is stored as 32648 and 3000 as 35768.
    for (int& s : stored) s += 32768;
    // The checksum is defined on the values without the offset, so it is taken off again here. The
    // 50 offsets of a channel add up to 25 * 65536 and would vanish modulo 65536 anyway.
    const auto [a, b] = sums_of(stored, 32768);
    memory_dir dir;
    dir.write("rec.hea", wfdb_header(a, b, "160"));
    std::vector<std::uint8_t> data;
    // Writes the low byte first: 35768 is 0x8BB8 and becomes B8 8B.
    for (int s : stored) data.insert(data.end(), {static_cast<std::uint8_t>(s), static_cast<std::uint8_t>(s >> 8)});
    dir.write("rec.dat", data);
    timed_result r = qvswrap(dir, {"rec.hea", "rec.qvs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("unsigned 16-bit"), std::string::npos) << r.out;
    // The output keeps the stored, offset values and declares them unsigned; they are not turned
    // into signed samples on the way.
    EXPECT_EQ(data_section(dir.read("rec.qvs"), 2), data);
}

TEST(SidecarRun, WfdbSamplesAfterAByteOffsetAreSummedFromThere) {
    const std::vector<int> samples = two_channel_samples();
    const auto [a, b] = sums_of(samples);
    memory_dir dir;
    dir.write("rec.hea", wfdb_header(a, b, "16+6"));
    // Six bytes are one frame of four and half of another. Reading from byte 0 would therefore not
    // just add stray samples but also swap the two channels, which both the checksums and the data
    // section would show.
    bytes data = {1, 2, 3, 4, 5, 6};
    const bytes frames = samples_le(samples);
    data.insert(data.end(), frames.begin(), frames.end());
    dir.write("rec.dat", data);
    timed_result r = qvswrap(dir, {"rec.hea", "rec.qvs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Warning"), std::string::npos) << r.out;
    EXPECT_EQ(data_section(dir.read("rec.qvs"), 2), frames);
}

TEST(SidecarRun, AWfdbRecordCutShortConvertsItsWholeFramesAndChecksNoSums) {
    const std::vector<int> samples = two_channel_samples();
    const auto [a, b] = sums_of(samples);
    memory_dir dir;
    dir.write("rec.hea", wfdb_header(a, b));
    bytes data = samples_le(samples);
    // 195 bytes remain, which is 48 whole frames of 4 bytes and 3 bytes over; hence the 48 frames
    // expected below.
    data.resize(data.size() - 5);  // a frame and a byte of one more gone
    dir.write("rec.dat", data);
    timed_result r = qvswrap(dir, {"rec.hea", "rec.qvs"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // The shortfall itself must be warned of. The stated sums cover 50 frames and cannot be held
    // against 48, so a checksum warning on top would blame the samples for what the missing end
    // explains.
    EXPECT_NE(r.out.find("Warning: "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("states the checksum"), std::string::npos) << r.out;
    EXPECT_EQ(header_of_qvs(dir.read("rec.qvs")).frames, 48u);
}

TEST(SidecarRun, ASidecarThatIsNoRegularFileIsNeverRead) {
    memory_dir dir;
    // Opening a FIFO that has no writer can block for good, so a sidecar candidate's kind matters
    // before its content does. Here it is passed over, and the layout comes from the arguments 2,
    // 500 and s.
    dir.files.add("rec.vhdr", memory_file_system::kind::fifo);
    dir.write("rec.eeg", samples_le(two_channel_samples()));
    timed_result r = qvswrap(dir, {"rec.eeg", "rec.qvs", "2", "500", "s"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.find("Layout from"), std::string::npos) << r.out;
    EXPECT_EQ(data_section(dir.read("rec.qvs"), 2), samples_le(two_channel_samples()));
}

// ---- SpikeGLX

// A probe's AP and LF channel and the sync word, 10 frames: saved are
// acquired channels 1 (AP of probe channel 1), 3 (its LF) and 4 (sync),
// whose table gains are 1000 (AP) and 50 (LF).
const std::string imec_meta =
    "acqApLfSy=2,2,1\n"
    "fileCreateTime=2020-03-17T10:55:03\n"
    "fileSizeBytes=60\n"
    "imAiRangeMax=0.6\n"
    "imAiRangeMin=-0.6\n"
    "imMaxInt=512\n"
    "imSampRate=30000.25\n"
    "nSavedChans=3\n"
    "snsApLfSy=1,1,1\n"
    "snsSaveChanSubset=1,3:4\n"
    "typeThis=imec\n"
    "~imroTbl=(0,2)(0 0 0 500 250 1)(1 0 0 1000 50 1)\n";

std::vector<int> three_channel_samples() {
    std::vector<int> s;
    // Ten frames of three 16-bit samples make the 60 bytes that fileSizeBytes states in imec_meta.
    // The third value stands for the sync word and stays at 64.
    for (int f = 0; f < 10; ++f) s.insert(s.end(), {f - 5, 2 * f, 64});
    return s;
}

TEST(SidecarRun, SpikeGlxGainsInMicrovoltsAndItsLocalStartWithTheZoneGiven) {
    memory_dir dir;
    // A probe's meta runs to tens of KiB before typeThis, which sorts late.
    dir.write("run.imec0.ap.meta",
              "imDatApi=" + std::string(8000, '1') + "\n" + imec_meta);
    dir.write("run.imec0.ap.bin", samples_le(three_channel_samples()));
    timed_result r = qvswrap(dir, {"run.imec0.ap.bin", "run.qvs", "--calibration=header",
                                   "--creation-time=header+01:00"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    // Keeps the text up to and including the first line break, so that the layout line is compared
    // without tying this test to the rest of the report.
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "Layout from run.imec0.ap.meta: 3 channels, 30000.25 Hz, signed 16-bit; samples in "
              "run.imec0.ap.bin\n");
    const bytes qvs = dir.read("run.qvs");
    EXPECT_EQ(data_section(qvs, 3), samples_le(three_channel_samples()));
    const qvs_header h = header_of_qvs(qvs);
    EXPECT_EQ(h.creation_time, 1584438903u);  // 10:55:03 at +01:00 is 09:55:03Z
    ASSERT_EQ(h.channels.size(), 3u);
    // 0.6 V ÷ 512 ÷ 1000 = 1.171875 µV; ÷ 50 = 23.4375 µV; the sync word's gain is 1.
    EXPECT_EQ(h.channels[0].calibration.scale, 1.171875);
    // Saved channels have to be matched to the table by probe channel, not by position. The entry
    // of probe channel 0 has gains 500 and 250, so taking the first entry by mistake would give
    // 2.34375 and 4.6875 for the first two scales.
    EXPECT_EQ(h.channels[1].calibration.scale, 23.4375);
    EXPECT_EQ(h.channels[2].calibration.scale, 1171.875);

    timed_result no_zone = qvswrap(dir, {"run.imec0.ap.meta", "b.qvs", "--creation-time=header"});
    // Exit code 2 goes with an option that cannot be used, here and in the other "Cannot use"
    // refusals of these tests; a recording that cannot be converted, read or written over gives 1.
    EXPECT_EQ(no_zone.exit_code, 2);
    EXPECT_EQ(no_zone.out,
              "Cannot use --creation-time=header: its start, 2020-03-17T10:55:03 in "
              "fileCreateTime, is a local time of a zone it does not state: give the zone, as "
              "--creation-time=header+01:00\n");
    EXPECT_FALSE(dir.exists("b.qvs"));
}

// ---- Open Ephys

const std::string two_streams = R"({
  "continuous": [
    {"folder_name": "Neuropix-PXI-100.ProbeA-AP", "stream_name": "ProbeA-AP",
     "sample_rate": 30000.0, "num_channels": 1,
     "channels": [{"channel_name": "CH1", "bit_volts": 0.1949999928474426, "units": "uV"}]},
    {"folder_name": "Neuropix-PXI-100.ProbeA-LFP", "stream_name": "ProbeA-LFP",
     "sample_rate": 2500.0, "num_channels": 2,
     "channels": [{"channel_name": "CH1", "bit_volts": 0.5, "units": "uV"},
                  {"channel_name": "CH2", "bit_volts": 0.25, "units": "uV"}]}
  ]
})";

// Creates each folder before what goes into it. The two streams differ in channels, rate and
// samples, so a run that picks the wrong one cannot pass for the right one.
memory_dir open_ephys_dir() {
    memory_dir dir;
    dir.make_folder("rec");
    dir.make_folder("rec/continuous");
    dir.make_folder("rec/continuous/Neuropix-PXI-100.ProbeA-AP");
    dir.make_folder("rec/continuous/Neuropix-PXI-100.ProbeA-LFP");
    dir.write("rec/structure.oebin", two_streams);
    dir.write("rec/continuous/Neuropix-PXI-100.ProbeA-AP/continuous.dat", samples_le({1, 2, 3}));
    dir.write("rec/continuous/Neuropix-PXI-100.ProbeA-LFP/continuous.dat",
              samples_le(two_channel_samples()));
    return dir;
}

TEST(SidecarRun, OpenEphysStreamByNameOrByItsDataFile) {
    memory_dir dir = open_ephys_dir();
    // With two streams and nothing to choose by, the run is refused instead of taking the first,
    // and the message has to mention the streams there are.
    timed_result none = qvswrap(dir, {"rec/structure.oebin", "a.qvs"});
    EXPECT_EQ(none.exit_code, 1);
    EXPECT_EQ(none.out.rfind("Cannot convert rec/structure.oebin: ", 0), 0u) << none.out;
    EXPECT_NE(none.out.find("ProbeA-LFP"), std::string::npos) << none.out;
    EXPECT_FALSE(dir.exists("a.qvs"));

    const std::string data = "rec/continuous/Neuropix-PXI-100.ProbeA-LFP/continuous.dat";
    // The stream is chosen once by its stream_name and once by the path of its data file, from
    // which the structure file two folders further up has to be found. The report gives the
    // folder_name in both cases.
    for (std::vector<std::string> args :
         {std::vector<std::string>{"rec/structure.oebin", "b.qvs", "--stream=ProbeA-LFP"},
          std::vector<std::string>{data, "b.qvs", "--calibration=header"}}) {
        SCOPED_TRACE(args[0]);
        timed_result r = qvswrap(dir, args);
        EXPECT_EQ(r.exit_code, 0) << r.out;
        EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
                  "Layout from rec/structure.oebin (stream Neuropix-PXI-100.ProbeA-LFP): 2 "
                  "channels, 2500 Hz, signed 16-bit; samples in " + data + "\n");
        EXPECT_EQ(data_section(dir.read("b.qvs"), 2), samples_le(two_channel_samples()));
    }
    // Both passes write b.qvs, so this reads what the second one left, the pass that asked for
    // --calibration=header. It has to stay after the loop; 0.25 is the bit_volts of CH2.
    EXPECT_EQ(header_of_qvs(dir.read("b.qvs")).channels[1].calibration.scale, 0.25);
}

// ---- NeuroScope

TEST(SidecarRun, NeuroScopeRangeOverBitsAndAmplificationInMicrovolts) {
    memory_dir dir;
    dir.write("session1.xml",
              "<?xml version='1.0'?>\n<parameters>\n <acquisitionSystem>\n  <nBits>16</nBits>\n"
              "  <nChannels>2</nChannels>\n  <samplingRate>20000</samplingRate>\n"
              "  <voltageRange>20</voltageRange>\n  <amplification>1000</amplification>\n"
              "  <offset>0</offset>\n </acquisitionSystem>\n</parameters>\n");
    dir.write("session1.dat", samples_le(two_channel_samples()));
    // The sidecar is found through the shared stem, session1.dat to session1.xml, and the layout
    // needs no arguments.
    timed_result r = qvswrap(dir, {"session1.dat", "s.qvs", "--calibration=header"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n') + 1),
              "Layout from session1.xml: 2 channels, 20000 Hz, signed 16-bit; samples in "
              "session1.dat\n");
    const qvs_header h = header_of_qvs(dir.read("s.qvs"));
    // 20 V ÷ 2^16 ÷ 1000 = 0.30517578125 µV.
    EXPECT_EQ(h.channels[0].calibration.scale, 0.30517578125);
    EXPECT_EQ(data_section(dir.read("s.qvs"), 2), samples_le(two_channel_samples()));
}

// ---- The probe

TEST(SidecarRun, TheProbeCallsASidecarsLayoutExactFromEitherFile) {
    memory_dir dir = brainvision_dir();
    for (const char* named : {"rec.vhdr", "rec.eeg"}) {
        SCOPED_TRACE(named);
        const tool_result r = qvsinfo(dir, {"--probe", named});
        EXPECT_EQ(r.exit_code, 0) << r.out;
        // The size is that of the samples, 50 frames * 2 channels * 2 bytes = 200, even when the
        // sidecar is the file named. The first line and the suggested command repeat the name as
        // it was given.
        EXPECT_EQ(r.out, std::string(named) + "\n"
                  "  size:                200 bytes\n"
                  "  header:              none: the layout is in rec.vhdr; the samples start at "
                  "byte 0 of rec.eeg\n"
                  "  channels:            2\n"
                  "  sampling frequency:  500 Hz\n"
                  "  sample format:       s (signed 16-bit)\n"
                  "  confidence:          exact: its BrainVision sidecar rec.vhdr states the "
                  "layout\n"
                  "  suggested command:   qvswrap " + std::string(named) + " rec.qvs\n");
    }
    // A sidecar qvswrap refuses is no guess either.
    dir.write("rec.vhdr", edited(vhdr, "DataFile=rec.eeg", "DataFile=../rec.eeg"));
    // The sidecar is now one that qvswrap refuses, and the probe must pass on that refusal with
    // its reason, so the same text appears here and in the Parent case below.
    const tool_result refused = qvsinfo(dir, {"--probe", "rec.vhdr"});
    EXPECT_NE(refused.out.find("problem:             qvswrap refuses it: Cannot convert rec.vhdr: "
                               "its DataFile \"../rec.eeg\" has a folder part"),
              std::string::npos)
        << refused.out;
}

// ---- Refusals

struct refusal_case {
    const char* name;
    // Runs after the standard BrainVision folder and an earlier out.qvs are in place, so a case
    // only states how it departs from them.
    std::function<void(memory_dir&)> make;  // the sidecar and the files it names
    std::vector<std::string> arguments;
    // The whole output expected, without its line break.
    std::string line;
    int exit_code = 1;
};

void is_refused_and_changes_nothing(const refusal_case& c) {
    memory_dir dir = brainvision_dir();
    dir.write("out.qvs", "earlier file");
    // Has to come after out.qvs is written, because some cases turn that name into a link, and
    // before the snapshot, so that the case's own changes do not count as changes by the run.
    c.make(dir);
    std::vector<bytes> before;
    for (const std::string& name : dir.entries()) before.push_back(dir.read(name));
    timed_result r = qvswrap(dir, c.arguments);
    // Compares the full output, so a report line printed before the refusal would fail the case
    // too.
    EXPECT_EQ(r.out, c.line + "\n");
    EXPECT_EQ(r.exit_code, c.exit_code);
    // Every file as it was, the output (or what it links to) too.
    std::vector<bytes> after;
    // Lists the folder again instead of reusing the first list: an entry the run added or removed
    // makes the two vectors differ in length.
    for (const std::string& name : dir.entries()) after.push_back(dir.read(name));
    EXPECT_EQ(after, before);
}

// Returns an edit to run later. It captures the name by value, as the string made from the literal
// is gone once the table row is built, long before the test runs.
auto naming(const std::string& data_file) {
    return [data_file](memory_dir& dir) {
        dir.write("rec.vhdr", edited(vhdr, "DataFile=rec.eeg", "DataFile=" + data_file));
    };
}

// Must stay above the table, like vhdr: objects in one source file are initialized in order of
// definition, and the rows join these strings while they are being built.
const std::string plain_rule = ": a data file must be a plain file name in the sidecar's own folder";

// Most rows start from a valid folder and break one thing. Huge appends 16777216 semicolons to
// vhdr, which puts it over the limit by exactly the length of vhdr. The text of StructureNotJson
// is 32 bytes long, so it breaks off at byte 33, counted from 1.
const refusal_case refusals[] = {
    {"Parent", naming("../rec.eeg"), {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: its DataFile \"../rec.eeg\" has a folder part" + plain_rule},
    {"FolderPart", naming("sub/rec.eeg"), {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: its DataFile \"sub/rec.eeg\" has a folder part" + plain_rule},
    {"Absolute", naming("/etc/passwd"), {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: its DataFile \"/etc/passwd\" is an absolute path" + plain_rule},
    {"Dots", naming(".."), {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: its DataFile \"..\" names a folder" + plain_rule},
    {"Itself", naming("rec.vhdr"), {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: its DataFile \"rec.vhdr\" names the sidecar itself, not a data "
     "file beside it"},
    {"ItselfUnderAnotherName",
     [](memory_dir& dir) {
         // The name alias.eeg passes the rule on plain file names, so comparing names is not
         // enough: the link has to be recognized as the very file the sidecar is.
         naming("alias.eeg")(dir);
         dir.files.add_link("alias.eeg", "rec.vhdr");
     },
     {"rec.vhdr", "out.qvs"}, "Cannot convert rec.vhdr: its data file alias.eeg is rec.vhdr itself"},
    {"Device",
     [](memory_dir& dir) {
         naming("dev.eeg")(dir);
         dir.files.add("dev.eeg", memory_file_system::kind::device);
     },
     {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: its data file dev.eeg is not a regular file (a folder, a device, a "
     "FIFO or a socket), which is not read"},
    {"Fifo",
     [](memory_dir& dir) {
         naming("fifo.eeg")(dir);
         dir.files.add("fifo.eeg", memory_file_system::kind::fifo);
     },
     {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: its data file fifo.eeg is not a regular file (a folder, a device, a "
     "FIFO or a socket), which is not read"},
    {"Folder",
     [](memory_dir& dir) {
         naming("folder.eeg")(dir);
         dir.make_folder("folder.eeg");
     },
     {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: its data file folder.eeg is not a regular file (a folder, a "
     "device, a FIFO or a socket), which is not read"},
    {"Missing", naming("gone.eeg"), {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: its data file gone.eeg cannot be opened: No such file or directory"},
    {"OutputIsTheData", [](memory_dir& dir) { dir.files.add_link("out.qvs", "rec.eeg"); },
     {"rec.vhdr", "out.qvs"},
     "Cannot create out.qvs: it is the data file rec.eeg of the recording it converts"},
    {"OutputIsTheSidecar", [](memory_dir& dir) { dir.files.add_link("out.qvs", "rec.vhdr"); },
     {"rec.eeg", "out.qvs"},
     "Cannot create out.qvs: it is the sidecar rec.vhdr of the recording it converts"},
    {"OutputIsTheMarkers", [](memory_dir& dir) { dir.files.add_link("out.qvs", "rec.vmrk"); },
     {"rec.vhdr", "out.qvs"},
     "Cannot create out.qvs: it is the marker file rec.vmrk of the recording it converts"},
    {"PointsPastTheData",
     [](memory_dir& dir) {
         // Samples stored channel by channel place channel 2 right after DataPoints samples of
         // channel 1. With 60 it would start at byte 120, not 100, and the data would need 240
         // bytes of the 200 there are.
         dir.write("rec.vhdr", edited(edited(vhdr, "MULTIPLEXED", "VECTORIZED"),
                                      "NumberOfChannels=2", "NumberOfChannels=2\nDataPoints=60"));
     },
     {"rec.vhdr", "out.qvs"},
     "Cannot convert rec.vhdr: it states 60 data points of each channel, one after another, "
     "where rec.eeg holds 200 bytes, 50 of each"},
    {"Huge",
     [](memory_dir& dir) { dir.write("rec.vhdr", vhdr + std::string(16 * 1024 * 1024, ';')); },
     {"rec.vhdr", "out.qvs"},
     "Cannot read rec.vhdr: it holds " + std::to_string(vhdr.size() + 16 * 1024 * 1024) +
         " bytes, more than the 16777216 a sidecar is read to"},
    {"CountDisagrees", [](memory_dir&) {}, {"rec.vhdr", "out.qvs", "3"},
     "Cannot convert rec.vhdr: the number of channels 3 given does not agree with rec.vhdr, which "
     "states 2"},
    {"StreamOfAnotherFormat", [](memory_dir&) {}, {"rec.vhdr", "out.qvs", "--stream=probe"},
     "Cannot use --stream: rec.vhdr is not an Open Ephys recording, the format of several "
     "streams",
     2},
    {"Utf16",
     [](memory_dir& dir) {
         // The row names rec.eeg and not the sidecar: a sidecar found beside the data that cannot
         // be read as text stops the run, whereas the FIFO above is passed over.
         std::string text = "\xFF\xFE";
         // The braces make a string of two characters, the letter and a zero byte. With
         // parentheses it would be c copies of the zero byte.
         for (char c : vhdr) text += std::string{c, '\0'};
         dir.write("rec.vhdr", text);
     },
     {"rec.eeg", "out.qvs"},
     "Cannot read rec.vhdr: it is UTF-16 text (it starts with the UTF-16 byte order mark), which "
     "is not read; save it as UTF-8"},
    {"StructureNotJson",
     [](memory_dir& dir) { dir.write("structure.oebin", "{\"continuous\": [{\"folder_name\": "); },
     {"structure.oebin", "out.qvs"},
     "Cannot convert structure.oebin: it is not JSON: it breaks off at byte 33"},
    {"WfdbOtherFormat",
     [](memory_dir& dir) {
         // Two 12-bit samples share three bytes in format 212, so reading them as 16-bit values
         // would give wrong samples without an error. The data file is there, which leaves the
         // format as the reason to refuse.
         dir.write("rec.hea", "rec 1 250 10\nrec.dat 212 200/mV 12 0 0 0 0 I\n");
         dir.write("rec.dat", bytes(30, 0));
     },
     {"rec.hea", "out.qvs"},
     "Cannot convert rec.hea: its signal 1 is in WFDB format 212 (12-bit, two samples in three "
     "bytes): only formats 16 and 160 (16-bit little-endian) are read"},
};
// The initializer does the work: it registers the rows before main runs, and the table must be
// defined above it.
const bool refusals_registered = testing::register_rows(
    "Sidecar/Refusal", "IsRefusedAndChangesNothing", refusals, is_refused_and_changes_nothing);

// A marker file that is not read leaves the start unstated, and the
// refusal of --creation-time=header says why.
struct unread_markers_case {
    const char* name;
    std::function<void(memory_dir&)> make;
    // The message from the marker file's name onward; the check puts the fixed beginning in front
    // of it.
    std::string why;
};

void says_why_the_markers_were_not_read(const unread_markers_case& c) {
    memory_dir dir = brainvision_dir();
    c.make(dir);
    // The option stands before the file names here, unlike in the other runs, so its position is
    // covered as well.
    timed_result r = qvswrap(dir, {"--creation-time=header", "rec.vhdr", "out.qvs"});
    EXPECT_EQ(r.out, "Cannot use --creation-time=header: rec.vhdr's marker file " + c.why + "\n");
    EXPECT_EQ(r.exit_code, 2);
}

// The counterpart of naming for the MarkerFile entry, with the same capture by value; DataFile
// stays valid, so the markers are the only obstacle.
auto markers_in(const std::string& marker_file) {
    return [marker_file](memory_dir& dir) {
        dir.write("rec.vhdr", edited(vhdr, "MarkerFile=rec.vmrk", "MarkerFile=" + marker_file));
    };
}

// In the last row the sidecar gives its data file as its marker file too, which must be recognized
// instead of parsing samples as text.
const unread_markers_case unread_markers[] = {
    {"Missing", markers_in("gone.vmrk"), "gone.vmrk cannot be opened: No such file or directory"},
    {"Fifo",
     [](memory_dir& dir) {
         markers_in("fifo.vmrk")(dir);
         dir.files.add("fifo.vmrk", memory_file_system::kind::fifo);
     },
     "fifo.vmrk is not a regular file (a folder, a device, a FIFO or a socket), which is not read"},
    {"Huge", [](memory_dir& dir) { dir.write("rec.vmrk", vmrk + std::string(16 * 1024 * 1024, ';')); },
     "rec.vmrk holds " + std::to_string(vmrk.size() + 16 * 1024 * 1024) +
         " bytes, more than the 16777216 a sidecar is read to"},
    {"TheDataFile", markers_in("rec.eeg"), "rec.eeg is the data file rec.eeg"},
};
const bool unread_markers_registered = testing::register_rows(
    "Sidecar/MarkersNotRead", "SaysWhy", unread_markers, says_why_the_markers_were_not_read);

// Standard output sent by the shell to a file of the recording (`>>
// rec.eeg`): the report or a refusal appended there would change it, so the
// line goes to standard error, naming the file, and the run is refused.
struct stream_case {
    const char* name;
    std::function<void(memory_dir&)> make;
    std::vector<std::string> arguments;
    // The file in the folder that standard output is made to be, as after a shell redirection.
    const char* standard_output;
    std::string err;
};

void is_refused_on_standard_error(const stream_case& c) {
    memory_dir dir = brainvision_dir();
    c.make(dir);
    // Set after make, so that the case's version of the files is in place before one of them
    // becomes standard output.
    dir.files.standard_output_is(c.standard_output);
    timed_result r = qvswrap(dir, c.arguments);
    // Even the refusal must stay off standard output, since writing it there would append it to
    // the recording.
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, c.err + "\n");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_FALSE(dir.exists("new.qvs"));
}

// The first three rows are runs that would otherwise succeed, refused for the redirection itself.
// The last two are refused on other grounds and keep their own message; what they check is that it
// moves to standard error, where CountDisagrees above expects the same line on standard output.
const stream_case stream_cases[] = {
    {"ReportIntoTheData", [](memory_dir&) {}, {"rec.vhdr", "new.qvs"}, "rec.eeg",
     "Cannot read rec.eeg: it is standard output, where the report goes"},
    {"ReportIntoTheSidecar", [](memory_dir&) {}, {"rec.eeg", "new.qvs"}, "rec.vhdr",
     "Cannot read rec.vhdr: it is standard output, where the report goes"},
    {"ReportIntoTheMarkers", [](memory_dir&) {}, {"rec.vhdr", "new.qvs"}, "rec.vmrk",
     "Cannot read rec.vmrk: it is standard output, where the report goes"},
    {"DisagreementNotIntoTheData", [](memory_dir&) {}, {"rec.vhdr", "new.qvs", "3"}, "rec.eeg",
     "Cannot convert rec.vhdr: the number of channels 3 given does not agree with rec.vhdr, "
     "which states 2"},
    {"RefusedSidecarNotIntoTheData",
     [](memory_dir& dir) { dir.write("rec.vhdr", edited(vhdr, "INT_16", "IEEE_FLOAT_32")); },
     {"rec.vhdr", "new.qvs"}, "rec.eeg",
     "Cannot convert rec.vhdr: its [Binary Infos] BinaryFormat is \"IEEE_FLOAT_32\": only 16-bit "
     "samples, INT_16 and UINT_16, are read"},
};
const bool stream_cases_registered = testing::register_rows(
    "Sidecar/StandardOutputIsAFile", "IsRefusedOnStandardError", stream_cases,
    is_refused_on_standard_error);

}  // namespace sidecar_run
}  // namespace qvswrap::testing

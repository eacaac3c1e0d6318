// The sidecar readers on sidecars written from each format's documentation:
// what each states, worked out by hand (rates, calibrations, starts,
// frames, where the samples lie), the variants each format has, and each
// refusal with its line.
#include <gtest/gtest.h>

#include <chrono>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "formats/brainvision.h"
#include "formats/neuroscope.h"
#include "formats/open_ephys.h"
#include "formats/spikeglx.h"
#include "formats/wfdb.h"
#include "support/case_table.h"

namespace qvswrap::sidecar_reader_tests {

using namespace std::string_literals;

// What a reader gave, or (with the refusal reported as a failure) nothing.
described_recording recording_of(std::variant<described_recording, format_error> r) {
    // A refusal is added as a non-fatal failure, because the fatal ASSERT macros can stand only in
    // functions returning void. The caller therefore goes on with an empty recording that has no
    // channels and no warnings, so a test must check the size of a list before it indexes into it.
    if (auto* refusal = std::get_if<format_error>(&r)) {
        ADD_FAILURE() << refusal->message;
        return {};
    }
    // `r` came in by value, so its channel and warning lists can be moved out to the caller rather
    // than copied.
    return std::get<described_recording>(std::move(r));
}

// The mirror of recording_of: being read is the failure here. The empty string returned then
// differs from the message the caller expects, so the comparison there fails as well and shows
// which text was awaited.
std::string refusal_of(std::variant<described_recording, format_error> r) {
    if (auto* refusal = std::get_if<format_error>(&r)) return refusal->message;
    ADD_FAILURE() << "read, not refused";
    return "";
}

// Both numbers are compared exactly, with no tolerance, so an expected value has to round as the
// reader's own arithmetic does. That is why callers write 1.0 / 200 as a quotient, or give a
// decimal such as 1.171875 that a double holds exactly.
void expect_calibration(const described_channel& c, double scale, double offset) {
    // This has to come before the two dereferences of the optional, and it prints the reader's
    // reason when there is no calibration. A fatal failure leaves this helper alone; the calling
    // test carries on with its next line.
    ASSERT_TRUE(c.calibration) << c.no_calibration;
    EXPECT_EQ(c.calibration->scale, scale);
    EXPECT_EQ(c.calibration->offset, offset);
}

// Replaces the first `from` in `text` by `to` (which must be there).
std::string edited(std::string text, const std::string& from, const std::string& to) {
    // Many of these calls run while the tables at namespace scope are being initialised, before a
    // test starts. Those objects are initialised in the order they are written, so a sample text
    // must stand above every table edited from it. The check for `from` keeps a row from silently
    // testing the unedited sample after the sample's wording has changed.
    const std::size_t at = text.find(from);
    EXPECT_NE(at, std::string::npos) << from;
    if (at != std::string::npos) text.replace(at, from.size(), to);
    return text;
}

// ---- BrainVision

const std::string vhdr =
    "Brain Vision Data Exchange Header File Version 1.0\n"
    "; Data created by the Vision Recorder\n"
    "\n"
    "[Common Infos]\n"
    "Codepage=UTF-8\n"
    "DataFile=rec.eeg\n"
    "MarkerFile=rec.vmrk\n"
    "DataFormat=BINARY\n"
    "; Data orientation: MULTIPLEXED=ch1,pt1, ch2,pt1 ...\n"
    "DataOrientation=MULTIPLEXED\n"
    "NumberOfChannels=3\n"
    "; Sampling interval in microseconds\n"
    "SamplingInterval=3906.25\n"
    "\n"
    "[Binary Infos]\n"
    "BinaryFormat=INT_16\n"
    "\n"
    "[Channel Infos]\n"
    "; Each entry: Ch<Channel number>=<Name>,<Reference channel name>,\n"
    "; <Resolution in \"Unit\">,<Unit>, Future extensions..\n"
    "Ch1=Fp1,,0.1,\xC2\xB5V\n"
    "Ch2=Fp\\12,REF,0.5\n"
    "Ch3=EOG,,,mV\n"
    "\n"
    "[Comment]\n"
    "A free text, with commas and no equals sign\n";

const std::string vmrk =
    "Brain Vision Data Exchange Marker File, Version 1.0\n"
    "\n"
    "[Common Infos]\n"
    "Codepage=UTF-8\n"
    "DataFile=rec.eeg\n"
    "\n"
    "[Marker Infos]\n"
    "; Each entry: Mk<Marker number>=<Type>,<Description>,<Position in data points>,\n"
    "; <Size in data points>, <Channel number (0 = marker is related to all channels)>\n"
    "Mk1=New Segment,,1,1,0,20131113161403794232\n"
    "Mk2=Stimulus,S253,487,1,0\n";

// Calls that don't care about the start get a marker file that dates it, so no test of the layout
// depends on a missing marker. Passing std::nullopt stands for a marker file that was not read,
// which differs from one that was read and is empty or malformed.
std::variant<described_recording, format_error> read_vhdr(const std::string& header,
                                                          std::uint64_t data_size,
                                                          std::optional<std::string> marker = vmrk) {
    // The view points into the parameter `marker`, which lives until this function returns, so it
    // holds for the whole call of the reader. Both branches of the conditional need one common
    // type, hence the spelled-out optional.
    return read_brainvision({"rec.vhdr", header, data_size},
                            marker ? std::optional<std::string_view>(*marker) : std::nullopt);
}

// The sizes follow from three 16-bit channels, 6 bytes a frame: 603 = 100 × 6 + 3. Bytes of a
// partial last frame are no reason to refuse the file; they lower nothing but the frame count and
// bring the one warning checked at the end.
TEST(BrainVision, LayoutCalibrationAndStart) {
    // 100 frames of 3 channels and 3 bytes of a frame more.
    const described_recording r = recording_of(read_vhdr(vhdr, 603));
    EXPECT_EQ(r.source, "rec.vhdr");
    EXPECT_EQ(r.format_name, "BrainVision");
    EXPECT_EQ(r.data_file, "rec.eeg");
    EXPECT_EQ(r.channel_count, 3u);
    // 10^6 ÷ 3906.25 µs.
    EXPECT_EQ(r.sampling_frequency, 256);
    EXPECT_EQ(r.format, sample_format::signed_16);
    EXPECT_EQ(r.data_start, 0u);
    EXPECT_EQ(r.frames, 100u);
    EXPECT_EQ(r.arrangement, sample_arrangement::frames);
    // Fatal on purpose: the lines below index up to channels[2], which would read past the end of
    // the list after a refusal or a wrong count.
    ASSERT_EQ(r.channels.size(), 3u);
    EXPECT_EQ(r.channels[0].label, "Fp1");
    EXPECT_EQ(r.channels[0].unit, "\xC2\xB5V");
    expect_calibration(r.channels[0], 0.1, 0);
    // "\1" is a comma in a name; no unit is µV.
    EXPECT_EQ(r.channels[1].label, "Fp,2");
    EXPECT_EQ(r.channels[1].unit, "\xC2\xB5V");
    expect_calibration(r.channels[1], 0.5, 0);
    // No resolution is 1.
    EXPECT_EQ(r.channels[2].unit, "mV");
    expect_calibration(r.channels[2], 1, 0);
    // 2013-11-13 16:14:03 UTC, the microseconds left out.
    EXPECT_EQ(r.start_time, 1384359243);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], "rec.eeg ends 3 bytes into a frame; they are left out");
}

// Several variants are put into one header, as they can occur together: a byte order mark, the
// one-word spelling of version 2.0, no Codepage, Latin-1 bytes, unsigned samples and CR LF line
// ends. The data are 600 bytes, 100 whole frames, so that no warning is due.
TEST(BrainVision, VersionTwoLatinOneAndCrLf) {
    // The literal is split after \xBF because a hex escape takes in every hex digit that follows,
    // and the B of "BrainVision" is one. Written as one literal, the escape would run on into the
    // name.
    std::string header = edited(vhdr, "Brain Vision Data Exchange Header File Version 1.0",
                                "\xEF\xBB\xBF" "BrainVision Data Exchange Header File Version 2.0");
    // With no Codepage line the text is not taken as UTF-8, so the single bytes \xB5 and \xFC put
    // in below are read as Latin-1 instead of being refused. The NotUtf8 and DataFileNotUtf8 rows
    // show the same bytes under Codepage=UTF-8.
    header = edited(header, "Codepage=UTF-8\n", "");
    header = edited(header, "Ch1=Fp1,,0.1,\xC2\xB5V", "Ch1=F\xB5,,0.1,\xB5V");
    header = edited(header, "DataFile=rec.eeg", "DataFile=M\xFCller.eeg");
    header = edited(header, "BinaryFormat=INT_16", "BinaryFormat=UINT_16\nUseBigEndianOrder=NO");
    // The line ends are changed last, as the edits above search for text ending in a bare \n,
    // which they would no longer find. The loop's two branches must both be std::string, hence the
    // s suffix on "\r\n".
    std::string crlf;
    for (char c : header) crlf += c == '\n' ? "\r\n"s : std::string(1, c);
    const described_recording r = recording_of(read_vhdr(crlf, 600));
    EXPECT_EQ(r.format, sample_format::unsigned_16);
    // Latin-1 byte B5 is U+00B5, two bytes in UTF-8: C2 B5. The label and the unit both come out
    // converted, so what a reader hands on is UTF-8 whatever the header was written in.
    EXPECT_EQ(r.channels[0].label, "F\xC2\xB5");
    EXPECT_EQ(r.channels[0].unit, "\xC2\xB5V");
    // A file name in Latin-1 too: the file the system names in UTF-8.
    EXPECT_EQ(r.data_file, "M\xC3\xBCller.eeg");
    EXPECT_TRUE(r.warnings.empty());
}

TEST(BrainVision, VectorizedChannelsOneAfterAnother) {
    // The newline belongs to the search text. The sample's comment line above the entry holds
    // "MULTIPLEXED=ch1", and a search for the bare word would change that comment and leave the
    // real DataOrientation as it was.
    std::string header = edited(vhdr, "MULTIPLEXED\n", "VECTORIZED\n");
    // Three channels of 4 points each: 24 bytes.
    described_recording r = recording_of(read_vhdr(header, 24));
    EXPECT_EQ(r.frames, 4u);
    // A vectorized file is described as one block that holds the whole recording: block_frames is
    // the 4 points of a channel and block_bytes all 24 bytes. Channel c starts at c × 4 points × 2
    // bytes, which gives 0, 8 and 16.
    EXPECT_EQ(r.arrangement, sample_arrangement::channel_blocks);
    EXPECT_EQ(r.block_frames, 4u);
    EXPECT_EQ(r.block_bytes, 24u);
    EXPECT_EQ(r.channel_offsets, (std::vector<std::uint64_t>{0, 8, 16}));
    // DataPoints says where each channel ends; bytes after them are left out.
    header = edited(header, "NumberOfChannels=3", "NumberOfChannels=3\nDataPoints=3");
    // Three points of three channels take 3 × 3 × 2 = 18 bytes, so 7 of the 25 are left over and
    // the channels start 6 bytes apart. The stated count is what makes the 25 bytes readable:
    // without it the same size is refused in the VectorizedUneven row, as the channel starts could
    // not be told.
    r = recording_of(read_vhdr(header, 25));
    EXPECT_EQ(r.frames, 3u);
    EXPECT_EQ(r.channel_offsets, (std::vector<std::uint64_t>{0, 6, 12}));
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0], "rec.eeg holds 7 bytes past the data points stated; they are left out");
}

// $b stands for the header's own name without folder and extension, so "data/sub-01.vhdr" gives
// "sub-01.eeg" and not "data/sub-01.eeg". The names are asked for with a data size of 0, since the
// file to be measured is known only once its name is.
TEST(BrainVision, NamedFilesWithTheBaseNamePlaceholder) {
    const std::string header = edited(edited(vhdr, "DataFile=rec.eeg", "DataFile=$b.eeg"),
                                      "MarkerFile=rec.vmrk", "MarkerFile=$b.vmrk");
    const auto files = brainvision_named_files({"data/sub-01.vhdr", header, 0});
    // std::get throws on the wrong alternative, so the test stops here with a plain failure when
    // the names are refused.
    ASSERT_TRUE(std::holds_alternative<brainvision_files>(files));
    EXPECT_EQ(std::get<brainvision_files>(files).data_file, "sub-01.eeg");
    EXPECT_EQ(std::get<brainvision_files>(files).marker_file, "sub-01.vmrk");
    // The marker file's name is held to the same rule as the data file's: a header must not lead
    // the program to a path outside its own folder.
    const auto unsafe = brainvision_named_files({"rec.vhdr", edited(vhdr, "rec.vmrk", "/tmp/x.vmrk"), 0});
    EXPECT_EQ(std::get<format_error>(unsafe).message,
              "its MarkerFile \"/tmp/x.vmrk\" is an absolute path: a data file must be a plain "
              "file name in the sidecar's own folder");
}

// The extension is compared without regard to case. The first line has to name a header file: the
// marker file begins with the same words, "Brain Vision Data Exchange", and must still be told
// apart.
TEST(BrainVision, RecognisedByNameAndFirstLine) {
    EXPECT_TRUE(is_brainvision_header_name("x/REC.VHDR"));
    EXPECT_FALSE(is_brainvision_header_name("rec.vmrk"));
    EXPECT_TRUE(looks_like_brainvision_header(vhdr));
    EXPECT_TRUE(looks_like_brainvision_header("\xEF\xBB\xBF" "BrainVision Data Exchange Header File Version 2.0\r\n"));
    EXPECT_FALSE(looks_like_brainvision_header(vmrk));
    EXPECT_FALSE(looks_like_brainvision_header("0       "));
    EXPECT_EQ(brainvision_header_for("d/rec.eeg"), "d/rec.vhdr");
}

// One row on where the start time comes from. `start` and `no_start` go together: a row without a
// start gives the reason expected, and the row with one expects an empty reason.
struct brainvision_start {
    const char* name;
    // No value means the marker file was not handed to the reader at all; text that is no marker
    // file is a separate case with its own reason.
    std::optional<std::string> marker;
    std::string header = vhdr;
    std::optional<std::int64_t> start;
    const char* no_start;
    // A null pointer means that no warning may appear, not that warnings go unchecked.
    const char* warning = nullptr;
};

// None of these rows is a refusal: a start that cannot be told leaves the recording readable, with
// the reason stated beside it. An all-zero date has its own wording, "which is no date", while
// 20131131 (a 31 November) and a date cut to 8 digits are reported as not having the form.
const brainvision_start brainvision_starts[] = {
    {"NotRead", std::nullopt, vhdr, std::nullopt, "rec.vhdr's marker file rec.vmrk was not read"},
    {"NoneNamed", vmrk, edited(vhdr, "MarkerFile=rec.vmrk\n", ""), std::nullopt,
     "rec.vhdr names no marker file, which would date its start"},
    {"SegmentWithoutDate", edited(vmrk, ",20131113161403794232", ""), vhdr, std::nullopt,
     "rec.vmrk dates no New Segment marker"},
    {"ZeroDate", edited(vmrk, "20131113161403794232", "00000000000000000000"), vhdr, std::nullopt,
     "rec.vmrk dates its New Segment marker 00000000000000000000, which is no date"},
    {"NoSuchDay", edited(vmrk, "20131113161403794232", "20131131161403794232"), vhdr, std::nullopt,
     "rec.vmrk dates its New Segment marker \"20131131161403794232\", which is not a date of the "
     "form yyyymmddhhmmssuuuuuu"},
    {"ShortDate", edited(vmrk, "20131113161403794232", "20131113"), vhdr, std::nullopt,
     "rec.vmrk dates its New Segment marker \"20131113\", which is not a date of the form "
     "yyyymmddhhmmssuuuuuu"},
    {"NoSegment", edited(vmrk, "Mk1=New Segment", "Mk1=Comment"), vhdr, std::nullopt,
     "rec.vmrk has no New Segment marker"},
    {"NotAMarkerFile", "[Marker Infos]\n", vhdr, std::nullopt,
     "rec.vmrk does not start as a BrainVision marker file"},
    {"Malformed", vmrk + "garbage\n", vhdr, std::nullopt,
     "rec.vmrk cannot be read: its line 12, \"garbage\", is neither a key=value entry, a [section] "
     "nor a comment"},
    // Markers by number: Mk1 is the first segment wherever it is listed;
    // another segment is a pause.
    {"TwoSegments",
     edited(vmrk, "Mk1=New Segment", "Mk3=New Segment,,900,1,0,20131113170000000000\nMk1=New Segment"),
     vhdr, 1384359243, "",
     "rec.vmrk marks 2 segments: the recording was paused, and the samples after each pause "
     "follow on with the gap left out"},
};

// The data are 600 bytes, exactly 100 frames, so that a warning about left-over bytes cannot mix
// with the one the row expects. The marker is passed explicitly, and a row's std::nullopt thus
// reaches the reader instead of the default text.
void check_brainvision_start(const brainvision_start& c) {
    const described_recording r = recording_of(read_vhdr(c.header, 600, c.marker));
    EXPECT_EQ(r.start_time, c.start);
    EXPECT_EQ(r.no_start_time, c.no_start);
    if (c.warning != nullptr) {
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_EQ(r.warnings[0], c.warning);
    } else {
        EXPECT_TRUE(r.warnings.empty());
    }
}
// Initialising this constant makes the call that registers the rows, before the tests run. It
// stands below the table and the check because objects in one file are initialised from top to
// bottom, and the rows hold strings that must have been built by then.
const bool brainvision_starts_registered = testing::register_rows(
    "Starts/BrainVision", "FromTheFirstNewSegment", brainvision_starts, check_brainvision_start);

// Shared by the refusal tables of all five formats. The message is compared whole, so a change to
// the wording, the quoting or a counted line number in a reader has to be made here too.
struct sidecar_refusal {
    const char* name;
    std::string text;
    const char* message;
    // Used by the BrainVision and WFDB checks; the checks of the other three formats pass a fixed
    // size of their own, and a value given in one of their rows would have no effect. The default
    // is 100 frames of the BrainVision sample's three channels.
    std::uint64_t data_size = 600;
};

const sidecar_refusal brainvision_refusals[] = {
    {"NotAHeader", "[Common Infos]\n",
     "its first line \"[Common Infos]\" is not a BrainVision header's identification line"},
    {"AsciiData", edited(vhdr, "DataFormat=BINARY", "DataFormat=ASCII"),
     "its [Common Infos] DataFormat is \"ASCII\": only BINARY data files are read"},
    {"NoOrientation", edited(vhdr, "DataOrientation=MULTIPLEXED\n", ""),
     "its [Common Infos] DataOrientation is missing"},
    {"Spectrum", edited(vhdr, "DataFormat=BINARY", "DataFormat=BINARY\nDataType=FREQUENCYDOMAIN"),
     "its [Common Infos] DataType is \"FREQUENCYDOMAIN\": only TIMEDOMAIN samples are read"},
    {"Float", edited(vhdr, "INT_16", "IEEE_FLOAT_32"),
     "its [Binary Infos] BinaryFormat is \"IEEE_FLOAT_32\": only 16-bit samples, INT_16 and "
     "UINT_16, are read"},
    {"BigEndian", edited(vhdr, "INT_16", "INT_16\nUseBigEndianOrder=YES"),
     "its [Binary Infos] UseBigEndianOrder is \"YES\": only little-endian samples are read"},
    {"NoChannels", edited(vhdr, "NumberOfChannels=3", "NumberOfChannels=0"),
     "its [Common Infos] NumberOfChannels \"0\" is not a channel count from 1 to 65535"},
    {"ChannelsWithText", edited(vhdr, "NumberOfChannels=3", "NumberOfChannels=3 channels"),
     "its [Common Infos] NumberOfChannels \"3 channels\" is not a channel count from 1 to 65535"},
    {"TooManyChannels", edited(vhdr, "NumberOfChannels=3", "NumberOfChannels=65536"),
     "its [Common Infos] NumberOfChannels \"65536\" is not a channel count from 1 to 65535"},
    {"NoInterval", edited(vhdr, "SamplingInterval=3906.25\n", ""),
     "its [Common Infos] SamplingInterval is missing"},
    {"ZeroInterval", edited(vhdr, "SamplingInterval=3906.25", "SamplingInterval=0"),
     "its [Common Infos] SamplingInterval \"0\" is not a number of microseconds above 0"},
    {"IntervalWithUnit", edited(vhdr, "SamplingInterval=3906.25", "SamplingInterval=1000us"),
     "its [Common Infos] SamplingInterval \"1000us\" is not a number of microseconds above 0"},
    {"MissingChannelLine", edited(vhdr, "Ch2=Fp\\12,REF,0.5\n", ""),
     "its [Channel Infos] Ch2 is missing"},
    {"ChannelPastTheCount", edited(vhdr, "Ch3=EOG,,,mV", "Ch3=EOG,,,mV\nCh4=X"),
     "its [Channel Infos] has Ch4 (line 24) for 3 channels"},
    {"ResolutionNotANumber", edited(vhdr, "0.5", "half"),
     "its [Channel Infos] Ch2 \"Fp\\12,REF,half\": its resolution is not a number"},
    {"NotUtf8", edited(vhdr, "Fp1,,", "Fp\xB5,,"),
     "its [Channel Infos] Ch1 \"Fp\xB5,,0.1,\xC2\xB5V\" is not UTF-8 text, as its Codepage says"},
    {"DataFileNotUtf8", edited(vhdr, "DataFile=rec.eeg", "DataFile=M\xFCller.eeg"),
     "its [Common Infos] DataFile \"M\xFCller.eeg\" is not UTF-8 text, as its Codepage says"},
    {"OtherCodepage", edited(vhdr, "Codepage=UTF-8", "Codepage=UTF-16"),
     "its [Common Infos] Codepage \"UTF-16\" is neither UTF-8 nor ANSI"},
    {"NoDataFile", edited(vhdr, "DataFile=rec.eeg\n", ""),
     "it names no data file: [Common Infos] DataFile is missing"},
    {"DataFileElsewhere", edited(vhdr, "DataFile=rec.eeg", "DataFile=..\\other\\rec.eeg"),
     "its DataFile \"..\\other\\rec.eeg\" has a folder part: a data file must be a plain file name "
     "in the sidecar's own folder"},
    {"DataFileDevice", edited(vhdr, "DataFile=rec.eeg", "DataFile=NUL"),
     "its DataFile \"NUL\" names a device on Windows: a data file must be a plain file name in the "
     "sidecar's own folder"},
    {"DataFileIsTheHeader", edited(vhdr, "DataFile=rec.eeg", "DataFile=rec.vhdr"),
     "its DataFile \"rec.vhdr\" names the sidecar itself, not a data file beside it"},
    {"KeyTwice", edited(vhdr, "NumberOfChannels=3", "NumberOfChannels=3\nnumberofchannels=4"),
     "its key \"numberofchannels\" is given twice, on line 11 and line 12"},
    {"VectorizedUneven", edited(vhdr, "MULTIPLEXED\n", "VECTORIZED\n"),
     "rec.eeg's 25 bytes are not the same whole number of samples for each of its 3 channels, so "
     "where each channel starts cannot be told",
     25},
    {"VectorizedPointsPastTheFile",
     edited(edited(vhdr, "MULTIPLEXED\n", "VECTORIZED\n"), "NumberOfChannels=3",
            "NumberOfChannels=3\nDataPoints=5"),
     "it states 5 data points of each channel, one after another, where rec.eeg holds 24 bytes, 4 "
     "of each",
     24},
};

// The marker file keeps its valid default, so the refusal can come from nothing but the header or
// the data size.
void check_brainvision_refusal(const sidecar_refusal& c) {
    EXPECT_EQ(refusal_of(read_vhdr(c.text, c.data_size)), c.message);
}
const bool brainvision_refusals_registered = testing::register_rows(
    "Refusals/BrainVision", "NamesTheFieldAndValue", brainvision_refusals, check_brainvision_refusal);

// ---- WFDB

const std::string hea =
    "# a record written from the header format's description\n"
    "rec 2 360 1000 12:30:15 25/12/2020\n"
    "rec.dat 16 200(1024)/mV 11 1024 995 -22131 0 MLII\n"
    "rec.dat 16 200/mV 11 1024 1011 20052 0 V5 (chest)\n"
    "# Age: 69 Sex: M\n";

// The sidecar is named rec.hea whatever the record line says. Messages about the header therefore
// speak of rec.hea even in rows whose record is called "r", while those about the samples name the
// file of the signal line.
std::variant<described_recording, format_error> read_hea(const std::string& header,
                                                         std::uint64_t data_size) {
    return read_wfdb({"rec.hea", header, data_size});
}

// Two 16-bit signals make 4 bytes a frame, so 4000 bytes are just the 1000 frames stated and no
// warning is due. The second signal line gives no baseline in brackets and has a description with
// a space in it, which must come through whole.
TEST(Wfdb, LayoutCalibrationChecksumsAndStart) {
    const described_recording r = recording_of(read_hea(hea, 4000));
    EXPECT_EQ(r.source, "rec.hea");
    EXPECT_EQ(r.format_name, "WFDB");
    EXPECT_EQ(r.data_file, "rec.dat");
    EXPECT_EQ(r.channel_count, 2u);
    EXPECT_EQ(r.sampling_frequency, 360);
    EXPECT_EQ(r.format, sample_format::signed_16);
    EXPECT_EQ(r.frames, 1000u);
    EXPECT_EQ(r.data_start, 0u);
    ASSERT_EQ(r.channels.size(), 2u);
    // The description is everything after the eighth field. The fields before it are the file, the
    // format, the gain with baseline and unit, the ADC resolution, the ADC zero, the first value,
    // the checksum and the block size.
    EXPECT_EQ(r.channels[0].label, "MLII");
    EXPECT_EQ(r.channels[0].unit, "mV");
    // physical = (sample − 1024) ÷ 200: scale 1/200, offset −1024/200.
    expect_calibration(r.channels[0], 1.0 / 200, -1024.0 / 200);
    // -22131 as a 16-bit sum.
    EXPECT_EQ(r.channels[0].checksum, 65536 - 22131);
    // The baseline defaults to the ADC zero, 1024.
    EXPECT_EQ(r.channels[1].label, "V5 (chest)");
    expect_calibration(r.channels[1], 1.0 / 200, -1024.0 / 200);
    EXPECT_EQ(r.channels[1].checksum, 20052);
    // 2020-12-25 12:30:15 UTC.
    EXPECT_EQ(r.start_time, 1608899415);
    EXPECT_TRUE(r.warnings.empty());
}

// One row for a record of a single signal, with the numbers worked out from its header and data
// size. The scale and offset turn a stored value into a physical one: value × scale + offset.
struct wfdb_variant {
    const char* name;
    std::string header;
    std::uint64_t data_size;
    double frequency;
    sample_format format;
    // data_start is in bytes, frames in whole frames of one 16-bit sample, so a row's frames are
    // at most (data_size − data_start) ÷ 2.
    std::uint64_t data_start, frames;
    double scale, offset;
    const char* unit;
    const char* warning = nullptr;
};

// Frames come from the header when the file holds enough, and from the file otherwise. ByteOffset
// leaves 32 − 24 = 8 bytes, 4 frames. SamplesNotStated has a count of 0, read as not stated, so 8
// bytes give 4 frames. CutShort holds 15 bytes, 7 whole frames of the 10, and the odd byte gets no
// warning of its own. BytesPastTheSamples needs 20 of its 26 bytes and leaves 6.
const wfdb_variant wfdb_variants[] = {
    // The stored value is the sample + 32768: offset = −(baseline + 32768) ÷ gain.
    {"OffsetBinary", "r 1 500 10\nr.dat 160 100(-5)/uV\n", 20, 500,
     sample_format::unsigned_16, 0, 10, 1.0 / 100, -32763.0 / 100, "uV"},
    // A gain of 0 is WFDB's 200.
    {"GainZero", "r 1 500 10\nr.dat 16 0(5)/mV\n", 20, 500, sample_format::signed_16, 0, 10,
     1.0 / 200, -5.0 / 200, "mV"},
    // Everything after the signal count left out: 250 Hz, gain 200 in mV,
    // the frames the file holds.
    {"Defaults", "r 1\nr.dat 16\n", 21, 250, sample_format::signed_16, 0, 10, 1.0 / 200, 0, "mV",
     "r.dat ends 1 byte into a frame; it is left out"},
    {"SamplesNotStated", "r 1 1000/5(0) 0\nr.dat 16 50/uV\n", 8, 1000, sample_format::signed_16, 0,
     4, 1.0 / 50, 0, "uV"},
    {"ByteOffset", "r 1 128 4\nr.dat 16x1:0+24 1000(-2000)/mV\n", 32, 128,
     sample_format::signed_16, 24, 4, 1.0 / 1000, 2000.0 / 1000, "mV"},
    {"FrequencyAsDecimal", "r 1 0.5e3 2\nr.dat 16 400.5/mV\n", 4, 500, sample_format::signed_16, 0,
     2, 1.0 / 400.5, 0, "mV"},
    {"CutShort", "r 1 100 10\nr.dat 16 200 16 0 0 123\n", 15, 100, sample_format::signed_16, 0, 7,
     1.0 / 200, 0, "mV",
     "r.dat holds 7 of the 10 frames rec.hea states: it was cut short, its whole frames are "
     "converted and its checksums are not verified"},
    {"BytesPastTheSamples", "r 1 100 10\nr.dat 16\n", 26, 100, sample_format::signed_16, 0, 10,
     1.0 / 200, 0, "mV", "r.dat holds 6 bytes past the 10 frames rec.hea states; they are left out"},
};

void check_wfdb_variant(const wfdb_variant& c) {
    const described_recording r = recording_of(read_hea(c.header, c.data_size));
    EXPECT_EQ(r.sampling_frequency, c.frequency);
    EXPECT_EQ(r.format, c.format);
    EXPECT_EQ(r.data_start, c.data_start);
    EXPECT_EQ(r.frames, c.frames);
    ASSERT_EQ(r.channels.size(), 1u);
    expect_calibration(r.channels[0], c.scale, c.offset);
    EXPECT_EQ(r.channels[0].unit, c.unit);
    // True of every row for one of two reasons: the header states no checksum, or, in CutShort, it
    // states 123 over 10 frames of which 7 are there. A sum over part of the samples could not
    // match, so it is dropped rather than reported as wrong.
    EXPECT_FALSE(r.channels[0].checksum);
    if (c.warning != nullptr) {
        ASSERT_EQ(r.warnings.size(), 1u);
        EXPECT_EQ(r.warnings[0], c.warning);
    } else {
        EXPECT_TRUE(r.warnings.empty());
    }
}
const bool wfdb_variants_registered =
    testing::register_rows("Variants/Wfdb", "AsWorkedOutByHand", wfdb_variants, check_wfdb_variant);

// A start that is missing or malformed never refuses the record; it leaves start_time empty and
// says why. A base time without a date is not enough either, since it fixes no day.
TEST(Wfdb, StartsTheRecordLineStatesOrNot) {
    // The lambda returns the whole recording so that a case can look at the start or at the
    // reason. Its 20 bytes match the 10 samples of the full record lines.
    auto start_of = [](const std::string& record_line) {
        return recording_of(read_hea(record_line + "\nrec.dat 16\n", 20));
    };
    // Fractions of a second left out.
    EXPECT_EQ(start_of("rec 1 360 10 12:30:15.250 25/12/2020").start_time, 1608899415);
    EXPECT_EQ(start_of("rec 1 360 10").no_start_time,
              "rec.hea's record line states no base time and date");
    EXPECT_EQ(start_of("rec 1 360 10 12:30:15").no_start_time,
              "rec.hea's record line states a base time, 12:30:15, but no date");
    EXPECT_EQ(start_of("rec 1 360 10 12:30:15 32/12/2020").no_start_time,
              "rec.hea's base time and date \"12:30:15\" \"32/12/2020\" are not a time HH:MM:SS and "
              "a date DD/MM/YYYY");
    // An hour of 25 is no time of day. Here the absence of a start is checked and not the wording,
    // which the case above covers for a day of 32.
    EXPECT_FALSE(start_of("rec 1 360 10 25:00:00 01/01/2020").start_time);
}

// A WFDB header has no identification line, so it is told by its record line, past any comments:
// comments alone don't count, and neither does a BrainVision header. The data file's name can be
// had before its size is known, hence the 0.
TEST(Wfdb, RecognisedByNameAndRecordLine) {
    EXPECT_TRUE(is_wfdb_header_name("100.HEA"));
    EXPECT_TRUE(looks_like_wfdb_header(hea));
    EXPECT_FALSE(looks_like_wfdb_header("# only comments\n"));
    EXPECT_FALSE(looks_like_wfdb_header(vhdr));
    EXPECT_EQ(wfdb_header_for("mitdb/100.dat"), "mitdb/100.hea");
    const auto file = wfdb_data_file({"rec.hea", hea, 0});
    EXPECT_EQ(std::get<std::string>(file), "rec.dat");
}

// Most rows are the shortest header that shows the fault. AdcZeroPast62Bits states 2^63 − 1, the
// largest signed 64-bit number; format 160 adds 32768 to the baseline, which would overflow there,
// and a limit of 2^62 leaves room. OffsetPastTheFile relies on the default size of 600. In NulByte
// the s suffix keeps the text after the \0, where a plain literal would end.
const sidecar_refusal wfdb_refusals[] = {
    {"MultiSegment", "rec/3 2 360 1000\nrec_1 500\n",
     "it is a multi-segment record (\"rec/3\"): only single-segment records are read"},
    {"Format212", "rec 1 360\nrec.dat 212 200\n",
     "its signal 1 is in WFDB format 212 (12-bit, two samples in three bytes): only formats 16 and "
     "160 (16-bit little-endian) are read"},
    {"Format61", "rec 1 360\nrec.dat 61\n",
     "its signal 1 is in WFDB format 61 (16-bit big-endian): only formats 16 and 160 (16-bit "
     "little-endian) are read"},
    {"FormatUnknown", "rec 1 360\nrec.dat 999\n",
     "its signal 1 is in WFDB format 999: only formats 16 and 160 (16-bit little-endian) are read"},
    {"TwoFormats", "rec 2 360\nrec.dat 16\nrec.dat 160\n",
     "its signals are in formats 16 and 160: only records of one format are read"},
    {"TwoFiles", "rec 2 360\na.dat 16\nb.dat 16\n",
     "its signals lie in more than one file (\"a.dat\", \"b.dat\"): only records of one signal "
     "file are read"},
    {"SamplesPerFrame", "rec 1 360\nrec.dat 16x2\n",
     "its signal 1 has 2 samples per frame: only one sample per signal and frame is read"},
    {"Skew", "rec 1 360\nrec.dat 16:3\n",
     "its signal 1 has a skew of 3 samples: only records without skew are read"},
    {"TwoOffsets", "rec 2 360\nrec.dat 16+0\nrec.dat 16+2\n",
     "its signals start at byte offsets 0 and 2 of their one file"},
    {"FormatOutOfOrder", "rec 1 360\nrec.dat 16+4x2\n",
     "its signal 1's format \"16+4x2\" is not of the form format[xsamples][:skew][+offset]"},
    {"NoSignals", "rec 0\n", "it states 0 signals, where from 1 to 65535 are read"},
    {"FewerLines", "rec 2 360\nrec.dat 16\n", "it states 2 signals and holds 1 signal lines"},
    {"NoRecordLine", "# nothing\n\n", "it holds no record line"},
    {"NoCount", "rec\n", "its record line \"rec\" gives no signal count after the record name"},
    {"ZeroFrequency", "rec 1 0\nrec.dat 16\n",
     "its sampling frequency \"0\" is not a number above 0"},
    {"SamplesNotACount", "rec 1 360 1e3\nrec.dat 16\n",
     "its number of samples \"1e3\" is not a count"},
    {"GainNotANumber", "rec 1 360\nrec.dat 16 high/mV\n",
     "its signal 1's gain \"high/mV\" is not of the form gain[(baseline)][/units]"},
    {"BaselineUnclosed", "rec 1 360\nrec.dat 16 200(5/mV\n",
     "its signal 1's gain \"200(5/mV\" is not of the form gain[(baseline)][/units]"},
    {"ChecksumNotAnInteger", "rec 1 360\nrec.dat 16 200 12 0 0 1.5\n",
     "its signal 1's checksum \"1.5\" is not an integer"},
    {"AdcZeroPast62Bits", "rec 1 360\nrec.dat 160 200 16 9223372036854775807\n",
     "its signal 1's ADC zero \"9223372036854775807\" is not within -2^62 to 2^62"},
    {"ChecksumPast16Bits", "rec 1 360\nrec.dat 16 200 12 0 0 70000\n",
     "its signal 1's checksum \"70000\" is not a 16-bit sum"},
    {"NoFile", "rec 1 360\n~ 16\n", "its signals have no samples (the file \"~\")"},
    {"FileElsewhere", "rec 1 360\n../../etc/rec.dat 16\n",
     "its signal file \"../../etc/rec.dat\" has a folder part: a data file must be a plain file name "
     "in the sidecar's own folder"},
    {"SignalFileIsTheHeader", "rec 1 360\nrec.hea 16\n",
     "its signal file \"rec.hea\" names the sidecar itself, not a data file beside it"},
    {"OffsetPastTheFile", "rec 1 360\nrec.dat 16+1000\n",
     "its samples start at byte 1000, past the end of rec.dat's 600 bytes"},
    {"NulByte", "rec 1 360\nrec.dat 16\0\n"s, "its line 2 holds a NUL byte: it is not text"},
};

// Unlike read_vhdr there is no second file to supply, so the header text and the data size are all
// that can bring on a refusal.
void check_wfdb_refusal(const sidecar_refusal& c) {
    EXPECT_EQ(refusal_of(read_hea(c.text, c.data_size)), c.message);
}
const bool wfdb_refusals_registered = testing::register_rows(
    "Refusals/Wfdb", "NamesWhatTheHeaderHolds", wfdb_refusals, check_wfdb_refusal);

// ---- SpikeGLX

// A Neuropixels 1.0 probe's file of AP channel 1, LF channel 1 and the
// sync word (of 2 AP, 2 LF and 1 sync channels acquired).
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

// Four channels, one of each kind, make 8 bytes a frame, so the 80 bytes stated are 10 frames. No
// snsSaveChanSubset is given, and the four saved channels are the four acquired, in order.
const std::string nidq_meta =
    "acqMnMaXaDw=1,1,1,1\n"
    "fileCreateTime=2021-06-01T08:00:00\n"
    "fileSizeBytes=80\n"
    "niAiRangeMax=5\n"
    "niMAGain=1\n"
    "niMNGain=200\n"
    "niMaxInt=32768\n"
    "niSampRate=25000\n"
    "nSavedChans=4\n"
    "snsMnMaXaDw=1,1,1,1\n"
    "typeThis=nidq\n";

std::variant<described_recording, format_error> read_meta(const std::string& meta,
                                                          std::uint64_t data_size) {
    return read_spikeglx({"run_g0_t0.imec0.ap.meta", meta, data_size});
}

// The labels depend on the subset. Acquired channels are numbered through all kinds: 0 and 1 are
// AP, 2 and 3 LF, 4 the sync word. "1,3:4" therefore saves AP1, LF1 and SY0. Their gains come from
// the ~imroTbl entry of channel 1, (1 0 0 1000 50 1), whose fourth number is the AP gain and fifth
// the LF gain.
TEST(SpikeGlx, ProbeLayoutGainsAndLocalStart) {
    const described_recording r = recording_of(read_meta(imec_meta, 60));
    EXPECT_EQ(r.format_name, "SpikeGLX");
    EXPECT_EQ(r.data_file, "run_g0_t0.imec0.ap.bin");
    EXPECT_EQ(r.channel_count, 3u);
    EXPECT_EQ(r.sampling_frequency, 30000.25);
    EXPECT_EQ(r.format, sample_format::signed_16);
    EXPECT_EQ(r.frames, 10u);
    ASSERT_EQ(r.channels.size(), 3u);
    EXPECT_EQ(r.channels[0].label, "AP1");
    EXPECT_EQ(r.channels[1].label, "LF1");
    EXPECT_EQ(r.channels[2].label, "SY0");
    for (const described_channel& c : r.channels) EXPECT_EQ(c.unit, "\xC2\xB5V");
    // 0.6 V ÷ 512 ÷ gain in µV: AP gain 1000, LF gain 50, sync 1.
    expect_calibration(r.channels[0], 1.171875, 0);
    expect_calibration(r.channels[1], 23.4375, 0);
    expect_calibration(r.channels[2], 1171.875, 0);
    EXPECT_FALSE(r.start_time);
    // The seconds are counted as though 10:55:03 were UTC. They are kept apart from start_time so
    // that a local time is never taken for a real one. Giving the zone +01:00 takes off 3600
    // seconds, as local time there is an hour ahead of UTC.
    EXPECT_EQ(r.local_start_time, 1584442503);
    EXPECT_EQ(r.no_start_time,
              "its start, 2020-03-17T10:55:03 in fileCreateTime, is a local time of a zone it does "
              "not state: give the zone, as --creation-time=header+01:00");
    EXPECT_EQ(std::get<std::int64_t>(stated_start_time(r, "+01:00")), 1584442503 - 3600);
    EXPECT_TRUE(r.warnings.empty());
}

// The reader is called directly because read_meta names its sidecar as a probe's file, and the
// data file's name must follow from a .nidq.meta here.
TEST(SpikeGlx, NiChannelsByKind) {
    const described_recording r =
        recording_of(read_spikeglx({"run_g0_t0.nidq.meta", nidq_meta, 80}));
    EXPECT_EQ(r.data_file, "run_g0_t0.nidq.bin");
    EXPECT_EQ(r.sampling_frequency, 25000);
    EXPECT_EQ(r.frames, 10u);
    ASSERT_EQ(r.channels.size(), 4u);
    EXPECT_EQ(r.channels[0].label, "MN0");
    EXPECT_EQ(r.channels[3].label, "DW0");
    // 5 V ÷ 32768 ÷ gain in µV: MN gain 200, MA gain 1, XA and DW 1.
    expect_calibration(r.channels[0], 0.762939453125, 0);
    expect_calibration(r.channels[1], 152.587890625, 0);
    expect_calibration(r.channels[2], 152.587890625, 0);
    expect_calibration(r.channels[3], 152.587890625, 0);
    EXPECT_EQ(r.local_start_time, 1622534400);
}

// One row on how channel AP1 gets its gain, or why it gets none. When there is a scale, the reason
// is left at its empty default and not compared.
struct probe_case {
    const char* name;
    std::string meta;
    std::optional<double> ap_scale;  // channel AP1's; none where it has no calibration
    const char* no_calibration = "";
};

// The probe type is slipped in behind imMaxInt, and the entries of the new table have no gain
// columns, so a gain cannot be looked up there as it is for the older probe. The text to be
// replaced must match imec_meta's table line exactly.
const std::string np2_meta = edited(
    edited(edited(imec_meta, "imAiRangeMax=0.6", "imAiRangeMax=0.5"), "imMaxInt=512",
           "imMaxInt=8192\nimDatPrb_type=21"),
    "~imroTbl=(0,2)(0 0 0 500 250 1)(1 0 0 1000 50 1)", "~imroTbl=(21,2,1)(0 1 0 152)(1 1 0 153)");

// Missing or contradictory calibration data never refuse the file; the layout is still read and
// the channel says why it has no scale. For the newer probes, 0.5 V ÷ 8192 is 61.03515625 µV a
// step: ÷ 80 gives 0.762939453125, and ÷ the stated 100 gives 0.6103515625. In the subset rows
// "0:1" names 2 channels for 3 saved, and "1,3,5" goes past 4, the last of the 5 acquired.
const probe_case probe_cases[] = {
    // Metas before imMaxInt: a 10-bit probe's 512.
    {"OlderMetaWithoutMaxInt", edited(imec_meta, "imMaxInt=512\n", ""), 1.171875},
    {"TypeZeroStated", edited(imec_meta, "imMaxInt=512", "imMaxInt=512\nimDatPrb_type=0"), 1.171875},
    // Neuropixels 2.0 (type 21): 0.5 V ÷ 8192 ÷ the fixed gain of 80.
    {"FixedGainType", np2_meta, 0.762939453125},
    // Another type, its gain stated for channel 0 and applied to all.
    {"StatedChannelGain",
     edited(edited(np2_meta, "imDatPrb_type=21", "imDatPrb_type=2013"), "typeThis=imec",
            "typeThis=imec\nimChan0apGain=100"),
     0.6103515625},
    {"GainNotTold", edited(np2_meta, "imDatPrb_type=21", "imDatPrb_type=2013"), std::nullopt,
     "the gain of AP channel 1 of probe type 2013 cannot be told"},
    {"TableEntryOfAnotherChannel", edited(imec_meta, "(1 0 0 1000 50 1)", "(7 0 0 1000 50 1)"),
     std::nullopt, "its ~imroTbl gives no gain for AP channel 1"},
    {"TableGainNotANumber", edited(imec_meta, "1000 50", "high 50"), std::nullopt,
     "its ~imroTbl gives no gain for AP channel 1: it holds \"high\""},
    {"NoTable", edited(imec_meta, "~imroTbl=(0,2)(0 0 0 500 250 1)(1 0 0 1000 50 1)\n", ""),
     std::nullopt, "its ~imroTbl gives no gain for AP channel 1"},
    {"NewProbeWithoutMaxInt", edited(np2_meta, "imMaxInt=8192\n", ""), std::nullopt,
     "it states no imMaxInt for its probe type"},
    {"NoRange", edited(imec_meta, "imAiRangeMax=0.6\n", ""), std::nullopt,
     "its imAiRangeMax is missing"},
    {"SubsetOfOtherChannels", edited(imec_meta, "snsSaveChanSubset=1,3:4", "snsSaveChanSubset=0:1"),
     std::nullopt,
     "its snsSaveChanSubset \"0:1\" does not name its 3 saved channels among the 5 acquired"},
    {"SubsetPastTheAcquired", edited(imec_meta, "snsSaveChanSubset=1,3:4", "snsSaveChanSubset=1,3,5"),
     std::nullopt,
     "its snsSaveChanSubset \"1,3,5\" does not name its 3 saved channels among the 5 acquired"},
    {"NoAcquiredCounts", edited(imec_meta, "acqApLfSy=2,2,1\n", ""), std::nullopt,
     "its acqApLfSy is missing, the count of each kind of channel"},
};

// The size of 60 matches the fileSizeBytes the rows keep, and AP1 stands first in the file, so
// channels[0] is the one to look at.
void check_probe(const probe_case& c) {
    const described_recording r = recording_of(read_meta(c.meta, 60));
    ASSERT_EQ(r.channels.size(), 3u);
    if (c.ap_scale) {
        expect_calibration(r.channels[0], *c.ap_scale, 0);
    } else {
        EXPECT_FALSE(r.channels[0].calibration);
        EXPECT_EQ(r.channels[0].no_calibration, c.no_calibration);
    }
}
const bool probe_cases_registered =
    testing::register_rows("Gains/SpikeGlx", "PerProbeType", probe_cases, check_probe);

// At 6 bytes a frame, 47 bytes hold 7 whole frames and 5 bytes more; the one warning about the cut
// covers both. With 64 bytes the stated 60 decide: 10 frames are read and 4 bytes left out.
TEST(SpikeGlx, FileSizeAgainstTheStatedOne) {
    described_recording r = recording_of(read_meta(imec_meta, 47));
    EXPECT_EQ(r.frames, 7u);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0],
              "run_g0_t0.imec0.ap.bin holds 47 bytes, fewer than the 60 its fileSizeBytes states: it "
              "was cut short, and its 7 whole frames are converted");
    r = recording_of(read_meta(imec_meta, 64));
    EXPECT_EQ(r.frames, 10u);
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0],
              "run_g0_t0.imec0.ap.bin holds 4 bytes past the 60 its fileSizeBytes states; they are "
              "left out");
}

// typeThis alone does not make a text a SpikeGLX meta. A fileCreateTime in another form leaves
// both the start and the local start unknown, but the recording is still read, so recording_of
// must not report a refusal here.
TEST(SpikeGlx, RecognisedByNameAndKeys) {
    EXPECT_TRUE(is_spikeglx_meta_name("a.imec0.ap.meta"));
    EXPECT_TRUE(looks_like_spikeglx_meta(imec_meta));
    EXPECT_FALSE(looks_like_spikeglx_meta(vhdr));
    EXPECT_FALSE(looks_like_spikeglx_meta("typeThis=imec\n"));
    EXPECT_EQ(spikeglx_meta_for("d/run.nidq.bin"), "d/run.nidq.meta");
    const described_recording r =
        recording_of(read_meta(edited(imec_meta, "fileCreateTime=2020-03-17T10:55:03", "fileCreateTime=17.03.2020"), 60));
    EXPECT_FALSE(r.local_start_time);
    EXPECT_EQ(r.no_start_time,
              "run_g0_t0.imec0.ap.meta's fileCreateTime \"17.03.2020\" is not a time of the form yyyy-mm-ddThh:mm:ss");
}

// The stated size is held to a stricter rule than the real one: 61 is refused, being 10 frames of
// 6 bytes and 1 more, whereas a file that in fact holds 47 bytes is read with a warning.
// RateOfTheOtherStream shows that an imec stream does not fall back on the rate key of the nidq
// kind.
const sidecar_refusal spikeglx_refusals[] = {
    {"OneBox", edited(imec_meta, "typeThis=imec", "typeThis=obx"),
     "its typeThis is \"obx\": only imec and nidq streams are read"},
    {"NoType", edited(imec_meta, "typeThis=imec\n", ""), "its typeThis is missing"},
    {"NoChannelCount", edited(imec_meta, "nSavedChans=3\n", ""), "its nSavedChans is missing"},
    {"ZeroChannels", edited(imec_meta, "nSavedChans=3", "nSavedChans=0"),
     "its nSavedChans \"0\" is not a channel count from 1 to 65535"},
    {"RateOfTheOtherStream", edited(imec_meta, "imSampRate", "niSampRate"),
     "its imSampRate is missing"},
    {"ZeroRate", edited(imec_meta, "imSampRate=30000.25", "imSampRate=0"),
     "its imSampRate \"0\" is not a rate above 0"},
    {"NoFileSize", edited(imec_meta, "fileSizeBytes=60\n", ""), "its fileSizeBytes is missing"},
    {"FileSizeInsideAFrame", edited(imec_meta, "fileSizeBytes=60", "fileSizeBytes=61"),
     "its fileSizeBytes 61 is no whole number of frames of 3 channels"},
    {"Section", imec_meta + "[extra]\n", "it holds a [extra] section, which no SpikeGLX meta has"},
};

// The size is fixed at the 60 bytes imec_meta states; the rows' own data_size is not used.
void check_spikeglx_refusal(const sidecar_refusal& c) {
    EXPECT_EQ(refusal_of(read_meta(c.text, 60)), c.message);
}
const bool spikeglx_refusals_registered = testing::register_rows(
    "Refusals/SpikeGlx", "NamesTheKeyAndValue", spikeglx_refusals, check_spikeglx_refusal);

// ---- Open Ephys

const std::string oebin = R"({
  "GUI version": "0.5.5",
  "continuous": [
    {
      "folder_name": "Rhythm_FPGA-100.0/",
      "sample_rate": 30000.0,
      "source_processor_name": "Rhythm FPGA",
      "num_channels": 2,
      "channels": [
        {"channel_name": "CH1", "bit_volts": 0.195, "units": "uV"},
        {"channel_name": "ADC1", "bit_volts": 0.00037400001019705087, "units": "V"}
      ]
    }
  ],
  "events": []
})";

// Two streams of a newer version, named by stream_name too.
const std::string two_streams = R"({
  "continuous": [
    {"folder_name": "Neuropix-PXI-100.ProbeA-AP", "stream_name": "ProbeA-AP",
     "sample_rate": 30000.0, "num_channels": 1,
     "channels": [{"channel_name": "CH1", "bit_volts": 0.1949999928474426, "units": "uV"}]},
    {"folder_name": "Neuropix-PXI-100.ProbeA-LFP", "stream_name": "ProbeA-LFP",
     "sample_rate": 2500.0, "num_channels": 1,
     "channels": [{"channel_name": "CH1", "bit_volts": 0.1949999928474426, "units": "uV"}]}
  ]
})";

// Without a stream name the reader has to do with what the structure holds: a single stream is
// taken, and several are refused with their names.
std::variant<described_recording, format_error> read_oebin(
    const std::string& text, std::uint64_t data_size,
    std::optional<std::string_view> stream = std::nullopt) {
    return read_open_ephys({"structure.oebin", text, data_size}, stream);
}

// The folder's trailing slash in the JSON must not show in the stream's name or double up in the
// path. 4001 bytes are 1000 frames of two 16-bit channels and 1 byte more. bit_volts is taken as
// the scale just as written, in the unit the channel states, so the V channel is not turned into
// µV.
TEST(OpenEphys, StreamLayoutAndBitVolts) {
    const described_recording r = recording_of(read_oebin(oebin, 4001));
    EXPECT_EQ(r.source, "structure.oebin (stream Rhythm_FPGA-100.0)");
    EXPECT_EQ(r.format_name, "Open Ephys");
    EXPECT_EQ(r.data_file, "continuous/Rhythm_FPGA-100.0/continuous.dat");
    EXPECT_EQ(r.channel_count, 2u);
    EXPECT_EQ(r.sampling_frequency, 30000);
    EXPECT_EQ(r.format, sample_format::signed_16);
    EXPECT_EQ(r.frames, 1000u);
    ASSERT_EQ(r.channels.size(), 2u);
    EXPECT_EQ(r.channels[0].label, "CH1");
    EXPECT_EQ(r.channels[0].unit, "uV");
    expect_calibration(r.channels[0], 0.195, 0);
    EXPECT_EQ(r.channels[1].unit, "V");
    expect_calibration(r.channels[1], 0.00037400001019705087, 0);
    EXPECT_FALSE(r.start_time);
    EXPECT_EQ(r.no_start_time, "structure.oebin states no start time");
    ASSERT_EQ(r.warnings.size(), 1u);
    EXPECT_EQ(r.warnings[0],
              "continuous/Rhythm_FPGA-100.0/continuous.dat ends 1 byte into a frame; it is left "
              "out");
}

// A structure of many objects in a list (events, spikes, channels) reads as
// fast as its text: the check of keys given twice took minutes at 500,000.
TEST(OpenEphys, ManyObjectsReadInLinearTime) {
    // Half a million objects that each hold the key "n" once: the same key in different objects is
    // no repetition, so this text must be read.
    std::string events = "[";
    for (int i = 0; i < 500000; ++i) events += (i == 0 ? "" : ",") + std::string("{\"n\": 1}");
    const std::string many = edited(oebin, "\"events\": []", "\"events\": " + events + "]");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(recording_of(read_oebin(many, 4000)).channel_count, 2u);
    // The closing bracket in the search text makes it match the last object alone, as a comma
    // follows each of the others. The repeated key therefore comes at the very end, and finding it
    // means that the check went through the whole list.
    EXPECT_EQ(refusal_of(read_oebin(edited(many, "{\"n\": 1}]", "{\"n\": 1, \"n\": 2}]"), 4000)),
              "it gives the key \"n\" twice in one object");
    // The time covers both reads and the edit between them. The limit is wide enough for a slow
    // machine and still far below the minutes that a check growing with the square of the objects
    // would take.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(10));
}

// A stream answers to its folder name, with or without the trailing slash, and to its stream_name.
// The path of the data is made from the folder name in each case. The rate of 2500 tells the LFP
// stream from the AP one, which has 30000.
TEST(OpenEphys, StreamsChosenByFolderOrStreamName) {
    for (std::string_view wanted : {"Neuropix-PXI-100.ProbeA-LFP", "Neuropix-PXI-100.ProbeA-LFP/",
                                    "ProbeA-LFP"}) {
        const described_recording r = recording_of(read_oebin(two_streams, 20, wanted));
        EXPECT_EQ(r.sampling_frequency, 2500) << wanted;
        EXPECT_EQ(r.data_file, "continuous/Neuropix-PXI-100.ProbeA-LFP/continuous.dat");
    }
    EXPECT_EQ(refusal_of(read_oebin(two_streams, 20)),
              "it holds 2 continuous streams, Neuropix-PXI-100.ProbeA-AP (stream \"ProbeA-AP\"), "
              "Neuropix-PXI-100.ProbeA-LFP (stream \"ProbeA-LFP\"): choose one with --stream=NAME");
    EXPECT_EQ(refusal_of(read_oebin(two_streams, 20, "ProbeB-AP")),
              "its streams, Neuropix-PXI-100.ProbeA-AP (stream \"ProbeA-AP\"), "
              "Neuropix-PXI-100.ProbeA-LFP (stream \"ProbeA-LFP\"), hold none named \"ProbeB-AP\"");
    // The quotes in the search text matter: the folder name holds ProbeA-LFP too, but with no
    // quote before it, so the stream_name alone is changed. Both streams then have one name, which
    // is refused rather than settled by order.
    const std::string same_name = edited(two_streams, "\"ProbeA-LFP\"", "\"ProbeA-AP\"");
    EXPECT_EQ(refusal_of(read_oebin(same_name, 20, "ProbeA-AP")),
              "its streams, Neuropix-PXI-100.ProbeA-AP (stream \"ProbeA-AP\"), "
              "Neuropix-PXI-100.ProbeA-LFP (stream \"ProbeA-AP\"), hold more than one named "
              "\"ProbeA-AP\"");
    // The one stream needs no name, and takes its own.
    EXPECT_EQ(recording_of(read_oebin(oebin, 4, "Rhythm_FPGA-100.0")).channel_count, 2u);
}

TEST(OpenEphys, RecognisedByNameAndTheDataFilesPlace) {
    EXPECT_TRUE(is_open_ephys_structure_name("Record Node 101/experiment1/recording1/structure.oebin"));
    EXPECT_FALSE(is_open_ephys_structure_name("structure.json"));
    // The structure is given relative to the folder of the data file: two levels up from
    // rec1/continuous/Rhythm_FPGA-100.0 is rec1. The three paths refused below each break one
    // condition: no folders around the file, a folder other than "continuous", and a file name
    // other than continuous.dat.
    const auto place = open_ephys_place_of("rec1/continuous/Rhythm_FPGA-100.0/continuous.dat");
    ASSERT_TRUE(place);
    EXPECT_EQ(place->structure, "../../structure.oebin");
    EXPECT_EQ(place->stream, "Rhythm_FPGA-100.0");
    EXPECT_FALSE(open_ephys_place_of("continuous.dat"));
    EXPECT_FALSE(open_ephys_place_of("rec1/events/X/continuous.dat"));
    EXPECT_FALSE(open_ephys_place_of("rec1/continuous/X/other.dat"));
}

// Calibration is settled channel by channel: the first loses its own and says why, counting from
// 1, while the second keeps the one it states.
TEST(OpenEphys, ChannelWithoutBitVoltsHasNoCalibration) {
    const described_recording r =
        recording_of(read_oebin(edited(oebin, "\"bit_volts\": 0.195, ", ""), 4));
    EXPECT_FALSE(r.channels[0].calibration);
    EXPECT_EQ(r.channels[0].no_calibration, "its channel 1's bit_volts is missing");
    EXPECT_TRUE(r.channels[1].calibration);
}

// Positions and streams count from 1: the brace that breaks NotJson is the 17th byte. RateAsText
// shows the value as the JSON has it, with its own quotes inside those of the message. In
// FolderDotDot the trailing slash is dropped first, so "../" is refused as the folder "..", while
// a slash left inside the name is refused as a folder part.
const sidecar_refusal open_ephys_refusals[] = {
    {"NotJson", "{\"continuous\": [}", "it is not JSON: it breaks off at byte 17"},
    {"KeyTwice", edited(oebin, "\"num_channels\": 2,", "\"num_channels\": 2, \"num_channels\": 3,"),
     "it gives the key \"num_channels\" twice in one object"},
    {"NoStreams", "{\"events\": []}", "it has no \"continuous\" list of streams"},
    {"EmptyStreams", "{\"continuous\": []}", "its \"continuous\" list holds no stream"},
    {"NoFolder", edited(oebin, "\"folder_name\": \"Rhythm_FPGA-100.0/\",", ""),
     "its continuous stream 1's folder_name is missing or not a text"},
    {"FolderElsewhere", edited(oebin, "Rhythm_FPGA-100.0/", "../../../../etc"),
     "its folder_name \"../../../../etc\" has a folder part: a data file must be a plain file name "
     "in the sidecar's own folder"},
    {"FolderDotDot", edited(oebin, "Rhythm_FPGA-100.0/", "../"),
     "its folder_name \"..\" names a folder: a data file must be a plain file name in the "
     "sidecar's own folder"},
    {"NoRate", edited(oebin, "\"sample_rate\": 30000.0,", ""),
     "its continuous stream 1's sample_rate is missing"},
    {"RateAsText", edited(oebin, "30000.0", "\"30 kHz\""),
     "its continuous stream 1's sample_rate \"\"30 kHz\"\" is not a rate above 0"},
    {"FractionalChannels", edited(oebin, "\"num_channels\": 2", "\"num_channels\": 2.5"),
     "its continuous stream 1's num_channels \"2.5\" is not a channel count from 1 to 65535"},
    {"ChannelsPastTheList", edited(oebin, "\"num_channels\": 2", "\"num_channels\": 3"),
     "its continuous stream 1's channels list holds 2 channels, where its num_channels is 3"},
};

// 40 bytes are 10 whole frames of the sample's two channels; the rows' data_size plays no part.
void check_open_ephys_refusal(const sidecar_refusal& c) {
    EXPECT_EQ(refusal_of(read_oebin(c.text, 40)), c.message);
}
const bool open_ephys_refusals_registered = testing::register_rows(
    "Refusals/OpenEphys", "NamesTheStreamAndField", open_ephys_refusals, check_open_ephys_refusal);

// ---- NeuroScope

const std::string neuroscope_xml =
    "<?xml version='1.0'?>\n"
    "<parameters version=\"1.0\" creator=\"ndManager-1.2.1\">\n"
    " <generalInfo>\n"
    "  <date>2011-04-23</date>\n"
    "  <description/>\n"
    " </generalInfo>\n"
    " <acquisitionSystem>\n"
    "  <nBits>16</nBits>\n"
    "  <nChannels>4</nChannels>\n"
    "  <samplingRate>20000</samplingRate>\n"
    "  <voltageRange>20</voltageRange>\n"
    "  <amplification>1000</amplification>\n"
    "  <offset>0</offset>\n"
    " </acquisitionSystem>\n"
    " <fieldPotentials>\n"
    "  <lfpSamplingRate>1250</lfpSamplingRate>\n"
    " </fieldPotentials>\n"
    "</parameters>\n";

// The parameter file names no data file, so the .dat name comes from the sidecar's own:
// session1.xml goes with session1.dat.
std::variant<described_recording, format_error> read_parameters(const std::string& text,
                                                                std::uint64_t data_size) {
    return read_neuroscope({"session1.xml", text, data_size});
}

// Four 16-bit channels make 8 bytes a frame, so 80 bytes are 10 frames. The rate must be the 20000
// of the acquisition system and not the 1250 that lfpSamplingRate gives for the field potentials.
// One range and one amplification serve all channels alike.
TEST(NeuroScope, LayoutAndCalibration) {
    const described_recording r = recording_of(read_parameters(neuroscope_xml, 80));
    EXPECT_EQ(r.format_name, "NeuroScope");
    EXPECT_EQ(r.data_file, "session1.dat");
    EXPECT_EQ(r.channel_count, 4u);
    EXPECT_EQ(r.sampling_frequency, 20000);
    EXPECT_EQ(r.format, sample_format::signed_16);
    EXPECT_EQ(r.frames, 10u);
    ASSERT_EQ(r.channels.size(), 4u);
    // 20 V ÷ 2^16 ÷ 1000 in µV.
    for (const described_channel& c : r.channels) {
        expect_calibration(c, 0.30517578125, 0);
        EXPECT_EQ(c.unit, "\xC2\xB5V");
    }
    EXPECT_EQ(r.no_start_time, "session1.xml states no start time");
    EXPECT_TRUE(looks_like_neuroscope_parameters(neuroscope_xml));
    // A <parameters> root is not enough by itself to be taken for a NeuroScope file.
    EXPECT_FALSE(looks_like_neuroscope_parameters("<parameters/>"));
    EXPECT_TRUE(is_neuroscope_parameter_name("session1.XML"));
    EXPECT_EQ(neuroscope_parameters_for("a/session1.dat"), "a/session1.xml");
}

TEST(NeuroScope, WithoutAWholeCalibrationTheLayoutStands) {
    // at(0) throws where channels[0] would read out of bounds, so a text that is refused by
    // mistake ends the test cleanly instead of touching an empty list.
    auto reason = [](const std::string& text) {
        const described_recording r = recording_of(read_parameters(text, 80));
        EXPECT_FALSE(r.channels.at(0).calibration);
        return r.channels.at(0).no_calibration;
    };
    EXPECT_EQ(reason(edited(neuroscope_xml, "<offset>0</offset>", "<offset>5</offset>")),
              "its <acquisitionSystem><offset> is \"5\", of no stated unit, where only 0 is read");
    EXPECT_EQ(reason(edited(neuroscope_xml, "<amplification>1000</amplification>\n", "")),
              "its <acquisitionSystem><amplification> is missing");
    EXPECT_EQ(reason(edited(neuroscope_xml, "<voltageRange>20", "<voltageRange>-20")),
              "its <acquisitionSystem><voltageRange> \"-20\" is not a voltage above 0");
    EXPECT_EQ(reason(edited(neuroscope_xml, "<amplification>1000", "<amplification>0")),
              "its <acquisitionSystem><amplification> \"0\" is not a gain above 0");
    // No offset at all is 0.
    const described_recording r =
        recording_of(read_parameters(edited(neuroscope_xml, "<offset>0</offset>\n", ""), 80));
    // A missing offset differs from a missing amplification or range: it has a natural value, 0,
    // and so does not cost the channel its calibration. An offset of 5 does, as its unit is not
    // stated.
    EXPECT_TRUE(r.channels[0].calibration);
}

const sidecar_refusal neuroscope_refusals[] = {
    {"TwelveBits", edited(neuroscope_xml, "<nBits>16", "<nBits>12"),
     "its <acquisitionSystem><nBits> is \"12\": only 16-bit samples are read"},
    {"NoBits", edited(neuroscope_xml, "<nBits>16</nBits>\n", ""),
     "its <acquisitionSystem><nBits> is missing"},
    {"ChannelsTwice", edited(neuroscope_xml, "<nChannels>4</nChannels>", "<nChannels>4</nChannels><nChannels>5</nChannels>"),
     "its <acquisitionSystem><nChannels> is given twice"},
    {"ZeroChannels", edited(neuroscope_xml, "<nChannels>4", "<nChannels>0"),
     "its <acquisitionSystem><nChannels> \"0\" is not a channel count from 1 to 65535"},
    {"RateWithUnit", edited(neuroscope_xml, "<samplingRate>20000", "<samplingRate>20 kHz"),
     "its <acquisitionSystem><samplingRate> \"20 kHz\" is not a rate above 0"},
    {"NestedValue", edited(neuroscope_xml, "<nChannels>4", "<nChannels><x/>4"),
     "its <acquisitionSystem><nChannels> holds elements, not a number"},
    {"OtherRoot", "<session><acquisitionSystem/></session>",
     "its root element is <session>, not NeuroScope's <parameters>"},
    {"NoSystem", "<parameters/>", "it has no <acquisitionSystem>"},
    {"TwoSystems", edited(neuroscope_xml, "</parameters>", "<acquisitionSystem/></parameters>"),
     "it has more than one <acquisitionSystem>"},
    {"Malformed", edited(neuroscope_xml, "</acquisitionSystem>", "</acquisitionsystem>"),
     "its line 14 ends the element <acquisitionSystem> with another end tag"},
};

// The size is that of the layout test, 10 whole frames, so a refusal can come from the XML text
// alone.
void check_neuroscope_refusal(const sidecar_refusal& c) {
    EXPECT_EQ(refusal_of(read_parameters(c.text, 80)), c.message);
}
const bool neuroscope_refusals_registered = testing::register_rows(
    "Refusals/NeuroScope", "NamesTheElementAndValue", neuroscope_refusals, check_neuroscope_refusal);

}  // namespace qvswrap::sidecar_reader_tests

// What qvsexport writes as WAV or EDF, converted back by qvswrap with no
// layout typed: the same data section (unsigned samples through the top-bit
// flip the export makes), and for EDF with --calibration=header a scale and
// offset whose mapping stays within the bound qvsexport prints.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <utility>
#include <random>
#include <string>
#include <vector>

#include "support/case_table.h"
#include "support/tool_runner.h"

namespace qvswrap::testing {
namespace round_trip {
namespace {

using bytes = std::vector<std::uint8_t>;

constexpr std::size_t qvs_header_bytes = 57;
constexpr std::size_t channel_record_bytes = 406;

std::size_t data_start(int channels) {
    return qvs_header_bytes + channel_record_bytes * static_cast<std::size_t>(channels);
}

bytes data_section(const bytes& qvs, int channels) {
    return {qvs.begin() + static_cast<std::ptrdiff_t>(data_start(channels)), qvs.end()};
}

double scale_of(const bytes& qvs, int channel) {
    return f64_at(qvs, qvs_header_bytes + channel_record_bytes * static_cast<std::size_t>(channel) + 390);
}

double offset_of(const bytes& qvs, int channel) {
    return f64_at(qvs, qvs_header_bytes + channel_record_bytes * static_cast<std::size_t>(channel) + 398);
}

std::int16_t digital_at(const bytes& data, std::size_t index) {
    return static_cast<std::int16_t>(data[2 * index] | data[2 * index + 1] << 8);
}

struct round_trip_case {
    const char* name;
    const char* container;  // "wav" or "edf"
    int channels;
    bool is_signed;
    const char* frequency;
    std::size_t frames;  // EDF: the export fills a last record that is not whole
};

void export_comes_back(const round_trip_case& c) {
    scratch_dir dir;
    // Random samples over the whole range, and the extremes once each.
    std::mt19937 random(static_cast<unsigned>(c.channels * 31 + c.frames));
    std::uniform_int_distribution<int> value(0, 65535);
    std::vector<int> samples;
    for (std::size_t i = 0; i < c.frames * static_cast<std::size_t>(c.channels); ++i) {
        samples.push_back(value(random));
    }
    samples[0] = 0;
    samples[samples.size() - 1] = 65535;
    dir.write("in.raw", samples_le(samples));
    const std::string format = c.is_signed ? "s" : "u";
    tool_result made = run_program(
        qvswrap_path(), {"in.raw", "first.qvs", std::to_string(c.channels), c.frequency, format},
        {dir.path(), std::nullopt});
    ASSERT_EQ(made.exit_code, 0) << made.out << made.err;
    const std::string exported = std::string("rec.") + c.container;
    tool_result out = run_program(qvsexport_path(), {"first.qvs", exported}, {dir.path(), std::nullopt});
    ASSERT_EQ(out.exit_code, 0) << out.out << out.err;

    const bool edf = std::string(c.container) == "edf";
    std::vector<std::string> back = {exported, "back.qvs"};
    if (edf) back.push_back("--calibration=header");
    tool_result again = run_program(qvswrap_path(), back, {dir.path(), std::nullopt});
    ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
    EXPECT_EQ(again.err, "");
    EXPECT_NE(again.out.find("Data format = s"), std::string::npos) << again.out;

    const bytes first = dir.read("first.qvs");
    const bytes second = dir.read("back.qvs");
    bytes expected = data_section(first, c.channels);
    // The export holds unsigned samples as sample - 32768: signed ones.
    if (!c.is_signed) {
        for (std::size_t i = 1; i < expected.size(); i += 2) expected[i] ^= 0x80;
    }
    ASSERT_EQ(data_section(second, c.channels), expected);
    if (!edf) return;

    // The mapping the header gives back, against the first file's, at both
    // ends of each channel's samples (it is linear: the rest lies between),
    // within the bound, which is of the physical range of those samples.
    const std::string marker = "Largest difference of EDF's mapping from scale x sample + offset: ";
    const std::size_t at = out.out.find(marker);
    ASSERT_NE(at, std::string::npos) << out.out;
    const double bound = std::stod(out.out.substr(at + marker.size()));
    const double shift = c.is_signed ? 0 : 32768;
    for (int ch = 0; ch < c.channels; ++ch) {
        int lowest = 32767, highest = -32768;
        for (std::size_t f = 0; f < c.frames; ++f) {
            const int d = digital_at(expected, f * static_cast<std::size_t>(c.channels) +
                                                   static_cast<std::size_t>(ch));
            lowest = std::min(lowest, d);
            highest = std::max(highest, d);
        }
        const double scale = scale_of(first, ch), offset = offset_of(first, ch);
        const double range = std::fabs(scale) * std::max(1, highest - lowest);
        for (int d : {lowest, highest}) {
            const double was = scale * (d + shift) + offset;
            const double now = scale_of(second, ch) * d + offset_of(second, ch);
            EXPECT_NEAR(now, was, bound * range * (1 + 1e-9) + 1e-12 * std::fabs(was))
                << "channel " << ch << " sample " << d;
        }
    }
}

const round_trip_case round_trip_cases[] = {
    {"WavSignedMono", "wav", 1, true, "8000", 3001},
    {"WavSignedThirtyTwoChannels", "wav", 32, true, "1000", 500},
    {"WavUnsignedStereo", "wav", 2, false, "44100", 1000},
    {"EdfSignedThreeChannels", "edf", 3, true, "1000", 5000},
    {"EdfSignedNineteenChannelsAt256Hz", "edf", 19, true, "256", 2560},
    {"EdfUnsignedTwoChannels", "edf", 2, false, "500", 1000},
    // No record length in 8 characters divides these frames: the last
    // record is filled, and its "Recording ends" says where they stop.
    {"EdfLastRecordFilledFourFramesAt360Hz", "edf", 2, true, "360", 4},
    {"EdfLastRecordFilledPrimeFramesAt333Hz", "edf", 3, true, "333", 1001},
};
const bool round_trip_registered = register_rows("Exports/RoundTrip", "ExportComesBack",
                                                 round_trip_cases, export_comes_back);

// A WAV or EDF input named as its own output, through a link or a hard
// link: refused before anything is written, the input as it was.
TEST(ExportsRoundTrip, TheInputIsRefusedAsItsOwnOutputUnderAnyName) {
    scratch_dir dir;
    dir.write("in.raw", samples_le({1, -1, 300, -300, 5, 7, 9, 11}));
    ASSERT_EQ(run_program(qvswrap_path(), {"in.raw", "rec.qvs", "2", "1000", "s"},
                          {dir.path(), std::nullopt}).exit_code, 0);
    for (const std::string input : {"rec.wav", "rec.edf"}) {
        ASSERT_EQ(run_program(qvsexport_path(), {"rec.qvs", input}, {dir.path(), std::nullopt}).exit_code, 0);
        const bytes before = dir.read(input);
        std::filesystem::create_hard_link(dir / input, dir / ("hard." + input));
        std::filesystem::create_symlink(input, dir / ("soft." + input));
        for (const auto& [in, out] : {std::pair{input, "hard." + input}, std::pair{input, "soft." + input},
                                      std::pair{"soft." + input, input}, std::pair{input, "./" + input}}) {
            tool_result r = run_program(qvswrap_path(), {in, out}, {dir.path(), std::nullopt});
            EXPECT_EQ(r.out, "Cannot create " + out + ": it is the input file " + in + "\n");
            EXPECT_EQ(r.exit_code, 1);
        }
        EXPECT_EQ(dir.read(input), before);
    }
}

// A WAV or EDF file, or a sidecar's data file, that changes while it is converted (reads slowed from
// its third MiB on): the frames it held, a warning saying so, and a whole
// file. Cut short, the frames of its whole records (EDF) or frames (WAV)
// before the cut; grown, the frames its header stated.
struct changing_case {
    const char* name;
    const char* container;
    bool shrinks;
    const char* warning;
};

void changing_file_converts_what_it_held(const changing_case& c) {
    scratch_dir dir;
    // 2 channels at 1024 Hz, 1024 frames a second, 2048 seconds (8 MiB).
    std::vector<int> samples(2 * 1024 * 2048);
    for (std::size_t i = 0; i < samples.size(); ++i) samples[i] = static_cast<int>(i * 7919 % 65536) - 32768;
    dir.write("in.raw", samples_le(samples));
    ASSERT_EQ(run_program(qvswrap_path(), {"in.raw", "rec.qvs", "2", "1024", "s"},
                          {dir.path(), std::nullopt}).exit_code, 0);
    const std::string input = std::string("rec.") + c.container;
    // The file whose samples are read: the input, or the data file its
    // BrainVision header names.
    std::string samples_file = input;
    tool_result exported;
    if (std::string(c.container) == "vhdr") {
        samples_file = "rec.eeg";
        std::filesystem::copy_file(dir / "in.raw", dir / samples_file);
        dir.write(input, "Brain Vision Data Exchange Header File Version 1.0\n"
                         "[Common Infos]\nDataFile=rec.eeg\nDataFormat=BINARY\n"
                         "DataOrientation=MULTIPLEXED\nNumberOfChannels=2\n"
                         "SamplingInterval=976.5625\n[Binary Infos]\nBinaryFormat=INT_16\n"
                         "[Channel Infos]\nCh1=A\nCh2=B\n");
    } else {
        exported = run_program(qvsexport_path(), {"rec.qvs", input}, {dir.path(), std::nullopt});
        ASSERT_EQ(exported.exit_code, 0);
    }
    ASSERT_EQ(run_program(qvswrap_path(), {input, "whole.qvs"}, {dir.path(), std::nullopt}).exit_code, 0);
    const std::uint64_t cut = 4000000;
    // Where the whole frames before the cut end: WAV's are 4 bytes from its
    // 44 of header, BrainVision's from the data file's start; EDF's come in
    // records, as the export chose them.
    std::uint64_t header = std::string(c.container) == "vhdr" ? 0 : 44, unit = 4, unit_frames = 1;
    if (std::string(c.container) == "edf") {
        const bytes file = dir.read(input);
        header = std::stoull(std::string(file.begin() + 184, file.begin() + 192));
        unit = (file.size() - header) / std::stoull(std::string(file.begin() + 236, file.begin() + 244));
        const std::size_t at = exported.out.find(" samples per channel)");
        ASSERT_NE(at, std::string::npos) << exported.out;
        unit_frames = std::stoull(exported.out.substr(exported.out.rfind('(', at) + 1));
    }

    running_tool run("/bin/sh",
                     {"-c", with_faults(dir, "read:delay:2097152", {samples_file}) + "exec " +
                                sh_quoted(qvswrap_path()) + " " + input + " out.qvs"},
                     dir.path());
    ASSERT_TRUE(wait_for_temporary_file(dir, "out.qvs", 1));
    if (c.shrinks) {
        std::filesystem::resize_file(dir / samples_file, cut);
    } else {
        const bytes more(100000, 0);
        write_at(dir / samples_file, std::filesystem::file_size(dir / samples_file), more);
    }
    tool_result r = run.finish();
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
    EXPECT_NE(r.out.find(std::string(c.warning) + "\n"), std::string::npos) << r.out;
    const bytes whole = dir.read("whole.qvs");
    bytes expected = data_section(whole, 2);
    if (c.shrinks) expected.resize((cut - header) / unit * unit_frames * 4);
    ASSERT_EQ(data_section(dir.read("out.qvs"), 2), expected);
}

const changing_case changing_cases[] = {
    // The data file a sidecar names is the one that changed, and is named.
    {"BrainVisionDataCutShort", "vhdr", true,
     "Warning: rec.eeg became shorter while it was read: out.qvs holds 1000000 of the 2097152 "
     "whole frames it had at the start"},
    {"BrainVisionDataGrown", "vhdr", false,
     "Warning: rec.eeg grew while it was read: out.qvs holds the 2097152 whole frames it had at "
     "the start"},
    {"EdfCutShort", "edf", true,
     "Warning: rec.edf became shorter while it was read: out.qvs holds 988160 of the 2097152 "
     "whole frames it had at the start"},
    {"EdfGrown", "edf", false,
     "Warning: rec.edf grew while it was read: out.qvs holds the 2097152 whole frames it had at "
     "the start"},
    {"WavCutShort", "wav", true,
     "Warning: rec.wav became shorter while it was read: out.qvs holds 999989 of the 2097152 "
     "whole frames it had at the start"},
    {"WavGrown", "wav", false,
     "Warning: rec.wav grew while it was read: out.qvs holds the 2097152 whole frames it had at "
     "the start"},
};
const bool changing_registered = register_rows("ChangingInput/Described", "ConvertsWhatItHeld",
                                               changing_cases, changing_file_converts_what_it_held);

}  // namespace
}  // namespace round_trip
}  // namespace qvswrap::testing

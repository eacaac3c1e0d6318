// qvsexport run end to end on files made by the built qvswrap: every format
// read back by readers this project did not write (sox and SciPy for WAV,
// EDFlib for EDF, Python's float() for CSV), and the output-file hazards
// that need a real process: links, standard output, injected faults.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "support/case_table.h"
#include "support/tool_runner.h"
#include "test_paths.h"

namespace qvswrap::testing {
namespace {

tool_result qvsexport(const scratch_dir& dir, const std::vector<std::string>& arguments) {
    return run_program(qvsexport_path(), arguments, {dir.path(), std::nullopt});
}

tool_result shell(const scratch_dir& dir, const std::string& command) {
    return run_shell(command, {dir.path(), std::nullopt});
}

std::vector<std::string> words_of(const std::string& line) {
    std::vector<std::string> words;
    std::istringstream in(line);
    for (std::string word; in >> word;) words.push_back(word);
    return words;
}

std::string hex_of(double value) {
    const auto bits = std::bit_cast<std::uint64_t>(value);
    std::string text;
    for (int i = 0; i < 8; ++i) {
        const auto byte = static_cast<unsigned>(bits >> (8 * i) & 0xFF);
        text += "0123456789abcdef"[byte >> 4];
        text += "0123456789abcdef"[byte & 0xF];
    }
    return text;
}

// A QVS file made by qvswrap from random samples, with what a reader needs
// to know of it.
struct export_source {
    int channels = 0;
    bool is_signed = false;
    std::vector<std::uint16_t> samples;  // frame after frame
    double interval = 0;
    std::vector<double> scale, offset;

    std::uint64_t frames() const { return samples.size() / static_cast<std::size_t>(channels); }
    std::uint16_t at(std::uint64_t frame, int channel) const {
        return samples[frame * static_cast<std::uint64_t>(channels) + static_cast<std::uint64_t>(channel)];
    }
    double sample_value(std::uint64_t frame, int channel) const {
        const std::uint16_t s = at(frame, channel);
        return is_signed ? static_cast<double>(static_cast<std::int16_t>(s)) : static_cast<double>(s);
    }
    // The signed value WAV and EDF hold.
    int digital(std::uint64_t frame, int channel) const {
        const std::uint16_t s = at(frame, channel);
        return static_cast<std::int16_t>(is_signed ? s : s ^ 0x8000);
    }
};

export_source make_recording(const scratch_dir& dir, int channels, bool is_signed,
                         const std::string& frequency, std::uint64_t frames,
                         const std::string& name = "rec.qvs") {
    export_source r;
    r.channels = channels;
    r.is_signed = is_signed;
    std::mt19937 random(static_cast<unsigned>(channels * 7 + (is_signed ? 1 : 0)));
    // Smooth waves with noise, as recordings are, over most of the range.
    std::normal_distribution<double> noise(0, 200);
    std::vector<int> values;
    for (std::uint64_t f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            double v = 20000 * std::sin(0.01 * static_cast<double>(f) * (c + 1)) + noise(random);
            v = std::clamp(std::round(v), -32768.0, 32767.0);
            int stored = static_cast<int>(v) + (is_signed ? 0 : 32768);
            r.samples.push_back(static_cast<std::uint16_t>(stored));
            values.push_back(stored);
        }
    }
    dir.write("input.raw", samples_le(values));
    tool_result w = run_program(qvswrap_path(),
                                {"input.raw", name, std::to_string(channels), frequency,
                                 is_signed ? "s" : "u"},
                                {dir.path(), std::nullopt});
    EXPECT_EQ(w.exit_code, 0) << w.out;
    std::vector<std::uint8_t> qvs = dir.read(name);
    r.interval = f64_at(qvs, 25);
    for (int c = 0; c < channels; ++c) {
        const std::size_t at = 57 + 406 * static_cast<std::size_t>(c);
        r.scale.push_back(f64_at(qvs, at + 390));
        r.offset.push_back(f64_at(qvs, at + 398));
    }
    return r;
}

struct readback_case {
    const char* name;
    int channels;
    bool is_signed;
    const char* frequency;
    std::vector<std::string> options;  // channels and range
    std::vector<int> chosen;           // 0-based channels exported
    std::uint64_t first, count;        // frames exported
};

std::vector<int> all(int n) {
    std::vector<int> c;
    for (int i = 0; i < n; ++i) c.push_back(i);
    return c;
}

void every_format_reads_back_exactly(const readback_case& c) {
    if (std::string missing = missing_export_readers(EDF_DUMP_PATH); !missing.empty()) {
        GTEST_SKIP() << "the readers are missing:" << missing;
    }
    scratch_dir dir;
    export_source rec = make_recording(dir, c.channels, c.is_signed, c.frequency, 2300);
    auto args = [&](const std::string& out) {
        std::vector<std::string> a = c.options;
        a.push_back("rec.qvs");
        a.push_back(out);
        return a;
    };
    // raw: the stored samples of the chosen channels and frames.
    tool_result raw = qvsexport(dir, args("out.raw"));
    ASSERT_EQ(raw.exit_code, 0) << raw.err;
    EXPECT_EQ(raw.out, "");
    std::vector<int> stored, digital;
    for (std::uint64_t f = c.first; f < c.first + c.count; ++f) {
        for (int ch : c.chosen) {
            stored.push_back(rec.at(f, ch));
            digital.push_back(rec.digital(f, ch));
        }
    }
    EXPECT_EQ(dir.read("out.raw"), samples_le(stored));

    // wav: sox converts it back to raw signed samples; SciPy reads the same.
    tool_result wav = qvsexport(dir, args("out.wav"));
    ASSERT_EQ(wav.exit_code, 0) << wav.err;
    const double frequency = std::stod(c.frequency);
    if (std::round(frequency) != frequency) {
        EXPECT_NE(wav.out.find("Warning: WAV holds whole hertz: the sampling rate " +
                               std::string(c.frequency) + " Hz is written as "),
                  std::string::npos)
            << wav.out;
    } else {
        EXPECT_EQ(wav.out, "");
    }
    tool_result sox = shell(dir, "sox out.wav -t raw -e signed-integer -b 16 -L sox.raw");
    ASSERT_EQ(sox.exit_code, 0) << sox.err;
    EXPECT_EQ(dir.read("sox.raw"), samples_le(digital));
    tool_result scipy = shell(dir, "/usr/bin/python3 " + sh_quoted(READBACK_SCRIPT) + " wav out.wav");
    ASSERT_EQ(scipy.exit_code, 0) << scipy.err;
    std::vector<std::string> wav_lines = lines_of(scipy.out);
    ASSERT_EQ(wav_lines.size(), c.count + 1);
    EXPECT_EQ(wav_lines[0], "rate " + std::to_string(c.chosen.size()) + " " +
                                std::to_string(std::max(1L, std::lround(frequency))) + " int16");
    for (std::uint64_t f = 0; f < c.count; ++f) {
        std::vector<std::string> w = words_of(wav_lines[f + 1]);
        ASSERT_EQ(w.size(), c.chosen.size());
        for (std::size_t i = 0; i < w.size(); ++i) {
            ASSERT_EQ(std::stoi(w[i]), digital[f * c.chosen.size() + i]) << "frame " << f;
        }
    }

    // edf: EDFlib's digital values are the samples, its physical values
    // scale x sample + offset within the bound qvsexport prints.
    tool_result edf = qvsexport(dir, args("out.edf"));
    ASSERT_EQ(edf.exit_code, 0) << edf.err;
    const std::string marker = "Largest difference of EDF's mapping from scale x sample + offset: ";
    const std::size_t at = edf.out.find(marker);
    ASSERT_NE(at, std::string::npos) << edf.out;
    const double bound = std::stod(edf.out.substr(at + marker.size()));
    EXPECT_LT(bound, 1e-5);
    tool_result dump = run_program(EDF_DUMP_PATH, {"out.edf"}, {dir.path(), std::nullopt});
    ASSERT_EQ(dump.exit_code, 0) << dump.out;
    std::vector<std::string> edf_lines = lines_of(dump.out);
    EXPECT_EQ(edf_lines[0], "filetype 1");  // EDF+
    EXPECT_EQ(edf_lines[1], "signals " + std::to_string(c.chosen.size()));
    std::size_t line = 0;
    while (line < edf_lines.size() && edf_lines[line].rfind("annotation", 0) != 0) ++line;
    ASSERT_LT(line, edf_lines.size());
    // The end of the recording, in units of 100 ns from the first frame
    // exported (EDFlib counts from the first record's time).
    std::vector<std::string> end = words_of(edf_lines[line]);
    ASSERT_EQ(end.size(), 4u) << edf_lines[line];
    EXPECT_EQ(end[2] + " " + end[3], "Recording ends");
    EXPECT_NEAR(std::stod(end[1]), static_cast<double>(c.count) * rec.interval * 1e7, 1.0);
    ++line;
    for (std::size_t i = 0; i < c.chosen.size(); ++i, line += 3) {
        ASSERT_LT(line + 2, edf_lines.size());
        std::vector<std::string> d = words_of(edf_lines[line + 1]);
        std::vector<std::string> p = words_of(edf_lines[line + 2]);
        ASSERT_GE(d.size(), c.count + 1);
        const int ch = c.chosen[i];
        // The bound is of the physical range the header gives: that of the
        // exported samples.
        int lowest = 32767, highest = -32768;
        for (std::uint64_t f = c.first; f < c.first + c.count; ++f) {
            lowest = std::min(lowest, rec.digital(f, ch));
            highest = std::max(highest, rec.digital(f, ch));
        }
        const double range = std::fabs(rec.scale[ch]) * std::max(1, highest - lowest);
        // No frame added where a record duration divides the frames.
        if (c.count % 20 == 0 && rec.interval == 0.001) {
            EXPECT_EQ(d.size(), c.count + 1);
        }
        for (std::uint64_t f = 0; f + 1 < d.size(); ++f) {
            // Past the last frame, a short last record holds the last frame.
            const std::uint64_t frame = c.first + std::min(f, c.count - 1);
            ASSERT_EQ(std::stoi(d[f + 1]), rec.digital(frame, ch)) << "signal " << i << " sample " << f;
            const double expected = rec.scale[ch] * rec.sample_value(frame, ch) + rec.offset[ch];
            ASSERT_NEAR(std::stod(p[f + 1]), expected, bound * range * (1 + 1e-6) + 1e-12 * std::fabs(expected))
                << "signal " << i << " sample " << f;
        }
    }

    // csv: float() reads back the very doubles scale x sample + offset.
    tool_result csv = qvsexport(dir, args("out.csv"));
    ASSERT_EQ(csv.exit_code, 0) << csv.err;
    tool_result floats = shell(dir, "/usr/bin/python3 " + sh_quoted(READBACK_SCRIPT) + " csv out.csv");
    ASSERT_EQ(floats.exit_code, 0) << floats.err;
    std::vector<std::string> csv_lines = lines_of(floats.out);
    ASSERT_EQ(csv_lines.size(), c.count + 1);
    std::string header = "time_s";
    for (int ch : c.chosen) header += ",ch" + std::to_string(ch + 1);
    EXPECT_EQ(csv_lines[0], header);
    for (std::uint64_t f = 0; f < c.count; ++f) {
        std::vector<std::string> cells = words_of(csv_lines[f + 1]);
        ASSERT_EQ(cells.size(), c.chosen.size() + 1);
        ASSERT_EQ(cells[0], hex_of(static_cast<double>(c.first + f) * rec.interval)) << "frame " << f;
        for (std::size_t i = 0; i < c.chosen.size(); ++i) {
            const int ch = c.chosen[i];
            ASSERT_EQ(cells[i + 1], hex_of(rec.scale[ch] * rec.sample_value(c.first + f, ch) + rec.offset[ch]))
                << "frame " << f << " channel " << ch;
        }
    }
}

const readback_case channels_formats_and_rates[] = {
    readback_case{"OneUnsigned1000Hz", 1, false, "1000", {}, all(1), 0, 2300},
    readback_case{"TwoSigned44100Hz", 2, true, "44100", {}, all(2), 0, 2300},
    readback_case{"ThreeUnsigned512_5Hz", 3, false, "512.5", {}, all(3), 0, 2300},
    readback_case{"EightSigned2_5Hz", 8, true, "2.5", {}, all(8), 0, 2300},
    readback_case{"SixtyFourUnsigned1000Hz", 64, false, "1000", {}, all(64), 0, 2300},
    readback_case{"SixtyFourSigned250Hz", 64, true, "250", {}, all(64), 0, 2300},
    readback_case{"SelectionAndRange", 8, true, "1000",
                  {"--channels=8,2-4", "--start=0.5", "--duration=1.2345"}, {7, 1, 2, 3}, 500, 1235},
    readback_case{"OneChannelOfThreeUnsignedNonIntegerRate", 3, false, "512.5",
                  {"--channels", "2", "--start", "1"}, {1}, 513, 1787}};
const bool channels_formats_and_rates_registered =
    testing::register_rows("ChannelsFormatsAndRates/ReadBack", "EveryFormatReadsBackExactly",
                           channels_formats_and_rates, every_format_reads_back_exactly);

// The report's counts of 1 in the singular: an EDF of one record, the
// problems of a cut file of one whole frame.
TEST(ExportReport, CountsOfOneInTheSingular) {
    scratch_dir dir;
    make_recording(dir, 2, true, "1000", 1000);
    tool_result r = qvsexport(dir, {"rec.qvs", "out.edf"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.substr(0, r.out.find('\n')),
              "EDF data records of 1 s (1000 samples per channel), 1 record; the last holds "
              "1000 frames");
    std::vector<std::uint8_t> qvs = dir.read("rec.qvs");
    qvs.resize(869 + 4 + 1);
    dir.write("one.qvs", qvs);
    r = qvsexport(dir, {"one.qvs", "one.raw"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    for (const char* problem :
         {"(file size: found 874 bytes, expected 873 (1 whole frame of 4 bytes) or 877: off by "
          "a partial frame of 1 byte at byte 873)",
          "(layout_record.block_count at byte 53: found 3, expected 0 (1 frame / 256))",
          "its 1 whole frame is exported"}) {
        EXPECT_NE(r.out.find(problem), std::string::npos) << r.out;
    }
}

// The output's hazards that need a real process: links, and the real
// standard output (the data on it, closed at start). The refusals, and
// standard output sent to a file of the run, are cases in memory
// (qvsexport_run_test.cpp).
TEST(ExportOutput, LinksAndTheRealStandardOutput) {
    scratch_dir dir;
    make_recording(dir, 2, true, "1000", 600);
    // A symbolic link is written through, never replaced.
    dir.write("target.raw", std::string("old"));
    std::filesystem::create_symlink("target.raw", dir / "link.raw");
    tool_result r = qvsexport(dir, {"rec.qvs", "link.raw"});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_TRUE(std::filesystem::is_symlink(dir / "link.raw"));
    EXPECT_EQ(dir.read("target.raw").size(), 600u * 4);
    // Standard output: the data alone, the report on standard error.
    r = shell(dir, "qvs=$(pwd)/rec.qvs; " + sh_quoted(qvsexport_path()) +
                       " --format=edf rec.qvs - > std.edf");
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_NE(r.err.find("Largest difference of EDF's mapping"), std::string::npos);
    tool_result file = qvsexport(dir, {"rec.qvs", "file.edf"});
    EXPECT_EQ(dir.read("std.edf"), dir.read("file.edf"));
    // The input under another name, through a link.
    const std::vector<std::uint8_t> qvs = dir.read("rec.qvs");
    std::filesystem::create_symlink("rec.qvs", dir / "alias.raw");
    r = qvsexport(dir, {"rec.qvs", "alias.raw"});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(dir.read("rec.qvs"), qvs);
    // A standard output closed at start: the export, or the report, would be lost.
    r = shell(dir, sh_quoted(qvsexport_path()) + " --format=csv rec.qvs - >&-");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Cannot write to standard output: Bad file descriptor\n");
    r = shell(dir, sh_quoted(qvsexport_path()) + " rec.qvs closed.edf >&-");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "qvsexport: cannot write to standard output: Bad file descriptor\n");
    EXPECT_EQ(dir.read("closed.edf"), dir.read("file.edf"));
    // A WAV export has nothing to say there: nothing is lost.
    r = shell(dir, sh_quoted(qvsexport_path()) + " rec.qvs closed.wav >&-");
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(dir.read("closed.wav").size(), 44u + 600 * 4);
}

// Space set aside for the export and given back at its end: a failure to
// give it back fails the export, and the earlier file stays.
TEST(ExportOutput, SpaceThatCannotBeGivenBackFailsTheExport) {
    scratch_dir dir;
    make_recording(dir, 2, true, "1000", 600);
    dir.write("out.raw", std::string("earlier"));
    tool_result r = shell(dir, with_faults(dir, "truncate:eio", {"out.raw"}) +
                                   sh_quoted(qvsexport_path()) + " rec.qvs out.raw");
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.err, "Cannot write out.raw: Input/output error\n");
    EXPECT_EQ(text_of(dir, "out.raw"), "earlier");
    EXPECT_EQ(dir.entries(), (std::vector<std::string>{"input.raw", "out.raw", "rec.qvs"}));
}

}  // namespace
}  // namespace qvswrap::testing

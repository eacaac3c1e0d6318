// qvsinfo --probe run in memory on raw files made here: a guess that scores
// below a runner-up, the JSON form, WAVE headers of every kind walked, names
// quoted in the suggested command and shown without their control characters,
// the files it refuses and the usage mistakes; and the layout note on QVS
// files converted wrongly.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "raw_fixtures.h"
#include "support/json_value.h"
#include "support/memory_run.h"

namespace qvswrap::testing {
namespace {

// Builds 3000 frames of 16 interleaved channels, 96000 bytes in all, and checks the guess, its
// confidence and the heading of the score table. The heading is what explains to the reader why
// the first row may have a lower score than the rows below it.
TEST(QvsinfoProbe, AGuessThatScoresBelowARunnerUpSaysWhyInTheHeaderRow) {
    // Sixteen close microphones: one source, delays of up to a sample and
    // gains of 0.8 to 1.2. Fewer channels look smoother, and fail the test
    // of the steps at each position of the frame.
    auto noise = [](std::uint64_t a, std::uint64_t b) {
        // A hash instead of a random generator, so the file is the same on each run and platform.
        // Unsigned overflow wraps by definition. Without the + 1, noise(0, 0) would start from
        // zero, which the multiplications and shifts leave at zero.
        std::uint64_t x = a * 0x9e3779b97f4a7c15ULL + b * 0xc2b2ae3d27d4eb4fULL + 1;
        x = (x ^ (x >> 31)) * 0xbf58476d1ce4e5b9ULL;
        x ^= x >> 29;
        // The remainder lies in 0 to 20000, so the result lies in -1.0 to 1.0 in steps of 0.0001.
        return static_cast<double>(x % 20001) / 10000.0 - 1.0;
    };
    std::vector<int> samples;
    for (int f = 0; f < 3000; ++f) {
        for (int c = 0; c < 16; ++c) {
            // The second argument 11 does not depend on f, so a channel keeps one delay, between 0
            // and 1 sample, for the whole file. The gain below is fixed in the same way with 12;
            // noise(c, f) alone changes from frame to frame.
            const double t = f - (0.5 + 0.5 * noise(c, 11));
            const double source = 6000 * std::sin(2 * M_PI * t / 37.3) +
                                  3000 * std::sin(2 * M_PI * t / 211.7 + 1) +
                                  1500 * std::sin(2 * M_PI * t / 9.7 + 2);
            // The peak is at most 1.2 * 10500 + 4 = 12604, so the clamp does not cut the signal at
            // these amplitudes; it matters if they are raised.
            samples.push_back(static_cast<int>(std::lround(
                std::clamp((1.0 + 0.2 * noise(c, 12)) * source + 4.0 * noise(c, f), -32768.0,
                           32767.0))));
        }
    }
    memory_dir dir;
    dir.write("mics.raw", samples_le(samples));
    tool_result r = qvsinfo(dir, {"--probe", "mics.raw"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_NE(r.out.find("  channels:            16\n"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("  confidence:          medium\n"), std::string::npos) << r.out;
    // Matched to the end of the line, as the part in brackets is the explanation this test is
    // about.
    EXPECT_NE(r.out.find("  rank  channels  format  score  (the guess first: those that score "
                         "higher failed a test)\n"),
              std::string::npos)
        << r.out;
}

TEST(QvsinfoProbe, ASizeOfOneByteInTheSingular) {
    memory_dir dir;
    dir.write("one.raw", std::vector<std::uint8_t>{7});
    tool_result r = qvsinfo(dir, {"--probe", "one.raw"});
    EXPECT_NE(r.out.find("  size:                1 byte\n"), std::string::npos) << r.out;
}

// Four files in one run: the first gets a guess, the other three get none for different reasons.
// The run still ends with status 0, because a file without a guess is not a problem.
TEST(QvsinfoProbe, JsonKeysOnePerFileAndNullsWithoutAGuess) {
    memory_dir dir;
    // A frame of 4 channels takes 8 bytes, so the 5000 whole frames and the 2 bytes left over,
    // checked below, add up to 40002 bytes.
    dir.write("four.raw", smooth_raw(4, 5000, 'u', 2));
    std::vector<std::uint8_t> noise;
    std::uint32_t x = 12345;
    for (int i = 0; i < 200000; ++i) {
        x = x * 1103515245 + 12345;
        // Bits 23 to 30 of the state. The low bits of such a generator repeat after short periods
        // (the lowest simply alternates), and a regular pattern could be taken for a layout.
        noise.push_back(static_cast<std::uint8_t>(x >> 23));
    }
    dir.write("noise.raw", noise);
    dir.write("zeros.raw", std::vector<std::uint8_t>(4096, 0));
    dir.write("tiny.raw", std::vector<std::uint8_t>{1, 2, 3});
    tool_result r = qvsinfo(dir, {"--probe", "--json", "four.raw", "noise.raw", "zeros.raw", "tiny.raw"});
    EXPECT_EQ(r.exit_code, 0) << r.out;
    const std::vector<std::string> lines = lines_of(r.out);
    // Must be an ASSERT, as the lines are indexed up to lines[3] below.
    ASSERT_EQ(lines.size(), 4u);

    const json_value four = parse_json(lines[0]);
    // The comparison covers order as well as names, so a key that is added, renamed or moved fails
    // here. The loop below holds the other files to the same list.
    EXPECT_EQ(four.keys, (std::vector<std::string>{
                             "file", "problems", "size_bytes", "header", "channels",
                             "sample_format", "sampling_frequency", "confidence", "reason",
                             "no_basis", "caution", "candidates", "remainder_bytes",
                             "whole_frames", "close_multiple", "format_matters",
                             "suggested_command", "refusal"}));
    EXPECT_EQ(four["file"].text, "four.raw");
    EXPECT_EQ(four["channels"].number, 4);
    EXPECT_EQ(four["sample_format"].text, "u");
    EXPECT_EQ(four["confidence"].text, "high");
    EXPECT_EQ(four["remainder_bytes"].number, 2);
    EXPECT_EQ(four["whole_frames"].number, 5000);
    EXPECT_TRUE(four["header"].is_null());
    EXPECT_TRUE(four["caution"].is_null());
    // FREQUENCY stands as a word for the user to replace, since raw samples do not tell their
    // sampling frequency.
    EXPECT_EQ(four["suggested_command"].text, "qvswrap four.raw four.qvs 4 FREQUENCY u");
    const json_value& candidates = four["candidates"];
    // At least two candidates means the guess comes with a runner-up to compare; it also makes
    // candidates[0] below valid to read.
    ASSERT_GE(candidates.items.size(), 2u);
    ASSERT_LE(candidates.items.size(), 4u);
    for (const json_value& c : candidates.items) {
        EXPECT_EQ(c.keys, (std::vector<std::string>{"channels", "sample_format", "score"}));
        EXPECT_GE(c["score"].number, 0.0);
        EXPECT_LE(c["score"].number, 1.0);
    }
    EXPECT_EQ(candidates[0]["channels"].number, 4);

    // Without a guess the keys stay and their values are null, so a reader of the JSON can rely on
    // the same fields for each file. The confidence is the text "none", and no_basis has to say
    // why.
    for (std::size_t k = 1; k < 4; ++k) {
        const json_value j = parse_json(lines[k]);
        SCOPED_TRACE(j["file"].text);
        EXPECT_EQ(j.keys, four.keys);
        EXPECT_EQ(j["confidence"].text, "none");
        EXPECT_TRUE(j["channels"].is_null());
        EXPECT_TRUE(j["sample_format"].is_null());
        EXPECT_TRUE(j["remainder_bytes"].is_null());
        EXPECT_TRUE(j["suggested_command"].is_null());
        EXPECT_FALSE(j["no_basis"].text.empty());
    }
}

// Each file is probed twice, as text and as JSON, and both forms must agree. The same samples are
// used in the five files, so differences in the outcome come from the headers alone.
TEST(QvsinfoProbe, WaveHeadersOfEveryKindAreWalkedAndExactOnlyWhereTheHeaderIsRead) {
    struct wave_case {
        std::string name;
        std::vector<std::uint8_t> bytes;
        std::string header;      // the header line's text
        // Either a bare level or "level: explanation". The JSON checks split it at the colon: the
        // explanation is expected under reason when the level is exact, and under caution
        // otherwise.
        std::string confidence;  // the confidence line's text
        std::string command;     // the suggested command's text, or its start
    };
    // Tones that glide: held ones repeat exactly, which a long frame of
    // channels explains as well, and leave the guess at medium.
    std::vector<int> gliding;
    // In channel 0 the first tone's period shrinks from 41.3 samples to about 29 by the last
    // frame, as 1/41.3 + 2 * 20000 / 4.0e6 = 0.0342. The second tone slows down meanwhile. The
    // last term adds a small ripple of -6 to 6.
    for (int f = 0; f < 20000; ++f) {
        for (int c = 0; c < 2; ++c) {
            const double t = f;
            gliding.push_back(static_cast<int>(std::lround(
                (2000 - 900 * c) * std::sin(2 * M_PI * (t / (41.3 + 7 * c) + t * t / 4.0e6)) +
                (700 + 300 * c) * std::sin(2 * M_PI * (t / 203.9 - t * t / 9.0e6) + c) +
                ((f * 37 + c * 11) % 13) - 6)));
        }
    }
    const std::vector<std::uint8_t> samples = samples_le(gliding);
    // A 70000-byte LIST chunk: the samples start beyond the first look.
    std::vector<std::uint8_t> listed = wave_file({}, 2);
    // Keeps the 12 bytes of the RIFF header and the 24 of the format chunk, and drops the 8-byte
    // header of the empty data chunk, so that LIST can come before the samples.
    listed.resize(36);
    // The size is little-endian: 0x00011170 is 70000, which must match the resize below or the
    // walk would miss the data chunk.
    listed.insert(listed.end(), {'L', 'I', 'S', 'T', 0x70, 0x11, 0x01, 0x00});
    listed.resize(listed.size() + 70000, 0);
    // 0x00013880 is 80000: 20000 frames of 2 channels at 2 bytes. The samples then start at 36 + 8
    // + 70000 + 8 = 70052, the skip expected below.
    listed.insert(listed.end(), {'d', 'a', 't', 'a', 0x80, 0x38, 0x01, 0x00});
    listed.insert(listed.end(), samples.begin(), samples.end());
    // More empty chunks than the walk reads: 4.8 MB of them.
    std::vector<std::uint8_t> endless = wave_file(samples, 2, "RIFF", 16, 600000);
    // The other skips are sums too: RF64 adds a 36-byte ds64 chunk to the usual 44 bytes, and
    // 200000 empty chunks of 8 bytes plus 44 make 1600044. A changed chunk count has to be carried
    // into both the header text and the command.
    const std::vector<wave_case> cases = {
        {"rf64.wav", wave_file(samples, 2, "RF64"), "RF64/WAVE, 80 bytes skipped",
         "exact: its RF64 WAV header states the layout", "qvswrap rf64.wav rf64.qvs"},
        {"list.wav", listed, "RIFF/WAVE, 70052 bytes skipped",
         "exact: its WAV header states the layout", "qvswrap list.wav list.qvs"},
        // Headers qvswrap refuses (more chunks than it walks, 8-bit samples):
        // the guess is made on the samples, which it converts as raw data.
        {"junk.wav", wave_file(samples, 2, "RIFF", 16, 200000), "RIFF/WAVE, 1600044 bytes skipped",
         "high", "qvswrap junk.wav junk.qvs 2 FREQUENCY s --skip=1600044 --layout=raw"},
        {"eight.wav", wave_file(samples, 2, "RIFF", 8), "RIFF/WAVE, 44 bytes skipped",
         "medium: its header says 8-bit samples, read here as 16-bit ones",
         "qvswrap eight.wav eight.qvs 2 FREQUENCY s --skip=44 --layout=raw"},
        {"endless.wav", endless,
         "RIFF/WAVE, where its samples start was not found: the guess is made on the whole file",
         "medium: where its samples start is not known",
         "qvswrap endless.wav endless.qvs "},
    };
    memory_dir dir;
    for (const wave_case& c : cases) {
        SCOPED_TRACE(c.name);
        dir.write(c.name, c.bytes);
        const tool_result r = qvsinfo(dir, {"--probe", c.name});
        EXPECT_EQ(r.exit_code, 0);
        EXPECT_NE(r.out.find("  header:              " + c.header + "\n"), std::string::npos) << r.out;
        EXPECT_NE(r.out.find("  confidence:          " + c.confidence + "\n"), std::string::npos)
            << r.out;
        // Compared from its start only, because the layout guessed for endless.wav is left open.
        const std::size_t command = r.out.find("  suggested command:   " + c.command);
        ASSERT_NE(command, std::string::npos) << r.out;
        const std::string line = r.out.substr(command, r.out.find('\n', command) - command);
        // Makes up for the prefix match: a --skip anywhere in the rest of the line fails the cases
        // that expect none, such as the two exact ones.
        EXPECT_EQ(line.find("--skip") != std::string::npos, c.command.find("--skip") != std::string::npos);
        const json_value j = parse_json(qvsinfo(dir, {"--probe", "--json", c.name}).out);
        // For a bare "high" this is npos, and substr(0, npos) below then gives the whole text.
        const std::size_t colon = c.confidence.find(": ");
        EXPECT_EQ(j["confidence"].text, c.confidence.substr(0, colon));
        if (j["confidence"].text == "exact") {
            EXPECT_EQ(j["reason"].text, c.confidence.substr(colon + 2));
            EXPECT_TRUE(j["caution"].is_null());
        } else if (colon == std::string::npos) {
            EXPECT_TRUE(j["caution"].is_null());
        } else {
            EXPECT_EQ(j["caution"].text, c.confidence.substr(colon + 2));
        }
    }
}

TEST(QvsinfoProbe, NamesThatNeedQuotingAreQuotedInTheCommand) {
    memory_dir dir;
    dir.write("it's a -test", smooth_raw(1, 20000, 's'));
    tool_result r = qvsinfo(dir, {"--probe", "--json", "--", "it's a -test"});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(parse_json(r.out)["suggested_command"].text,
              "qvswrap 'it'\\''s a -test' 'it'\\''s a -test.qvs' 1 FREQUENCY s");
}

TEST(QvsinfoProbe, ControlCharactersOfANameReachNoTerminal) {
    // The report and its suggested command show ESC as \x1B, as every other
    // name on the console; the JSON form escapes it its own way.
    memory_dir dir;
    // The escape ends at the bracket, which is not a hex digit, so the name holds a real ESC byte
    // followed by "[2J".
    const std::string name = "r\x1b[2J.raw";
    dir.write(name, smooth_raw(1, 20000, 's'));
    tool_result text = qvsinfo(dir, {"--probe", name});
    EXPECT_EQ(text.exit_code, 0);
    EXPECT_EQ(text.out.find('\x1b'), std::string::npos) << text.out;
    EXPECT_EQ(lines_of(text.out)[0], "r\\x1B[2J.raw");
    EXPECT_NE(text.out.find("qvswrap 'r\\x1B[2J.raw' 'r\\x1B[2J.qvs' 1 FREQUENCY s"), std::string::npos);
    tool_result json = qvsinfo(dir, {"--probe", "--json", name});
    // Parsing undoes the JSON escape, so a program reading the output gets the real name, not the
    // form shown on the console.
    EXPECT_EQ(parse_json(json.out)["file"].text, name);
}

TEST(QvsinfoProbe, FilesThatCannotBeProbedAreProblemsWithStatus1) {
    memory_dir dir;
    dir.write("good.raw", smooth_raw(2, 3000, 's'));
    dir.write("empty.raw", std::string_view(""));
    dir.make_folder("folder");
    dir.files.add("pipe.raw", memory_file_system::kind::fifo);
    // A complete 44-byte header with no samples behind it: unlike empty.raw, the file has bytes,
    // and the problem shows only after the header is walked.
    dir.write("header-only.wav", wave_file({}, 2));
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"missing.raw", "cannot open the file: No such file or directory"},
        {"folder", "cannot open the file: Is a directory"},
        {"empty.raw", "the file is empty: there is nothing to probe"},
        {"pipe.raw", "cannot read the file: it is not a regular file"},
        {"header-only.wav", "no samples after its RIFF/WAVE header of 44 bytes"},
    };
    for (const auto& [name, problem] : cases) {
        SCOPED_TRACE(name);
        tool_result text = qvsinfo(dir, {"--probe", name});
        EXPECT_EQ(text.exit_code, 1);
        // The whole output is compared: the name, one problem line and nothing else. Problems
        // belong to the report on standard output, so standard error stays empty.
        EXPECT_EQ(text.out, name + "\n  problem:             " + problem + "\n");
        EXPECT_EQ(text.err, "");
        tool_result json = qvsinfo(dir, {"--probe", "--json", name});
        EXPECT_EQ(json.exit_code, 1);
        const json_value j = parse_json(json.out);
        ASSERT_EQ(j["problems"].items.size(), 1u);
        EXPECT_EQ(j["problems"][0].text, problem);
        // Null, not "none": that word is for files that were read and gave no basis for a guess.
        EXPECT_TRUE(j["confidence"].is_null());
        EXPECT_TRUE(j["candidates"].is_null());
    }
    // Every file is reported; one that cannot be probed sets the status.
    tool_result several = qvsinfo(dir, {"--probe", "--json", "good.raw", "missing.raw", "good.raw"});
    EXPECT_EQ(several.exit_code, 1);
    // good.raw is named twice and gets a line each time, the second one after the file that
    // failed.
    EXPECT_EQ(lines_of(several.out).size(), 3u);
}

TEST(QvsinfoProbe, UsageMistakesGiveStatus2) {
    const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
        {{"--probe"}, "no FILE given"},
        {{"--probe", "--stats", "a.raw"}, "--probe reads raw files, and --stats goes with QVS files"},
        {{"--probe", "--plot", "p.svg", "a.raw"},
         "--probe reads raw files, and --plot goes with QVS files"},
        {{"--probe=yes", "a.raw"}, "unknown option --probe=yes"},
    };
    // Left empty on purpose of the check: a.raw does not exist, so status 2 instead of 1 shows
    // that the arguments are judged before the file is.
    memory_dir dir;
    for (const auto& [arguments, message] : cases) {
        tool_result r = qvsinfo(dir, arguments);
        EXPECT_EQ(r.exit_code, 2) << message;
        EXPECT_EQ(r.out, "");
        // Only the first line is compared, so text after the message does not matter here.
        EXPECT_EQ(r.err.substr(0, r.err.find('\n')), "qvsinfo: " + message);
    }
    tool_result help = qvsinfo(dir, {"--help"});
    EXPECT_EQ(help.exit_code, 0);
    EXPECT_NE(help.out.find("\n       qvsinfo --probe [--json] RAW...\n"), std::string::npos);
}

// Converts the same raw file with the right layout and three wrong ones. A wrong layout still
// gives a valid QVS file and status 0; the note alone tells them apart, and it must name the
// layout of the raw data whichever one was used to convert it.
TEST(QvsinfoLayoutNote, AQvsFileConvertedWithTheWrongLayoutSaysSoAndStaysValid) {
    struct conversion {
        const char* channels;
        const char* format;
        std::string note;  // "" for none
    };
    // The data: 4 channels of signed samples.
    const std::vector<conversion> cases = {
        {"4", "s", ""},
        {"2", "s", "the data looks like 4 channels of signed samples (confidence high"},
        {"4", "u", "the data looks like 4 channels of signed samples (confidence high"},
        {"1", "u", "the data looks like 4 channels of signed samples (confidence high"},
    };
    memory_dir dir;
    // 5000 frames of 4 channels are 20000 samples, which divide evenly into 2 channels or 1 as
    // well, so no conversion has a partial frame at the end.
    dir.write("rec.raw", smooth_raw(4, 5000, 's'));
    for (const conversion& c : cases) {
        SCOPED_TRACE(std::string(c.channels) + " " + c.format);
        // Each round writes rec.qvs again under the same name; an ASSERT, since after a failed
        // conversion the checks below would read the previous round's file.
        ASSERT_EQ(qvswrap(dir, {"rec.raw", "rec.qvs", c.channels, "500", c.format}).exit_code, 0);
        tool_result text = qvsinfo(dir, {"rec.qvs"});
        EXPECT_EQ(text.exit_code, 0);
        EXPECT_NE(text.out.find("  valid:               yes\n"), std::string::npos);
        const std::size_t at = text.out.find("  layout note:         ");
        tool_result json = qvsinfo(dir, {"--json", "rec.qvs"});
        EXPECT_EQ(json.exit_code, 0);
        const json_value j = parse_json(json.out);
        if (c.note.empty()) {
            EXPECT_EQ(at, std::string::npos) << text.out;
            EXPECT_TRUE(j["layout_note"].is_null());
        } else {
            EXPECT_NE(text.out.find("  layout note:         " + c.note), std::string::npos)
                << text.out;
            // Right after the duration, before the calibration table.
            EXPECT_LT(text.out.find("  duration:"), at);
            EXPECT_LT(at, text.out.find("  channel  scale"));
            // rfind from position 0 tests that the text starts with the note; the expected text
            // stops inside the brackets, so what follows there is left open.
            EXPECT_EQ(j["layout_note"].text.rfind(c.note, 0), 0u) << j["layout_note"].text;
        }
        // The same note while the statistics are read beside it, from a file
        // read at positions and from one that cannot be (as on Windows).
        for (const bool at_positions : {true, false}) {
            SCOPED_TRACE(at_positions ? "read at positions" : "read in one pass");
            // A folder of its own for each pass, so the failure set below does not carry over to
            // the other pass or to dir.
            memory_dir copy;
            copy.write("rec.qvs", dir.read("rec.qvs"));
            if (!at_positions) copy.files.fail("read_at", EOPNOTSUPP);
            tool_result stats = qvsinfo(copy, {"--stats", "rec.qvs"});
            EXPECT_EQ(stats.exit_code, 0) << stats.err;
            EXPECT_NE(stats.out.find("  min "), std::string::npos) << stats.out;
            // With an empty note the search is for the label alone, so the correctly converted
            // file must show no layout note at all.
            EXPECT_EQ(stats.out.find("  layout note:         " + c.note) != std::string::npos,
                      !c.note.empty())
                << stats.out;
        }
    }
}

}  // namespace
}  // namespace qvswrap::testing

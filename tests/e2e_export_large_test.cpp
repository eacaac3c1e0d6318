// qvsexport on a QVS file past 4 GiB, made sparse so that it costs no disk:
// raw, WAV (RF64) and EDF, each read back at its end by a reader this
// project did not write (libsndfile, EDFlib). The exports are real, 4 GiB each for a while.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "support/tool_runner.h"
#include "test_paths.h"

namespace qvswrap::testing {
namespace {

namespace fs = std::filesystem;

TEST(LargeExport, RawWavAndEdfPastFourGibibytes) {
    if (std::string missing = missing_export_readers(EDF_DUMP_PATH); !missing.empty()) {
        GTEST_SKIP() << "the readers are missing:" << missing;
    }
    if (run_shell("/usr/bin/python3 -c 'import soundfile'", {fs::current_path(), std::nullopt}).exit_code != 0) {
        GTEST_SKIP() << "libsndfile's Python module is missing: python3-soundfile";
    }
    constexpr std::uint64_t channels = 2;
    constexpr std::uint64_t frames = (std::uint64_t{1} << 30) + 1234;  // 4 GiB + 4936 bytes
    const std::uint64_t needed = 4 * frames * 21 / 20;
    scratch_dir dir(needed);
    if (fs::space(dir.path()).available < needed) {
        GTEST_SKIP() << "needs " << (needed >> 20) << " MiB free in " << dir.path();
    }
    // The records of a small file by qvswrap, with the block count of the
    // large one; zeros (a hole) up to the last 1000 frames, which differ.
    dir.write("small.raw", std::vector<std::uint8_t>(1024, 0));
    ASSERT_EQ(run_program(qvswrap_path(), {"small.raw", "small.qvs", "2", "1000", "s"},
                          {dir.path(), std::nullopt}).exit_code, 0);
    std::vector<std::uint8_t> header = dir.read("small.qvs");
    header.resize(57 + 406 * channels);
    const std::uint64_t blocks = frames / 256;
    for (int i = 0; i < 4; ++i) header[53 + i] = static_cast<std::uint8_t>(blocks >> (8 * i));
    dir.write("large.qvs", header);
    const std::uint64_t data = header.size();
    fs::resize_file(dir / "large.qvs", data + frames * 4);
    std::vector<int> tail;
    for (int i = 0; i < 2000; ++i) tail.push_back((i * 37) % 65536 - 32768);
    write_at(dir / "large.qvs", data + (frames - 1000) * 4, samples_le(tail));
    const std::vector<std::uint8_t> tail_bytes = samples_le(tail);

    tool_result r = run_program(qvsexport_path(), {"large.qvs", "out.raw"}, {dir.path(), std::nullopt});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / "out.raw"), frames * 4);
    EXPECT_EQ(read_at(dir / "out.raw", (frames - 1000) * 4, 4000), tail_bytes);
    fs::remove(dir / "out.raw");

    r = run_program(qvsexport_path(), {"large.qvs", "out.wav"}, {dir.path(), std::nullopt});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(fs::file_size(dir / "out.wav"), 80 + frames * 4);
    EXPECT_EQ(read_at(dir / "out.wav", 0, 4), (std::vector<std::uint8_t>{'R', 'F', '6', '4'}));
    // libsndfile reads the RF64 header (its frame count from the ds64
    // chunk) and seeks to the last 1000 frames. sox takes minutes here: it
    // reads the 4 GiB through even to count them.
    tool_result sndfile = run_shell(
        "/usr/bin/python3 -c \"import soundfile, sys; "
        "print(soundfile.info('out.wav').frames, file=sys.stderr); "
        "sys.stdout.buffer.write(soundfile.read('out.wav', start=" + std::to_string(frames - 1000) +
            ", dtype='int16')[0].astype('<i2').tobytes())\" > tail.raw",
        {dir.path(), std::nullopt});
    ASSERT_EQ(sndfile.exit_code, 0) << sndfile.err;
    EXPECT_EQ(sndfile.err, std::to_string(frames) + "\n");
    EXPECT_EQ(dir.read("tail.raw"), tail_bytes);
    fs::remove(dir / "out.wav");

    r = run_program(qvsexport_path(), {"large.qvs", "out.edf"}, {dir.path(), std::nullopt});
    ASSERT_EQ(r.exit_code, 0) << r.err;
    tool_result dump = run_program(EDF_DUMP_PATH, {"out.edf", std::to_string(frames - 1000), "1000"},
                                   {dir.path(), std::nullopt});
    ASSERT_EQ(dump.exit_code, 0) << dump.out;
    std::string expected[2] = {"digital", "digital"};
    for (int i = 0; i < 2000; ++i) expected[i % 2] += " " + std::to_string(tail[static_cast<std::size_t>(i)]);
    EXPECT_NE(dump.out.find(expected[0] + "\n"), std::string::npos);
    EXPECT_NE(dump.out.find(expected[1] + "\n"), std::string::npos);
    EXPECT_NE(dump.out.find("annotation " + std::to_string(frames * 10000) + " Recording ends"),
              std::string::npos)
        << dump.out.substr(0, 300);
}

}  // namespace
}  // namespace qvswrap::testing

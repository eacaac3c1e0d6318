// Raw recordings made here for the tests of qvsinfo, run in memory and end
// to end alike: smooth channels, and a RIFF/WAVE header in front of samples.
#pragma once

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

#include "support/tool_runner.h"

namespace qvswrap::testing {

// `frames` frames of smooth signals, each channel its own tones and level,
// as signed values.
inline std::vector<int> smooth_samples(int channels, int frames) {
    std::vector<int> samples;
    for (int f = 0; f < frames; ++f) {
        for (int c = 0; c < channels; ++c) {
            const double t = f;
            samples.push_back(static_cast<int>(std::lround(
                (c - 1) * 2500 + (1000 + 300 * c) * std::sin(t / (6.1 + 1.7 * c) + c) +
                400 * std::sin(t / (37.3 + 5.9 * c)))));
        }
    }
    return samples;
}

// Their bytes in `format` ('s' or 'u'), and `extra_bytes` of a partial last
// frame.
inline std::vector<std::uint8_t> smooth_raw(int channels, int frames, char format,
                                            int extra_bytes = 0) {
    std::vector<int> samples = smooth_samples(channels, frames);
    if (format == 'u') {
        for (int& v : samples) v += 32768;
    }
    std::vector<std::uint8_t> bytes = samples_le(samples);
    for (int i = 0; i < extra_bytes; ++i) bytes.push_back(static_cast<std::uint8_t>(0x40 + i));
    return bytes;
}

// Two smooth channels of 300 frames, plainly two (no layout note): the
// recording the picture tests draw.
inline std::vector<std::uint8_t> two_channel_recording() {
    std::vector<int> samples;
    for (int f = 0; f < 300; ++f) {
        samples.push_back(static_cast<int>(std::lround(9000 * std::sin(f / 9.0))));
        samples.push_back(static_cast<int>(std::lround(-4000 + 300 * std::cos(f / 23.0))));
    }
    return samples_le(samples);
}

// A RIFF/WAVE header for PCM in front of `data`: 44 bytes for 16-bit
// samples; `riff` "RF64" for the large-file form (with its "ds64" chunk),
// `bits` as the "fmt " chunk says, and `junk` empty chunks before the data.
inline std::vector<std::uint8_t> wave_file(const std::vector<std::uint8_t>& data, int channels,
                                           const char* riff = "RIFF", int bits = 16,
                                           int junk = 0) {
    std::vector<std::uint8_t> b;
    auto text = [&](const char* t) { b.insert(b.end(), t, t + 4); };
    auto le = [&](std::uint32_t v, int size) {
        for (int i = 0; i < size; ++i) b.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
    };
    const bool rf64 = std::string(riff) == "RF64";
    const std::uint32_t rate = 8000;
    text(riff);
    le(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(36 + 8 * junk + data.size()), 4);
    text("WAVE");
    if (rf64) {
        // RIFF size, data size and sample count, 64 bits each, and no table.
        text("ds64");
        le(28, 4);
        le(static_cast<std::uint32_t>(72 + data.size()), 4);
        le(0, 4);
        le(static_cast<std::uint32_t>(data.size()), 4);
        le(0, 4);
        le(static_cast<std::uint32_t>(data.size() / 2), 4);
        le(0, 4);
        le(0, 4);
    }
    text("fmt ");
    le(16, 4);
    le(1, 2);
    le(static_cast<std::uint32_t>(channels), 2);
    le(rate, 4);
    le(rate * 2 * static_cast<std::uint32_t>(channels), 4);
    le(2 * static_cast<std::uint32_t>(channels), 2);
    le(static_cast<std::uint32_t>(bits), 2);
    for (int k = 0; k < junk; ++k) {
        text("junk");
        le(0, 4);
    }
    text("data");
    le(rf64 ? 0xFFFFFFFFu : static_cast<std::uint32_t>(data.size()), 4);
    b.insert(b.end(), data.begin(), data.end());
    return b;
}

}  // namespace qvswrap::testing

// Guessing the layout of a headerless recording of 16-bit little-endian
// samples: how many channels are interleaved, and whether the samples are
// signed or unsigned. Works on a few stretches read from the file, so the
// cost does not grow with its size.
//
// Within one channel of a real signal, neighbouring frames are alike; samples
// of different channels, or far apart, are not. For every channel count C the
// probe measures how far sample i lies from sample i + C (one frame later if C
// is right) against how far two random samples lie apart. A signed signal
// read as unsigned jumps by about 65536 at every zero crossing, and an
// unsigned one read as signed does so at mid-scale, so the same measure in
// both readings picks the sample format.
#pragma once

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qvswrap {

// A stretch of the data to read: `offset` bytes from the start of the data.
struct probe_read {
    std::uint64_t offset = 0;
    std::size_t length = 0;
};

// Where to read a data section of `data_bytes`: all of it when small, else
// stretches spread evenly from its start to its end, a few MiB in all.
std::vector<probe_read> probe_reads(std::uint64_t data_bytes);

// Bytes read from the data; `offset` counts from the start of the data.
struct probe_chunk {
    std::uint64_t offset = 0;
    std::span<const unsigned char> bytes;
};

enum class probe_confidence { none, medium, high };

struct layout_candidate {
    std::uint32_t channels = 0;
    char sample_format = 'u';  // 'u' or 's'
    // 1 when frames follow each other without a change, 0 when neighbouring
    // frames are as far apart as random samples (white noise).
    double score = 0;
};

struct layout_guess {
    probe_confidence confidence = probe_confidence::none;
    // The guess first, then up to three runners-up, best first. Empty when
    // the data is too short to compare anything.
    std::vector<layout_candidate> candidates;
    // With confidence none: why the data gives no basis for a guess.
    std::string no_basis;
    // The smallest multiple of the guessed count that scores nearly as well.
    std::optional<std::uint32_t> close_multiple;
    // False when every sample reads the same signed or unsigned (all below
    // 32768), so the format cannot matter.
    bool format_matters = true;
    // Within-channel steps across the zero of signed samples, and across
    // mid-scale of unsigned ones: the evidence for the format.
    std::uint64_t signed_crossings = 0;
    std::uint64_t unsigned_crossings = 0;
    // The score of the layout asked about (probe_layout's `declared`).
    std::optional<double> declared_score;
};

// What the confidence in a guess rests on, once its count and format are
// chosen. Roughness is 1 minus the score.
struct guess_evidence {
    std::uint64_t frames = 0;  // whole frames of the guessed count in the data
    double roughness = 0;      // the guess's
    double median_roughness = 1;  // of the counts measured up to 512
    // The smoothest count that is no multiple of the guess.
    double rival_roughness = std::numeric_limits<double>::infinity();
    // Steps one frame apart that are small across the chosen reading's zero
    // (jumps across the other reading's wrap point), which speak for the
    // format, and those small across the other reading's zero, against it.
    std::uint64_t format_for = 0;
    std::uint64_t format_against = 0;
    std::uint64_t steps = 0;  // steps one frame apart measured
    bool passed = false;      // the count passed every test; else it is the smoothest
    // The positions of its doubled frame were compared, or that frame lies
    // beyond the counts measured.
    bool doubled_compared = false;
    bool long_frame = false;  // a long frame found by its end, not by the tests
    // A count 64 or more times the guess is about as smooth, or its frame's
    // end stands out: a long frame of channels alike may have been missed.
    bool far_alike = false;
};

struct guess_grade {
    probe_confidence confidence = probe_confidence::none;
    std::string no_basis;  // with none: why
};

// none where the evidence gives no basis for the guess, high only where
// every test speaks clearly, else medium.
guess_grade grade_guess(const guess_evidence& evidence);

// Guesses the layout of a data section of `data_bytes` bytes from the
// stretches read from it (best those of probe_reads). With `declared` (a
// count and format that a header states), also scores that layout.
layout_guess probe_layout(std::span<const probe_chunk> chunks, std::uint64_t data_bytes,
                          std::optional<layout_candidate> declared = std::nullopt);

// "none", "medium", "high".
const char* confidence_name(probe_confidence confidence);

}  // namespace qvswrap

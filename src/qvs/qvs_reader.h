// Reads a QVS file back: decodes the header records with the layout constants
// the writer uses, checks every field against what a valid file holds, and
// hands the data section on in large chunks of whole frames.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"
#include "qvs/qvs_types.h"

namespace qvswrap {

struct channel_header {
    std::uint16_t format_flag = 0;  // 0 unsigned, 1 signed; other values are problems
    channel_calibration calibration;
};

// What the records of a QVS file say, and every check that failed. Fields of
// a record that could not be read stay at their defaults.
struct qvs_header {
    std::uint64_t file_size = 0;
    bool has_file_header = false;      // read in full, with a valid signature
    bool has_layout_record = false;    // read in full
    bool has_channel_records = false;  // channel_count > 0 and all records read
    std::uint16_t channel_count = 0;   // as the file_header gives it
    double sample_interval = 0.0;
    std::uint32_t creation_time = 0;
    std::uint32_t block_count = 0;
    std::vector<channel_header> channels;  // the channel records that were read
    std::uint64_t data_offset = 0;         // set with has_channel_records
    std::uint64_t frames = 0;              // whole frames in the data section
    // One line per failed check: the field, its offset, what was found and
    // what was expected.
    std::vector<std::string> problems;

    // No record has a problem: those that remain, if any, are of the file's
    // size (a partial frame at the end, a block count the frames do not fit).
    bool records_valid = false;

    bool valid() const { return problems.empty(); }
    // Format of the samples: that of the first channel record.
    sample_format format() const {
        return !channels.empty() && channels[0].format_flag == 1 ? sample_format::signed_16
                                                                 : sample_format::unsigned_16;
    }
};

// Whether bytes from the start of a file begin with the QVS signature.
bool starts_with_qvs_signature(std::string_view first_bytes);

// Reads and checks the records of a QVS file of `file_size` bytes from `in`,
// standing at its start. With has_channel_records, `in` is left at the start
// of the data section. What is kept grows only with the bytes actually read,
// whatever a corrupt field claims.
qvs_header read_qvs_header(byte_input& in, std::uint64_t file_size);

// The same for a stream, whose size is known only at its end: the records
// are read and checked, and the checks of the size and block count wait for
// read_stream_data_section().
qvs_header read_qvs_stream_header(byte_input& in);

// Receives whole frames of samples in host byte order, frame after frame,
// channel after channel within a frame.
using frame_sink = std::function<void(const std::uint16_t* samples, std::size_t frame_count)>;

// Reads the first `frame_limit` frames of the data section (all of them at
// most) from `in`, left where read_qvs_header() stopped, and passes them to
// `sink` in chunks of about `chunk_bytes`. Returns "" or a problem line when
// the data cannot be read or ends before the file's size said.
std::string read_data_section(byte_input& in, const qvs_header& header,
                              std::uint64_t frame_limit, const frame_sink& sink,
                              std::size_t chunk_bytes = std::size_t{1} << 20);

// How far a read of frames got: the frame it stopped before, and why.
struct frames_read {
    std::uint64_t end = 0;    // frames before it were all passed on
    int error = 0;            // errno value of a failed read
    bool came_short = false;  // the input ended before the frames asked for
};

// Frames `from` to `to` of 16-bit samples of `channel_count` channels that
// start at byte `data_offset` of `in`, read at their positions (the input
// is left where it stands) in chunks of `chunk_frames` and passed to `sink`
// in host byte order.
frames_read read_frames_at(byte_input& in, std::uint64_t data_offset,
                           std::uint32_t channel_count, std::uint64_t from, std::uint64_t to,
                           std::size_t chunk_frames, const frame_sink& sink);

// The same for a sink of each half of the frames, which may take its
// frames in any order (sums and extremes): the two halves are read at once,
// by positioned reads, the first on a thread of its own, `first` getting the
// first half's frames and `second` the rest. The problem line is the one
// read_data_section() gives, the first in the file. Nothing, having read
// nothing, where `in` cannot read at a position.
std::optional<std::string> read_data_section_in_halves(byte_input& in, const qvs_header& header,
                                                       std::uint64_t frame_limit,
                                                       const frame_sink& first,
                                                       const frame_sink& second,
                                                       std::size_t chunk_bytes = std::size_t{256}
                                                                                 << 10);

// Reads the data section of a stream to its end, after
// read_qvs_stream_header(), passing every whole frame to `sink`; then sets
// the size and frame count of `header` from the bytes that came and checks
// them as for a file of that size. Returns "" or a problem line when the
// stream cannot be read.
std::string read_stream_data_section(byte_input& in, qvs_header& header, const frame_sink& sink,
                                     std::size_t chunk_bytes = std::size_t{1} << 20);

}  // namespace qvswrap

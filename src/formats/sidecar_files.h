// Finding and reading a recording's sidecar through the file system: the
// sidecar named on the command line, or the one beside a data file under
// the name its format gives it; then the data file it names, opened only
// where its format puts it and only as a regular file. Every file a
// sidecar names is outside input: nothing else is opened.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/file_system.h"
#include "formats/described_recording.h"

namespace qvswrap {

// A file of a recording that was opened to be read, as messages show it.
struct read_file {
    file_identity identity;
    std::string shown;
};

struct sidecar_recording {
    described_recording recording;  // source: the sidecar's shown name
    std::string sidecar_path;       // as opened
    std::string data_path;          // the data file, in the sidecar's folder
    std::string shown_data;         // data_path as messages show it
    file_identity sidecar_identity;
    // The marker file read for the start (BrainVision), where one was
    // opened: none otherwise.
    file_identity marker_identity;
    std::string shown_marker;
    std::unique_ptr<open_file> data;  // open, regular, measured
    std::uint64_t data_size = 0;
    bool takes_stream = false;  // a format of several streams (--stream)
    std::vector<read_file> opened;  // the sidecar, the data file and the marker file read
};

// None: the operand is no sidecar and has none beside it (raw data, or a
// file whose own header describes it). A refusal is the whole line, with
// the errno value of a read that failed.
struct no_sidecar {};
struct sidecar_refusal {
    std::string line;
    // The files opened before the refusal (the sidecar, its data file, its
    // markers): the caller writes the line into none of them.
    std::vector<read_file> opened;
};
using found_sidecar = std::variant<no_sidecar, sidecar_recording, sidecar_refusal>;

// `operand` as the user gave it; `stream` the --stream value, if any.
found_sidecar find_sidecar(file_system& system, const std::string& operand,
                           std::optional<std::string_view> stream);

// The files that reading `operand` as a sidecar, or as the data file of
// one, opens (none for a file that is neither): what a report must not be
// written into.
std::vector<read_file> sidecar_files_read(file_system& system, const std::string& operand);

// The format whose sidecar `operand` is, or whose data file it is with the
// sidecar beside it ("BrainVision", ...); "" for neither. Reads only the
// candidates' first bytes.
std::string sidecar_format_of(file_system& system, const std::string& operand);

}  // namespace qvswrap

// What the readers of foreign headers (WAV, EDF) read from and what they
// give back when they refuse. A reader asks for bytes at positions, only
// those of the header's parts, so that a header costs a few small reads
// however large the file is, and the caller may hand over an open file or
// the file's first bytes in memory alike.
#pragma once

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <span>
#include <string>

#include <optional>

#include "base/byte_stream.h"
#include "base/number_text.h"
#include "formats/format_error.h"

namespace qvswrap {

// Fills `buffer` with the n bytes of the file from `position`. A count short
// of n without an error means the file ends sooner; an error is the errno
// value of the read that failed. The readers never ask for bytes past the
// file size they are given, so a short count there tells of a file that
// changed while it was read.
using header_source =
    std::function<io_result(std::uint8_t* buffer, std::size_t n, std::uint64_t position)>;

// Reads the n bytes at `at` of the file of `file_size` bytes, which the
// caller has made sure lie within it: none, or the refusal of a read that
// failed or came out short (the file changed while it was read).
inline std::optional<format_error> read_header_part(const header_source& file,
                                                      std::uint8_t* buffer, std::size_t n,
                                                      std::uint64_t at, std::uint64_t file_size) {
    const io_result r = file(buffer, n, at);
    if (r.error != 0)
        return format_error{"its header could not be read at byte " + format_int(at), r.error};
    if (r.count < n) {
        return format_error{"it ended at or before byte " + format_int(at + r.count) +
                                  ", short of the " + format_int(file_size) +
                                  " bytes it had: it changed while it was read",
                              0};
    }
    return std::nullopt;
}

// The file's first bytes, held in memory. A read past them fails with
// ENODATA: the caller handed over fewer bytes than the header needs.
inline header_source memory_header_source(std::span<const std::uint8_t> bytes) {
    return [bytes](std::uint8_t* buffer, std::size_t n, std::uint64_t position) -> io_result {
        if (position > bytes.size() || n > bytes.size() - position) return {0, ENODATA};
        if (n > 0) std::memcpy(buffer, bytes.data() + position, n);
        return {n, 0};
    };
}

// An open file: positioned reads where the file has them, else a move to
// the position and a plain read (the file is then left standing anywhere).
inline header_source input_header_source(byte_input& input) {
    return [&input](std::uint8_t* buffer, std::size_t n, std::uint64_t position) -> io_result {
        io_result r = read_full_at(input, buffer, n, position);
        if (r.error != EOPNOTSUPP) return r;
        if (int error = input.seek_to(static_cast<std::int64_t>(position)); error != 0) {
            return {0, error};
        }
        return read_full(input, buffer, n);
    };
}

}  // namespace qvswrap

#include "base/byte_stream.h"

#include <cerrno>

namespace qvswrap {

io_result read_full(byte_input& input, void* buffer, std::size_t n) {
    auto* bytes = static_cast<unsigned char*>(buffer);
    std::size_t done = 0;
    while (done < n) {
        io_result r = input.read_some(bytes + done, n - done);
        if (r.error == EINTR) continue;
        if (r.error != 0) return {done, r.error};
        if (r.count == 0) break;
        done += r.count;
    }
    return {done, 0};
}

int write_all(byte_output& output, const void* data, std::size_t n) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    std::size_t done = 0;
    while (done < n) {
        io_result r = output.write_some(bytes + done, n - done);
        if (r.error == EINTR) continue;
        if (r.error != 0) return r.error;
        // A write that takes nothing and reports nothing would loop forever.
        if (r.count == 0) return ENOSPC;
        done += r.count;
    }
    return 0;
}

io_result byte_output::transfer_from(byte_input&, std::size_t) { return {0, EOPNOTSUPP}; }

int byte_output::drop_tail(std::uint64_t) { return EOPNOTSUPP; }

int byte_output::reserve(std::uint64_t) { return 0; }

int byte_output::release_reserve() { return 0; }

}  // namespace qvswrap

#include "qvs/data_copy.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <memory>

#include "qvs/qvs_types.h"

namespace qvswrap {

namespace {

constexpr std::uint64_t kernel_step = std::uint64_t{32} << 20;  // per system call
constexpr std::uint64_t buffer_bytes = std::uint64_t{1} << 20;
// Frames that are looked at on their way stay in the processor's cache
// between the read, the look and the write.
constexpr std::uint64_t seen_buffer_bytes = std::uint64_t{256} << 10;

void tell(copy_observer* observer, std::uint64_t bytes) {
    if (observer != nullptr) observer->copied(bytes);
}

}  // namespace

copy_result copy_data_section(byte_input& raw, byte_output& out, std::uint64_t channel_count,
                              std::uint64_t limit, copy_observer* observer,
                              frame_observer* seen) {
    const std::uint64_t frame_bytes = qvswrap::frame_bytes(channel_count);
    copy_result result;
    if (frame_bytes == 0) return result;
    const std::uint64_t wanted = limit / frame_bytes * frame_bytes;
    std::uint64_t moved = 0;  // bytes the output has received

    // Inside the kernel, until it cannot go on. Its errors and the end of the
    // input are not trusted: plain reads and writes below find them again and
    // tell the input's failures from the output's.
    while (seen == nullptr && moved < wanted) {
        io_result r = out.transfer_from(
            raw, static_cast<std::size_t>(std::min(kernel_step, wanted - moved)));
        if (r.error == EINTR) continue;
        if (r.error != 0 || r.count == 0) break;
        moved += r.count;
        tell(observer, r.count);
    }

    const std::size_t capacity = static_cast<std::size_t>(
        std::max(seen != nullptr ? seen_buffer_bytes : buffer_bytes, frame_bytes));
    std::unique_ptr<std::uint8_t[]> buffer;
    // The kernel may stop inside a frame: complete it, or take it back.
    if (std::uint64_t partial = moved % frame_bytes; partial != 0) {
        buffer.reset(new std::uint8_t[capacity]);
        const auto rest = static_cast<std::size_t>(frame_bytes - partial);
        io_result r = read_full(raw, buffer.get(), rest);
        if (r.count < rest) {
            result.bytes_copied = moved - partial;
            result.partial_frame_bytes = partial + r.count;
            result.read_error = r.error;
            if (int e = out.drop_tail(partial)) result.write_error = e;
            return result;
        }
        if (int e = write_all(out, buffer.get(), rest)) {
            result.bytes_copied = moved - partial;
            result.write_error = e;
            return result;
        }
        moved += rest;
        tell(observer, rest);
    }
    result.bytes_copied = moved;
    if (moved == wanted) return result;

    // Through the buffer. A partial frame at its end is carried over to the
    // next read, so that only whole frames are written.
    if (!buffer) buffer.reset(new std::uint8_t[capacity]);
    std::size_t carried = 0;
    std::uint64_t read_total = moved;
    while (read_total < wanted) {
        const auto ask = static_cast<std::size_t>(
            std::min<std::uint64_t>(capacity - carried, wanted - read_total));
        io_result r = read_full(raw, buffer.get() + carried, ask);
        read_total += r.count;
        const std::size_t available = carried + r.count;
        const std::size_t whole = static_cast<std::size_t>(available / frame_bytes * frame_bytes);
        if (int e = write_all(out, buffer.get(), whole)) {
            result.write_error = e;
            return result;
        }
        if (seen != nullptr) seen->frames_copied(buffer.get(), whole);
        result.bytes_copied += whole;
        tell(observer, whole);
        carried = available - whole;
        if (carried > 0) std::memmove(buffer.get(), buffer.get() + whole, carried);
        if (r.error != 0) {
            result.read_error = r.error;
            return result;
        }
        if (r.count < ask) {  // the raw data ended
            result.partial_frame_bytes = carried;
            break;
        }
    }
    return result;
}

}  // namespace qvswrap

// Streams that misbehave on purpose. They wrap another stream and make a read
// or a write come back short, interrupted (EINTR) or failed at a chosen byte,
// so tests can prove that every such fault is either retried or reported.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <limits>

#include "file_io.h"

namespace qvswrap::testing {

enum class fault_kind {
    none,
    short_transfer,  // the call reaching the byte stops just before it (or moves 1 byte)
    interrupt,       // the first call reaching the byte fails with EINTR, moving nothing
    error,           // calls stop just before the byte, and fail from there on
};

struct fault_plan {
    fault_kind kind = fault_kind::none;
    std::uint64_t at_byte = 0;  // stream position of the byte where the fault strikes
    int error = EIO;            // errno value for fault_kind::error
    // Independently of the fault: the most bytes one call moves, and whether
    // every other call fails with EINTR before moving anything.
    std::size_t max_per_call = std::numeric_limits<std::size_t>::max();
    bool interrupt_every_other = false;
};

// The position bookkeeping and the decision shared by both directions:
// how many of `n` bytes starting at the current position one call may move,
// or the errno value it fails with.
class fault_schedule {
public:
    explicit fault_schedule(const fault_plan& plan) : plan_(plan) {}

    io_result admit(std::size_t n) {
        if (plan_.interrupt_every_other && (calls_++ % 2 == 0)) return {0, EINTR};
        n = std::min(n, plan_.max_per_call);
        const std::uint64_t end = position_ + n;
        const bool reaches = n > 0 && position_ <= plan_.at_byte && plan_.at_byte < end;
        switch (plan_.kind) {
            case fault_kind::none:
                break;
            case fault_kind::short_transfer:
                if (reaches) n = position_ < plan_.at_byte ? plan_.at_byte - position_ : 1;
                break;
            case fault_kind::interrupt:
                if (reaches && !fired_) {
                    fired_ = true;
                    return {0, EINTR};
                }
                break;
            case fault_kind::error:
                if (position_ >= plan_.at_byte && n > 0) return {0, plan_.error};
                if (reaches) n = plan_.at_byte - position_;
                break;
        }
        return {n, 0};
    }
    void moved(std::size_t n) { position_ += n; }
    void seek(std::int64_t position) { position_ = static_cast<std::uint64_t>(position); }

private:
    fault_plan plan_;
    std::uint64_t position_ = 0;
    std::uint64_t calls_ = 0;
    bool fired_ = false;
};

class faulty_input : public byte_input {
public:
    faulty_input(byte_input& inner, const fault_plan& plan) : inner_(inner), schedule_(plan) {}

    io_result read_some(void* buffer, std::size_t n) override {
        io_result allowed = schedule_.admit(n);
        if (allowed.error != 0) return allowed;
        io_result r = inner_.read_some(buffer, allowed.count);
        schedule_.moved(r.count);
        return r;
    }
    int seek_to(std::int64_t position) override {
        int error = inner_.seek_to(position);
        if (error == 0) schedule_.seek(position);
        return error;
    }

private:
    byte_input& inner_;
    fault_schedule schedule_;
};

class faulty_output : public byte_output {
public:
    faulty_output(byte_output& inner, const fault_plan& plan) : inner_(inner), schedule_(plan) {}

    io_result write_some(const void* data, std::size_t n) override {
        io_result allowed = schedule_.admit(n);
        if (allowed.error != 0) return allowed;
        io_result r = inner_.write_some(data, allowed.count);
        schedule_.moved(r.count);
        return r;
    }
    int seek_to(std::int64_t position) override {
        int error = inner_.seek_to(position);
        if (error == 0) schedule_.seek(position);
        return error;
    }

private:
    byte_output& inner_;
    fault_schedule schedule_;
};

}  // namespace qvswrap::testing

// Streams that misbehave on purpose. They wrap another stream and make a read
// or a write come back short, interrupted (EINTR) or failed at a chosen byte,
// so tests can prove that every such fault is either retried or reported.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <utility>
#include <vector>

#include "base/system_file.h"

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
    // Independently of the fault: the most bytes each call moves, taken in
    // turn and over again (empty: no limit), and an EINTR that moves nothing
    // on every `interrupt_every`-th call, counting from the first (0: never).
    std::vector<std::size_t> call_sizes;
    std::size_t interrupt_every = 0;
};

// The position bookkeeping and the decision shared by both directions: how
// many bytes one call may pass on to the wrapped stream, or how it fails.
class fault_schedule {
public:
    explicit fault_schedule(fault_plan plan) : plan_(std::move(plan)) {}

    // Passes what the plan allows of `n` bytes to `transfer`, a call of the
    // wrapped stream that takes a byte count, or fails without calling it.
    template <class Transfer>
    io_result run(std::size_t n, Transfer transfer) {
        io_result allowed = admit(n);
        if (allowed.error != 0) return allowed;
        ++passed_;
        io_result r = transfer(allowed.count);
        position_ += r.count;
        return r;
    }
    template <class Stream>
    int seek(Stream& stream, std::int64_t position) {
        int error = stream.seek_to(position);
        if (error == 0) position_ = static_cast<std::uint64_t>(position);
        return error;
    }
    // Calls passed on to the wrapped stream.
    std::size_t passed() const { return passed_; }

private:
    io_result admit(std::size_t n) {
        if (plan_.interrupt_every != 0 && calls_++ % plan_.interrupt_every == 0) return {0, EINTR};
        if (!plan_.call_sizes.empty()) {
            n = std::min(n, plan_.call_sizes[passed_ % plan_.call_sizes.size()]);
        }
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

    fault_plan plan_;
    std::uint64_t position_ = 0;
    std::uint64_t calls_ = 0;
    std::size_t passed_ = 0;
    bool fired_ = false;
};

class faulty_input : public byte_input {
public:
    faulty_input(byte_input& inner, fault_plan plan)
        : inner_(inner), schedule_(std::move(plan)) {}

    io_result read_some(void* buffer, std::size_t n) override {
        return schedule_.run(n, [&](std::size_t count) { return inner_.read_some(buffer, count); });
    }
    int seek_to(std::int64_t position) override { return schedule_.seek(inner_, position); }

    // Reads passed on to the wrapped stream.
    std::size_t reads() const { return schedule_.passed(); }

private:
    byte_input& inner_;
    fault_schedule schedule_;
};

class faulty_output : public byte_output {
public:
    faulty_output(byte_output& inner, fault_plan plan)
        : inner_(inner), schedule_(std::move(plan)) {}

    io_result write_some(const void* data, std::size_t n) override {
        return schedule_.run(n, [&](std::size_t count) { return inner_.write_some(data, count); });
    }
    int seek_to(std::int64_t position) override { return schedule_.seek(inner_, position); }

private:
    byte_output& inner_;
    fault_schedule schedule_;
};

}  // namespace qvswrap::testing

// Streams for unit tests that behave like a slow, interrupted or failing
// device: reads and writes move the sizes given in turn, some calls fail with
// EINTR, and one position can fail for good, so a test can show that a result
// does not depend on how the bytes travel.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "file_io.h"

namespace qvswrap::test_io {

// How a scripted stream answers: call sizes in turn (cycled), an EINTR on
// every `interrupt_every`-th call counting from the first (0: never), and
// `fail_error` for any call at or past `fail_at` bytes.
struct stream_script {
    std::vector<std::size_t> sizes{1};
    std::size_t interrupt_every = 0;
    std::size_t fail_at = SIZE_MAX;
    int fail_error = EIO;
};

class scripted_input : public byte_input {
public:
    scripted_input(std::vector<std::uint8_t> bytes, stream_script script)
        : bytes_(std::move(bytes)), script_(std::move(script)) {}

    io_result read_some(void* buffer, std::size_t n) override {
        std::size_t call = calls_++;
        if (script_.interrupt_every != 0 && call % script_.interrupt_every == 0) return {0, EINTR};
        if (position_ >= script_.fail_at) return {0, script_.fail_error};
        std::size_t count = std::min({n, script_.sizes[reads_ % script_.sizes.size()],
                                      bytes_.size() - std::min(position_, bytes_.size()),
                                      script_.fail_at - position_});
        ++reads_;
        if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
        position_ += count;
        return {count, 0};
    }

    int seek_to(std::int64_t position) override {
        position_ = static_cast<std::size_t>(position);
        return 0;
    }

    // Reads that were not interrupted.
    std::size_t reads() const { return reads_; }

private:
    std::vector<std::uint8_t> bytes_;
    stream_script script_;
    std::size_t position_ = 0;
    std::size_t calls_ = 0;
    std::size_t reads_ = 0;
};

class scripted_output : public byte_output {
public:
    explicit scripted_output(stream_script script) : script_(std::move(script)) {}

    io_result write_some(const void* data, std::size_t n) override {
        std::size_t call = calls_++;
        if (script_.interrupt_every != 0 && call % script_.interrupt_every == 0) return {0, EINTR};
        if (bytes_.size() >= script_.fail_at) return {0, script_.fail_error};
        std::size_t count = std::min({n, script_.sizes[writes_++ % script_.sizes.size()],
                                      script_.fail_at - bytes_.size()});
        const auto* p = static_cast<const std::uint8_t*>(data);
        bytes_.insert(bytes_.end(), p, p + count);
        return {count, 0};
    }

    int seek_to(std::int64_t) override { return ESPIPE; }

    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    stream_script script_;
    std::vector<std::uint8_t> bytes_;
    std::size_t calls_ = 0;
    std::size_t writes_ = 0;
};

}  // namespace qvswrap::test_io

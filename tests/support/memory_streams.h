// Streams held in memory, for tests and for fuzzing a whole conversion.
#pragma once

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/byte_stream.h"

namespace qvswrap {

// Reads from bytes it owns. read_some and seek_to share one position, while read_some_at takes its
// own and leaves that one alone. Near the end both reads return fewer bytes than asked; at or past
// it they return 0 with no error.
class memory_input : public byte_input {
public:
    explicit memory_input(std::vector<std::uint8_t> bytes) : bytes_(std::move(bytes)) {}
    io_result read_some(void* buffer, std::size_t n) override {
        // The inner min keeps the subtraction from wrapping after a seek past the end: of 10
        // bytes, position 12 leaves 10 - 10 = 0.
        std::size_t count = std::min(n, bytes_.size() - std::min(position_, bytes_.size()));
        if (count > 0) std::memcpy(buffer, bytes_.data() + position_, count);
        position_ += count;
        return {count, 0};
    }
    int seek_to(std::int64_t position) override {
        if (position < 0) return EINVAL;
        position_ = static_cast<std::size_t>(position);
        return 0;
    }
    io_result read_some_at(void* buffer, std::size_t n, std::uint64_t position) override {
        // Clamped while still 64 bits wide, so a huge position cannot narrow to a small valid one.
        const auto from = static_cast<std::size_t>(std::min<std::uint64_t>(position, bytes_.size()));
        const std::size_t count = std::min(n, bytes_.size() - from);
        if (count > 0) std::memcpy(buffer, bytes_.data() + from, count);
        return {count, 0};
    }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class memory_output : public byte_output {
public:
    io_result write_some(const void* data, std::size_t n) override {
        // A write after a seek past the end fills the gap with zeros: 4 bytes held, position 6 and
        // n 2 give 8 bytes. A write inside the data overwrites it without shortening it.
        if (position_ + n > bytes_.size()) bytes_.resize(position_ + n);
        if (n > 0) std::memcpy(bytes_.data() + position_, data, n);
        position_ += n;
        return {n, 0};
    }
    int seek_to(std::int64_t position) override {
        if (position < 0) return EINVAL;
        position_ = static_cast<std::size_t>(position);
        return 0;
    }
    int drop_tail(std::uint64_t n) override {
        if (n > position_) return EINVAL;
        position_ -= static_cast<std::size_t>(n);
        bytes_.resize(position_);
        return 0;
    }
    const std::vector<std::uint8_t>& bytes() const { return bytes_; }

private:
    std::vector<std::uint8_t> bytes_;
    std::size_t position_ = 0;
};

class string_text_output : public text_output {
public:
    void write(std::string_view text) override { text_ += text; }
    void flush() override {}
    const std::string& text() const { return text_; }

private:
    std::string text_;
};

}  // namespace qvswrap

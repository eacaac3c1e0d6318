#include "qvswrap/prompt_reader.h"

#include <cerrno>

namespace qvswrap {

int prompt_reader::peek(std::size_t i) {
    while (position_ + i >= buffer_.size() && !ended_) {
        if (position_ > 0 && position_ == buffer_.size()) {
            buffer_.clear();
            position_ = 0;
        }
        char chunk[4096];
        io_result r = input_.read_some(chunk, sizeof chunk);
        if (r.error == EINTR) continue;
        // A console that cannot be read is taken as one that has ended.
        if (r.error != 0 || r.count == 0) {
            ended_ = true;
            break;
        }
        buffer_.append(chunk, r.count);
    }
    if (position_ + i >= buffer_.size()) return -1;
    return static_cast<unsigned char>(buffer_[position_ + i]);
}

void prompt_reader::consume(std::size_t n) { position_ += n; }

void prompt_reader::skip_white_space() {
    while (is_white_space(peek(0))) consume(1);
}

bool prompt_reader::at_line_end(std::size_t i) {
    return peek(i) == '\n' || (peek(i) == '\r' && peek(i + 1) == '\n');
}

std::optional<count_value> prompt_reader::read_count() {
    after_number_ = true;
    skip_white_space();
    std::size_t length = integer_length([this](std::size_t i) { return peek(i); });
    if (length == 0) return std::nullopt;
    count_value value = count_from_text(std::string_view(buffer_).substr(position_, length));
    consume(length);
    return value;
}

std::optional<frequency_value> prompt_reader::read_frequency() {
    after_number_ = true;
    skip_white_space();
    std::size_t length =
        decimal_length([this](std::size_t i) { return peek(i); }, /*d_exponent=*/false);
    if (length == 0) return std::nullopt;
    frequency_value value =
        frequency_from_text(std::string_view(buffer_).substr(position_, length));
    consume(length);
    return value;
}

std::optional<std::string> prompt_reader::read_format_answer() {
    if (after_number_) {
        while (peek(0) == ' ' || peek(0) == '\t') consume(1);
        if (peek(0) < 0) return std::nullopt;
        if (!at_line_end(0)) return std::string(1, static_cast<char>(peek(0)));
        consume(peek(0) == '\r' ? 2 : 1);
    }
    int first = peek(0);
    if (first < 0) return std::nullopt;
    if (at_line_end(0)) return std::string();
    return std::string(1, static_cast<char>(first));
}

}  // namespace qvswrap

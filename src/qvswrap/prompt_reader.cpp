#include "qvswrap/prompt_reader.h"

#include <algorithm>
#include <cerrno>

namespace qvswrap {

namespace {

// How far behind the character asked for the number grammar may look again
// (an exponent letter and its sign), with room to spare.
constexpr std::size_t look_back = 16;
// Dropped characters go in runs of this many, so that the copying it costs
// stays proportional to what is read.
constexpr std::size_t drop_run = 64 * 1024;

}  // namespace

int prompt_reader::peek(std::size_t i) {
    const std::size_t kept = kept_number_length;
    if (i >= kept + dropped_ + drop_run + look_back) {
        // Every character up to i has been looked at: drop the ones past the
        // kept part that the grammar will not look at again.
        const std::size_t from = position_ + kept;
        const std::size_t to = std::min(position_ + i - look_back - dropped_, buffer_.size());
        buffer_.erase(from, to - from);
        dropped_ += to - from;
    }
    auto at = [&] { return position_ + (i >= kept + dropped_ ? i - dropped_ : i); };
    while (at() >= buffer_.size() && !ended_) {
        if (position_ > 0 && position_ == buffer_.size()) {
            buffer_.clear();
            position_ = 0;
        }
        char chunk[4096];
        io_result r = input_.read_some(chunk, sizeof chunk);
        if (r.error == EINTR) continue;
        // A console that cannot be read is taken as one that has ended; the
        // run reports why.
        if (r.error != 0 || r.count == 0) {
            ended_ = true;
            read_error_ = r.error;
            break;
        }
        buffer_.append(chunk, r.count);
    }
    if (at() >= buffer_.size()) return -1;
    return static_cast<unsigned char>(buffer_[at()]);
}

void prompt_reader::consume(std::size_t n) {
    position_ += n >= kept_number_length + dropped_ ? n - dropped_ : n;
    dropped_ = 0;
}

template <class Value>
std::optional<Value> prompt_reader::take_number(std::size_t length,
                                                Value (*parse)(std::string_view)) {
    if (length == 0) return std::nullopt;
    const std::size_t kept = std::min(length, kept_number_length);
    Value value = parse(std::string_view(buffer_).substr(position_, kept));
    value.text = buffer_.substr(position_, kept);
    value.cut = length > kept_number_length;
    if (value.cut) value.text += "...";
    consume(length);
    return value;
}

void prompt_reader::skip_white_space() {
    while (is_white_space(peek(0))) consume(1);
}

bool prompt_reader::at_line_end(std::size_t i) {
    return peek(i) == '\n' || (peek(i) == '\r' && peek(i + 1) == '\n');
}

std::optional<count_value> prompt_reader::read_count() {
    after_number_ = true;
    skip_white_space();
    const std::size_t length = integer_length([this](std::size_t i) { return peek(i); });
    return take_number(length, parse_count_operand);
}

std::optional<frequency_value> prompt_reader::read_frequency() {
    after_number_ = true;
    skip_white_space();
    const std::size_t length =
        decimal_length([this](std::size_t i) { return peek(i); }, /*d_exponent=*/false);
    return take_number(length, parse_frequency_operand);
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

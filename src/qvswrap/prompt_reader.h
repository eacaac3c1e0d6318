// Answers to the console prompts, taken from standard input as one running
// text: a number answer stops at the first character that cannot continue
// it, and whatever follows is left for the next prompt.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "base/byte_stream.h"
#include "base/operand_parsing.h"

namespace qvswrap {

class prompt_reader {
public:
    explicit prompt_reader(byte_input& input) : input_(input) {}

    // Skips white space (line ends included), then reads an integer or a
    // decimal number (exponent e or E only). nullopt when no number is there:
    // that text stays unread, and so does everything at the end of the input.
    std::optional<count_value> read_count();
    std::optional<frequency_value> read_frequency();

    // The format answer: the first byte of the answer line, "" for an empty
    // line, nullopt when the input ends first. Text left on the line of an
    // earlier number answer is the answer (its first character after
    // blanks); when only that line's end remains, the next line is.
    std::optional<std::string> read_format_answer();

    // A number answer is kept up to this many characters: a count that long
    // is out of range whatever follows, and a frequency that long is
    // settled by its first digits. The rest of a longer answer is read and
    // dropped, so memory stays bounded however long it is; its text is then
    // shown as the kept characters followed by "...", and the value is
    // marked `cut`: the run refuses it rather than use what was kept.
    static constexpr std::size_t kept_number_length = 4096;

    // The errno value of a read of standard input that failed (the input is
    // then taken as ended), 0 if none did.
    int read_error() const { return read_error_; }

private:
    int peek(std::size_t i);  // -1 at the end of the input
    void consume(std::size_t n);
    // The number of `length` characters at the current position, consumed:
    // its kept part read by `parse` as an operand would be read (its
    // leading number), and its text as the user sees it.
    template <class Value>
    std::optional<Value> take_number(std::size_t length, Value (*parse)(std::string_view));
    void skip_white_space();
    bool at_line_end(std::size_t i);  // "\n" or "\r\n" at position i

    byte_input& input_;
    std::string buffer_;
    std::size_t position_ = 0;
    // Characters of a long number dropped after its first kept_number_length:
    // the i-th character from position_ on is at position_ + i - dropped_
    // once i is past them.
    std::size_t dropped_ = 0;
    bool ended_ = false;
    int read_error_ = 0;
    bool after_number_ = false;
};

}  // namespace qvswrap

#include "base/long_options.h"

#include "base/printable_name.h"

namespace qvswrap {

word_kind kind_of_word(std::string_view word, dash_words dashes) {
    if (word == "--") return word_kind::end_of_options;
    if (word.starts_with("--")) return word_kind::long_option;
    if (word.size() > 1 && word[0] == '-' && dashes == dash_words::unknown_options) {
        return word_kind::dash_option;
    }
    return word_kind::operand;
}

option_word split_option_word(std::string_view word) {
    word.remove_prefix(2);
    const std::size_t equals = word.find('=');
    if (equals == std::string_view::npos) return {word, std::nullopt};
    return {word.substr(0, equals), word.substr(equals + 1)};
}

std::string option_fault_line(const option_fault& fault) {
    switch (fault.which) {
        case option_fault::kind::unknown_option:
        case option_fault::kind::takes_no_value:
            return "unknown option " + printable_name(fault.word);
        case option_fault::kind::needs_value:
        case option_fault::kind::refused_value:
            return fault.line;
    }
    return "";
}

}  // namespace qvswrap

/*
 * Splits an option word at its first '=' and looks up its value, moving the caller's index past a
 * word it uses.
 */
#include "base/long_options.h"

namespace qvswrap {

long_option split_long_option(const std::string& word) {
    const std::size_t equals = word.find('=');
    if (word.rfind("--", 0) != 0 || equals == std::string::npos) return {word, std::nullopt};
    return {word.substr(0, equals), word.substr(equals + 1)};
}

std::optional<std::string> option_value(const long_option& option,
                                        std::span<const std::string> words, std::size_t& at) {
    // "--name=" holds an empty value, which still counts as given.
    if (option.value) return option.value;
    if (at + 1 < words.size()) return words[++at];
    return std::nullopt;
}

}  // namespace qvswrap

// The GNU long options the tools take: "--name=value", or "--name value"
// with the value in the next word.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>

namespace qvswrap {

// A word of the command line as an option's name and the value given after
// its first '=' (only for a word that starts with "--"; the name keeps the
// "--").
struct long_option {
    std::string name;
    std::optional<std::string> value;
};
long_option split_long_option(const std::string& word);

// The value of the option in `words[at]`: the one given after '=', else the
// next word, which `at` then moves to; none when there is no next word.
std::optional<std::string> option_value(const long_option& option,
                                        std::span<const std::string> words, std::size_t& at);

}  // namespace qvswrap

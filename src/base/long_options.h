// The command lines' options: GNU long options, "--name", "--name=value" or
// "--name value" (the value is the next word, whatever it is), anywhere among
// the operands; "--" ends them. Each tool lists its options as a table of
// rows, and read_options() takes the words through it.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace qvswrap {

// A word of a single '-' and more, such as -x or -5: an operand (so that a
// negative channel count stays one), or an option no tool has, refused as
// unknown. "-" alone, standard input or output, is an operand either way.
enum class dash_words { operands, unknown_options };

// What a word is where the options have not ended.
enum class word_kind { operand, end_of_options, long_option, dash_option };
word_kind kind_of_word(std::string_view word, dash_words dashes);

// A word that starts with "--": the name after the "--" up to the first '=',
// and the value after that '=' (none without one).
struct option_word {
    std::string_view name;
    std::optional<std::string_view> value;
};
option_word split_option_word(std::string_view word);

inline constexpr bool no_value = false;
inline constexpr bool with_value = true;

// One option of a tool's table.
template <class Settings>
struct option_row {
    std::string_view name;  // without the "--"
    bool takes_value;
    // Sets what the option sets from its value ("" for one that takes none):
    // "" when it is taken, else the line refusing it.
    std::string (*set)(Settings& settings, std::string_view value);
    // The line for a value missing at the end of the command line, where the
    // tool words it option by option.
    std::string_view missing = {};
};

// The setter of an option without a value that sets `flag`, a member
// pointer to a bool of the settings (or of a base of theirs).
template <auto flag, class Settings>
std::string set_flag(Settings& settings, std::string_view) {
    settings.*flag = true;
    return "";
}

// Why the options of a command line are not understood; the first fault
// stops the reading.
struct option_fault {
    enum class kind { unknown_option, takes_no_value, needs_value, refused_value };
    kind which = kind::unknown_option;
    std::string word;  // the word as given, its value included
    std::string name;  // the option's name, without "--" (none if unknown)
    std::string line;  // refused_value: the option's line; needs_value: its row's `missing`
};

// The plain wording of a fault: "unknown option WORD" for an option not in
// the table or given a value it does not take, else the option's own line.
std::string option_fault_line(const option_fault& fault);

// Reads `words` through `rows` into `settings`, in order (an option given
// twice: the last counts), and the other words into `operands`.
template <class Settings>
std::optional<option_fault> read_options(
    std::span<const std::string> words,
    std::type_identity_t<std::span<const option_row<Settings>>> rows, dash_words dashes,
    Settings& settings, std::vector<std::string>& operands) {
    using kind = option_fault::kind;
    bool options_ended = false;
    for (std::size_t at = 0; at < words.size(); ++at) {
        const std::string& word = words[at];
        const word_kind what = options_ended ? word_kind::operand : kind_of_word(word, dashes);
        if (what == word_kind::operand) {
            operands.push_back(word);
            continue;
        }
        if (what == word_kind::end_of_options) {
            options_ended = true;
            continue;
        }
        if (what == word_kind::dash_option) return option_fault{kind::unknown_option, word, "", ""};
        const option_word option = split_option_word(word);
        const option_row<Settings>* row = nullptr;
        for (const option_row<Settings>& r : rows) {
            if (r.name == option.name) row = &r;
        }
        if (row == nullptr) return option_fault{kind::unknown_option, word, "", ""};
        const std::string name(row->name);
        if (!row->takes_value) {
            if (option.value) return option_fault{kind::takes_no_value, word, name, ""};
            row->set(settings, "");
            continue;
        }
        std::string_view value;
        if (option.value) {
            value = *option.value;
        } else if (at + 1 < words.size()) {
            value = words[++at];
        } else {
            return option_fault{kind::needs_value, word, name, std::string(row->missing)};
        }
        std::string refusal = row->set(settings, value);
        if (!refusal.empty()) {
            return option_fault{kind::refused_value, word, name, std::move(refusal)};
        }
    }
    return std::nullopt;
}

}  // namespace qvswrap

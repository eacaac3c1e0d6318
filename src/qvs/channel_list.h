// The channels a command line picks from a recording: a list of 1-based
// numbers and ranges, read once, then checked against a file's channel count.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace qvswrap {

// A refusal: the line saying what is wrong.
struct choice_error {
    std::string message;
};

// A channel list of 1-based numbers and ranges, "1,3-5", in the order given;
// a range may run downwards ("5-3" is 5, 4, 3) and a channel may come twice.
// Checked against the file's channel count by chosen_channels().
struct channel_range {
    std::uint64_t first = 0;
    std::uint64_t last = 0;
};
std::variant<std::vector<channel_range>, choice_error> parse_channel_list(std::string_view text);

// The 0-based channels a list picks from a file of `channel_count` channels
// (every channel in order for an empty list).
std::variant<std::vector<std::uint32_t>, choice_error> chosen_channels(
    const std::vector<channel_range>& list, std::uint32_t channel_count);

}  // namespace qvswrap

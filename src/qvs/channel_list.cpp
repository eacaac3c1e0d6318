/*
 * Turns the text of --channels into channel indices in two steps, so that the text can be judged
 * before a file's channel count is known. parse_channel_list() checks the form and keeps ranges as
 * written; chosen_channels() checks them against the count, then expands them to 0-based indices.
 * Both stop at the first thing wrong.
 */
#include "qvs/channel_list.h"

#include <algorithm>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/printable_name.h"
#include "qvs/qvs_types.h"

namespace qvswrap {

std::variant<std::vector<channel_range>, choice_error> parse_channel_list(std::string_view text) {
    std::vector<channel_range> list;
    auto bad = [&](std::string_view why) {
        return choice_error{"--channels=" + printable_name(text) + ": " + std::string(why)};
    };
    if (text.empty()) return bad("no channel given");
    for (std::string_view item : split_list(text, ',')) {
        std::vector<std::string_view> ends = split_list(item, '-');
        if (item.empty()) return bad("an empty item in the list");
        if (ends.size() > 2) return bad(double_quoted(item) + " is not a channel or a range");
        std::optional<std::uint64_t> first = exact_count(ends[0]);
        // A single number becomes a range of one: "7" is stored as 7 to 7.
        std::optional<std::uint64_t> last = ends.size() == 2 ? exact_count(ends[1]) : first;
        if (!first || !last) {
            return bad(double_quoted(item) + " is not a channel number or a range A-B");
        }
        // chosen_channels() relies on this: it subtracts 1 from unsigned numbers, and its downward
        // loop could not end at 0.
        if (*first == 0 || *last == 0) return bad("channels are numbered from 1");
        list.push_back({*first, *last});
    }
    return list;
}

std::variant<std::vector<std::uint32_t>, choice_error> chosen_channels(
    const std::vector<channel_range>& list, std::uint32_t channel_count) {
    std::vector<std::uint32_t> channels;
    if (list.empty()) {
        for (std::uint32_t c = 0; c < channel_count; ++c) channels.push_back(c);
        return channels;
    }
    std::uint64_t total = 0;
    for (const channel_range& r : list) {
        // A range may run downwards, so its larger end can be either one.
        const std::uint64_t highest = std::max(r.first, r.last);
        if (highest > channel_count) {
            return choice_error{"--channels: channel " + format_int(highest) +
                                " is past the last channel of the file, " +
                                format_int(channel_count)};
        }
        // Sized before anything is stored, so a huge list is refused without filling memory.
        // Repeats count again: "1-4,4-1" comes to 8.
        total += (r.first <= r.last ? r.last - r.first : r.first - r.last) + 1;
        if (total > max_channel_count) {
            return choice_error{"--channels: the list picks more than " +
                                format_int(max_channel_count) + " channels"};
        }
    }
    for (const channel_range& r : list) {
        if (r.first <= r.last) {
            for (std::uint64_t c = r.first; c <= r.last; ++c) {
                channels.push_back(static_cast<std::uint32_t>(c - 1));
            }
        } else {
            // "5-3" gives the indices 4, 3, 2.
            for (std::uint64_t c = r.first; c >= r.last; --c) {
                channels.push_back(static_cast<std::uint32_t>(c - 1));
            }
        }
    }
    return channels;
}

}  // namespace qvswrap

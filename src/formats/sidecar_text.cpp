/*
 * Turns the text of a sidecar into checked values. Raw text goes through read_key_value_text into
 * sections and entries, find_section and find_entry look a value up by name, and the value's text
 * then goes to the stated_ number readers or to data_name_refusal. Bad input comes back as an
 * empty optional or as a refusal whose message passes quoted values through quoted_value, so that
 * outside text cannot carry control bytes to a terminal. The functions share no state, and
 * count_whole_frames alone changes an argument. Letter case is folded for ASCII only, by the
 * helpers at the top.
 */
#include "formats/sidecar_text.h"

#include <algorithm>
#include <limits>
#include <unordered_set>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/time_text.h"
#include "base/utf8_text.h"

namespace qvswrap {

namespace sidecar_text {
namespace {

// A carriage return is no blank here, so read_key_value_text has to take it off a line itself
// before trimming.
bool is_blank(char c) { return c == ' ' || c == '\t'; }

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && is_blank(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_blank(text.back())) text.remove_suffix(1);
    return text;
}

// Independent of the locale: bytes outside A to Z, those of UTF-8 characters included, stay as
// they are, so "É" and "é" remain different.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lower_case(std::string_view text) {
    std::string l(text);
    for (char& c : l) c = lower(c);
    return l;
}

bool same_without_case(std::string_view a, std::string_view b) {
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return lower(x) == lower(y); });
}

std::string line_text(std::size_t line) { return "line " + format_int(line); }

// Works on the name alone, without asking the file system, so a name is judged the same on every
// platform.
bool is_device_name(std::string_view name) {
    // The part before the first dot, without case: Windows opens the device
    // whatever the extension.
    const std::string_view stem = name.substr(0, name.find('.'));
    static constexpr std::string_view devices[] = {"CON", "PRN", "AUX", "NUL", "CONIN$",
                                                   "CONOUT$"};
    for (std::string_view d : devices) {
        if (same_without_case(stem, d)) return true;
    }
    // Exactly one digit may follow: "com1.dat" has the stem "com1" and matches, while "COM10" has
    // five characters and is an ordinary name.
    if (stem.size() == 4 && (same_without_case(stem.substr(0, 3), "COM") ||
                             same_without_case(stem.substr(0, 3), "LPT"))) {
        return stem[3] >= '0' && stem[3] <= '9';
    }
    return false;
}

}  // namespace
}  // namespace sidecar_text

// r's channel count and data file name must be set first: the count gives the divisor, which must
// not be zero, and the name goes into the warning. With a frame of 6 bytes, 20 bytes give 3 frames
// and a warning about the 2 left over.
void count_whole_frames(described_recording& r, std::uint64_t bytes) {
    const std::uint64_t frame = frame_bytes(r.channel_count);
    r.frames = bytes / frame;
    if (bytes % frame != 0) {
        r.warnings.push_back(partial_frame_warning(r.data_file, bytes % frame));
    }
}

std::string_view file_name_part(std::string_view path) {
    const std::size_t slash = path.find_last_of("/\\");
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

std::string with_extension(std::string_view name, std::string_view extension) {
    const std::string_view last = file_name_part(name);
    const std::size_t dot = last.rfind('.');
    // A dot at the start of the last part begins a hidden name, not an extension, so ".rec" is
    // kept whole. Dots in folders don't count either: for "a.b/rec.vhdr" the sum is 12 - 8 + 3 =
    // 7, which keeps "a.b/rec".
    const std::size_t keep =
        dot == std::string_view::npos || dot == 0 ? name.size() : name.size() - last.size() + dot;
    return std::string(name.substr(0, keep)) + std::string(extension);
}

bool has_extension(std::string_view name, std::string_view extension) {
    // Strictly longer, so a name that is nothing but the extension does not count; the test also
    // keeps the subtraction in the next line from wrapping below zero.
    return name.size() > extension.size() &&
           sidecar_text::same_without_case(name.substr(name.size() - extension.size()), extension);
}

std::variant<key_value_text, format_error> read_key_value_text(
    std::string_view text, std::initializer_list<std::string_view> free_text,
    std::size_t first_line) {
    using namespace sidecar_text;
    key_value_text result;
    result.sections.push_back({});
    std::unordered_set<std::string> section_names;
    bool skipping = false;
    // One less than the first line's number, because the loop counts a line before it looks at it.
    std::size_t number = first_line - 1;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        // Tested before comments and free text are skipped, so a NUL byte is refused in those as
        // well.
        if (line.find('\0') != std::string_view::npos) {
            return refusal("its " + line_text(number) + " holds a NUL byte: it is not text");
        }
        line = trimmed(line);
        if (line.empty()) continue;
        // A single character can't be both brackets, so the line has at least two and the size
        // minus 2 can't wrap. This test also comes before the skipping one: a bracketed line is
        // what ends a free text section.
        if (line.front() == '[' && line.back() == ']') {
            const std::string_view name = trimmed(line.substr(1, line.size() - 2));
            if (!name.empty() && !section_names.insert(std::string(name)).second) {
                return refusal("its section [" + std::string(name) + "] comes twice (again on " +
                               line_text(number) + ")");
            }
            skipping = std::any_of(free_text.begin(), free_text.end(),
                                   [&](std::string_view f) { return f == name; });
            result.sections.push_back({std::string(name), {}, {}});
            continue;
        }
        if (skipping || line.front() == ';' || line.front() == '#') continue;
        const std::size_t equals = line.find('=');
        // The line is already trimmed, so a key made only of blanks leaves "=" at position 0 and
        // is refused here; no entry has an empty key.
        if (equals == std::string_view::npos || equals == 0) {
            return refusal("its " + line_text(number) + ", " + quoted_value(line) +
                           ", is neither a key=value entry, a [section] nor a comment");
        }
        text_section& section = result.sections.back();
        text_entry entry{std::string(trimmed(line.substr(0, equals))),
                         std::string(trimmed(line.substr(equals + 1))), number};
        // The index stored is the one the entry gets from the push_back below. An index stays
        // valid when the vector grows, where a pointer would not. On a duplicate, emplace leaves
        // the map alone and returns the first entry, whose line the message names.
        const auto [at, added] = section.by_key.emplace(lower_case(entry.key), section.entries.size());
        if (!added) {
            return refusal("its key " + quoted_value(entry.key) + " is given twice, on " +
                           line_text(section.entries[at->second].line) + " and " + line_text(number));
        }
        section.entries.push_back(std::move(entry));
    }
    return result;
}

// Section names are compared exactly, case included, unlike keys. The name "" finds the entries
// before any section line. The pointer leads into `text`, which must outlive it.
const text_section* find_section(const key_value_text& text, std::string_view name) {
    for (const text_section& s : text.sections) {
        if (s.name == name) return &s;
    }
    return nullptr;
}

// Only the lookup key is folded here, as by_key already holds lower case keys. The entry returned
// keeps the key as it was written.
const text_entry* find_entry(const text_section& section, std::string_view key) {
    const auto found = section.by_key.find(sidecar_text::lower_case(key));
    return found == section.by_key.end() ? nullptr : &section.entries[found->second];
}

const text_entry* find_entry(const key_value_text& text, std::string_view section,
                             std::string_view key) {
    const text_section* s = find_section(text, section);
    return s == nullptr ? nullptr : find_entry(*s, key);
}

std::string quoted_value(std::string_view text) {
    std::string q = "\"";
    std::size_t shown = 0;
    for (std::size_t i = 0; i < text.size(); ++shown) {
        // Checked only while text remains, so a value of exactly 60 characters is shown whole and
        // one of 61 gets its first 60 and "...".
        if (shown == sidecar::max_quoted_chars) return q + "...\"";
        const auto b = static_cast<unsigned char>(text[i]);
        if (b < 0x80) {
            q += b < 0x20 || b == 0x7F ? '?' : text[i];
            ++i;
            continue;
        }
        // A C1 control, as a character or as a stray byte, is what a
        // terminal would obey too; other bytes pass as they are.
        const utf8_char c = next_utf8(text.substr(i));
        // A byte that starts no valid character is taken alone, so the loop always moves on.
        const std::size_t length = c.length == 0 ? 1 : c.length;
        // The lead byte is at least 0x80 here, so only the upper bound needs a test. The bytes C2
        // 85 are the control U+0085 and become one "?", while C2 B5, the micro sign, passes.
        const bool control = c.length == 0 ? b <= 0x9F : c.code <= 0x9F;
        q += control ? std::string_view("?") : text.substr(i, length);
        i += length;
    }
    return q + "\"";
}

std::optional<double> stated_decimal(std::string_view text) {
    return exact_decimal(sidecar_text::trimmed(text));
}

std::optional<std::uint64_t> stated_count(std::string_view text) {
    return exact_count(sidecar_text::trimmed(text));
}

std::optional<std::int64_t> stated_integer(std::string_view text) {
    text = sidecar_text::trimmed(text);
    const bool negative = !text.empty() && text.front() == '-';
    if (!text.empty() && (text.front() == '-' || text.front() == '+')) text.remove_prefix(1);
    const std::optional<std::uint64_t> magnitude = exact_count(text);
    constexpr auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    // The negative range reaches one further: 9223372036854775808 is accepted after "-" and
    // refused without it.
    if (!magnitude || *magnitude > largest + (negative ? 1 : 0)) return std::nullopt;
    // Subtracted while still unsigned, where wrapping is defined: for 2^63 the result is 2^63
    // again, which converts to the smallest int64. Negating a signed value could not reach it.
    if (negative) return static_cast<std::int64_t>(0 - *magnitude);
    return static_cast<std::int64_t>(*magnitude);
}

// The order of the tests picks the message: "C:\x" is reported for its drive letter, though it has
// a folder part and a ":" too. The empty name must go first, since front() and back() below need a
// character.
std::optional<format_error> data_name_refusal(std::string_view field, std::string_view name,
                                              std::string_view sidecar) {
    using namespace sidecar_text;
    const std::string what = "its " + std::string(field) + " " + quoted_value(name);
    auto not_plain = [&](const std::string& why) {
        return refusal(what + " " + why +
                       ": a data file must be a plain file name in the sidecar's own folder");
    };
    if (name.empty()) return refusal("its " + std::string(field) + " names no file");
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if (b < 0x20 || b == 0x7F) return not_plain("holds a control byte");
    }
    if (name == "." || name == "..") return not_plain("names a folder");
    if (name.front() == '/' || name.front() == '\\') return not_plain("is an absolute path");
    if (name.size() >= 2 && name[1] == ':' &&
        ((name[0] >= 'A' && name[0] <= 'Z') || (name[0] >= 'a' && name[0] <= 'z'))) {
        return not_plain("starts with a drive letter");
    }
    if (name.find_first_of("/\\") != std::string_view::npos) return not_plain("has a folder part");
    if (name.find(':') != std::string_view::npos) {
        return not_plain("holds a \":\", which on Windows names a stream of another file");
    }
    if (name.back() == '.' || name.back() == ' ') {
        return not_plain("ends in a dot or blank, which Windows drops");
    }
    if (is_device_name(name)) return not_plain("names a device on Windows");
    // `sidecar` may be a whole path; only its last part is compared. Left empty, it turns this
    // test off.
    if (!sidecar.empty() && same_without_case(name, file_name_part(sidecar))) {
        return refusal(what + " names the sidecar itself, not a data file beside it");
    }
    return std::nullopt;
}

std::optional<std::int32_t> zone_offset_seconds(std::string_view zone) {
    auto digit = [&](std::size_t i) { return zone[i] >= '0' && zone[i] <= '9'; };
    // The size is tested first, so digit() never reads past the end of a shorter text.
    if (zone.size() != 6 || (zone[0] != '+' && zone[0] != '-') || !digit(1) || !digit(2) ||
        zone[3] != ':' || !digit(4) || !digit(5)) {
        return std::nullopt;
    }
    const int hours = (zone[1] - '0') * 10 + (zone[2] - '0');
    const int minutes = (zone[4] - '0') * 10 + (zone[5] - '0');
    if (minutes > 59) return std::nullopt;
    const std::int32_t seconds = hours * 3600 + minutes * 60;
    // The limits apply to the whole offset, not to the hours: "+14:00" is 50400 seconds and
    // passes, "+14:01" is refused.
    if (zone[0] == '+' ? seconds > 14 * 3600 : seconds > 12 * 3600) return std::nullopt;
    return zone[0] == '+' ? seconds : -seconds;
}

// `local_start_time` counts seconds as if the clock had shown UTC, so the UTC formatter prints the
// clock's own reading.
std::string zone_needed_text(std::int64_t local_start_time, std::string_view field) {
    std::string clock = iso8601_utc(local_start_time);
    clock.pop_back();  // a local time: no "Z"
    return "its start, " + clock + " in " + std::string(field) +
           ", is a local time of a zone it does not state: give the zone, as "
           "--creation-time=header+01:00";
}

std::variant<std::int64_t, format_error> stated_start_time(const described_recording& recording,
                                                           std::optional<std::string_view> zone) {
        // A local start takes precedence over start_time.
        if (recording.local_start_time) {
        if (!zone) return refusal(recording.no_start_time);
        const std::optional<std::int32_t> offset = zone_offset_seconds(*zone);
        if (!offset) {
            return refusal("the zone " + quoted_value(*zone) +
                           " is not an offset from UTC of the form +HH:MM or -HH:MM, from "
                           "-12:00 to +14:00");
        }
        // Subtracted, since a zone east of UTC is ahead of it: a clock at 10:00 with "+01:00"
        // gives 36000 - 3600 = 32400, which is 09:00 UTC.
        return *recording.local_start_time - *offset;
    }
    if (!recording.start_time) return refusal(recording.no_start_time);
    if (zone) {
        return refusal("it states its start in UTC, " + iso8601_utc(*recording.start_time) +
                       ": a zone does not apply to it");
    }
    return *recording.start_time;
}

}  // namespace qvswrap

/*
 * Turns a BrainVision header's text, and its marker file's text where given, into a
 * described_recording; it opens no file itself, since the caller passes in the texts and the data
 * file's size. The header goes first through parse_header, which settles the codepage that later
 * decoding depends on, then through files_of for the file names. read_brainvision next checks the
 * sample type, channel count and interval, and read_channels and read_frames rely on the channel
 * count it has stored by then. The first refusal met ends the work with a format_error, while a
 * marker text that cannot be used leaves the start time unstated.
 */
#include "formats/brainvision.h"

#include <algorithm>
#include <cmath>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/time_text.h"
#include "base/utf8_text.h"

namespace qvswrap {

namespace brainvision_reading {
namespace {

constexpr std::string_view bom = "\xEF\xBB\xBF";
// These serve as the section to search and, where a refusal is worded through field_name, as the
// section name shown in it.
constexpr std::string_view common = "Common Infos";
constexpr std::string_view binary = "Binary Infos";
constexpr std::string_view channel_infos = "Channel Infos";
constexpr std::string_view marker_infos = "Marker Infos";

// The identification lines: "Brain Vision" in older files, "BrainVision"
// in newer ones, each of version 1.0 or 2.0.
bool is_identification(std::string_view line, std::string_view kind) {
    // The two spellings part at the sixth character, a space against a "V", so at most one can
    // match and the loop may answer as soon as one does. A line shorter than the vendor text is no
    // special case: substr gives what there is, which compares unequal.
    for (std::string_view vendor : {"Brain Vision Data Exchange ", "BrainVision Data Exchange "}) {
        if (line.substr(0, vendor.size()) != vendor) continue;
        line.remove_prefix(vendor.size());
        return line.substr(0, kind.size()) == kind;
    }
    return false;
}

// The first line, and the rest, of a text with its byte order mark taken off.
struct split_text {
    // Both are views into the text given to first_line, so that text must outlive them.
    std::string_view first;
    std::string_view rest;
};
// Lines may end in "\n" or "\r\n"; a carriage return before the line feed is dropped so that it
// neither spoils a comparison nor shows up in a quoted value. A text without a line feed is all
// first line, and its rest is empty.
split_text first_line(std::string_view text) {
    if (text.substr(0, bom.size()) == bom) text.remove_prefix(bom.size());
    const std::size_t end = text.find('\n');
    std::string_view line = text.substr(0, end);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    return {line, end == std::string_view::npos ? std::string_view{} : text.substr(end + 1)};
}

// Gives the form used in messages, such as "[Common Infos] DataFile".
std::string field_name(std::string_view section, std::string_view key) {
    return "[" + std::string(section) + "] " + std::string(key);
}

// latin1 is what the header calls ANSI. The choice governs how as_utf8 reads file names, channel
// labels and units.
enum class codepage { utf8, latin1 };

struct parsed_header {
    key_value_text text;
    // Stays latin1 when the header has no Codepage entry.
    codepage page = codepage::latin1;
};

// The identification line is taken off before the rest is read as sections and keys, because it is
// neither. Values are kept in the header's own bytes here; whoever needs one as text converts it
// with as_utf8 and the page found.
std::variant<parsed_header, format_error> parse_header(std::string_view text) {
    const split_text split = first_line(text);
    if (!is_identification(split.first, "Header File")) {
        return refusal("its first line " + quoted_value(split.first) +
                       " is not a BrainVision header's identification line");
    }
    auto read = read_key_value_text(split.rest, {"Comment"}, 2);
    // Within this statement the variable hides the function refusal(), so a new message cannot be
    // built inside it. The same naming recurs further down.
    if (auto* refusal = std::get_if<format_error>(&read)) return *refusal;
    parsed_header h{std::get<key_value_text>(std::move(read))};
    if (const text_entry* page = find_entry(h.text, common, "Codepage")) {
        // The comparison is exact: "utf-8" in small letters is refused, not taken for UTF-8.
        if (page->value == "UTF-8") {
            h.page = codepage::utf8;
        } else if (page->value != "ANSI") {
            return refusal("its " + field_name(common, "Codepage") + " " +
                           quoted_value(page->value) + " is neither UTF-8 nor ANSI");
        }
    }
    return h;
}

// A text of the header's codepage as UTF-8; none where UTF-8 text is not
// valid UTF-8.
std::optional<std::string> as_utf8(std::string_view text, codepage page) {
    if (page == codepage::utf8) {
        // Walks the text one character at a time only to validate it. The test for length 0 also
        // keeps the loop finite, since removing nothing from rest would repeat the same step for
        // good.
        for (std::string_view rest = text; !rest.empty();) {
            const utf8_char c = next_utf8(rest);
            if (c.length == 0) return std::nullopt;
            rest.remove_prefix(c.length);
        }
        return std::string(text);
    }
    std::string out;
    // Each Latin-1 byte is the code point of the same number, so byte 0xFC becomes U+00FC and no
    // input can fail. The cast matters where char is signed: without it 0xFC would arrive as -4.
    for (char c : text) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

// A file name as stated, "$b" standing for the header's own base name.
std::string named_file(std::string_view stated, std::string_view header_name) {
    const std::string base = with_extension(file_name_part(header_name), "");
    std::string name(stated);
    // The search goes on behind the inserted base name, so a header whose own name contains "$b"
    // does not have it replaced again, which would never end. With header "rec.vhdr", "$b_1.eeg"
    // becomes "rec_1.eeg".
    for (std::size_t at = name.find(brainvision::base_name_placeholder);
         at != std::string::npos; at = name.find(brainvision::base_name_placeholder, at)) {
        name.replace(at, brainvision::base_name_placeholder.size(), base);
        at += base.size();
    }
    return name;
}

// The files' names are in the header's codepage, as its labels are: a
// Latin-1 header's "M\xFCller.eeg" is the file the system names in UTF-8.
std::variant<brainvision_files, format_error> files_of(const parsed_header& h,
                                                       std::string_view header_name) {
    brainvision_files files;
    // Decoding comes before the placeholder is replaced. The header's name is UTF-8 already, so
    // putting it in first and converting a Latin-1 value afterwards would encode its non-ASCII
    // letters twice.
    auto name_of = [&](const text_entry& e) -> std::optional<std::string> {
        std::optional<std::string> name = as_utf8(e.value, h.page);
        if (!name) return std::nullopt;
        return named_file(*name, header_name);
    };
    auto not_utf8 = [&](const text_entry& e, std::string_view key) {
        return refusal("its " + field_name(common, key) + " " + quoted_value(e.value) +
                       " is not UTF-8 text, as its Codepage says");
    };
    const text_entry* data = find_entry(h.text, common, "DataFile");
    if (data == nullptr) return refusal("it names no data file: " + field_name(common, "DataFile") +
                                        " is missing");
    const std::optional<std::string> data_name = name_of(*data);
    if (!data_name) return not_utf8(*data, "DataFile");
    files.data_file = *data_name;
    // The check sees the finished name, with "$b" replaced, because that is the name a caller
    // would open.
    if (auto refusal = data_name_refusal("DataFile", files.data_file, header_name)) return *refusal;
    // Unlike DataFile, this entry may be absent; marker_file then stays empty, which read_start
    // reports as the reason for having no start. Once given, it must pass the same checks as
    // DataFile.
    if (const text_entry* marker = find_entry(h.text, common, "MarkerFile")) {
        const std::optional<std::string> marker_name = name_of(*marker);
        if (!marker_name) return not_utf8(*marker, "MarkerFile");
        files.marker_file = *marker_name;
        if (auto refusal = data_name_refusal("MarkerFile", files.marker_file, header_name)) return *refusal;
    }
    return files;
}

// A value of [section] key that must be one of `allowed`, or `fallback`
// where the key is absent ("" for a key that must be given).
std::variant<std::string, format_error> word_of(const key_value_text& text,
                                                std::string_view section, std::string_view key,
                                                std::initializer_list<std::string_view> allowed,
                                                std::string_view fallback,
                                                std::string_view what_is_read) {
    // The fallback covers an absent entry only. One that is present is compared as it stands,
    // letter case included, so an empty value is refused even for a key that has a fallback.
    const text_entry* e = find_entry(text, section, key);
    if (e == nullptr) {
        if (fallback.empty()) return refusal("its " + field_name(section, key) + " is missing");
        return std::string(fallback);
    }
    for (std::string_view a : allowed) {
        if (e->value == a) return e->value;
    }
    return refusal("its " + field_name(section, key) + " is " + quoted_value(e->value) + ": " +
                   std::string(what_is_read));
}

// A channel line's fields, split at commas ("\1" stands for a comma within
// a field).
std::vector<std::string> channel_fields(std::string_view value) {
    // Starting with one field means the result is never empty, so callers may use fields[0]
    // without a check. Empty fields keep their place: "Fp1,,0.1" gives "Fp1", "" and "0.1".
    std::vector<std::string> fields(1);
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == ',') {
            // A comma opens the next field at once, so a trailing comma yields an empty last
            // field.
            fields.emplace_back();
        } else if (value[i] == '\\' && i + 1 < value.size() && value[i + 1] == '1') {
            // Both characters of "\1" are consumed and one comma is stored: "A\1B,,0.5" gives
            // "A,B", "" and "0.5". A backslash before anything else falls to the branch below and
            // is kept.
            fields.back() += ',';
            ++i;
        } else {
            fields.back() += value[i];
        }
    }
    return fields;
}

// Needs r.channel_count set beforehand. Channels are appended in the order Ch1, Ch2 and so on,
// whatever their order in the section, so Ch1 is at index 0 of r.channels.
std::optional<format_error> read_channels(const parsed_header& h, described_recording& r) {
    const text_section* section = find_section(h.text, channel_infos);
    if (section == nullptr) return refusal("it has no [Channel Infos] section");
    // Every entry must be one of Ch1 .. ChN: another number is a channel
    // count that disagrees.
    for (const text_entry& e : section->entries) {
        // Keys that do not start with "Ch" in either letter case are passed over, and so are those
        // whose remainder is not a count. With 32 channels, Ch33 and Ch0 are refused; a gap such
        // as a missing Ch5 is found by the loop below.
        if (e.key.size() < 3 || (e.key[0] != 'C' && e.key[0] != 'c') ||
            (e.key[1] != 'h' && e.key[1] != 'H')) {
            continue;
        }
        const std::optional<std::uint64_t> n = stated_count(std::string_view(e.key).substr(2));
        if (n && (*n == 0 || *n > r.channel_count)) {
            return refusal("its [Channel Infos] has " + e.key + " (line " + format_int(e.line) +
                           ") for " + format_int(r.channel_count) + " channels");
        }
    }
    for (std::uint32_t i = 1; i <= r.channel_count; ++i) {
        const std::string key = "Ch" + format_int(i);
        const text_entry* e = find_entry(*section, key);
        if (e == nullptr) return refusal("its " + field_name(channel_infos, key) + " is missing");
        // The fields are name, reference, resolution and unit, in that order; the reference is not
        // used. The line is split before it is decoded, so the codepage applies to each field on
        // its own.
        const std::vector<std::string> fields = channel_fields(e->value);
        const std::string where = "its " + field_name(channel_infos, key) + " " +
                                  quoted_value(e->value);
        described_channel c;
        std::optional<std::string> label = as_utf8(fields[0], h.page);
        // A line may stop early: a missing unit is treated like an empty one, and so is a missing
        // resolution below.
        std::optional<std::string> unit =
            as_utf8(fields.size() > 3 ? fields[3] : std::string(), h.page);
        if (!label || !unit) return refusal(where + " is not UTF-8 text, as its Codepage says");
        c.label = *label;
        c.unit = unit->empty() ? std::string(sidecar::microvolts) : *unit;
        const std::string resolution = fields.size() > 2 ? fields[2] : "";
        const std::optional<double> scale = resolution.empty() ? 1.0 : stated_decimal(resolution);
        if (!scale) return refusal(where + ": its resolution is not a number");
        // A zero scale would make the samples indistinguishable, so the channel is kept without a
        // calibration and with the reason, and the recording is not refused for it.
        if (*scale == 0) {
            c.no_calibration = "its resolution of 0 maps every sample to 0";
        } else {
            // For "Fp1,,0.1,µV" the scale is 0.1 and the offset 0, so a sample of 50 stands for 5
            // µV.
            c.calibration = channel_calibration{*scale, 0.0};
        }
        r.channels.push_back(std::move(c));
    }
    return std::nullopt;
}

// How many frames the data file holds, and where each channel starts in a
// vectorized one.
std::optional<format_error> read_frames(const key_value_text& text, const sidecar_facts& header,
                                        const std::string& data_file, bool vectorized,
                                        described_recording& r) {
    // The channel count must be checked to be at least 1 before this point, since the data size is
    // divided by the frame size below.
    const std::uint64_t frame = frame_bytes(r.channel_count);
    std::optional<std::uint64_t> stated;
    // Read ahead of the split by orientation, so a DataPoints that is not a count is refused for
    // both.
    if (const text_entry* points = find_entry(text, common, "DataPoints")) {
        stated = stated_count(points->value);
        if (!stated) {
            return refusal("its " + field_name(common, "DataPoints") + " " +
                           quoted_value(points->value) + " is not a count");
        }
    }
    const std::uint64_t whole = header.data_size / frame;
    const std::uint64_t rest = header.data_size % frame;
    // In multiplexed data every frame lies at the same place whatever the count says, so the
    // file's size decides and a differing DataPoints earns a warning, not a refusal.
    if (!vectorized) {
        count_whole_frames(r, header.data_size);
        if (stated && *stated != whole) {
            r.warnings.push_back(std::string(header.name) + " states " + format_int(*stated) +
                                 " data points, where " + data_file + " holds " +
                                 format_int(whole) + " whole frames; they are converted");
        }
        return std::nullopt;
    }
    // Vectorized: each channel's run of samples must be where the count says.
    if (!stated && rest != 0) {
        return refusal(data_file + "'s " + format_int(header.data_size) +
                       " bytes are not the same whole number of samples for each of its " +
                       format_int(r.channel_count) +
                       " channels, so where each channel starts cannot be told");
    }
    // The stated count takes precedence, because it fixes where each channel starts. Two channels
    // of 2-byte samples with 900 points put the second channel at byte 1800, even if the file
    // holds 4000 bytes; dividing the size instead would give 2000.
    const std::uint64_t points = stated ? *stated : whole;
    // This test must precede the arithmetic below: with points no larger than whole, points *
    // frame cannot exceed the data size, so the subtraction in the warning cannot wrap. For 900
    // points in the 4000 bytes above, 400 bytes are left over.
    if (points > whole) {
        return refusal("it states " + format_int(points) + " data points of each channel, one after another, where " +
                       data_file + " holds " + format_int(header.data_size) + " bytes, " +
                       format_int(whole) + " of each");
    }
    if (points < whole || rest != 0) {
        r.warnings.push_back(data_file + " holds " +
                             format_int(header.data_size - points * frame) +
                             " bytes past the data points stated; they are left out");
    }
    r.frames = points;
    // With a single point, or a single channel, one channel after another is the same byte order
    // as frame after frame, so the arrangement is left alone. Otherwise the whole recording is one
    // block, and channel c starts c * points samples into it.
    if (points > 1 && r.channel_count > 1) {
        r.arrangement = sample_arrangement::channel_blocks;
        r.block_frames = points;
        r.block_bytes = points * frame;
        for (std::uint32_t c = 0; c < r.channel_count; ++c) {
            r.channel_offsets.push_back(std::uint64_t{c} * points * sample_bytes);
        }
    }
    return std::nullopt;
}

// The start a marker file's first dated New Segment marker gives, or why
// there is none.
void read_start(std::optional<std::string_view> marker_text, const std::string& marker_file,
                described_recording& r) {
    // The failures here are all stored as text in no_start_time, and nothing is returned, so a
    // marker file cannot stop the conversion. An unnamed marker file is told apart from one that
    // was named but not read.
    if (marker_file.empty()) {
        r.no_start_time = r.source + " names no marker file, which would date its start";
        return;
    }
    if (!marker_text) {
        r.no_start_time = r.source + "'s marker file " + marker_file + " was not read";
        return;
    }
    const split_text split = first_line(*marker_text);
    // Returns nothing, which lets the checks below store their reason and leave in one statement.
    auto unstated = [&](const std::string& why) { r.no_start_time = marker_file + " " + why; };
    if (!is_identification(split.first, "Marker File")) {
        return unstated("does not start as a BrainVision marker file");
    }
    auto read = read_key_value_text(split.rest, {"Comment"}, 2);
    if (const auto* refusal = std::get_if<format_error>(&read)) {
        return unstated("cannot be read: " + refusal->message);
    }
    const text_section* markers = find_section(std::get<key_value_text>(read), marker_infos);
    if (markers == nullptr) return unstated("has no [Marker Infos]");
    // Markers by number, the first New Segment's date taken.
    std::vector<std::pair<std::uint64_t, std::vector<std::string>>> segments;
    for (const text_entry& e : markers->entries) {
        // Marker keys have the form "Mk<number>", hence the number from the third character on.
        // Entries without a number there, and markers of other types, are skipped.
        if (e.key.size() < 3 || (e.key[0] != 'M' && e.key[0] != 'm')) continue;
        const std::optional<std::uint64_t> n = stated_count(std::string_view(e.key).substr(2));
        std::vector<std::string> fields = channel_fields(e.value);
        if (!n || fields[0] != "New Segment") continue;
        segments.push_back({*n, std::move(fields)});
    }
    // Ordered by number, not by place in the file or by spelling, so Mk2 comes before Mk10.
    std::sort(segments.begin(), segments.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
    if (segments.empty()) return unstated("has no New Segment marker");
    if (segments.size() > 1) {
        r.warnings.push_back(marker_file + " marks " + format_int(segments.size()) +
                             " segments: the recording was paused, and the samples after each "
                             "pause follow on with the gap left out");
    }
    const std::vector<std::string>& first = segments.front().second;
    // The date is the sixth field, after type, description, position, length and channel; a
    // shorter line has none.
    const std::string date = first.size() > 5 ? first[5] : "";
    if (date.empty()) return unstated("dates no New Segment marker");
    // number() below indexes the text without checking, so it may run only once the length and the
    // digits are known to be right.
    const bool digits = date.size() == brainvision::marker_date_digits &&
                        std::all_of(date.begin(), date.end(), [](char c) { return c >= '0' && c <= '9'; });
    // Caught ahead of the general test so that the reason can say the field was left at zeros.
    if (digits && date == std::string(brainvision::marker_date_digits, '0')) {
        return unstated("dates its New Segment marker 00000000000000000000, which is no date");
    }
    // Reads n digits from position at: a "1" and a "4" at positions 8 and 9 make number(8, 2)
    // equal 1 * 10 + 4 = 14, the hour.
    auto number = [&](std::size_t at, std::size_t n) {
        int v = 0;
        for (std::size_t i = at; i < at + n; ++i) v = v * 10 + (date[i] - '0');
        return v;
    };
    std::optional<std::int64_t> seconds;
    if (digits) {
        seconds = seconds_of({number(0, 4), number(4, 2), number(6, 2), number(8, 2),
                               number(10, 2), number(12, 2)});
    }
    // Reached both for text of the wrong form and for digits from which seconds_of makes no time.
    if (!seconds) {
        return unstated("dates its New Segment marker " + quoted_value(date) +
                        ", which is not a date of the form yyyymmddhhmmssuuuuuu");
    }
    // Taken as UTC, as MNE reads it; the microseconds are below what a
    // start in whole seconds holds.
    r.start_time = seconds;
}

}  // namespace
}  // namespace brainvision_reading

bool is_brainvision_header_name(std::string_view name) {
    return has_extension(name, brainvision::header_extension);
}

// Looks at the first line alone, so the beginning of a file is enough as long as that line is in
// it.
bool looks_like_brainvision_header(std::string_view text) {
    using namespace brainvision_reading;
    return is_identification(first_line(text).first, "Header File");
}

std::string brainvision_header_for(std::string_view data_name) {
    return with_extension(data_name, brainvision::header_extension);
}

// Uses the header's text and name but not its data_size, so a caller can ask for the names before
// it knows how large the data file is.
std::variant<brainvision_files, format_error> brainvision_named_files(const sidecar_facts& header) {
    using namespace brainvision_reading;
    auto h = parse_header(header.text);
    if (auto* refusal = std::get_if<format_error>(&h)) return *refusal;
    return files_of(std::get<parsed_header>(h), header.name);
}

std::variant<described_recording, format_error> read_brainvision(
    const sidecar_facts& header, std::optional<std::string_view> marker_text) {
    using namespace brainvision_reading;
    auto parsed = parse_header(header.text);
    if (auto* refusal = std::get_if<format_error>(&parsed)) return *refusal;
    // Refers into parsed, which therefore has to stay in place until the function returns.
    const parsed_header& h = std::get<parsed_header>(parsed);
    auto files = files_of(h, header.name);
    if (auto* refusal = std::get_if<format_error>(&files)) return *refusal;

    described_recording r;
    r.source = std::string(header.name);
    r.format_name = "BrainVision";
    r.data_file = std::get<brainvision_files>(files).data_file;

    // Keeps the refusal and drops the accepted word, for keys with one permitted value, where the
    // word tells nothing new.
    auto check = [&](std::variant<std::string, format_error> v) -> std::optional<format_error> {
        if (auto* refusal = std::get_if<format_error>(&v)) return *refusal;
        return std::nullopt;
    };
    if (auto refusal = check(word_of(h.text, common, "DataFormat", {"BINARY"}, "",
                                     "only BINARY data files are read"))) {
        return *refusal;
    }
    if (auto refusal = check(word_of(h.text, common, "DataType", {"TIMEDOMAIN"}, "TIMEDOMAIN",
                                     "only TIMEDOMAIN samples are read"))) {
        return *refusal;
    }
    auto orientation = word_of(h.text, common, "DataOrientation", {"MULTIPLEXED", "VECTORIZED"},
                               "", "only MULTIPLEXED and VECTORIZED are read");
    if (auto* refusal = std::get_if<format_error>(&orientation)) return *refusal;
    auto sample_type = word_of(h.text, binary, "BinaryFormat", {"INT_16", "UINT_16"}, "",
                               "only 16-bit samples, INT_16 and UINT_16, are read");
    if (auto* refusal = std::get_if<format_error>(&sample_type)) return *refusal;
    // word_of has let through two words only, so whatever is not INT_16 is UINT_16.
    r.format = std::get<std::string>(sample_type) == "INT_16" ? sample_format::signed_16
                                                             : sample_format::unsigned_16;
    if (auto refusal = check(word_of(h.text, binary, "UseBigEndianOrder", {"NO"}, "NO",
                                     "only little-endian samples are read"))) {
        return *refusal;
    }

    const text_entry* count = find_entry(h.text, common, "NumberOfChannels");
    if (count == nullptr) return refusal("its " + field_name(common, "NumberOfChannels") + " is missing");
    const std::optional<std::uint64_t> channels = stated_count(count->value);
    if (!channels || *channels == 0 || *channels > max_channel_count) {
        return refusal("its " + field_name(common, "NumberOfChannels") + " " +
                       quoted_value(count->value) + " is not a channel count from 1 to " +
                       format_int(max_channel_count));
    }
    // The range test above keeps the count within max_channel_count and above 0; read_channels and
    // read_frames take it from here.
    r.channel_count = static_cast<std::uint32_t>(*channels);

    const text_entry* interval = find_entry(h.text, common, "SamplingInterval");
    if (interval == nullptr) {
        return refusal("its " + field_name(common, "SamplingInterval") + " is missing");
    }
    const std::optional<double> microseconds = stated_decimal(interval->value);
    // Written as a negated comparison so that a NaN, which compares false with everything, is
    // refused too.
    if (!microseconds || !(*microseconds > 0)) {
        return refusal("its " + field_name(common, "SamplingInterval") + " " +
                       quoted_value(interval->value) + " is not a number of microseconds above 0");
    }
    // 10^6 ÷ the interval as written, rounded once: 3906.25 µs is 256 Hz.
    r.sampling_frequency = decimal_quotient({"1e6"}, {interval->value});
    // An interval above 0 can still be so small that the quotient overflows: 1e6 / 1e-303 is
    // 1e309, and a double ends near 1.8e308.
    if (!std::isfinite(r.sampling_frequency)) {
        return refusal("its " + field_name(common, "SamplingInterval") + " " +
                       quoted_value(interval->value) + " gives a rate past what a double holds");
    }

    if (auto refusal = read_channels(h, r)) return *refusal;
    const bool vectorized = std::get<std::string>(orientation) == "VECTORIZED";
    if (auto refusal = read_frames(h.text, header, r.data_file, vectorized, r)) return *refusal;
    read_start(marker_text, std::get<brainvision_files>(files).marker_file, r);
    return r;
}

}  // namespace qvswrap

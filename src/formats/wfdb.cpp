/*
 * Reads the text header of a WFDB record and turns it into the description of a recording whose
 * samples lie in one separate 16-bit file. Both wfdb_data_file and read_wfdb send the text through
 * parse and then data_file_of; the first stops at the signal file's name, the second goes on to
 * build the channels, count the frames and read the start time. Splitting works on views into the
 * header text, while the parsed record owns its strings. Whatever cannot be converted faithfully
 * comes back as a format_error; a missing start time or calibration is only noted in the result.
 */
#include "formats/wfdb.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/time_text.h"

namespace qvswrap {

namespace wfdb_reading {
namespace {

// The carriage return counts as blank, so lines ending in CR LF lose it when trimmed. The line
// feed is absent because lines_of has already split at it.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

// A line's fields, split at blanks, each with where it starts (the
// description is the rest of the line from its first word).
struct word {
    std::string_view text;
    std::size_t at = 0;
};
// Runs of blanks count as one separator, so no word is empty: "a  bc" gives "a" at 0 and "bc" at
// 3. The words are views into the line and last only as long as its text.
std::vector<word> words_of(std::string_view line) {
    std::vector<word> words;
    for (std::size_t i = 0; i < line.size();) {
        if (is_blank(line[i])) {
            ++i;
            continue;
        }
        std::size_t end = i;
        while (end < line.size() && !is_blank(line[end])) ++end;
        words.push_back({line.substr(i, end - i), i});
        i = end;
    }
    return words;
}

// The number counts every line of the text from 1, comments and blank ones included, so a message
// points to the line an editor shows.
struct header_line {
    std::string_view text;
    std::size_t number = 0;
};

// The lines that are not comments or blank, with their numbers; refused at
// a NUL byte.
std::variant<std::vector<header_line>, format_error> lines_of(std::string_view text) {
    std::vector<header_line> lines;
    std::size_t number = 0;
    while (!text.empty()) {
        const std::size_t end = text.find('\n');
        // Without a final line feed, end is npos and substr takes all that is left; the next
        // statement then empties the text and ends the loop.
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        ++number;
        // Tested before comments are skipped, so a NUL inside a comment line refuses the text too.
        if (line.find('\0') != std::string_view::npos) {
            return refusal("its line " + format_int(number) + " holds a NUL byte: it is not text");
        }
        while (!line.empty() && is_blank(line.front())) line.remove_prefix(1);
        while (!line.empty() && is_blank(line.back())) line.remove_suffix(1);
        // The blanks are trimmed first, so an indented # also starts a comment, and a kept line is
        // certain to hold at least one word.
        if (line.empty() || line.front() == '#') continue;
        lines.push_back({line, number});
    }
    return lines;
}

// The members' initial values are what a field left out of the line means. Gain and baseline stay
// as the header's decimal text, which read_wfdb divides without first rounding them to doubles
// here.
struct signal_line {
    std::string file;
    std::uint64_t format = 0;
    std::uint64_t samples_per_frame = 1;
    std::uint64_t skew = 0;
    std::uint64_t byte_offset = 0;
    std::string gain{wfdb::default_gain};
    std::optional<std::string> baseline;  // the ADC zero where none is given
    std::string units{wfdb::default_units};
    std::int64_t adc_zero = 0;
    std::optional<std::int64_t> checksum;
    std::string description;
};

// The record line's fields and its signal lines. Once parse succeeds there is at least one signal,
// and lines has exactly `signals` entries; the functions that use lines[0] rely on that.
struct record {
    std::string name;
    std::uint64_t signals = 0;
    std::string frequency{wfdb::default_frequency};
    std::optional<std::uint64_t> samples;  // none where not stated (or 0)
    std::string base_time, base_date;
    std::vector<signal_line> lines;
};

// Signals are counted from 0 in the code and from 1 in messages.
std::string signal_name(std::size_t i) { return "signal " + format_int(i + 1); }

// "format[xsamples][:skew][+offset]"
std::optional<format_error> read_format(std::size_t i, std::string_view spec, signal_line& s) {
    const std::string bad = "its " + signal_name(i) + "'s format " + quoted_value(spec) +
                            " is not of the form format[xsamples][:skew][+offset]";
    // Gives the text between a mark and the next mark or the end, or nothing where the mark is
    // absent. For "16x2:3+512" the marks x, : and + give "2", "3" and "512".
    auto part = [&](char mark) -> std::optional<std::string_view> {
        const std::size_t at = spec.find(mark);
        if (at == std::string_view::npos) return std::nullopt;
        std::string_view rest = spec.substr(at + 1);
        return rest.substr(0, rest.find_first_of("x:+"));
    };
    // The format number is what comes before the first mark of any kind; without a mark it is the
    // whole field.
    const std::optional<std::uint64_t> format = stated_count(spec.substr(0, spec.find_first_of("x:+")));
    if (!format) return refusal(bad);
    s.format = *format;
    // The marks come in this order, each once.
    const std::size_t x = spec.find('x'), colon = spec.find(':'), plus = spec.find('+');
    // Positions are compared only for marks that are present, so "16+24" passes while "16+24x2" is
    // refused. The counts are needed because find sees the first of each mark only.
    if ((x != std::string_view::npos && ((colon != std::string_view::npos && colon < x) ||
                                         (plus != std::string_view::npos && plus < x))) ||
        (colon != std::string_view::npos && plus != std::string_view::npos && plus < colon) ||
        std::count(spec.begin(), spec.end(), 'x') > 1 || std::count(spec.begin(), spec.end(), ':') > 1 ||
        std::count(spec.begin(), spec.end(), '+') > 1) {
        return refusal(bad);
    }
    // Pairs each mark with the member it sets; an absent mark leaves that member's initial value.
    for (auto [mark, field] : {std::pair<char, std::uint64_t*>{'x', &s.samples_per_frame},
                               {':', &s.skew}, {'+', &s.byte_offset}}) {
        if (std::optional<std::string_view> text = part(mark)) {
            const std::optional<std::uint64_t> v = stated_count(*text);
            if (!v) return refusal(bad);
            *field = *v;
        }
    }
    return std::nullopt;
}

// "gain[(baseline)][/units]"
std::optional<format_error> read_gain(std::size_t i, std::string_view spec, signal_line& s) {
    const std::string bad = "its " + signal_name(i) + "'s gain " + quoted_value(spec) +
                            " is not of the form gain[(baseline)][/units]";
    // The units are cut off first, so that a closing bracket must then be the last character of
    // what remains. "200(1024)/mV" gives the units "mV", then the baseline "1024", then the gain
    // "200".
    const std::size_t slash = spec.find('/');
    if (slash != std::string_view::npos) {
        s.units = std::string(spec.substr(slash + 1));
        spec = spec.substr(0, slash);
        if (s.units.empty()) return refusal(bad);
    }
    const std::size_t open = spec.find('(');
    if (open != std::string_view::npos) {
        // back() has a character to return, since an opening bracket was just found in spec.
        if (spec.back() != ')') return refusal(bad);
        // Leaves out both brackets: "200(1024)" has 9 characters and its bracket at 3, so 9 - 3 -
        // 2 = 4 characters are taken.
        const std::string_view baseline = spec.substr(open + 1, spec.size() - open - 2);
        // Within ±2^62, so that the offset binary shift stays in range.
        const std::optional<std::int64_t> b = stated_integer(baseline);
        if (!b || *b > (std::int64_t{1} << 62) || *b < -(std::int64_t{1} << 62)) return refusal(bad);
        // Kept only after stated_integer accepted it, which is why read_wfdb can parse it again
        // without testing the result.
        s.baseline = std::string(baseline);
        spec = spec.substr(0, open);
    }
    const std::optional<double> gain = stated_decimal(spec);
    if (!gain) return refusal(bad);
    // A gain of 0 stands for WFDB's default, as its own tools read it.
    if (*gain != 0) s.gain = std::string(spec);
    return std::nullopt;
}

// Fields are told apart by position alone. File name and format are required; the line may end
// after any later field, and those it lacks keep their initial values.
std::optional<format_error> read_signal(std::size_t i, const header_line& line, signal_line& s) {
    const std::vector<word> w = words_of(line.text);
    if (w.size() < 2) {
        return refusal("its " + signal_name(i) + " (line " + format_int(line.number) +
                       ") gives no format");
    }
    s.file = std::string(w[0].text);
    if (auto refusal = read_format(i, w[1].text, s)) return *refusal;
    if (w.size() > 2) {
        if (auto refusal = read_gain(i, w[2].text, s)) return *refusal;
    }
    // ADC resolution, ADC zero, initial value, checksum, block size: numbers
    // where given, the ADC zero and checksum kept.
    static constexpr const char* names[] = {"ADC resolution", "ADC zero", "initial value",
                                            "checksum", "block size"};
    // Words 3 to 7 are the five numbers. Each one present must be an integer, even those whose
    // value is then dropped, so text in a wrong column is noticed.
    for (std::size_t k = 0; k < 5 && 3 + k < w.size(); ++k) {
        const std::optional<std::int64_t> v = stated_integer(w[3 + k].text);
        if (!v) {
            return refusal("its " + signal_name(i) + "'s " + names[k] + " " +
                           quoted_value(w[3 + k].text) + " is not an integer");
        }
        if (k == 1) {
            // The baseline where none is given: held to the bounds a stated
            // one has, so that the offset binary shift stays in range.
            if (*v > (std::int64_t{1} << 62) || *v < -(std::int64_t{1} << 62)) {
                return refusal("its " + signal_name(i) + "'s ADC zero " +
                               quoted_value(w[3 + k].text) + " is not within -2^62 to 2^62");
            }
            s.adc_zero = *v;
        }
        if (k == 3) {
            // The range covers a 16-bit sum written as signed or as unsigned; read_wfdb folds the
            // two into one.
            if (*v < -32768 || *v > 65535) {
                return refusal("its " + signal_name(i) + "'s checksum " +
                               quoted_value(w[3 + k].text) + " is not a 16-bit sum");
            }
            s.checksum = *v;
        }
    }
    // The description can start only at the ninth word, after all five numbers. It is cut from the
    // line itself and not joined from words, so the spacing inside it survives.
    if (w.size() > 8) s.description = std::string(line.text.substr(w[8].at));
    return std::nullopt;
}

// Takes the first kept line as the record line and the ones after it as signal lines, in order. It
// checks what each line says by itself; whether the signals fit together is left to data_file_of.
std::variant<record, format_error> parse(std::string_view text) {
    auto read = lines_of(text);
    if (auto* refusal = std::get_if<format_error>(&read)) return *refusal;
    const std::vector<header_line>& lines = std::get<std::vector<header_line>>(read);
    if (lines.empty()) return refusal("it holds no record line");
    // w[0] exists, because lines_of keeps no line without a word.
    const std::vector<word> w = words_of(lines[0].text);
    record r;
    r.name = std::string(w[0].text);
    // A slash after the record name introduces a number of segments, and the following lines would
    // then name segments and not signals.
    if (r.name.find('/') != std::string::npos) {
        return refusal("it is a multi-segment record (" + quoted_value(r.name) +
                       "): only single-segment records are read");
    }
    const std::optional<std::uint64_t> signals = w.size() > 1 ? stated_count(w[1].text) : std::nullopt;
    if (!signals) {
        return refusal("its record line " + quoted_value(lines[0].text) +
                       " gives no signal count after the record name");
    }
    // The upper bound also limits the message counts and the resize below to a reasonable number
    // of lines.
    if (*signals == 0 || *signals > max_channel_count) {
        return refusal("it states " + format_int(*signals) + " signals, where from 1 to " +
                       format_int(max_channel_count) + " are read");
    }
    r.signals = *signals;
    if (w.size() > 2) {
        // "frequency[/counter frequency[(base counter value)]]": the counter
        // is for time stamps alone.
        const std::string_view f = w[2].text.substr(0, w[2].text.find('/'));
        const std::optional<double> hz = stated_decimal(f);
        // Written as a negated comparison so that a value that is not a number would be refused
        // along with 0 and negative ones.
        if (!hz || !(*hz > 0)) {
            return refusal("its sampling frequency " + quoted_value(w[2].text) +
                           " is not a number above 0");
        }
        r.frequency = std::string(f);
    }
    if (w.size() > 3) {
        r.samples = stated_count(w[3].text);
        if (!r.samples) {
            return refusal("its number of samples " + quoted_value(w[3].text) + " is not a count");
        }
        if (*r.samples == 0) r.samples.reset();  // 0: not stated
    }
    if (w.size() > 4) r.base_time = std::string(w[4].text);
    if (w.size() > 5) r.base_date = std::string(w[5].text);
    // lines is known not to be empty, so the subtraction cannot wrap. Surplus lines after the
    // stated signals are ignored.
    if (lines.size() - 1 < r.signals) {
        return refusal("it states " + format_int(r.signals) + " signals and holds " +
                       format_int(lines.size() - 1) + " signal lines");
    }
    r.lines.resize(r.signals);
    for (std::size_t i = 0; i < r.signals; ++i) {
        if (auto refusal = read_signal(i, lines[i + 1], r.lines[i])) return *refusal;
    }
    return r;
}

// Names formats for the refusal in data_file_of. An empty result means the number is not known
// here, and the message then leaves out the brackets.
std::string format_text(std::uint64_t format) {
    switch (format) {
        case 8: return "8-bit first differences";
        case 24: return "24-bit";
        case 32: return "32-bit";
        case 61: return "16-bit big-endian";
        case 80: return "8-bit offset binary";
        case 212: return "12-bit, two samples in three bytes";
        case 310: return "10-bit, three samples in four bytes";
        case 311: return "10-bit, three samples in four bytes";
        case 508: case 516: case 524: return "FLAC-compressed";
        default: return "";
    }
}

// The checks of what the lines hold that is read here, and the one file.
std::variant<std::string, format_error> data_file_of(const record& r,
                                                     std::string_view header_name) {
    // Each signal is compared with the first, which suffices to show that all agree. After this
    // function succeeds, lines[0] can speak for the whole record's file, format and byte offset.
    const signal_line& first = r.lines[0];
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
        const signal_line& s = r.lines[i];
        if (s.file != first.file) {
            return refusal("its signals lie in more than one file (" + quoted_value(first.file) +
                           ", " + quoted_value(s.file) + "): only records of one signal file are read");
        }
    }
    // A lone tilde stands for no file at all, so it is dealt with before the name is judged as a
    // file name.
    if (first.file == "~") return refusal("its signals have no samples (the file \"~\")");
    if (auto refusal = data_name_refusal("signal file", first.file, header_name)) return *refusal;
    for (std::size_t i = 0; i < r.lines.size(); ++i) {
        const signal_line& s = r.lines[i];
        if (s.format != 16 && s.format != 160) {
            const std::string what = format_text(s.format);
            return refusal("its " + signal_name(i) + " is in WFDB format " + format_int(s.format) +
                           (what.empty() ? "" : " (" + what + ")") +
                           ": only formats 16 and 160 (16-bit little-endian) are read");
        }
        // The samples are converted as one stream with a single sample format, so a record mixing
        // 16 and 160 has no single answer.
        if (s.format != first.format) {
            return refusal("its signals are in formats " + format_int(first.format) + " and " +
                           format_int(s.format) + ": only records of one format are read");
        }
        if (s.samples_per_frame > 1) {
            return refusal("its " + signal_name(i) + " has " + format_int(s.samples_per_frame) +
                           " samples per frame: only one sample per signal and frame is read");
        }
        if (s.skew != 0) {
            return refusal("its " + signal_name(i) + " has a skew of " + format_int(s.skew) +
                           " samples: only records without skew are read");
        }
        // read_frames takes the start of the samples from the first signal only, so a differing
        // offset must not get that far.
        if (s.byte_offset != first.byte_offset) {
            return refusal("its signals start at byte offsets " + format_int(first.byte_offset) +
                           " and " + format_int(s.byte_offset) + " of their one file");
        }
    }
    return first.file;
}

// "HH:MM:SS[.fraction]" and "DD/MM/YYYY" as seconds since 1970, taken as UTC.
std::optional<std::int64_t> base_seconds(const std::string& time, const std::string& date) {
    // Splits text at mark into exactly `count` numbers, or gives nothing. "12:30:05" gives 12, 30
    // and 5; "12:30" fails because no second colon is found.
    auto numbers = [](std::string_view text, char mark, std::size_t count)
        -> std::optional<std::vector<std::int64_t>> {
        std::vector<std::int64_t> n;
        for (std::size_t i = 0; i < count; ++i) {
            // The last number takes all the remaining text, so nothing after it goes unexamined.
            const std::size_t end = i + 1 < count ? text.find(mark) : text.size();
            if (end == std::string_view::npos) return std::nullopt;
            const std::optional<std::uint64_t> v = stated_count(text.substr(0, end));
            // At most four characters a number, enough for a year, which also keeps the values
            // within an int for the casts below.
            if (!v || end > 4) return std::nullopt;
            n.push_back(static_cast<std::int64_t>(*v));
            // After the last number there is no mark to remove, and end + 1 would be one more than
            // the text holds.
            text.remove_prefix(std::min(text.size(), end + 1));
        }
        return n;
    };
    std::string_view clock = time;
    if (const std::size_t point = clock.find('.'); point != std::string_view::npos) {
        // The fraction is dropped, yet it must still be a number, so a malformed time is not taken
        // for a good one.
        if (!stated_count(clock.substr(point + 1))) return std::nullopt;
        clock = clock.substr(0, point);  // below a second: left out
    }
    const auto hms = numbers(clock, ':', 3);
    const auto dmy = numbers(date, '/', 3);
    if (!hms || !dmy) return std::nullopt;
    // The date is written day first and handed over year first, hence the indices 2, 1, 0.
    // "12:30:05" on "01/02/1990" passes 1990, 2, 1, 12, 30, 5.
    return seconds_of({(*dmy)[2], static_cast<int>((*dmy)[1]), static_cast<int>((*dmy)[0]),
                        static_cast<int>((*hms)[0]), static_cast<int>((*hms)[1]),
                        static_cast<int>((*hms)[2])});
}

// Leaves either a start time or the reason for its absence in r, and never refuses the record,
// since the samples can be converted without it. r.source must be set already, as the reasons
// quote it.
void read_start(const record& rec, described_recording& r) {
    if (rec.base_time.empty()) {
        r.no_start_time = r.source + "'s record line states no base time and date";
        return;
    }
    if (rec.base_date.empty()) {
        r.no_start_time = r.source + "'s record line states a base time, " + rec.base_time +
                          ", but no date";
        return;
    }
    r.start_time = base_seconds(rec.base_time, rec.base_date);
    if (!r.start_time) {
        r.no_start_time = r.source + "'s base time and date " + quoted_value(rec.base_time) +
                          " " + quoted_value(rec.base_date) +
                          " are not a time HH:MM:SS and a date DD/MM/YYYY";
    }
}

// Sets data_start and frames from the stated count and the file's size. It uses the channel count,
// names and channels in r, so read_wfdb calls it after filling them.
std::optional<format_error> read_frames(const record& rec, const sidecar_facts& header,
                                        described_recording& r) {
    const std::uint64_t offset = rec.lines[0].byte_offset;
    // An offset equal to the size is let through and leaves no room for samples; a greater one
    // would make the subtraction below wrap.
    if (offset > header.data_size) {
        return refusal("its samples start at byte " + format_int(offset) + ", past the end of " +
                       r.data_file + "'s " + format_int(header.data_size) + " bytes");
    }
    r.data_start = offset;
    const std::uint64_t frame = frame_bytes(r.channel_count);
    const std::uint64_t room = header.data_size - offset;
    const std::uint64_t whole = room / frame;
    // With no count stated, the file's size alone decides how many frames there are.
    if (!rec.samples) {
        count_whole_frames(r, room);
        return std::nullopt;
    }
    // Compares frames and not bytes, because multiplying an arbitrarily large stated count by the
    // frame size could overflow. With 4-byte frames and 1001 bytes of room, whole is 250, so a
    // stated 300 is cut short.
    if (*rec.samples > whole) {
        r.frames = whole;
        r.warnings.push_back(r.data_file + " holds " + format_int(whole) + " of the " +
                             format_int(*rec.samples) + " frames " + r.source +
                             " states: it was cut short, its whole frames are converted and "
                             "its checksums are not verified");
        // A checksum covers all the stated samples, so the sum over the part that is left would
        // not be expected to match it.
        for (described_channel& c : r.channels) c.checksum.reset();
        return std::nullopt;
    }
    r.frames = *rec.samples;
    // r.frames is at most `whole` here, so the product fits in room and the difference cannot
    // wrap.
    if (room > r.frames * frame) {
        r.warnings.push_back(r.data_file + " holds " + format_int(room - r.frames * frame) +
                             " bytes past the " + format_int(r.frames) + " frames " + r.source +
                             " states; they are left out");
    }
    return std::nullopt;
}

}  // namespace
}  // namespace wfdb_reading

bool is_wfdb_header_name(std::string_view name) {
    return has_extension(name, wfdb::header_extension);
}

// Looks at the first 4096 bytes only and asks for a name and a count on the first line that is not
// a comment. It is looser than parse: a multi-segment record passes here and is refused later with
// its reason. If comments fill those bytes, the answer is no.
bool looks_like_wfdb_header(std::string_view text) {
    using namespace wfdb_reading;
    auto read = lines_of(text.substr(0, std::min<std::size_t>(text.size(), 4096)));
    if (!std::holds_alternative<std::vector<header_line>>(read)) return false;
    const auto& lines = std::get<std::vector<header_line>>(read);
    if (lines.empty()) return false;
    const std::vector<word> w = words_of(lines[0].text);
    return w.size() >= 2 && stated_count(w[1].text).has_value();
}

std::string wfdb_header_for(std::string_view data_name) {
    return with_extension(data_name, wfdb::header_extension);
}

// Uses the header's text and name but not its data size, and applies the same checks as read_wfdb,
// so a record refused here is refused there for the same reason.
std::variant<std::string, format_error> wfdb_data_file(const sidecar_facts& header) {
    using namespace wfdb_reading;
    auto parsed = parse(header.text);
    if (auto* refusal = std::get_if<format_error>(&parsed)) return *refusal;
    return data_file_of(std::get<record>(parsed), header.name);
}

std::variant<described_recording, format_error> read_wfdb(const sidecar_facts& header) {
    using namespace wfdb_reading;
    auto parsed = parse(header.text);
    if (auto* refusal = std::get_if<format_error>(&parsed)) return *refusal;
    // A reference into parsed, which therefore has to stay alive until the end of the function.
    const record& rec = std::get<record>(parsed);
    auto file = data_file_of(rec, header.name);
    if (auto* refusal = std::get_if<format_error>(&file)) return *refusal;

    described_recording r;
    r.source = std::string(header.name);
    r.format_name = "WFDB";
    r.data_file = std::get<std::string>(file);
    r.channel_count = static_cast<std::uint32_t>(rec.signals);
    r.sampling_frequency = decimal_quotient({rec.frequency}, {});
    // A decimal text can pass as a number above 0 and still give a quotient too large for a
    // double.
    if (!std::isfinite(r.sampling_frequency)) {
        return refusal("its sampling frequency " + quoted_value(rec.frequency) +
                       " is past what a double holds");
    }
    // One signal's format decides for all, as data_file_of has made sure that they agree.
    const bool offset_binary = rec.lines[0].format == 160;
    r.format = offset_binary ? sample_format::unsigned_16 : sample_format::signed_16;
    for (const signal_line& s : rec.lines) {
        described_channel c;
        c.label = s.description;
        c.unit = s.units;
        // physical = (sample − baseline) ÷ gain, the sample being the stored
        // value less 32768 in offset binary.
        std::int64_t baseline = s.baseline ? *stated_integer(*s.baseline) : s.adc_zero;
        if (offset_binary) baseline += wfdb::offset_binary_shift;
        const std::string baseline_text = format_int(baseline);
        // Rewritten as scale × stored + offset, with scale 1 ÷ gain and offset -baseline ÷ gain.
        // Gain 200 and baseline 1024 give 0.005 and -5.12, so a stored 1224 becomes 6.12 - 5.12 =
        // 1. Subtracting from 0.0 gives plain 0 for a baseline of 0, where a minus sign would give
        // negative zero.
        c.calibration = channel_calibration{decimal_quotient({"1"}, {s.gain}),
                                            0.0 - decimal_quotient({baseline_text}, {s.gain})};
        // A tiny gain such as 1e-320 makes 1 ÷ gain overflow to infinity. The channel is kept with
        // its stored values and only loses its calibration.
        if (!std::isfinite(c.calibration->scale) || !std::isfinite(c.calibration->offset)) {
            c.calibration.reset();
            c.no_calibration = "its gain " + quoted_value(s.gain) + " gives no finite scale";
        }
        // Brings both spellings of a sum to one: -1 and 65535 each become 65535.
        if (s.checksum) c.checksum = static_cast<std::uint16_t>(*s.checksum & 0xFFFF);
        r.channels.push_back(std::move(c));
    }
    // Comes after the loop because a file cut short clears the checksums of the channels just
    // added.
    if (auto refusal = read_frames(rec, header, r)) return *refusal;
    read_start(rec, r);
    return r;
}

}  // namespace qvswrap

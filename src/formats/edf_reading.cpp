/*
 * Turns the header of an EDF file into an edf_recording, or into a refusal that says in words what
 * is wrong. read_edf_header runs a header_parse, which reads the fixed header, then the signal
 * header whose size the first one gives, then settles how many whole data records there are. The
 * functions after it build on that result: one fetches the last record's annotation bytes, others
 * choose signals that share one sampling rate or derive a signal's scale and offset. Number fields
 * go through number_of or integer_of, so padding and decimal commas are handled in one place.
 */
#include "formats/edf.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <limits>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/time_text.h"
#include "base/utf8_text.h"

namespace qvswrap {

namespace edf_reading {
namespace {

// Where the fixed header's fields lie, and their widths.
struct field {
    // Byte offset from the start of the file, which is also the start of the fixed header.
    std::size_t at;
    std::size_t width;
};
constexpr field version_field{0, 8};
// From here on each field ends where the next begins (88 + 80 = 168, 168 + 8 = 176), and the last
// ends at 252 + 4 = 256. The bytes from 8 to 88 are not read.
constexpr field recording_field{88, 80};
constexpr field start_date_field{168, 8};
constexpr field start_time_field{176, 8};
constexpr field header_bytes_field{184, 8};
constexpr field reserved_field{192, 44};
constexpr field records_field{236, 8};
constexpr field duration_field{244, 8};
constexpr field signal_count_field{252, 4};

// The signal header holds each field for every signal in turn: all labels,
// then all transducers, and so on. The widths, in that order.
// Each signal's 32 reserved bytes come last and are not read.
constexpr std::size_t label_width = 16, transducer_width = 80, unit_width = 8, number_width = 8,
                      prefiltering_width = 80;

// Fifteen characters in a 16-byte field, so a label matches only once its padding is trimmed. The
// comparison is exact, case included.
constexpr std::string_view annotations_label = "EDF Annotations";
// Integers in number fields are taken within the range a double holds exactly.
constexpr double largest_integer = 9007199254740992.0;  // 2^53

bool is_padding(char c) { return c == ' ' || c == '\0'; }

// A field's text: up to its first NUL byte (which some writers pad with),
// spaces around it trimmed.
std::string_view trimmed(std::string_view text) {
    // The cut comes before the trimming, so whatever follows a NUL is dropped: "EEG", a NUL and
    // leftover bytes give "EEG". Without a NUL, find gives npos and substr keeps the whole text.
    text = text.substr(0, text.find('\0'));
    while (!text.empty() && is_padding(text.front())) text.remove_prefix(1);
    while (!text.empty() && is_padding(text.back())) text.remove_suffix(1);
    return text;
}

std::string_view field_text(std::span<const std::uint8_t> bytes, std::size_t at,
                            std::size_t width) {
    // There is no bounds check: the caller's span must reach at + width. The view points into the
    // caller's buffer, so text that is kept must be copied out.
    return {reinterpret_cast<const char*>(bytes.data()) + at, width};
}

std::string_view field_text(std::span<const std::uint8_t> bytes, field f) {
    return field_text(bytes, f.at, f.width);
}

// A field's text for a message: the trimmed text, control characters and
// bytes past ASCII as "?", in quotes.
std::string quoted(std::string_view text) {
    std::string q = "\"";
    for (char c : trimmed(text)) {
        const auto b = static_cast<unsigned char>(c);
        // The replacement goes byte by byte. A label already turned into UTF-8 therefore shows two
        // "?" for a single accented letter.
        q += b >= 0x20 && b < 0x7F ? c : '?';
    }
    return q + "\"";
}

// A number as EDF writers write them: a sign or none, digits with a point
// or a decimal comma, an exponent or none, padded with spaces.
std::optional<double> number_of(std::string_view text) {
    std::string t(trimmed(text));
    // Each comma becomes a point, so "0,5" is 0.5 and "1,000" is one, not a thousand.
    std::replace(t.begin(), t.end(), ',', '.');
    std::optional<double> v = exact_decimal(t);
    // An exponent can take even an 8-character field past a double's range, so the result has to
    // be tested for being finite.
    if (!v || !std::isfinite(*v)) return std::nullopt;
    return v;
}

// An integer field; "256.0" and "2.56E2" count as 256.
std::optional<std::int64_t> integer_of(std::string_view text) {
    std::optional<double> v = number_of(text);
    // "256.5" fails the floor test. The size limit must be tested before the cast below, since
    // casting a double outside the 64-bit range is undefined behaviour.
    if (!v || std::floor(*v) != *v || std::fabs(*v) > largest_integer) return std::nullopt;
    return static_cast<std::int64_t>(*v);
}

std::string latin1_as_utf8(std::string_view text) {
    std::string out;
    // Latin-1 byte values equal their Unicode code points, so 0xB5 becomes U+00B5. The cast keeps
    // bytes past 0x7F from turning negative where char is signed.
    for (char c : text) append_utf8(out, static_cast<unsigned char>(c));
    return out;
}

// The number of one to `most` digits, spaces around it allowed.
std::optional<int> small_number(std::string_view text, std::size_t most) {
    text = trimmed(text);
    // The length limit also keeps the sum below from overflowing an int; callers pass 2 or 4.
    if (text.empty() || text.size() > most) return std::nullopt;
    int v = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// Three numbers of at most two digits each, separated by points: "dd.mm.yy"
// and "hh.mm.ss".
std::optional<std::array<int, 3>> three_numbers(std::string_view text) {
    std::array<int, 3> parts{};
    for (int i = 0; i < 3; ++i) {
        const std::size_t end = i < 2 ? text.find('.') : text.size();
        if (end == std::string_view::npos) return std::nullopt;
        std::optional<int> n = small_number(text.substr(0, end), 2);
        if (!n) return std::nullopt;
        parts[static_cast<std::size_t>(i)] = *n;
        if (i < 2) text.remove_prefix(end + 1);
    }
    return parts;
}

struct calendar_date {
    std::int64_t year = 0;
    int month = 0;
    int day = 0;
};

// EDF+'s recording field starts "Startdate dd-MMM-yyyy" (the month's first
// three letters in English, "X" where the date is not known).
std::optional<calendar_date> recording_start_date(std::string_view recording) {
    static constexpr std::string_view months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                                  "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    recording = trimmed(recording);
    constexpr std::string_view word = "Startdate ";
    // Gives nullopt for a plain EDF recording field, which lets edf_start_time fall back on the
    // header's own date.
    if (recording.substr(0, word.size()) != word) return std::nullopt;
    std::string_view date = recording.substr(word.size());
    date = date.substr(0, date.find(' '));
    const std::size_t first = date.find('-');
    const std::size_t second = date.rfind('-');
    // Exactly three characters must stand between the first and last hyphen. In "02-MAR-2002" they
    // are at 2 and 6; with a single hyphen both searches find the same place and the date is
    // turned down.
    if (first == std::string_view::npos || second != first + 4) return std::nullopt;
    std::optional<int> day = small_number(date.substr(0, first), 2);
    std::string_view year_text = date.substr(second + 1);
    // The year needs all four digits, so a short "02" is not taken for the year 2.
    std::optional<int> year = year_text.size() == 4 ? small_number(year_text, 4) : std::nullopt;
    if (!day || !year || *year < 1) return std::nullopt;
    std::string month_text(date.substr(first + 1, 3));
    // Month names match in any mix of cases: "Mar" and "mar" both become "MAR".
    for (char& c : month_text) {
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
    }
    for (int m = 0; m < 12; ++m) {
        if (month_text == months[m]) return calendar_date{*year, m + 1, *day};
    }
    return std::nullopt;
}

format_error refused(std::string message) { return {std::move(message), 0}; }

std::string signal_name(std::size_t index, const edf_signal_header& s) {
    // The number is 1-based over all signals, annotations included. edf_channel_choice numbers
    // only the ordinary signals, so the two can differ for the same signal.
    return "signal " + format_int(index + 1) + " (" + quoted(s.label) + ")";
}

// Parser for a single use: run() fills r_ step by step and moves it out at the end. The steps
// depend on each other's results, so their order in run() matters.
class header_parse {
public:
    header_parse(const header_source& file, std::uint64_t file_size)
        : file_(file), file_size_(file_size) {}
    std::variant<edf_recording, format_error> run();

private:
    bool read(std::vector<std::uint8_t>& bytes, std::uint64_t at);
    std::optional<format_error> read_fixed(std::span<const std::uint8_t> h,
                                             std::uint64_t& signals);
    std::optional<format_error> read_signals(std::span<const std::uint8_t> h);
    std::optional<format_error> count_records();

    // Held by reference, so the source must outlive the parser.
    const header_source& file_;
    const std::uint64_t file_size_;
    // Has meaning only after read() has returned false.
    format_error read_refusal_;
    edf_recording r_;
};

// Fills the whole vector, so the caller sizes it to the bytes wanted beforehand. On failure the
// reason goes to read_refusal_, which the caller returns.
bool header_parse::read(std::vector<std::uint8_t>& bytes, std::uint64_t at) {
    if (auto refusal = read_header_part(file_, bytes.data(), bytes.size(), at, file_size_)) {
        read_refusal_ = std::move(*refusal);
        return false;
    }
    return true;
}

std::optional<format_error> header_parse::read_fixed(std::span<const std::uint8_t> h,
                                                       std::uint64_t& signals) {
    // Tested before the version field, which would refuse the file too but with a less helpful
    // message.
    if (h[0] == 0xFF && field_text(h, 1, 7) == "BIOSEMI") {
        return refused("it is a BDF file of 24-bit samples, not EDF's 16-bit ones");
    }
    if (trimmed(field_text(h, version_field)) != "0") {
        return refused("its version field is " + quoted(field_text(h, version_field)) +
                       ", not EDF's \"0\"");
    }
    const std::string_view reserved = trimmed(field_text(h, reserved_field));
    // Only the first five characters count, so text after "EDF+C" or "EDF+D" does no harm. Any
    // other reserved text leaves the file a plain EDF one.
    if (reserved.substr(0, 5) == "EDF+D") {
        return refused("it is EDF+D: its data records are not contiguous in time");
    }
    r_.edf_plus = reserved.substr(0, 5) == "EDF+C";

    const std::optional<std::int64_t> count = integer_of(field_text(h, signal_count_field));
    if (!count) {
        return refused("its signal count " + quoted(field_text(h, signal_count_field)) +
                       " is not a number");
    }
    // The count sizes the buffer and the vector that run() allocates, so it is bounded before
    // anything is computed from it.
    if (*count < 1 || *count > static_cast<std::int64_t>(edf::max_signals)) {
        return refused("it states " + format_int(*count) + " signals");
    }
    // Handed back through the parameter because r_.signals stays empty until run() has read the
    // signal header.
    signals = static_cast<std::uint64_t>(*count);
    // Each signal's fields, with its 32 reserved bytes, take 16 + 80 + 8 + 4 * 8 + 80 + 8 + 32 =
    // 256 bytes, so two signals give 256 + 512 = 768.
    const std::uint64_t expected = edf::fixed_header_size + edf::signal_header_size * signals;
    const std::optional<std::int64_t> stated = integer_of(field_text(h, header_bytes_field));
    // Count and size must agree, since the place of every signal field and of the first data
    // record follows from them.
    if (!stated || *stated != static_cast<std::int64_t>(expected)) {
        return refused("its header size field says " + quoted(field_text(h, header_bytes_field)) +
                       " bytes, where the header of " + format_int(signals) + " signals takes " +
                       format_int(expected));
    }
    r_.header_bytes = expected;
    // Also keeps file_size_ - header_bytes from wrapping below zero in read_signals and
    // count_records.
    if (file_size_ < expected) {
        return refused("it holds " + format_int(file_size_) + " bytes, fewer than the " +
                       format_int(expected) + " of the header of its " + format_int(signals) +
                       " signals");
    }

    const std::optional<std::int64_t> records = integer_of(field_text(h, records_field));
    if (!records) {
        return refused("its data record count " + quoted(field_text(h, records_field)) +
                       " is not a number");
    }
    // -1 is let through: it stands for a count not known, which count_records replaces with what
    // the file holds.
    if (*records == 0 || *records < -1) {
        return refused("it states " + format_int(*records) + " data records");
    }
    r_.stated_records = *records;

    const std::string_view duration = field_text(h, duration_field);
    const std::optional<double> seconds = number_of(duration);
    if (!seconds) {
        return refused("its data record duration " + quoted(duration) + " is not a number");
    }
    // The sampling rate is later computed by dividing by this duration, so zero cannot pass.
    if (!(*seconds > 0)) {
        return refused("it states data records of " + quoted(duration) +
                       " seconds, which hold no time");
    }
    r_.record_duration = *seconds;
    // The text is kept beside the double because edf_sampling_frequency divides by the decimal as
    // written.
    r_.record_duration_text = std::string(trimmed(duration));

    // An unreadable date or time does not refuse the file; start_time is then left without a
    // value.
    r_.start_time = edf_start_time(field_text(h, start_date_field), field_text(h, start_time_field),
                                   field_text(h, recording_field));
    return std::nullopt;
}

// Needs r_.signals already sized to the signal count and h to hold that many signal headers. The
// fields must be visited in the order they are stored, since each step starts where the one before
// ended.
std::optional<format_error> header_parse::read_signals(std::span<const std::uint8_t> h) {
    const std::size_t n = r_.signals.size();
    // Start of the current field's block. With three signals the units start at 3 * (16 + 80) =
    // 288, so the unit of signal 1 lies at 288 + 8 = 296.
    std::size_t at = 0;
    // Field `width` of signal `i`, the fields of all signals before it
    // already passed by `at`.
    auto text_of = [&](std::size_t i, std::size_t width) {
        return field_text(h, at + i * width, width);
    };
    auto next_field = [&](std::size_t width) { at += n * width; };

    for (std::size_t i = 0; i < n; ++i) {
        r_.signals[i].label = latin1_as_utf8(trimmed(text_of(i, label_width)));
        // Has to be known before the ranges are read, because it decides whose are skipped.
        r_.signals[i].annotations = r_.signals[i].label == annotations_label;
    }
    next_field(label_width);
    // Transducer and prefiltering texts are stored as the file's bytes, unlike label and unit,
    // which are converted to UTF-8.
    for (std::size_t i = 0; i < n; ++i)
        r_.signals[i].transducer = std::string(trimmed(text_of(i, transducer_width)));
    next_field(transducer_width);
    for (std::size_t i = 0; i < n; ++i)
        r_.signals[i].unit = latin1_as_utf8(trimmed(text_of(i, unit_width)));
    next_field(unit_width);

    // The physical and digital ranges; an annotations signal's are not used.
    const char* const range_names[] = {"physical minimum", "physical maximum", "digital minimum",
                                       "digital maximum"};
    for (int k = 0; k < 4; ++k) {
        for (std::size_t i = 0; i < n; ++i) {
            edf_signal_header& s = r_.signals[i];
            if (s.annotations) continue;
            const std::string_view text = text_of(i, number_width);
            const bool digital = k >= 2;
            // Just one of v and d can be set for a given k: v for the physical limits, which may
            // have fractions, d for the digital ones, which must be whole.
            const std::optional<double> v = digital ? std::optional<double>() : number_of(text);
            const std::optional<std::int64_t> d = digital ? integer_of(text) : std::nullopt;
            if (digital ? !d : !v) {
                return refused(signal_name(i, s) + ": its " + range_names[k] + " " + quoted(text) +
                               (digital ? " is not an integer" : " is not a number"));
            }
            switch (k) {
                case 0: s.physical_minimum = *v; break;
                case 1: s.physical_maximum = *v; break;
                case 2: s.digital_minimum = *d; break;
                default: s.digital_maximum = *d; break;
            }
        }
        // Moves on once for all signals. It stays outside the inner loop, where the skip of
        // annotations signals would otherwise upset the position.
        next_field(number_width);
    }
    for (std::size_t i = 0; i < n; ++i) {
        r_.signals[i].prefiltering = std::string(trimmed(text_of(i, prefiltering_width)));
    }
    next_field(prefiltering_width);

    // The record's length from every signal's samples, held at the largest
    // count should it pass 64 bits.
    std::uint64_t total = 0;
    bool overflows = false;
    // Annotations signals are included, as their samples take up room in each record as well.
    for (std::size_t i = 0; i < n; ++i) {
        edf_signal_header& s = r_.signals[i];
        const std::string_view text = text_of(i, number_width);
        const std::optional<std::int64_t> samples = integer_of(text);
        if (!samples || *samples < 1) {
            return refused(signal_name(i, s) + ": its samples per data record " + quoted(text) +
                           " are not a count of at least 1");
        }
        s.samples_per_record = static_cast<std::uint64_t>(*samples);
        // Signals lie one after another within a record, so the offset is the sum before this
        // signal is added. Signals of 256 and 30 two-byte samples get offsets 0 and 512, and the
        // record takes 572 bytes.
        s.record_offset = total;
        // Divides the room left instead of multiplying the count, so that the test itself cannot
        // overflow.
        if (s.samples_per_record >
            (std::numeric_limits<std::uint64_t>::max() - total) / sample_bytes) {
            // The loop goes on, so a bad count in a later signal is reported ahead of the
            // overflow.
            overflows = true;
        } else {
            total += sample_bytes * s.samples_per_record;
        }
    }
    next_field(number_width);
    const std::uint64_t room = file_size_ - r_.header_bytes;
    if (overflows) {
        return refused("one data record would take more bytes than a 64-bit count holds");
    }
    // A file that passes holds at least one whole record, which count_records relies on.
    if (total > room) {
        return refused("one data record takes " + format_int(total) + " bytes, more than the " +
                       format_int(room) + " after its header: the file holds no whole record");
    }
    r_.record_bytes = total;

    // Because of this refusal, edf_channel_choice finds at least one ordinary signal in a
    // recording parsed here.
    if (std::none_of(r_.signals.begin(), r_.signals.end(),
                     [](const edf_signal_header& s) { return !s.annotations; })) {
        return refused("it holds annotations alone, no signal of samples");
    }
    return std::nullopt;
}

// Sets records to a number the file really holds. With room for 8 whole records, a stated 10 gives
// 8 and "cut", a stated -1 gives 8 and "unknown", and a stated 6 stays 6 with the other two
// records' bytes counted as extra.
std::optional<format_error> header_parse::count_records() {
    const std::uint64_t room = file_size_ - r_.header_bytes;
    const std::uint64_t whole = room / r_.record_bytes;  // at least 1: checked above
    if (r_.stated_records == -1) {
        r_.records = whole;
        r_.count = edf_record_count::unknown;
    } else if (static_cast<std::uint64_t>(r_.stated_records) > whole) {
        r_.records = whole;
        r_.count = edf_record_count::cut;
    } else {
        r_.records = static_cast<std::uint64_t>(r_.stated_records);
    }
    // Whatever follows the counted records: part of a record, or whole ones beyond the stated
    // count. Header, records and these bytes add up to the file size, which
    // read_edf_last_annotations uses.
    r_.extra_bytes = room - r_.records * r_.record_bytes;
    return std::nullopt;
}

// The fixed header must come first, since it gives the size of the second read. Either read can
// fail, and every refusal ends the parse with nothing of r_ returned.
std::variant<edf_recording, format_error> header_parse::run() {
    if (file_size_ < edf::fixed_header_size) {
        return refused("it holds " + format_int(file_size_) +
                       " bytes, fewer than EDF's header of 256");
    }
    std::vector<std::uint8_t> fixed(edf::fixed_header_size);
    if (!read(fixed, 0)) return read_refusal_;
    std::uint64_t signals = 0;
    if (auto refusal = read_fixed(fixed, signals)) return *refusal;
    std::vector<std::uint8_t> signal_fields(edf::signal_header_size * signals);
    if (!read(signal_fields, edf::fixed_header_size)) return read_refusal_;
    // read_signals takes the signal count from this vector's size, so it is resized before the
    // call.
    r_.signals.resize(signals);
    if (auto refusal = read_signals(signal_fields)) return *refusal;
    if (auto refusal = count_records()) return *refusal;
    // Leaves r_ moved from, so run() is not to be called twice on one object.
    return std::move(r_);
}

}  // namespace
}  // namespace edf_reading

bool looks_like_edf(std::span<const std::uint8_t> start) {
    // Stricter than the parser, which trims the version field: here "0" must be followed by seven
    // spaces, and NUL padding does not match.
    constexpr std::string_view edf = "0       ";
    // The literal is split because B is a hexadecimal digit: written as one, the escape would run
    // on into the name.
    constexpr std::string_view bdf =
        "\xFF"
        "BIOSEMI";
    auto begins = [&](std::string_view text) {
        return start.size() >= text.size() &&
               std::equal(text.begin(), text.end(), start.begin(),
                          [](char c, std::uint8_t b) { return static_cast<std::uint8_t>(c) == b; });
    };
    // BDF files count as a match too, though read_edf_header refuses them; that way the refusal
    // can name the format.
    return begins(edf) || begins(bdf);
}

std::variant<edf_recording, format_error> read_edf_header(const header_source& file,
                                                            std::uint64_t file_size) {
    return edf_reading::header_parse(file, file_size).run();
}

std::optional<format_error> read_edf_last_annotations(const header_source& file,
                                                      edf_recording& recording) {
    // nullopt means no refusal, whether or not anything was read. last_annotations changes only
    // after a successful read.
    if (!recording.edf_plus || recording.records == 0) return std::nullopt;
    for (const edf_signal_header& s : recording.signals) {
        if (!s.annotations) continue;
        // A sample takes two bytes. The cap bounds the allocation, so a long annotations signal
        // may be read only in part.
        std::vector<std::uint8_t> bytes(static_cast<std::size_t>(
            std::min<std::uint64_t>(2 * s.samples_per_record, edf::last_annotations_read)));
        // With a 768-byte header, ten records of 572 bytes and an offset of 512, this is 768 + 9 *
        // 572 + 512 = 6428.
        const std::uint64_t at = recording.header_bytes +
                                 (recording.records - 1) * recording.record_bytes + s.record_offset;
        // Rebuilt from the sum that count_records keeps, so the caller need not pass the file size
        // again.
        const std::uint64_t file_size = recording.header_bytes +
                                        recording.records * recording.record_bytes +
                                        recording.extra_bytes;
        if (auto refusal = read_header_part(file, bytes.data(), bytes.size(), at, file_size)) {
            return refusal;
        }
        recording.last_annotations.assign(bytes.begin(), bytes.end());
        // Returns after the first annotations signal; further ones are not looked at.
        return std::nullopt;
    }
    return std::nullopt;
}

namespace edf_reading {
namespace {

// An EDF+ onset, "+" or "-" and a decimal number of seconds.
std::optional<double> onset_seconds(std::string_view text) {
    // The sign is required: "12.5" is refused, "+12.5" is 12.5 seconds.
    if (text.size() < 2 || (text[0] != '+' && text[0] != '-')) return std::nullopt;
    const std::optional<double> magnitude = exact_decimal(text.substr(1));
    if (!magnitude) return std::nullopt;
    return text[0] == '-' ? -*magnitude : *magnitude;
}

}  // namespace
}  // namespace edf_reading

// Gives how many samples of the record lie before the end annotation, or nullopt when the lists
// are malformed, hold no such annotation or put the end outside the record.
std::optional<std::uint64_t> edf_samples_before_end(std::string_view annotations,
                                                    std::uint64_t samples_per_record,
                                                    double record_duration) {
    using namespace edf_reading;
    // Time-stamped annotation lists, one after another: onset, optionally
    // 0x15 and a duration, then each text closed by 0x14, the list by a 0
    // byte; 0 bytes fill the rest. The first list's onset is the record's.
    std::optional<double> record_start, end;
    // A 0 byte where a list should start means that only filling follows.
    while (!annotations.empty() && annotations.front() != '\0') {
        const std::size_t list_end = annotations.find('\0');
        std::string_view list = annotations.substr(0, list_end);
        annotations = list_end == std::string_view::npos ? std::string_view() : annotations.substr(list_end + 1);
        const std::size_t first_text = list.find('\x14');
        if (first_text == std::string_view::npos) return std::nullopt;
        std::string_view onset = list.substr(0, first_text);
        // Drops the duration: in "+180", 0x15, "2.5" only "+180" is the onset.
        onset = onset.substr(0, onset.find('\x15'));
        const std::optional<double> at = onset_seconds(onset);
        if (!at) return std::nullopt;
        if (!record_start) record_start = at;
        for (std::string_view texts = list.substr(first_text + 1); !texts.empty();) {
            const std::size_t close = texts.find('\x14');
            // Where several lists carry the end annotation, the last one's onset wins. A text
            // without its closing 0x14 is still compared, as npos makes substr take the rest.
            if (texts.substr(0, close) == edf::end_annotation) end = at;
            texts = close == std::string_view::npos ? std::string_view() : texts.substr(close + 1);
        }
    }
    if (!record_start || !end || !(record_duration > 0)) return std::nullopt;
    // The samples whose times come before the end; an end a rounded time
    // after a sample's counts that sample out.
    const double samples =
        (*end - *record_start) / record_duration * static_cast<double>(samples_per_record);
    // Sample k lies at k, so 127.3 gives 128 samples, 0 to 127. The small allowance turns
    // 128.0000005 into 128 as well, where a plain ceil would give 129.
    const double before = std::ceil(samples - 1e-6);
    // An end at the record's start or past its last sample gives no count. The negated comparison
    // turns down NaN too.
    if (!(before >= 1) || before > static_cast<double>(samples_per_record)) return std::nullopt;
    return static_cast<std::uint64_t>(before);
}

double edf_sampling_frequency(std::uint64_t samples_per_record, const std::string& duration_text) {
    std::string duration = duration_text;
    std::replace(duration.begin(), duration.end(), ',', '.');  // a decimal comma, as some writers put
    // 256 samples in "0,5" seconds give 512 Hz. The duration goes in as text because a double
    // holds a value such as 0.1 only approximately.
    return decimal_quotient({format_int(samples_per_record)}, {duration});
}

std::variant<edf_channels, format_error> edf_channel_choice(
    const edf_recording& recording, std::span<const std::uint32_t> chosen) {
    // Indexes into recording.signals with annotations left out. If signal 1 holds annotations,
    // ordinary is {0, 2}, and a chosen 1 means signal 2.
    std::vector<std::size_t> ordinary;
    for (std::size_t i = 0; i < recording.signals.size(); ++i) {
        if (!recording.signals[i].annotations) ordinary.push_back(i);
    }
    edf_channels c;
    // The chosen signals' numbers, 1-based over the ordinary ones.
    std::vector<std::uint64_t> numbers;
    // No choice means all ordinary signals. Chosen numbers come in 0-based, and their order and
    // repeats carry over to the channels.
    if (chosen.empty()) {
        for (std::size_t k = 0; k < ordinary.size(); ++k) numbers.push_back(k + 1);
    } else {
        for (std::uint32_t k : chosen) {
            if (k >= ordinary.size()) {
                return edf_reading::refused("it has no signal " + format_int(std::uint64_t{k} + 1) +
                                            ": it holds " + format_int(ordinary.size()) +
                                            " signals");
            }
            numbers.push_back(std::uint64_t{k} + 1);
        }
    }
    if (numbers.size() > max_channel_count) {
        return edf_reading::refused(format_int(numbers.size()) + " channels are more than the " +
                                    format_int(max_channel_count) + " a QVS file holds");
    }
    for (std::uint64_t number : numbers) {
        c.signals.push_back(ordinary[static_cast<std::size_t>(number - 1)]);
    }
    // The rates in the order they first come, with the signals of each.
    std::vector<std::pair<std::uint64_t, std::vector<std::uint64_t>>> rates;
    for (std::size_t k = 0; k < c.signals.size(); ++k) {
        // Comparing sample counts is enough to compare rates, since all signals share one record
        // duration.
        const std::uint64_t samples = recording.signals[c.signals[k]].samples_per_record;
        auto same = std::find_if(rates.begin(), rates.end(),
                                 [&](const auto& rate) { return rate.first == samples; });
        if (same == rates.end()) {
            rates.push_back({samples, {}});
            same = rates.end() - 1;
        }
        same->second.push_back(numbers[k]);
    }
    if (rates.size() > 1) {
        std::string list;
        for (auto& [samples, signals] : rates) {
            // The choice may be unordered or repeat a signal, so the numbers are sorted and made
            // unique for the message. unique needs the sort first, as it drops only neighbouring
            // duplicates.
            std::sort(signals.begin(), signals.end());
            signals.erase(std::unique(signals.begin(), signals.end()), signals.end());
            if (!list.empty()) list += ", ";
            list += shortest_text(edf_sampling_frequency(samples, recording.record_duration_text)) +
                    " Hz (signal" + (signals.size() > 1 ? "s " : " ") +
                    number_ranges_text(signals) + ")";
        }
        return edf_reading::refused("its signals have different sampling rates: " + list);
    }
    // Reached with a single rate. front() needs at least one channel, which holds for any
    // recording that read_edf_header returned.
    c.samples_per_record = rates.front().first;
    c.sampling_frequency =
        edf_sampling_frequency(c.samples_per_record, recording.record_duration_text);
    if (!std::isfinite(c.sampling_frequency)) {
        return edf_reading::refused(
            "its rate, " + format_int(c.samples_per_record) + " samples in data records of " +
            recording.record_duration_text + " seconds, is past what a double holds");
    }
    return c;
}

// Finds the straight line through both ends of the ranges. Digital -1000 to 1000 over physical 0
// to 200 gives scale 0.1 and offset 0 - 0.1 * -1000 = 100, so digital 1000 comes out as 200.
std::optional<channel_calibration> edf_header_calibration(const edf_signal_header& signal) {
    const double digital_range =
        static_cast<double>(signal.digital_maximum) - static_cast<double>(signal.digital_minimum);
    // Equal digital limits would divide by zero. A maximum below the minimum is accepted and turns
    // the sign of the scale.
    if (digital_range == 0) return std::nullopt;
    channel_calibration c;
    c.scale = (signal.physical_maximum - signal.physical_minimum) / digital_range;
    c.offset = signal.physical_minimum - c.scale * static_cast<double>(signal.digital_minimum);
    if (!std::isfinite(c.scale) || !std::isfinite(c.offset)) return std::nullopt;
    return c;
}

std::optional<std::int64_t> edf_start_time(std::string_view date, std::string_view time,
                                           std::string_view recording_field) {
    using namespace edf_reading;
    // Without a readable time there is no start at all, however good the date.
    const std::optional<std::array<int, 3>> clock = three_numbers(trimmed(time));
    if (!clock) return std::nullopt;
    std::optional<calendar_date> day = recording_start_date(recording_field);
    // EDF+ says "Startdate X" where the date is not known, and its writers
    // then put 01.01.85 in the header's field: a placeholder, no start.
    const std::string_view recording = trimmed(recording_field);
    // Both signs are needed: a real 1 January 1985 passes when the recording field does not say
    // "Startdate X", and with "Startdate X" any other header date is still used.
    if (!day && trimmed(date) == "01.01.85" &&
        (recording == "Startdate X" || recording.starts_with("Startdate X "))) {
        return std::nullopt;
    }
    if (!day) {
        const std::optional<std::array<int, 3>> dmy = three_numbers(trimmed(date));
        if (!dmy) return std::nullopt;
        const int yy = (*dmy)[2];
        // Two-digit years turn at 85: 85 is 1985, 99 is 1999, 00 is 2000 and 84 is 2084. A date
        // from the recording field has four digits and skips this.
        day = calendar_date{yy >= 85 ? 1900 + yy : 2000 + yy, (*dmy)[1], (*dmy)[0]};
    }
    const auto [hour, minute, second] = *clock;
    return seconds_of({day->year, day->month, day->day, hour, minute, second});
}

}  // namespace qvswrap

#include "formats/edf.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <limits>
#include <optional>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/time_text.h"

namespace qvswrap {

namespace {

// Exact decimal arithmetic for record durations and times: products of a
// 17-digit decimal and a sample count pass 64 bits.
__extension__ typedef unsigned __int128 wide;

wide power_of_ten(int n) {
    wide p = 1;
    for (int i = 0; i < n; ++i) p *= 10;
    return p;
}

// Every data record's onset goes through here, so the digits come from
// 64-bit pieces: one wide division per 19 digits, not one per digit.
std::string wide_text(wide v) {
    constexpr std::uint64_t piece = 10000000000000000000ull;  // 10^19
    char text[48];
    char* const end = text + sizeof text;
    char* p = end;
    while (v >= piece) {
        auto low = static_cast<std::uint64_t>(v % piece);
        v /= piece;
        for (int i = 0; i < 19; ++i, low /= 10) *--p = static_cast<char>('0' + low % 10);
    }
    auto rest = static_cast<std::uint64_t>(v);
    do {
        *--p = static_cast<char>('0' + rest % 10);
        rest /= 10;
    } while (rest != 0);
    return std::string(p, end);
}

// `units` × 10^-`decimals` as a plain decimal; trailing fraction zeros are
// kept when `keep_zeros`, so the text has its full width.
std::string units_text(wide units, int decimals, bool keep_zeros = false) {
    std::string digits = wide_text(units);
    if (decimals == 0) return digits;
    if (digits.size() <= static_cast<std::size_t>(decimals)) {
        digits.insert(0, static_cast<std::size_t>(decimals) + 1 - digits.size(), '0');
    }
    std::string text = digits.substr(0, digits.size() - static_cast<std::size_t>(decimals)) + "." +
                       digits.substr(digits.size() - static_cast<std::size_t>(decimals));
    if (!keep_zeros) {
        while (text.back() == '0') text.pop_back();
        if (text.back() == '.') text.pop_back();
    }
    return text;
}

// A double's shortest decimal text as digits × 10^exponent.
struct decimal_value {
    wide digits = 0;
    int exponent = 0;
};

decimal_value decimal_of(double value) {
    const decimal_parts parts = decimal_parts_of(value);
    return {parts.digits, parts.exponent};
}

// A record duration as units × 10^-decimals, when it is written in 8
// characters.
struct duration_value {
    wide units = 0;
    int decimals = 0;
};

bool fits(const duration_value& d) {
    return d.units != 0 && units_text(d.units, d.decimals).size() <= edf::number_width;
}

// The duration of `samples` frames of `interval` (digits × 10^exponent)
// seconds, exactly.
std::optional<duration_value> duration_from_interval(std::uint64_t samples, decimal_value interval) {
    if (interval.exponent > 8) return std::nullopt;
    duration_value d;
    if (interval.exponent >= 0) {
        d.units = samples * interval.digits * power_of_ten(interval.exponent);
    } else {
        d.units = samples * interval.digits;
        d.decimals = -interval.exponent;
        while (d.decimals > 0 && d.units % 10 == 0) {
            d.units /= 10;
            --d.decimals;
        }
    }
    if (!fits(d)) return std::nullopt;
    return d;
}

// The duration in which `samples` frames come at `frequency` (digits ×
// 10^exponent) hertz, when it is a decimal of at most 7 decimals.
std::optional<duration_value> duration_from_frequency(std::uint64_t samples,
                                                      decimal_value frequency) {
    for (int decimals = 0; decimals <= 7; ++decimals) {
        const int shift = decimals - frequency.exponent;
        duration_value d;
        d.decimals = decimals;
        if (shift >= 0) {
            if (shift > 30) return std::nullopt;
            const wide scaled = samples * power_of_ten(shift);
            if (scaled % frequency.digits != 0) continue;
            d.units = scaled / frequency.digits;
        } else {
            if (-shift > 20) continue;
            const wide divisor = frequency.digits * power_of_ten(-shift);
            if (samples % divisor != 0) continue;
            d.units = samples / divisor;
        }
        if (fits(d)) return d;
        return std::nullopt;
    }
    return std::nullopt;
}

std::string padded(std::string_view text, std::size_t width) {
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    return field;
}

std::string two(int v) { return std::string{static_cast<char>('0' + v / 10), static_cast<char>('0' + v % 10)}; }

}  // namespace

bool edf_reserved_label(std::string_view label) {
    const std::size_t first = label.find_first_not_of(' ');
    if (first == std::string_view::npos) return false;
    label = label.substr(first, label.find_last_not_of(' ') + 1 - first);
    std::string lower(label);
    for (char& c : lower) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    }
    return lower == "edf annotations" || lower == "bdf annotations";
}

namespace {

// The bytes of the annotations signal in each record of `plan`: those of the
// last record's start at its full width, and of the end of the recording.
std::uint64_t annotation_bytes_of(const edf_record_plan& plan) {
    const wide last_start = wide{plan.records - 1} * plan.units * power_of_ten(12 - plan.decimals) +
                            plan.start_picoseconds;
    const std::size_t start_bytes = 1 + units_text(last_start, 12, true).size() + 3;
    const std::size_t end_bytes = edf_annotations(plan, plan.records - 1).size() -
                                  (1 + edf_record_start(plan, plan.records - 1).size() + 3);
    return (start_bytes + end_bytes + 1) / 2 * 2;
}

// A duration as it ranks: records whose samples outweigh their annotations
// (or whose annotations are few in all) first, then the fewest frames added to fill the last record, then the
// longest of at most 1 s, then the shortest above.
struct ranked_plan {
    edf_record_plan plan;
    bool lean = false;
    std::uint64_t padded = 0;
    bool within_a_second = false;
};

bool ranks_before(const ranked_plan& a, const ranked_plan& b) {
    if (a.lean != b.lean) return a.lean;
    if (a.padded != b.padded) return a.padded < b.padded;
    if (a.within_a_second != b.within_a_second) return a.within_a_second;
    return a.within_a_second ? a.plan.samples > b.plan.samples : a.plan.samples < b.plan.samples;
}

}  // namespace

std::variant<edf_record_plan, format_error> plan_edf_records(double sample_interval,
                                                             std::uint32_t data_signals,
                                                             std::uint64_t frames,
                                                             std::uint64_t start_picoseconds) {
    const decimal_value interval = decimal_of(sample_interval);
    const decimal_value frequency = decimal_of(shortest_reciprocal(sample_interval));
    const std::uint64_t max_samples =
        (edf::max_record_bytes - edf::annotation_room) / (2 * std::uint64_t{data_signals});
    std::optional<ranked_plan> best;
    for (std::uint64_t n = 1; n <= max_samples; ++n) {
        std::optional<duration_value> d = duration_from_interval(n, interval);
        if (!d) d = duration_from_frequency(n, frequency);
        if (!d) continue;
        const std::uint64_t records = (frames + n - 1) / n;
        if (records > edf::max_records) continue;
        ranked_plan candidate;
        edf_record_plan& plan = candidate.plan;
        plan.samples = n;
        plan.units = static_cast<std::uint64_t>(d->units);
        plan.decimals = d->decimals;
        plan.records = records;
        plan.last_samples = frames - (records - 1) * n;
        plan.start_picoseconds = start_picoseconds;
        candidate.padded = n - plan.last_samples;
        candidate.within_a_second = d->units <= power_of_ten(d->decimals);
        // The annotations' size takes some text to find: only for a
        // duration that could rank first.
        if (best && best->lean && candidate.padded > best->padded) continue;
        plan.annotation_bytes = annotation_bytes_of(plan);
        const std::uint64_t annotations = records * plan.annotation_bytes;
        candidate.lean = 2 * n * data_signals >= edf::sample_share * plan.annotation_bytes ||
                         annotations <= edf::annotation_allowance;
        if (!best || ranks_before(candidate, *best)) {
            plan.duration_text = units_text(d->units, d->decimals);
            best = candidate;
        }
    }
    if (!best) {
        return format_error{
            "EDF cannot hold this recording exactly: no data record duration written in 8 "
            "characters holds a whole number of samples at " +
            shortest_text(shortest_reciprocal(sample_interval)) + " Hz (one every " +
            shortest_text(sample_interval) + " s) within EDF's " +
            format_int(edf::max_record_bytes) + " bytes per record for " +
            count_text(data_signals, "channel") + ", and a rounded one would let the time drift"};
    }
    return best->plan;
}

std::string edf_record_start(const edf_record_plan& plan, std::uint64_t index) {
    return units_text(wide{index} * plan.units * power_of_ten(12 - plan.decimals) +
                          plan.start_picoseconds,
                      12);
}

// One time-stamped annotation list: "+onset", then each text, each closed by
// 0x14, and a 0 byte at the end ("" gives the time-keeping entry).
void add_annotation(std::string& text, const std::string& onset, std::string_view annotation) {
    text += '+';
    text += onset;
    text += '\x14';
    text += annotation;
    text += '\x14';
    text += '\0';
}

std::string edf_annotations(const edf_record_plan& plan, std::uint64_t index) {
    std::string text;
    add_annotation(text, edf_record_start(plan, index), "");
    if (index + 1 == plan.records) {
        // frames × duration / samples, rounded to 12 decimals.
        const std::uint64_t frames = (plan.records - 1) * plan.samples + plan.last_samples;
        const wide numerator = wide{frames} * plan.units * power_of_ten(12);
        const wide denominator = wide{plan.samples} * power_of_ten(plan.decimals);
        const wide end = (numerator + denominator / 2) / denominator + plan.start_picoseconds;
        add_annotation(text, units_text(end, 12), edf::end_annotation);
    }
    if (text.size() < plan.annotation_bytes) text.resize(plan.annotation_bytes, '\0');
    return text;
}

edf_digital_range edf_digital_of(std::int32_t lowest, std::int32_t highest) {
    if (lowest < highest) return {lowest, highest};
    if (lowest < edf::digital_maximum) return {lowest, lowest + 1};
    return {lowest - 1, lowest};
}

std::variant<edf_physical_range, format_error> edf_physical(const channel_calibration& c,
                                                            sample_format format,
                                                            edf_digital_range digital) {
    // The stored samples of the digital ends.
    const double moved = format == sample_format::signed_16 ? 0.0 : 32768.0;
    // The physical ends follow the digital ones, so a negative scale gives a
    // minimum above the maximum, as EDF allows.
    const double at_minimum = calibrated_value(c, digital.minimum + moved);
    const double at_maximum = calibrated_value(c, digital.maximum + moved);
    std::optional<std::string> minimum = fitted_decimal(at_minimum, edf::number_width);
    std::optional<std::string> maximum = fitted_decimal(at_maximum, edf::number_width);
    if (!minimum || !maximum) {
        return format_error{"its physical range, " + shortest_text(at_minimum) + " to " +
                            shortest_text(at_maximum) +
                            ", does not fit EDF's 8-character fields"};
    }
    // A constant channel (or one whose range rounds to one text) still needs
    // two distinct ends: the maximum goes one step of the last written digit
    // up (down where up does not fit).
    if (*minimum == *maximum) {
        const std::size_t integer_width = minimum->find('.') == std::string::npos
                                              ? minimum->size()
                                              : minimum->find('.');
        const int decimals = std::max(0, static_cast<int>(edf::number_width - integer_width) - 1);
        const double step = std::pow(10.0, -decimals);
        const double base = *exact_decimal(*minimum);
        for (double candidate : {base + step, base + 2 * step, base - step, base - 2 * step}) {
            std::optional<std::string> text = fitted_decimal(candidate, edf::number_width);
            if (text && *text != *minimum) {
                maximum = text;
                break;
            }
        }
    }
    edf_physical_range range;
    range.minimum = *minimum;
    range.maximum = *maximum;
    const double written_minimum = *exact_decimal(range.minimum);
    const double written_maximum = *exact_decimal(range.maximum);
    const double difference = std::max(std::fabs(written_minimum - at_minimum),
                                       std::fabs(written_maximum - at_maximum));
    // Relative to the range's size; for a constant calibration, to its
    // value. A scale too small to change the value leaves no size.
    double size = std::fabs(at_maximum - at_minimum);
    if (size == 0 && c.scale == 0) size = std::fabs(c.offset) > 0 ? std::fabs(c.offset) : 1.0;
    range.relative_difference =
        difference == 0 ? 0 : size == 0 ? std::numeric_limits<double>::infinity() : difference / size;
    return range;
}

std::vector<std::uint8_t> edf_header(const std::vector<edf_signal>& signals,
                                     const edf_record_plan& plan, std::int64_t start_time) {
    static constexpr const char* months[] = {"JAN", "FEB", "MAR", "APR", "MAY", "JUN",
                                             "JUL", "AUG", "SEP", "OCT", "NOV", "DEC"};
    const utc_time t = utc_calendar(start_time);
    std::string date;
    std::string time;
    std::string startdate;
    // EDF's two-digit year counts 1985 to 2084; after that it is "yy" and the
    // recording field's date alone says the year. Before 1985 the date is
    // unknown to EDF: the earliest it can say, and "X" in the recording field.
    if (t.year < 1985) {
        date = "01.01.85";
        time = "00.00.00";
        startdate = "X";
    } else {
        date = two(t.day) + "." + two(t.month) + "." +
               (t.year > 2084 ? std::string("yy") : two(static_cast<int>(t.year % 100)));
        time = two(t.hour) + "." + two(t.minute) + "." + two(t.second);
        startdate = two(t.day) + "-" + months[t.month - 1] + "-" + format_int(t.year);
    }
    const std::size_t signal_count = signals.size() + 1;
    std::string h;
    h += padded("0", 8);
    h += padded("X X X X", 80);
    h += padded("Startdate " + startdate + " X X X", 80);
    h += date;
    h += time;
    h += padded(format_int(edf::fixed_header_size + edf::signal_header_size * signal_count), 8);
    h += padded("EDF+C", 44);
    h += padded(format_int(plan.records), 8);
    h += padded(plan.duration_text, 8);
    h += padded(format_int(signal_count), 4);

    auto each = [&](std::size_t width, auto field, std::string_view annotations) {
        for (const edf_signal& s : signals) h += padded(field(s), width);
        h += padded(annotations, width);
    };
    const std::string samples = format_int(plan.samples);
    const std::string digital_minimum = format_int(edf::digital_minimum);
    const std::string digital_maximum = format_int(edf::digital_maximum);
    each(16, [](const edf_signal& s) { return s.label; }, "EDF Annotations");
    each(80, [](const edf_signal&) { return std::string(); }, "");
    each(8, [](const edf_signal& s) { return s.unit; }, "");
    each(8, [](const edf_signal& s) { return s.physical.minimum; }, "-1");
    each(8, [](const edf_signal& s) { return s.physical.maximum; }, "1");
    each(8, [](const edf_signal& s) { return format_int(s.digital.minimum); }, digital_minimum);
    each(8, [](const edf_signal& s) { return format_int(s.digital.maximum); }, digital_maximum);
    each(80, [](const edf_signal&) { return std::string(); }, "");
    each(8, [&](const edf_signal&) { return samples; }, format_int(plan.annotation_bytes / 2));
    each(32, [](const edf_signal&) { return std::string(); }, "");
    return {h.begin(), h.end()};
}

}  // namespace qvswrap

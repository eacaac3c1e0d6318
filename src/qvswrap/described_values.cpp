/*
 * Sets what the user typed against what a recording states about itself, and yields either a value
 * the run can use or a refusal with its finished wording. described_conflict only checks, and
 * changes neither the command line nor the description. header_calibration and
 * chosen_creation_time return a variant, so a caller has to test for the refusal before taking the
 * value. Refusals carry no line end, while layout_source_line and channel_names_note end theirs
 * with one, or give nothing at all.
 */
#include "qvswrap/described_values.h"

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/printable_name.h"
#include "base/time_text.h"
#include "formats/sidecar_text.h"

namespace qvswrap {

namespace {

std::string format_letter(sample_format format) {
    return format == sample_format::signed_16 ? "s" : "u";
}

// The value as typed goes through printable_name; `stated` is inserted unchanged, so callers pass
// text this program formatted itself.
std::string disagreement(const std::string& shown_in, const described_recording& d,
                         const std::string& what, const std::string& given,
                         const std::string& stated) {
    return "Cannot convert " + shown_in + ": the " + what + " " + printable_name(given) +
           " given does not agree with " + d.source + ", which states " + stated;
}

// `c` counts from 0 and is shown from 1: index 0 labelled Cz reads "channel 1 (Cz)", and without a
// label just "channel 1".
std::string channel_name(const described_recording& d, std::size_t c) {
    const std::string& label = d.channels[c].label;
    return "channel " + format_int(c + 1) + (label.empty() ? "" : " (" + printable_name(label) + ")");
}

}  // namespace

std::optional<described_refusal> described_conflict(std::span<const std::string> operands,
                                                    const command_line& line,
                                                    const described_recording& d,
                                                    const std::string& shown_in) {
    // Tests that the option was given, not its value, so --skip=0 is refused here too.
    if (line.skip_given) {
        return described_refusal{"Cannot convert " + shown_in + ": --skip is for headerless raw "
                                 "data, and " + d.source + " states where the samples start; "
                                 "--layout=raw reads the file as raw data",
                                 true};
    }
    const calibration_request& c = line.request.calibration;
    if (line.header_calibration && (!c.scales.empty() || !c.offsets.empty())) {
        return described_refusal{std::string("Cannot convert ") + shown_in +
                                     ": --calibration=header and --" +
                                     (c.scales.empty() ? "offset" : "scale") +
                                     " both set the calibration; give one of them",
                                 true};
    }
    // Operands may stop after any of the three, so each is compared only when present; the first
    // mismatch ends the check. These refusals leave `usage` false.
    if (operands.size() >= 1) {
        const count_value count = parse_count_operand(operands[0]);
        // The range tests come before the cast: -5 stops at the `< 1` test instead of wrapping to
        // 4294967291 as an unsigned count.
        if (count.out_of_range || count.value < 1 ||
            static_cast<std::uint32_t>(count.value) != d.channel_count) {
            return described_refusal{disagreement(shown_in, d, "number of channels", operands[0],
                                                  format_int(d.channel_count))};
        }
    }
    if (operands.size() >= 2) {
        const frequency_value frequency = parse_frequency_operand(operands[1]);
        // An exact comparison with no tolerance: 250 given against a stated 249.99 is refused.
        if (frequency.value != d.sampling_frequency) {
            return described_refusal{disagreement(shown_in, d, "sampling frequency", operands[1],
                                                  shortest_text(d.sampling_frequency))};
        }
    }
    if (operands.size() >= 3) {
        // Only the first character counts, so "signed" passes as "s"; an empty operand gives an
        // empty letter, which matches neither format.
        const std::string letter = operands[2].substr(0, 1);
        if (letter != format_letter(d.format)) {
            return described_refusal{
                disagreement(shown_in, d, "data format", letter, format_letter(d.format))};
        }
    }
    return std::nullopt;
}

std::string layout_source_line(const described_recording& d, const std::string& samples_in) {
    return "Layout from " + d.source + ": " + format_int(d.channel_count) +
           (d.channel_count == 1 ? " channel, " : " channels, ") +
           shortest_text(d.sampling_frequency) + " Hz, " +
           (d.format == sample_format::signed_16 ? "signed" : "unsigned") + " 16-bit" +
           (samples_in.empty() ? "" : "; samples in " + samples_in) + "\n";
}

std::string channel_names_note(const described_recording& d) {
    std::string names;
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        const described_channel& channel = d.channels[c];
        // A channel with neither label nor unit is passed over but keeps its number: Fp1 in uV, a
        // blank one, then Cz give " 1 Fp1 [uV], 3 Cz".
        if (channel.label.empty() && channel.unit.empty()) continue;
        names += names.empty() ? " " : ", ";
        names += format_int(c + 1);
        if (!channel.label.empty()) names.append(" ").append(printable_name(channel.label));
        if (!channel.unit.empty()) {
            names.append(" [").append(printable_name(channel.unit)).append("]");
        }
    }
    if (names.empty()) return "";
    return "Note: " + d.source + " names the channels, which a QVS file has no field for:" +
           names + "\n";
}

std::variant<calibration_request, described_refusal> header_calibration(
    const described_recording& d, const calibration_request& request) {
    // Starts from a copy so that the request's other settings, such as the window length, survive;
    // only the two lists are rebuilt, one entry each per channel in channel order.
    calibration_request taken = request;
    taken.scales.clear();
    taken.offsets.clear();
    bool any = false;
    // Looked up beforehand because it decides the wording: when no channel has a calibration, the
    // first one's reason stands alone; when only channel 2 of three lacks one, the message names
    // channel 2.
    for (const described_channel& c : d.channels) any = any || c.calibration.has_value();
    for (std::size_t c = 0; c < d.channels.size(); ++c) {
        const described_channel& channel = d.channels[c];
        if (!channel.calibration) {
            const std::string why = any ? channel_name(d, c) + " of " + d.source + " has none: " +
                                              channel.no_calibration
                                        : channel.no_calibration;
            return described_refusal{"Cannot use --calibration=header: " + why, true};
        }
        taken.scales.push_back(channel.calibration->scale);
        taken.offsets.push_back(channel.calibration->offset);
    }
    return taken;
}

std::variant<std::uint32_t, described_refusal> chosen_creation_time(
    const command_line& line, const described_recording* d, std::int64_t now,
    const std::string& shown_in) {
    switch (line.creation) {
        case time_source::clock:
            return creation_time_from(now);
        case time_source::given:
            // The cast loses nothing, since set_creation_time accepts only 0 to 4294967295 as a
            // given time.
            return static_cast<std::uint32_t>(line.creation_seconds);
        case time_source::header:
            break;
    }
    const std::string refused = "Cannot use --creation-time=header: ";
    // A null description means raw data, so this test has to come before `d` is dereferenced
    // below.
    if (d == nullptr) {
        return described_refusal{refused + shown_in + " is read as headerless raw data, " +
                                     "which states no start",
                                 true};
    }
    auto stated = stated_start_time(*d, line.creation_zone);
    if (auto* r = std::get_if<format_error>(&stated)) return described_refusal{refused + r->message, true};
    const std::int64_t start = std::get<std::int64_t>(stated);
    // A stated start outside the field is refused, unlike the clock's reading, which
    // creation_time_from clamps: one second before 1970 is -1 and ends here.
    if (start < 0 || start > 0xFFFFFFFF) {
        return described_refusal{refused + d->source + " states a start of " +
                                     iso8601_utc(start) + ", and " +
                                     std::string(creation_time_range),
                                 true};
    }
    return static_cast<std::uint32_t>(start);
}

}  // namespace qvswrap

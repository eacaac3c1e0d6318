/*
 * Turns the text of a parameter file into a description of its 16-bit recording, or into a
 * refusal. The text is parsed, system_of finds the single acquisition element, value_of takes each
 * field from it as trimmed text, and the fields are judged only once they have been gathered. A
 * bad sample width, channel count or rate refuses the file, while a bad range, amplification or
 * offset only leaves the channels without a calibration. Nothing is kept between calls, but the
 * element pointers lead into the parsed document, which has to outlive them.
 */
#include "formats/neuroscope.h"

#include <cmath>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "formats/xml_reading.h"

namespace qvswrap {

namespace neuroscope_reading {
namespace {

constexpr std::string_view root_name = "parameters";
constexpr std::string_view system_name = "acquisitionSystem";
// The only sample width read: the data file holds 16-bit samples.
constexpr std::string_view sixteen_bits = "16";
// Held as text because decimal_quotient takes its factors as decimal strings, next to the file's
// own values.
constexpr std::string_view two_to_the_16 = "65536";

std::string element_path(std::string_view name) {
    return "<" + std::string(system_name) + "><" + std::string(name) + ">";
}

// Lets "<nBits> 16 </nBits>" compare equal to "16". A text of nothing but white space comes out
// empty.
std::string trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t' || text.front() == '\n' ||
                             text.front() == '\r')) {
        text.remove_prefix(1);
    }
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\n' ||
                             text.back() == '\r')) {
        text.remove_suffix(1);
    }
    return std::string(text);
}

// The text of <acquisitionSystem>'s child `name`: none where absent,
// refused where given twice or holding elements.
std::variant<std::optional<std::string>, format_error> value_of(const xml_element& system,
                                                                std::string_view name) {
    const std::vector<const xml_element*> found = children_named(system, name);
    if (found.empty()) return std::optional<std::string>();
    if (found.size() > 1) return refusal("its " + element_path(name) + " is given twice");
    if (!found[0]->children.empty()) {
        return refusal("its " + element_path(name) + " holds elements, not a number");
    }
    // An element that is present but empty gives an empty string, not none, so it is judged as a
    // wrong value and not reported as missing.
    return std::optional<std::string>(trimmed(found[0]->text));
}

// The pointer returned leads into `root`, so the caller keeps the parsed document alive while
// using it.
std::variant<const xml_element*, format_error> system_of(const xml_element& root) {
    if (root.name != root_name) {
        return refusal("its root element is <" + root.name + ">, not NeuroScope's <parameters>");
    }
    const std::vector<const xml_element*> systems = children_named(root, system_name);
    if (systems.size() != 1) {
        return refusal(systems.empty() ? "it has no <acquisitionSystem>"
                                       : "it has more than one <acquisitionSystem>");
    }
    return systems[0];
}

}  // namespace
}  // namespace neuroscope_reading

bool is_neuroscope_parameter_name(std::string_view name) {
    return has_extension(name, neuroscope::parameter_extension);
}

// Parses the whole text but looks at no field: a file with an unsupported nBits is still
// recognised, and read_neuroscope then refuses it with the reason.
bool looks_like_neuroscope_parameters(std::string_view text) {
    using namespace neuroscope_reading;
    auto doc = read_xml(text);
    return std::holds_alternative<xml_element>(doc) &&
           std::holds_alternative<const xml_element*>(system_of(std::get<xml_element>(doc)));
}

std::string neuroscope_data_file(std::string_view parameter_name) {
    return with_extension(parameter_name, neuroscope::data_extension);
}

std::string neuroscope_parameters_for(std::string_view data_name) {
    return with_extension(data_name, neuroscope::parameter_extension);
}

std::variant<described_recording, format_error> read_neuroscope(const sidecar_facts& facts) {
    using namespace neuroscope_reading;
    auto doc = read_xml(facts.text);
    if (auto* refusal = std::get_if<format_error>(&doc)) return *refusal;
    auto found = system_of(std::get<xml_element>(doc));
    if (auto* refusal = std::get_if<format_error>(&found)) return *refusal;
    const xml_element& system = *std::get<const xml_element*>(found);

    // Every field once, read before any is judged.
    std::optional<std::string> bits, channels, rate, range, amplification, offset;
    // The first field that value_of refuses ends the reading, so an offset given twice refuses the
    // file even though a wrong offset alone would only cost the calibration.
    for (auto [name, value] : {std::pair<const char*, std::optional<std::string>*>{"nBits", &bits},
                               {"nChannels", &channels}, {"samplingRate", &rate},
                               {"voltageRange", &range}, {"amplification", &amplification},
                               {"offset", &offset}}) {
        auto v = value_of(system, name);
        if (auto* refusal = std::get_if<format_error>(&v)) return *refusal;
        *value = std::get<std::optional<std::string>>(std::move(v));
    }
    auto missing = [](std::string_view name) {
        return refusal("its " + element_path(name) + " is missing");
    };

    described_recording r;
    r.source = std::string(facts.name);
    r.format_name = "NeuroScope";
    // The folder is dropped, so "data/rec.xml" names "rec.dat", which is relative to the parameter
    // file's own folder.
    r.data_file = neuroscope_data_file(file_name_part(facts.name));
    r.format = sample_format::signed_16;

    if (!bits) return missing("nBits");
    // Compared as text, so "16.0" and "016" are refused too.
    if (*bits != sixteen_bits) {
        return refusal("its " + element_path("nBits") + " is " + quoted_value(*bits) +
                       ": only 16-bit samples are read");
    }
    if (!channels) return missing("nChannels");
    const std::optional<std::uint64_t> count = stated_count(*channels);
    // The upper bound is checked before the count is narrowed to 32 bits, and it also limits how
    // many channels the loop below appends.
    if (!count || *count == 0 || *count > max_channel_count) {
        return refusal("its " + element_path("nChannels") + " " + quoted_value(*channels) +
                       " is not a channel count from 1 to " + format_int(max_channel_count));
    }
    r.channel_count = static_cast<std::uint32_t>(*count);
    if (!rate) return missing("samplingRate");
    const std::optional<double> hz = stated_decimal(*rate);
    // Written as "not above 0" so that a NaN would be refused as well.
    if (!hz || !(*hz > 0)) {
        return refusal("its " + element_path("samplingRate") + " " + quoted_value(*rate) +
                       " is not a rate above 0");
    }
    r.sampling_frequency = *hz;

    // µV per bit = range ÷ 2^16 ÷ amplification × 10^6, rounded once.
    std::string no_calibration;
    // From here on nothing refuses the file: an empty no_calibration means the scale can be used,
    // otherwise it holds the reason that goes to the channels. Presence is tested before value, so
    // the later branches can dereference both fields.
    std::optional<double> volts = range ? stated_decimal(*range) : std::nullopt;
    std::optional<double> gain = amplification ? stated_decimal(*amplification) : std::nullopt;
    if (!range || !amplification) {
        no_calibration = "its " + element_path(!range ? "voltageRange" : "amplification") +
                         " is missing";
    } else if (!volts || !(*volts > 0)) {
        no_calibration = "its " + element_path("voltageRange") + " " + quoted_value(*range) +
                         " is not a voltage above 0";
    } else if (!gain || !(*gain > 0)) {
        no_calibration = "its " + element_path("amplification") + " " +
                         quoted_value(*amplification) + " is not a gain above 0";
    } else if (offset && stated_decimal(*offset) != 0.0) {
        // An absent offset counts as 0. One that is not a number gives none, which compares
        // unequal to 0.0 and so ends up here too.
        no_calibration = "its " + element_path("offset") + " is " + quoted_value(*offset) +
                         ", of no stated unit, where only 0 is read";
    }
    // With a range of 20 and an amplification of 1000 this is 20 × 10^6 ÷ (65536 × 1000) =
    // 0.30517578125 µV per bit. The fields are dereferenced only when the checks above found no
    // fault.
    const double scale =
        no_calibration.empty() ? decimal_quotient({"1e6", *range}, {two_to_the_16, *amplification}) : 0;
    // Two valid positive fields can still give a quotient that overflows to infinity or vanishes
    // to 0, and neither can serve as a scale.
    if (no_calibration.empty() && !(std::isfinite(scale) && scale > 0)) {
        no_calibration = "its calibration is past what a double holds";
    }
    for (std::uint32_t c = 0; c < r.channel_count; ++c) {
        described_channel d;
        d.unit = std::string(sidecar::microvolts);
        // The file states one range and one amplification, so the channels share the same scale or
        // the same reason.
        if (no_calibration.empty()) d.calibration = channel_calibration{scale, 0.0};
        else d.no_calibration = no_calibration;
        r.channels.push_back(std::move(d));
    }

    // Comes after format and channel_count are set, since together they fix the size of a frame:
    // 32 channels of 16 bits make 64 bytes.
    count_whole_frames(r, facts.data_size);
    r.no_start_time = r.source + " states no start time";
    return r;
}

}  // namespace qvswrap

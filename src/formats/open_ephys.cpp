/*
 * Picks one continuous stream out of a structure file's JSON and describes its recording, or
 * refuses with a reason. The text is first checked for syntax and repeated keys, then parsed, and
 * streams_of establishes that the stream list is usable before anything indexes it.
 * open_ephys_choose_stream settles which stream is meant and where its samples lie;
 * read_open_ephys calls it first, then parses the text again and reads the rate and channels at
 * the chosen index. A bad rate or channel list refuses the file, while a bad bit_volts only leaves
 * that channel uncalibrated.
 */
#include "formats/open_ephys.h"

#include <cmath>
#include <unordered_set>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/number_text.h"

namespace qvswrap {

namespace open_ephys_reading {
namespace {

using json = nlohmann::json;

// Where a text stops being JSON, and the first key an object gives twice,
// read as the text streams by: the reader's own check of keys through its
// callback rescans an array's elements at the end of each object in it,
// which a structure of many objects turns into hours.
class json_check : public nlohmann::json_sax<json> {
public:
    // Set by parse_error alone, so it means something only after sax_parse has returned false.
    std::size_t position = 0;
    std::string twice;

    bool null() override { return true; }
    bool boolean(bool) override { return true; }
    bool number_integer(number_integer_t) override { return true; }
    bool number_unsigned(number_unsigned_t) override { return true; }
    bool number_float(number_float_t, const string_t&) override { return true; }
    bool string(string_t&) override { return true; }
    bool binary(binary_t&) override { return true; }
    // Each open object gets its own set, so a key is compared only with its siblings:
    // {"a":{"a":1}} passes, {"a":1,"a":2} does not.
    bool start_object(std::size_t) override {
        keys_.emplace_back();
        return true;
    }
    bool key(string_t& k) override {
        // insert reports false for a key already in the set, and only the first such key is kept.
        // Parsing goes on after it, so a syntax error further along is still found and is the one
        // reported.
        if (!keys_.empty() && !keys_.back().insert(k).second && twice.empty()) twice = k;
        return true;
    }
    bool end_object() override {
        // Brings the enclosing object's set back to the top, so its remaining keys are checked
        // against those it gave before the nested object.
        if (!keys_.empty()) keys_.pop_back();
        return true;
    }
    bool start_array(std::size_t) override { return true; }
    bool end_array() override { return true; }
    bool parse_error(std::size_t at, const std::string&,
                     const nlohmann::detail::exception&) override {
        position = at;
        // Ends the parse and makes sax_parse return false.
        return false;
    }

private:
    std::vector<std::unordered_set<std::string>> keys_;  // of each object open
};

// The document, refused where it is not JSON or an object gives a key twice
// (which a JSON reader would otherwise settle by keeping one of them).
std::variant<json, format_error> parse(std::string_view text) {
    json_check check;
    if (!json::sax_parse(text.begin(), text.end(), &check)) {
        return refusal("it is not JSON: it breaks off at byte " + format_int(check.position));
    }
    if (!check.twice.empty()) {
        return refusal("it gives the key " + quoted_value(check.twice) + " twice in one object");
    }
    // The check builds no values, so the text is gone through a second time. With exceptions off,
    // a failure here would give a discarded value instead of a throw.
    return json::parse(text.begin(), text.end(), nullptr, /*allow_exceptions=*/false);
}

// Null stands both for an absent key and for a value that is no object, so callers need not test
// the type first. A key holding JSON null still gives a pointer. The pointer leads into `object`
// and lives no longer than it.
const json* member(const json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    const auto it = object.find(key);
    return it == object.end() ? nullptr : &*it;
}

// Absent and not-a-text both read as empty. Where the difference matters the caller has to check
// for itself, as streams_of does for folder_name.
std::string text_of(const json* value) {
    return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Streams are indexed from 0 but counted from 1 in messages: index 0 gives "its continuous stream
// 1's sample_rate".
std::string stream_field(std::size_t index, const char* key) {
    return "its continuous stream " + format_int(index + 1) + "'s " + key;
}

// folder_name without the "/" older versions end it with.
std::string folder_of(const json& stream) {
    std::string folder = text_of(member(stream, "folder_name"));
    if (!folder.empty() && folder.back() == '/') folder.pop_back();
    return folder;
}

// Later code relies on what this establishes: the list is not empty, and every entry is an object
// with a text folder_name. The pointer returned leads into `doc`.
std::variant<const json*, format_error> streams_of(const json& doc) {
    const json* streams = member(doc, "continuous");
    if (streams == nullptr || !streams->is_array()) {
        return refusal("it has no \"continuous\" list of streams");
    }
    if (streams->empty()) return refusal("its \"continuous\" list holds no stream");
    for (std::size_t i = 0; i < streams->size(); ++i) {
        const json* folder = member((*streams)[i], "folder_name");
        if (folder == nullptr || !folder->is_string()) {
            return refusal(stream_field(i, "folder_name") + " is missing or not a text");
        }
    }
    return streams;
}

// "Rhythm_FPGA-100.0 (stream "Rhythm Data", 16 channels)"
std::string stream_list(const json& streams) {
    std::string list;
    for (const json& s : streams) {
        if (!list.empty()) list += ", ";
        list += folder_of(s);
        const std::string name = text_of(member(s, "stream_name"));
        if (!name.empty()) list += " (stream " + quoted_value(name) + ")";
    }
    return list;
}

}  // namespace
}  // namespace open_ephys_reading

bool is_open_ephys_structure_name(std::string_view name) {
    return file_name_part(name) == open_ephys::structure_name;
}

std::optional<open_ephys_place> open_ephys_place_of(std::string_view data_path) {
    // .../continuous/<folder>/continuous.dat
    std::string_view rest = data_path;
    // Takes the last part off `rest` together with the separator before it. The min keeps the cut
    // within bounds when the first part of a path has no separator in front.
    auto last_part = [&]() {
        const std::string_view part = file_name_part(rest);
        rest.remove_suffix(std::min(rest.size(), part.size() + 1));
        return part;
    };
    if (last_part() != open_ephys::data_name) return std::nullopt;
    const std::string_view stream = last_part();
    // Every call uses up one part, so the calls must follow the path from its end:
    // "rec/continuous/A/continuous.dat" gives "continuous.dat", "A", then "continuous". A doubled
    // separator gives an empty stream and so no place.
    if (stream.empty() || last_part() != open_ephys::continuous_folder) return std::nullopt;
    return open_ephys_place{"../../" + std::string(open_ephys::structure_name), std::string(stream)};
}

std::variant<open_ephys_stream, format_error> open_ephys_choose_stream(
    std::string_view structure_text, std::optional<std::string_view> wanted) {
    using namespace open_ephys_reading;
    auto parsed = parse(structure_text);
    if (auto* refusal = std::get_if<format_error>(&parsed)) return *refusal;
    auto listed = streams_of(std::get<json>(parsed));
    if (auto* refusal = std::get_if<format_error>(&listed)) return *refusal;
    // Refers into `parsed`, which therefore stays in scope to the end of the function.
    const json& streams = *std::get<const json*>(listed);

    std::vector<std::size_t> chosen;
    for (std::size_t i = 0; i < streams.size(); ++i) {
        // With no name wanted every stream is chosen, so the single test for exactly one below
        // also covers this case: it passes only when the list holds one stream.
        if (!wanted) {
            chosen.push_back(i);
            continue;
        }
        std::string folder = folder_of(streams[i]);
        std::string wanted_folder(*wanted);
        if (!wanted_folder.empty() && wanted_folder.back() == '/') wanted_folder.pop_back();
        // folder_of has dropped the same final "/", so either spelling matches. A stream matching
        // by both names is added once, but one stream's folder_name may equal another's
        // stream_name, and then both are chosen and the name is refused as ambiguous.
        if (folder == wanted_folder || text_of(member(streams[i], "stream_name")) == *wanted) {
            chosen.push_back(i);
        }
    }
    if (chosen.size() != 1) {
        const std::string list = stream_list(streams);
        if (!wanted) {
            return refusal("it holds " + format_int(streams.size()) + " continuous streams, " +
                           list + ": choose one with --stream=NAME");
        }
        return refusal("its streams, " + list + ", " +
                       (chosen.empty() ? "hold none named " : "hold more than one named ") +
                       quoted_value(*wanted));
    }
    open_ephys_stream s;
    s.index = chosen.front();
    s.name = folder_of(streams[s.index]);
    // The name comes from the file and becomes part of a path, so it is checked before it is
    // joined into one.
    if (auto refusal = data_name_refusal("folder_name", s.name)) return *refusal;
    s.data_file = std::string(open_ephys::continuous_folder) + "/" + s.name + "/" +
                  std::string(open_ephys::data_name);
    return s;
}

std::variant<described_recording, format_error> read_open_ephys(
    const sidecar_facts& structure, std::optional<std::string_view> wanted) {
    using namespace open_ephys_reading;
    auto choice = open_ephys_choose_stream(structure.text, wanted);
    if (auto* refusal = std::get_if<format_error>(&choice)) return *refusal;
    const open_ephys_stream& chosen = std::get<open_ephys_stream>(choice);
    // Parsed again: the choice has checked it.
    const json doc = std::get<json>(parse(structure.text));
    // On a const document operator[] needs the key and index to exist. The choice made from the
    // same text has established both.
    const json& stream = doc["continuous"][chosen.index];
    const std::size_t i = chosen.index;

    described_recording r;
    r.source = std::string(structure.name) + " (stream " + chosen.name + ")";
    r.format_name = "Open Ephys";
    r.data_file = chosen.data_file;
    r.format = sample_format::signed_16;

    const json* rate = member(stream, "sample_rate");
    // The type is tested before the value is read, because get<double> throws on a value that is
    // not a number.
    if (rate == nullptr || !rate->is_number() || !(rate->get<double>() > 0) ||
        !std::isfinite(rate->get<double>())) {
        return refusal(stream_field(i, "sample_rate") +
                       (rate == nullptr ? " is missing" : " " + quoted_value(rate->dump()) +
                                                              " is not a rate above 0"));
    }
    r.sampling_frequency = rate->get<double>();

    const json* count = member(stream, "num_channels");
    // A count written as 16.0 is a float and is refused. An unsigned value too large for 64 signed
    // bits converts to a negative one, so the lower bound catches it.
    if (count == nullptr || !count->is_number_integer() || count->get<std::int64_t>() < 1 ||
        count->get<std::int64_t>() > max_channel_count) {
        return refusal(stream_field(i, "num_channels") +
                       (count == nullptr ? " is missing"
                                         : " " + quoted_value(count->dump()) +
                                               " is not a channel count from 1 to " +
                                               format_int(max_channel_count)));
    }
    r.channel_count = static_cast<std::uint32_t>(count->get<std::int64_t>());

    const json* channels = member(stream, "channels");
    // The sizes must agree for the loop below to index within the list and for each channel in a
    // frame to have its own entry.
    if (channels == nullptr || !channels->is_array() || channels->size() != r.channel_count) {
        return refusal(stream_field(i, "channels") + " list " +
                       (channels == nullptr || !channels->is_array()
                            ? std::string("is missing")
                            : "holds " + format_int(channels->size()) + " channels") +
                       ", where its num_channels is " + format_int(r.channel_count));
    }
    for (std::size_t c = 0; c < r.channel_count; ++c) {
        const json& channel = (*channels)[c];
        described_channel d;
        d.label = text_of(member(channel, "channel_name"));
        d.unit = text_of(member(channel, "units"));
        // An entry that is no object gives null here and empty texts above, so it becomes an
        // unlabelled channel without a calibration and not a refusal.
        const json* volts = member(channel, "bit_volts");
        // A scale of 0 would flatten every sample to 0, so it counts as none; a negative scale is
        // kept. With a bit_volts of 0.195, a sample of 1000 stands for 195 in the channel's units.
        if (volts != nullptr && volts->is_number() && std::isfinite(volts->get<double>()) &&
            volts->get<double>() != 0) {
            d.calibration = channel_calibration{volts->get<double>(), 0.0};
        } else {
            d.no_calibration = "its channel " + format_int(c + 1) + "'s bit_volts " +
                               (volts == nullptr ? std::string("is missing")
                                                 : quoted_value(volts->dump()) + " is not a scale");
        }
        r.channels.push_back(std::move(d));
    }

    // Needs the format and channel_count set above, which fix the frame size: 16 channels make 32
    // bytes.
    count_whole_frames(r, structure.data_size);
    r.no_start_time = std::string(structure.name) + " states no start time";
    return r;
}

}  // namespace qvswrap

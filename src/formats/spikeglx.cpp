/*
 * Turns the text of a SpikeGLX meta into a described_recording, or into a refusal when the stream
 * type, channel count, rate or file size cannot be read. read_spikeglx parses the text, picks the
 * imec or nidq keys from typeThis, sets the channels and rate, then hands the half-built recording
 * to read_frames and read_calibrations, which both need its channel count. The helpers share one
 * parsed text through meta_text and views into it, so that text must outlive them. Trouble with a
 * gain or range never refuses a recording: it leaves a reason on the channels concerned.
 */
#include "formats/spikeglx.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <vector>

#include "base/number_text.h"
#include "base/operand_parsing.h"
#include "base/time_text.h"

namespace qvswrap {

namespace spikeglx_reading {
namespace {

// Probe types whose ~imroTbl entries are "(channel bank reference APgain
// LFgain ...)": Neuropixels 1.0 and its relatives.
constexpr std::array<std::int64_t, 10> gain_table_types = {0,    1020, 1030, 1100, 1120,
                                                           1121, 1122, 1123, 1200, 1300};
// Probe types whose table holds no gain and whose AP gain is fixed.
constexpr std::array<std::int64_t, 2> fixed_gain_types = {21, 24};

// The meta keys and channel groups of one stream type, so that one reading path serves both. An
// empty last group name marks a stream of three groups, and read_calibrations takes from it how
// many acquired counts to expect.
struct stream_kind {
    std::string_view type;
    std::string_view rate_key, range_key, max_int_key;
    std::string_view saved_counts_key, acquired_counts_key;
    // A group's position here is the number place_of gives it, and gains are chosen by that
    // number, so the order must match the order of the counts under acquired_counts_key.
    std::array<std::string_view, 4> group_names;  // the channels' kinds, in file order
};
constexpr stream_kind imec{"imec", "imSampRate", "imAiRangeMax", "imMaxInt", "snsApLfSy",
                           "acqApLfSy", {"AP", "LF", "SY", ""}};
constexpr stream_kind nidq{"nidq", "niSampRate", "niAiRangeMax", "niMaxInt", "snsMnMaXaDw",
                           "acqMnMaXaDw", {"MN", "MA", "XA", "DW"}};

// A parsed meta passed by value. It owns nothing: the key_value_text must outlive it and whatever
// keeps a copy, as imec_gains does.
struct meta_text {
    const key_value_text* text;
    const text_entry* find(std::string_view key) const { return find_entry(*text, "", key); }
};

// A list of counts separated by commas: "384,384,1".
std::optional<std::vector<std::uint64_t>> counts_of(std::string_view text) {
    std::vector<std::uint64_t> counts;
    while (true) {
        // Without a further comma, find gives npos and substr takes all that is left, so the last
        // part goes through the same check as the others. One part that is no count rejects the
        // whole list.
        const std::size_t comma = text.find(',');
        const std::optional<std::uint64_t> n = stated_count(text.substr(0, comma));
        if (!n) return std::nullopt;
        counts.push_back(*n);
        if (comma == std::string_view::npos) return counts;
        text.remove_prefix(comma + 1);
    }
}

// snsSaveChanSubset: "all", or acquired channel numbers and ranges
// "0:383,768"; none where it names more than `most` channels.
std::optional<std::vector<std::uint64_t>> saved_channels(std::string_view subset,
                                                        std::uint64_t acquired,
                                                        std::uint64_t most) {
    std::vector<std::uint64_t> saved;
    if (subset == "all") {
        // Tested before the loop, so a huge acquired count cannot make the vector grow past
        // `most`.
        if (acquired > most) return std::nullopt;
        for (std::uint64_t c = 0; c < acquired; ++c) saved.push_back(c);
        return saved;
    }
    while (true) {
        const std::size_t comma = subset.find(',');
        const std::string_view part = subset.substr(0, comma);
        const std::size_t colon = part.find(':');
        const std::optional<std::uint64_t> from = stated_count(part.substr(0, colon));
        const std::optional<std::uint64_t> to =
            colon == std::string_view::npos ? from : stated_count(part.substr(colon + 1));
        // The last test asks whether the to - from + 1 channels fit in the room left, written
        // without the + 1 so that it cannot overflow. For "0:383,768" with most = 385, the range
        // passes as 383 < 385 and leaves room for one channel, then 768 passes as 0 < 1. Neither
        // subtraction wraps: saved never holds more than `most`, and a range running backwards is
        // refused earlier in the chain.
        if (!from || !to || *to < *from || *to >= acquired || *to - *from >= most - saved.size()) {
            return std::nullopt;
        }
        // *to is below acquired, so c can step one past it without wrapping and the loop ends.
        for (std::uint64_t c = *from; c <= *to; ++c) saved.push_back(c);
        if (comma == std::string_view::npos) return saved;
        subset.remove_prefix(comma + 1);
    }
}

// ~imroTbl's entries, the text inside each pair of parentheses.
std::vector<std::string_view> table_entries(std::string_view table) {
    std::vector<std::string_view> entries;
    // Entries must follow each other directly. An unclosed parenthesis, or other text between or
    // after entries, gives an empty list rather than the part read so far. "(0,384)(0 0 0 500 250
    // 1)" gives "0,384" and "0 0 0 500 250 1", both views into the table's text.
    while (!table.empty() && table.front() == '(') {
        const std::size_t close = table.find(')');
        if (close == std::string_view::npos) return {};
        entries.push_back(table.substr(1, close - 1));
        table.remove_prefix(close + 1);
    }
    if (!table.empty()) return {};
    return entries;
}

std::vector<std::string_view> blank_separated(std::string_view text) {
    std::vector<std::string_view> words;
    while (!text.empty()) {
        const std::size_t blank = text.find(' ');
        // A blank at the front ends no word, so leading and repeated blanks add no empty words,
        // and the field numbers imec_gains::of relies on stay right.
        if (blank != 0) words.push_back(text.substr(0, blank));
        if (blank == std::string_view::npos) break;
        text.remove_prefix(blank + 1);
    }
    return words;
}

// A channel's group (0 AP or MN, 1 LF or MA, ...) and its number within
// the group, from its acquired number.
struct channel_place {
    std::size_t group = 0;
    std::uint64_t index = 0;
};
channel_place place_of(std::uint64_t acquired, const std::vector<std::uint64_t>& counts) {
    channel_place p;
    // Takes off each group's count until the rest falls within a group. With counts 384,384,1,
    // channel 768 becomes 384 in group 1, then 0 in group 2. The loop stops at the last group
    // whatever is left, so the caller must pass a number below the sum of the counts, as those
    // from saved_channels are.
    for (; p.group + 1 < counts.size() && acquired >= counts[p.group]; ++p.group) {
        acquired -= counts[p.group];
    }
    p.index = acquired;
    return p;
}

// The gains of an imec stream's AP and LF channels: each channel's text,
// or why it cannot be told.
struct gain {
    // The gain stays in the digits it was written in, for decimal_quotient to work from. It is
    // usable only where `unknown` is empty.
    std::string text;
    std::string unknown;
};

// Reads the probe type and the table once, at construction, then answers for one channel at a
// time. entries_ holds views into the meta's text, so an object must not outlive that text.
class imec_gains {
public:
    explicit imec_gains(meta_text meta) : meta_(meta) {
        if (const text_entry* t = meta.find("imDatPrb_type")) {
            const std::optional<std::int64_t> v = stated_integer(t->value);
            if (v) type_ = *v;
            else type_text_ = t->value;
        }
        if (const text_entry* table = meta.find("~imroTbl")) entries_ = table_entries(table->value);
    }
    // A type that is no integer leaves type_ at 0, so type_text_ has to be looked at too before 0
    // is taken for the type.
    bool older_probe() const { return type_text_.empty() && type_ == 0; }
    gain of(std::size_t group, std::uint64_t index) const;

private:
    std::string type_name() const {
        return type_text_.empty() ? format_int(type_) : quoted_value(type_text_);
    }

    meta_text meta_;
    std::int64_t type_ = 0;  // imDatPrb_type: 0 where a meta predates it
    std::string type_text_;  // what imDatPrb_type held where it is no integer
    std::vector<std::string_view> entries_;
};

// Tries the sources in a fixed order: 1 for the sync word, the table for the types in
// gain_table_types, the key stated in the meta, then the fixed AP gain. The sync word comes first,
// so it has its gain whatever the probe type says. A source that applies but holds a bad value
// ends the search with a reason instead of passing on to the next.
gain imec_gains::of(std::size_t group, std::uint64_t index) const {
    if (group == 2) return {"1", ""};  // the sync word
    const std::string_view kind = group == 0 ? "AP" : "LF";
    const std::string channel = std::string(kind) + " channel " + format_int(index);
    if (!type_text_.empty()) return {"", "its imDatPrb_type " + type_name() + " is not a number"};
    auto listed = [&](const auto& types) {
        return std::find(types.begin(), types.end(), type_) != types.end();
    };
    if (listed(gain_table_types)) {
        // Entry 0 is the table's header; channel i's is entry i + 1.
        const std::string why = "its ~imroTbl gives no gain for " + channel;
        if (index + 1 >= entries_.size()) return {"", why};
        const std::vector<std::string_view> fields = blank_separated(entries_[index + 1]);
        const std::optional<std::uint64_t> number =
            fields.empty() ? std::nullopt : stated_count(fields[0]);
        // The entry must reach as far as the LF gain and carry the channel's own number, so a
        // table that skips or reorders channels is not misread. Channel 5 is entry 6: if that
        // reads "5 0 0 500 250 1", AP gets 500 and LF gets 250.
        if (fields.size() < 5 || number != index) return {"", why};
        const std::string_view g = fields[group == 0 ? 3 : 4];
        const std::optional<double> v = stated_decimal(g);
        // Written as !(v > 0) so that NaN is turned down along with zero and negative values; v <=
        // 0 would let it through.
        if (!v || !(*v > 0)) return {"", why + ": it holds " + quoted_value(g)};
        return {std::string(g), ""};
    }
    // A stated gain goes before the fixed one, so a type 21 or 24 probe whose meta has
    // imChan0apGain uses that value. The one value serves each channel of the group, whatever its
    // index.
    const std::string_view stated_key = group == 0 ? "imChan0apGain" : "imChan0lfGain";
    if (const text_entry* stated = meta_.find(stated_key)) {
        const std::optional<double> v = stated_decimal(stated->value);
        if (v && *v > 0) return {stated->value, ""};
        return {"", "its " + std::string(stated_key) + " " + quoted_value(stated->value) +
                        " is not a gain"};
    }
    if (listed(fixed_gain_types) && group == 0) return {std::string(spikeglx::fixed_ap_gain), ""};
    return {"", "the gain of " + channel + " of probe type " + type_name() + " cannot be told"};
}

// Gives each channel its label and scale, or the reason it has no scale. It expects r.channels to
// be sized to r.channel_count already. A problem with the whole stream marks all channels and
// returns early; a problem with one gain marks that channel and goes on. Each return gives
// nullopt, so the recording is still read without calibration.
std::optional<format_error> read_calibrations(meta_text meta, const stream_kind& kind,
                                              described_recording& r) {
    auto no_calibration = [&](const std::string& why) {
        for (described_channel& c : r.channels) c.no_calibration = why;
    };
    // Which acquired channel each saved one is.
    const text_entry* acquired_entry = meta.find(kind.acquired_counts_key);
    const std::optional<std::vector<std::uint64_t>> acquired =
        acquired_entry ? counts_of(acquired_entry->value) : std::nullopt;
    // imec must state three counts and nidq four. The number matters beyond the message:
    // place_of's group, bounded by it, indexes group_names below.
    if (!acquired || acquired->size() != (kind.group_names[3].empty() ? 3u : 4u)) {
        no_calibration("its " + std::string(kind.acquired_counts_key) +
                       (acquired_entry ? " " + quoted_value(acquired_entry->value) + " is not "
                                       : " is missing, ") +
                       "the count of each kind of channel");
        return std::nullopt;
    }
    // Held at the largest count should the sum pass 64 bits: no subset fits then.
    std::uint64_t acquired_total = 0;
    for (std::uint64_t n : *acquired) {
        // Compares with the room left below the largest value, since a sum that had already
        // wrapped would look small.
        acquired_total = n > UINT64_MAX - acquired_total ? UINT64_MAX : acquired_total + n;
    }
    const text_entry* subset = meta.find("snsSaveChanSubset");
    // A meta without the key is taken to have saved all acquired channels. Passing channel_count
    // as the limit bounds the list, and the size test that follows makes (*saved)[i] valid for
    // each channel i.
    const std::optional<std::vector<std::uint64_t>> saved = saved_channels(
        subset ? std::string_view(subset->value) : "all", acquired_total, r.channel_count);
    if (!saved || saved->size() != r.channel_count) {
        no_calibration("its snsSaveChanSubset " +
                       quoted_value(subset ? std::string_view(subset->value) : "all") +
                       " does not name its " + format_int(r.channel_count) +
                       " saved channels among the " + format_int(acquired_total) + " acquired");
        return std::nullopt;
    }

    const text_entry* range = meta.find(kind.range_key);
    const std::optional<double> range_value = range ? stated_decimal(range->value) : std::nullopt;
    if (!range_value || !(*range_value > 0)) {
        no_calibration("its " + std::string(kind.range_key) +
                       (range ? " " + quoted_value(range->value) + " is not a voltage above 0"
                              : " is missing"));
        return std::nullopt;
    }
    // Set before the largest integer is looked up, so channels keep their labels even where no
    // scale follows. With counts 384,384,1, saved channel 768 is labelled SY0.
    for (std::size_t i = 0; i < r.channels.size(); ++i) {
        const channel_place p = place_of((*saved)[i], *acquired);
        r.channels[i].label = std::string(kind.group_names[p.group]) + format_int(p.index);
    }
    const imec_gains probe(meta);
    std::string max_int;
    // A stated value wins, and a bad one is not replaced by a default. Without the key, nidq and
    // the older imec probe each have a constant to fall back on, while other imec types get no
    // scale. nidq is tested before older_probe, which would also hold for an nidq meta that has no
    // imDatPrb_type.
    if (const text_entry* m = meta.find(kind.max_int_key)) {
        const std::optional<std::uint64_t> v = stated_count(m->value);
        if (!v || *v == 0) {
            no_calibration("its " + std::string(kind.max_int_key) + " " + quoted_value(m->value) +
                           " is not a count above 0");
            return std::nullopt;
        }
        max_int = m->value;
    } else if (kind.type == "nidq") {
        max_int = spikeglx::older_nidq_max_int;
    } else if (probe.older_probe()) {
        max_int = spikeglx::older_imec_max_int;
    } else {
        no_calibration("it states no imMaxInt for its probe type");
        return std::nullopt;
    }

    for (std::size_t i = 0; i < r.channels.size(); ++i) {
        const channel_place p = place_of((*saved)[i], *acquired);
        described_channel& c = r.channels[i];
        gain g;
        // imec_gains answers for all three imec groups. For nidq, groups 0 and 1 each share one
        // stated gain, and the remaining two count as 1.
        if (kind.type == "imec") {
            g = probe.of(p.group, p.index);
        } else if (p.group < 2) {
            const std::string_view key = p.group == 0 ? "niMNGain" : "niMAGain";
            const text_entry* e = meta.find(key);
            const std::optional<double> v = e ? stated_decimal(e->value) : std::nullopt;
            if (v && *v > 0) g.text = e->value;
            else g.unknown = "its " + std::string(key) + (e ? " " + quoted_value(e->value) + " is not a gain" : " is missing");
        } else {
            g.text = "1";
        }
        if (!g.unknown.empty()) {
            c.no_calibration = g.unknown;
            continue;
        }
        // µV per bit = range × 10^6 ÷ largest integer ÷ gain, rounded once.
        const double scale = decimal_quotient({"1e6", range->value}, {max_int, g.text});
        // Operands that are each above 0 can still give infinity or round down to 0, and neither
        // can serve as a scale.
        if (std::isfinite(scale) && scale > 0) c.calibration = channel_calibration{scale, 0.0};
        else c.no_calibration = "its calibration is past what a double holds";
    }
    return std::nullopt;
}

// "yyyy-mm-ddThh:mm:ss"
std::optional<std::int64_t> clock_seconds(std::string_view text) {
    // The length is tested first, so the fixed positions looked at after it exist.
    if (text.size() != 19 || text[4] != '-' || text[7] != '-' || text[10] != 'T' ||
        text[13] != ':' || text[16] != ':') {
        return std::nullopt;
    }
    auto number = [&](std::size_t at, std::size_t n) -> std::optional<int> {
        const std::optional<std::uint64_t> v = stated_count(text.substr(at, n));
        if (!v) return std::nullopt;
        // At most four characters are passed in, so the value fits an int.
        return static_cast<int>(*v);
    };
    const auto year = number(0, 4), month = number(5, 2), day = number(8, 2), hour = number(11, 2),
               minute = number(14, 2), second = number(17, 2);
    if (!year || !month || !day || !hour || !minute || !second) return std::nullopt;
    return seconds_of({*year, *month, *day, *hour, *minute, *second});
}

// Sets r.frames to the lesser of what the meta states and what the file holds. For 385 channels of
// 2 bytes a frame takes 770 bytes: 7700 bytes stated and 7000 present make 10 stated and 9 whole
// frames, so 9 are taken, with a warning. r.channel_count must be above 0 here, because the frame
// size is a divisor.
std::optional<format_error> read_frames(meta_text meta, const sidecar_facts& facts,
                                        described_recording& r) {
    const text_entry* size = meta.find("fileSizeBytes");
    const std::optional<std::uint64_t> stated = size ? stated_count(size->value) : std::nullopt;
    if (!stated) {
        return refusal(size ? "its fileSizeBytes " + quoted_value(size->value) + " is not a count"
                            : "its fileSizeBytes is missing");
    }
    const std::uint64_t frame = frame_bytes(r.channel_count);
    if (*stated % frame != 0) {
        return refusal("its fileSizeBytes " + size->value + " is no whole number of frames of " +
                       format_int(r.channel_count) + " channels");
    }
    const std::uint64_t stated_frames = *stated / frame;
    const std::uint64_t whole = facts.data_size / frame;
    if (whole < stated_frames) {
        r.frames = whole;
        r.warnings.push_back(r.data_file + " holds " + format_int(facts.data_size) +
                             " bytes, fewer than the " + size->value + " its fileSizeBytes states: "
                             "it was cut short, and its " + format_int(whole) +
                             " whole frames are converted");
        return std::nullopt;
    }
    r.frames = stated_frames;
    // Reached only when at least the stated frames are present. The stated size is a whole number
    // of frames, so a data file of another size can only be longer, and the subtraction does not
    // wrap.
    if (facts.data_size > *stated) {
        r.warnings.push_back(r.data_file + " holds " + format_int(facts.data_size - *stated) +
                             " bytes past the " + size->value +
                             " its fileSizeBytes states; they are left out");
    }
    return std::nullopt;
}

}  // namespace
}  // namespace spikeglx_reading

bool is_spikeglx_meta_name(std::string_view name) {
    return has_extension(name, spikeglx::meta_extension);
}

// Parses the whole text and asks only that both keys exist; their values are left for
// read_spikeglx to judge. A text that does not parse counts as no meta, without an error.
bool looks_like_spikeglx_meta(std::string_view text) {
    auto read = read_key_value_text(text);
    if (!std::holds_alternative<key_value_text>(read)) return false;
    const key_value_text& t = std::get<key_value_text>(read);
    return find_entry(t, "", "typeThis") != nullptr && find_entry(t, "", "nSavedChans") != nullptr;
}

std::string spikeglx_data_file(std::string_view meta_name) {
    return with_extension(meta_name, spikeglx::data_extension);
}

std::string spikeglx_meta_for(std::string_view data_name) {
    return with_extension(data_name, spikeglx::meta_extension);
}

// The checks run from what decides the rest to what depends on it: the text, the type that picks
// the keys, the channel count, the rate, then the frames. A failure in these returns a refusal at
// once, while calibration and start time only leave their reasons in the recording.
std::variant<described_recording, format_error> read_spikeglx(const sidecar_facts& facts) {
    using namespace spikeglx_reading;
    auto read = read_key_value_text(facts.text);
    if (auto* refusal = std::get_if<format_error>(&read)) return *refusal;
    const key_value_text& text = std::get<key_value_text>(read);
    if (text.sections.size() > 1) {
        return refusal("it holds a [" + text.sections[1].name +
                       "] section, which no SpikeGLX meta has");
    }
    // Points into `read`, a local, so the returned recording must hold strings of its own and no
    // views of this text.
    const meta_text meta{&text};

    const text_entry* type = meta.find("typeThis");
    if (type == nullptr) return refusal("its typeThis is missing");
    const stream_kind* kind = type->value == "imec" ? &imec : type->value == "nidq" ? &nidq : nullptr;
    if (kind == nullptr) {
        return refusal("its typeThis is " + quoted_value(type->value) +
                       ": only imec and nidq streams are read");
    }
    described_recording r;
    r.source = std::string(facts.name);
    r.format_name = "SpikeGLX";
    r.data_file = spikeglx_data_file(file_name_part(facts.name));
    r.format = sample_format::signed_16;

    const text_entry* count = meta.find("nSavedChans");
    const std::optional<std::uint64_t> channels = count ? stated_count(count->value) : std::nullopt;
    // The upper bound is tested on the 64-bit value, before it is narrowed to 32 bits and before
    // channels is sized from it.
    if (!channels || *channels == 0 || *channels > max_channel_count) {
        return refusal("its nSavedChans " +
                       (count ? quoted_value(count->value) + " is not a channel count from 1 to " +
                                    format_int(max_channel_count)
                              : std::string("is missing")));
    }
    r.channel_count = static_cast<std::uint32_t>(*channels);
    r.channels.resize(r.channel_count);
    for (described_channel& c : r.channels) c.unit = std::string(sidecar::microvolts);

    const text_entry* rate = meta.find(kind->rate_key);
    const std::optional<double> hz = rate ? stated_decimal(rate->value) : std::nullopt;
    if (!hz || !(*hz > 0)) {
        return refusal("its " + std::string(kind->rate_key) +
                       (rate ? " " + quoted_value(rate->value) + " is not a rate above 0"
                             : " is missing"));
    }
    r.sampling_frequency = *hz;

    if (auto refusal = read_frames(meta, facts, r)) return *refusal;
    if (auto refusal = read_calibrations(meta, *kind, r)) return *refusal;

    const text_entry* created = meta.find("fileCreateTime");
    const std::optional<std::int64_t> local = created ? clock_seconds(created->value) : std::nullopt;
    if (local) {
        // A clock time without a zone fixes no instant, so no_start_time is filled even though the
        // time itself was read.
        r.local_start_time = local;
        r.no_start_time = zone_needed_text(*local, "fileCreateTime");
    } else {
        r.no_start_time = created ? r.source + "'s fileCreateTime " + quoted_value(created->value) +
                                        " is not a time of the form yyyy-mm-ddThh:mm:ss"
                                  : r.source + " states no fileCreateTime";
    }
    return r;
}

}  // namespace qvswrap

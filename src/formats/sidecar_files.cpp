#include "formats/sidecar_files.h"

#include <cstring>
#include <tuple>
#include <vector>

#include "base/number_text.h"
#include "base/printable_name.h"
#include "base/utf16_text.h"
#include "formats/brainvision.h"
#include "formats/neuroscope.h"
#include "formats/open_ephys.h"
#include "formats/sidecar_text.h"
#include "formats/spikeglx.h"
#include "formats/wfdb.h"

namespace qvswrap {

namespace {

// The first bytes of a candidate that tell its format.
constexpr std::size_t recognition_bytes = 4096;

enum class sidecar_kind { none, brainvision, wfdb, spikeglx, open_ephys, neuroscope };

// The folder part of a path, with its separator: "" for a plain name.
std::string folder_of(std::string_view path) {
    return std::string(path.substr(0, path.size() - file_name_part(path).size()));
}

sidecar_kind kind_of_text(std::string_view name, std::string_view text) {
    if (is_brainvision_header_name(name) && looks_like_brainvision_header(text))
        return sidecar_kind::brainvision;
    if (is_wfdb_header_name(name) && looks_like_wfdb_header(text)) return sidecar_kind::wfdb;
    if (is_spikeglx_meta_name(name) && looks_like_spikeglx_meta(text)) return sidecar_kind::spikeglx;
    // No other file has this name: one that is not the JSON of a structure
    // is refused with the reason, not read as samples.
    if (is_open_ephys_structure_name(name)) return sidecar_kind::open_ephys;
    if (is_neuroscope_parameter_name(name) && looks_like_neuroscope_parameters(text))
        return sidecar_kind::neuroscope;
    return sidecar_kind::none;
}

// A text that starts with a UTF-16 byte order mark (little- or big-endian),
// in UTF-8; none for any other. Such a sidecar is told by what it says, and
// then refused: every format here is written in UTF-8 or Latin-1.
std::optional<std::string> utf16_text_in_utf8(std::string_view text) {
    const bool little = text.starts_with("\xFF\xFE"), big = text.starts_with("\xFE\xFF");
    if (!little && !big) return std::nullopt;
    std::u16string units;
    units.reserve(text.size() / 2);
    for (std::size_t i = 2; i + 1 < text.size(); i += 2) {
        const auto first = static_cast<unsigned char>(text[i]);
        const auto second = static_cast<unsigned char>(text[i + 1]);
        units.push_back(static_cast<char16_t>(little ? first | second << 8 : first << 8 | second));
    }
    return utf8_from_utf16(units);
}

// A small text file read whole through the seam, bounded; a refusal names it.
struct read_text {
    std::string text;
    file_identity identity;
    std::optional<std::string> refused;  // after "NAME ", or a whole reason
    int error = 0;
};

read_text read_small_file(file_system& system, const std::string& path) {
    read_text r;
    regular_input input = open_regular_input(system, path);
    if (input.not_regular) {
        r.refused = "is not a regular file (a folder, a device, a FIFO or a socket), which is not read";
        return r;
    }
    if (!input.file) {
        r.refused = "cannot be opened: " + std::string(std::strerror(input.error));
        r.error = input.error;
        return r;
    }
    r.identity = input.file->identity();
    const measured_size size = input.file->measure_size();
    if (size.error != 0) {
        r.refused = "cannot be read: " + std::string(std::strerror(size.error));
        return r;
    }
    if (static_cast<std::uint64_t>(size.bytes) > sidecar::max_text_bytes) {
        r.refused = "holds " + count_text(size.bytes, "byte") + ", more than the " +
                    format_int(sidecar::max_text_bytes) + " a sidecar is read to";
        return r;
    }
    r.text.resize(static_cast<std::size_t>(size.bytes));
    const io_result got = read_full(*input.file, r.text.data(), r.text.size());
    if (got.error != 0) {
        r.refused = "cannot be read: " + std::string(std::strerror(got.error));
        return r;
    }
    if (got.count < r.text.size()) {
        r.refused = "became shorter while it was read";
        return r;
    }
    // A file that grew as it was read is a text being written: refused.
    char extra = 0;
    if (read_full(*input.file, &extra, 1).count != 0) r.refused = "grew while it was read";
    return r;
}

sidecar_kind kind_of_file(file_system& system, const std::string& path) {
    if (system.kind_of_path(path) != path_kind::regular) return sidecar_kind::none;
    // JSON, XML and SpikeGLX's keys (typeThis sorts late) are told from
    // the whole text.
    const read_text whole = read_small_file(system, path);
    if (!whole.refused) {
        const std::optional<std::string> utf16 = utf16_text_in_utf8(whole.text);
        return kind_of_text(path, utf16 ? *utf16 : whole.text);
    }
    // Too long to be read (or unreadable): taken for the sidecar its start
    // or its name says it is, so that it is refused with the reason rather
    // than read as samples. A NeuroScope .xml is told only by its text.
    const std::string start = system.regular_file_start(path, recognition_bytes);
    if (is_brainvision_header_name(path) && looks_like_brainvision_header(start))
        return sidecar_kind::brainvision;
    if (is_wfdb_header_name(path) && looks_like_wfdb_header(start)) return sidecar_kind::wfdb;
    if (is_spikeglx_meta_name(path)) return sidecar_kind::spikeglx;
    if (is_open_ephys_structure_name(path)) return sidecar_kind::open_ephys;
    return sidecar_kind::none;
}

// The sidecars a data file may have beside it, in the order they are tried.
std::vector<std::string> candidates_for(const std::string& data) {
    std::vector<std::string> names;
    if (has_extension(data, brainvision::data_extension)) names.push_back(brainvision_header_for(data));
    if (has_extension(data, spikeglx::data_extension)) names.push_back(spikeglx_meta_for(data));
    if (has_extension(data, neuroscope::data_extension)) names.push_back(neuroscope_parameters_for(data));
    names.push_back(wfdb_header_for(data));
    if (open_ephys_place_of(data)) {
        // .../continuous/<stream>/continuous.dat: three parts up.
        std::string_view rest = data;
        for (int i = 0; i < 3; ++i) {
            rest.remove_suffix(file_name_part(rest).size());
            if (!rest.empty()) rest.remove_suffix(1);
        }
        names.push_back((rest.empty() ? "" : std::string(rest) + "/") +
                        std::string(open_ephys::structure_name));
    }
    return names;
}

// A sidecar candidate beside `data`: the first that is one.
std::optional<std::pair<std::string, sidecar_kind>> sidecar_beside(file_system& system,
                                                                   const std::string& data) {
    for (const std::string& name : candidates_for(data)) {
        if (name == data) continue;
        const sidecar_kind kind = kind_of_file(system, name);
        if (kind != sidecar_kind::none) return std::pair{name, kind};
    }
    return std::nullopt;
}

// The data file a sidecar names, relative to its folder, and the stream.
std::variant<std::string, format_error> named_data_file(sidecar_kind kind,
                                                         const sidecar_facts& facts,
                                                         std::optional<std::string_view> stream,
                                                         std::string& marker) {
    switch (kind) {
        case sidecar_kind::brainvision: {
            auto files = brainvision_named_files(facts);
            if (auto* r = std::get_if<format_error>(&files)) return *r;
            marker = std::get<brainvision_files>(files).marker_file;
            return std::get<brainvision_files>(files).data_file;
        }
        case sidecar_kind::wfdb:
            return wfdb_data_file(facts);
        case sidecar_kind::spikeglx:
            return std::string(file_name_part(spikeglx_data_file(facts.name)));
        case sidecar_kind::open_ephys: {
            auto chosen = open_ephys_choose_stream(facts.text, stream);
            if (auto* r = std::get_if<format_error>(&chosen)) return *r;
            return std::get<open_ephys_stream>(chosen).data_file;
        }
        case sidecar_kind::neuroscope:
            return std::string(file_name_part(neuroscope_data_file(facts.name)));
        case sidecar_kind::none:
            break;
    }
    return format_error{"it is no sidecar", 0};
}

std::variant<described_recording, format_error> described_by(
    sidecar_kind kind, const sidecar_facts& facts, std::optional<std::string_view> stream,
    std::optional<std::string_view> marker) {
    switch (kind) {
        case sidecar_kind::brainvision: return read_brainvision(facts, marker);
        case sidecar_kind::wfdb: return read_wfdb(facts);
        case sidecar_kind::spikeglx: return read_spikeglx(facts);
        case sidecar_kind::open_ephys: return read_open_ephys(facts, stream);
        case sidecar_kind::neuroscope: return read_neuroscope(facts);
        case sidecar_kind::none: break;
    }
    return format_error{"it is no sidecar", 0};
}

}  // namespace

std::string sidecar_format_of(file_system& system, const std::string& operand) {
    static constexpr const char* names[] = {"", "BrainVision", "WFDB", "SpikeGLX", "Open Ephys",
                                            "NeuroScope"};
    sidecar_kind kind = kind_of_file(system, operand);
    if (kind == sidecar_kind::none) {
        if (auto beside = sidecar_beside(system, operand)) kind = beside->second;
    }
    return names[static_cast<int>(kind)];
}

found_sidecar find_sidecar(file_system& system, const std::string& operand,
                           std::optional<std::string_view> stream) {
    std::string path = operand;
    sidecar_kind kind = kind_of_file(system, operand);
    bool beside = false;
    if (kind == sidecar_kind::none) {
        auto found = sidecar_beside(system, operand);
        if (!found) return no_sidecar{};
        std::tie(path, kind) = *found;
        beside = true;
    }
    // A stream's data file tells the stream.
    std::optional<open_ephys_place> place = open_ephys_place_of(operand);
    if (beside && kind == sidecar_kind::open_ephys && !stream && place) stream = place->stream;
    const std::string shown = printable_name(path);
    std::vector<read_file> opened;
    auto refusal_line = [&](std::string line) { return sidecar_refusal{std::move(line), opened}; };
    auto refused = [&](const std::string& why) {
        return refusal_line("Cannot convert " + shown + ": " + why);
    };
    read_text sidecar = read_small_file(system, path);
    opened.push_back({sidecar.identity, shown});
    if (sidecar.refused) return refusal_line("Cannot read " + shown + ": it " + *sidecar.refused);
    if (utf16_text_in_utf8(sidecar.text)) {
        return refusal_line("Cannot read " + shown +
                            ": it is UTF-16 text (it starts with the UTF-16 byte order mark), "
                            "which is not read; save it as UTF-8");
    }

    sidecar_facts facts{path, sidecar.text, 0};
    std::string marker;
    auto named = named_data_file(kind, facts, stream, marker);
    if (auto* r = std::get_if<format_error>(&named)) return refused(r->message);
    const std::string data_path = folder_of(path) + std::get<std::string>(named);
    const std::string shown_data = printable_name(data_path);
    // A sidecar beside a data file describes it only where it names it.
    if (beside && data_path != operand) {
        return no_sidecar{};
    }

    regular_input data = open_regular_input(system, data_path);
    if (data.not_regular || system.kind_of_path(data_path) == path_kind::directory) {
        return refused("its data file " + shown_data +
                       " is not a regular file (a folder, a device, a FIFO or a socket), which "
                       "is not read");
    }
    if (!data.file) {
        return refused("its data file " + shown_data + " cannot be opened: " +
                       std::strerror(data.error));
    }
    opened.push_back({data.file->identity(), shown_data});
    if (same_file(data.file->identity(), sidecar.identity)) {
        return refused("its data file " + shown_data + " is " + shown + " itself");
    }
    const measured_size size = data.file->measure_size();
    if (size.error != 0) {
        return refusal_line("Cannot read " + shown_data + ": " + std::strerror(size.error));
    }
    facts.data_size = static_cast<std::uint64_t>(size.bytes);

    std::optional<std::string> marker_text;
    file_identity marker_identity;
    const std::string shown_marker = printable_name(folder_of(path) + marker);
    std::string marker_unread;  // why a marker file named was not read, after its name
    if (!marker.empty()) {
        read_text m = read_small_file(system, folder_of(path) + marker);
        if (m.refused) {
            marker_unread = *m.refused;
        } else if (same_file(m.identity, data.file->identity())) {
            marker_unread = "is the data file " + shown_data;
        } else {
            marker_text = m.text;
        }
        marker_identity = m.identity;
        opened.push_back({m.identity, shown_marker});
    }
    auto described = described_by(kind, facts, stream, marker_text);
    if (auto* r = std::get_if<format_error>(&described)) return refused(r->message);

    sidecar_recording s;
    s.recording = std::get<described_recording>(std::move(described));
    // The reader knows only that the markers were not read; here is why.
    if (!marker_unread.empty()) {
        s.recording.no_start_time = shown + "'s marker file " + shown_marker + " " + marker_unread;
    }
    // The reader names the sidecar as it was given; messages show it printable.
    if (s.recording.source.rfind(path, 0) == 0) {
        s.recording.source = shown + s.recording.source.substr(path.size());
    }
    s.sidecar_path = path;
    s.data_path = data_path;
    s.shown_data = shown_data;
    s.sidecar_identity = sidecar.identity;
    s.marker_identity = marker_identity;
    s.shown_marker = shown_marker;
    s.data = std::move(data.file);
    s.data_size = facts.data_size;
    s.takes_stream = kind == sidecar_kind::open_ephys;
    s.opened = std::move(opened);
    return s;
}

std::vector<read_file> sidecar_files_read(file_system& system, const std::string& operand) {
    found_sidecar found = find_sidecar(system, operand, std::nullopt);
    if (auto* s = std::get_if<sidecar_recording>(&found)) return std::move(s->opened);
    if (auto* r = std::get_if<sidecar_refusal>(&found)) return std::move(r->opened);
    return {};
}

}  // namespace qvswrap

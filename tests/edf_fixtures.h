// EDF headers written field by field for the tests: every signal's fields
// as text, so that a test can put in any value a writer might.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace qvswrap {

using bytes = std::vector<std::uint8_t>;

// Turns a description of an EDF file, all of it text, into header bytes and a size for the data
// that would follow. The header is laid out from a spec and its list of signals, with no check of
// what the fields say; the data is only counted, not produced. The defaults give 768 bytes of
// header and 10 records of 1024 bytes.
struct signal_spec {
    std::string label = "EEG Fp1";
    std::string samples = "256";
    std::string unit = "uV";
    std::string physical_minimum = "-3276.8";
    std::string physical_maximum = "3276.7";
    std::string digital_minimum = "-32768";
    std::string digital_maximum = "32767";
};

inline signal_spec annotations(std::string samples = "30") {
    return {"EDF Annotations", std::move(samples), "", "-1", "1", "-32768", "32767"};
}

struct edf_spec {
    std::string version = "0";
    std::string recording = "Startdate 01-APR-2018 X X X";
    std::string date = "01.04.18";
    std::string time = "14.12.44";
    std::optional<std::string> header_bytes;  // 256 × (signals + 1) unless given
    std::string reserved = "EDF+C";
    std::string records = "10";
    std::string duration = "1";
    std::optional<std::string> signal_count;  // the signals' unless given
    std::vector<signal_spec> signals = {signal_spec{}, signal_spec{"EEG Fp2"}};
    // Bytes of data records after the header; the records stated unless given.
    std::optional<std::uint64_t> data_bytes;
};

// Pads with spaces on the right, and cuts longer text without notice, so that the fields after it
// keep their offsets.
inline std::string edf_field(std::string text, std::size_t width) {
    text.resize(width, ' ');
    return text;
}

inline bytes header_of(const edf_spec& s) {
    const std::size_t n = s.signals.size();
    std::string h = edf_field(s.version, 8) + edf_field("X X X X", 80) +
                    edf_field(s.recording, 80) + edf_field(s.date, 8) + edf_field(s.time, 8) +
                    edf_field(s.header_bytes.value_or(std::to_string(256 * (n + 1))), 8) +
                    edf_field(s.reserved, 44) + edf_field(s.records, 8) + edf_field(s.duration, 8) +
                    edf_field(s.signal_count.value_or(std::to_string(n)), 4);
    // Signal fields are stored field by field, not signal by signal: all labels, then all
    // transducers, and so on. The order of the calls below is therefore the file's layout, and
    // their widths must add up to 256 bytes a signal.
    auto each = [&](std::size_t width, std::function<std::string(const signal_spec&)> text) {
        for (const signal_spec& g : s.signals) h += edf_field(text(g), width);
    };
    each(16, [](const signal_spec& g) { return g.label; });
    each(80, [](const signal_spec&) { return "AgAgCl electrode"; });
    each(8, [](const signal_spec& g) { return g.unit; });
    each(8, [](const signal_spec& g) { return g.physical_minimum; });
    each(8, [](const signal_spec& g) { return g.physical_maximum; });
    each(8, [](const signal_spec& g) { return g.digital_minimum; });
    each(8, [](const signal_spec& g) { return g.digital_maximum; });
    each(80, [](const signal_spec&) { return "HP:0.1Hz LP:75Hz"; });
    each(8, [](const signal_spec& g) { return g.samples; });
    each(32, [](const signal_spec&) { return ""; });
    return {h.begin(), h.end()};
}

// The data's bytes: as stated where the numbers are plain.
inline std::uint64_t data_bytes_of(const edf_spec& s) {
    // A spec whose counts are not plain digits must give this itself: stoull throws on "ten",
    // wraps "-1" to a huge number and reads "2.56E2" as 2.
    if (s.data_bytes) return *s.data_bytes;
    std::uint64_t record = 0;
    for (const signal_spec& g : s.signals) record += 2 * std::stoull(g.samples);
    return record * std::stoull(s.records);
}

}  // namespace qvswrap

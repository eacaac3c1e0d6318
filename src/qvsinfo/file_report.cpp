/*
 * Turns one file_report into lines for people or a JSON line for programs, both from the same
 * header and statistics. The header's flags and its channel list tell which parts were decoded:
 * the text leaves out what is absent, while the JSON keeps the key and writes null, so programs
 * find the same keys for every file. The text is gathered as label and value pairs and as tables,
 * which field_text and table_text line up. Neither form changes the report.
 */
#include "qvsinfo/file_report.h"

#include <algorithm>

#include "base/number_text.h"
#include "base/printable_name.h"
#include "base/time_text.h"
#include "qvsinfo/json_writer.h"
#include "qvsinfo/markup_text.h"

namespace qvswrap {

std::string table_text(const table& rows) {
    // The widths must be complete before the first line is written, hence two passes over the
    // rows. They count bytes, and rows may differ in length: a longer row adds columns that start
    // at width 0.
    std::vector<std::size_t> widths;
    for (const auto& row : rows) {
        widths.resize(std::max(widths.size(), row.size()));
        for (std::size_t i = 0; i < row.size(); ++i) {
            widths[i] = std::max(widths[i], row[i].size());
        }
    }
    std::string text;
    for (const auto& row : rows) {
        std::string line = " ";
        for (std::size_t i = 0; i < row.size(); ++i) {
            line += ' ';
            line += row[i];
            // Pads to the column's width plus one; the blank put before the next cell makes the
            // gap two. Under "channel", 7 wide, the cell "1" gets 7 blanks here and one more
            // there. The last cell of a row is not padded, so no line gets trailing blanks from
            // here.
            if (i + 1 < row.size()) line.append(widths[i] - row[i].size() + 1, ' ');
        }
        text += line + "\n";
    }
    return text;
}

std::string field_text(const std::vector<std::pair<std::string, std::string>>& fields) {
    constexpr std::size_t label_width = 21;
    std::string text;
    for (const auto& [label, value] : fields) {
        text += "  " + label;
        // "valid:" has 6 characters and gets 15 blanks, "sampling frequency:" has 19 and gets 2.
        // The inner minimum keeps the unsigned subtraction from wrapping: a label of 20 or more
        // still gets one blank, and its value moves out of the column.
        text.append(label_width - std::min(label_width - 1, label.size()), ' ');
        text += value + "\n";
    }
    return text;
}

namespace {

// A flag other than 0 or 1 is shown with its number, where json_line writes null.
std::string format_text(std::uint16_t flag) {
    if (flag == 0) return "u (unsigned 16-bit)";
    if (flag == 1) return "s (signed 16-bit)";
    return "unknown (format_flag " + format_int(flag) + ")";
}

double duration_of(const qvs_header& h) {
    // 60000 frames at an interval of 0.0005 s last 30 s; no frames give 0.
    return static_cast<double>(h.frames) * h.sample_interval;
}

}  // namespace

std::string text_block(const file_report& report) {
    const qvs_header& h = report.header;
    std::string text = printable_name(report.file) + "\n";
    std::vector<std::pair<std::string, std::string>> fields;
    fields.push_back({"valid:", h.valid() ? "yes" : "no"});
    // One line for each problem, directly under the verdict and in the header's order.
    for (const std::string& problem : h.problems) fields.push_back({"problem:", problem});
    if (h.has_file_header) {
        fields.push_back({"channels:", format_int(h.channel_count)});
        fields.push_back({"sampling frequency:", shortest_text(shortest_reciprocal(h.sample_interval)) + " Hz"});
        fields.push_back({"sample interval:", shortest_text(h.sample_interval) + " s"});
        fields.push_back({"creation time:", iso8601_utc(h.creation_time) + " (" +
                                                format_int(h.creation_time) + ")"});
    }
    // The first channel's flag stands for the whole file, here as in json_line; the channels are
    // not compared.
    if (!h.channels.empty()) fields.push_back({"sample format:", format_text(h.channels[0].format_flag)});
    if (h.has_layout_record) fields.push_back({"block count:", format_int(h.block_count)});
    if (h.has_channel_records) {
        fields.push_back({"frames:", format_int(h.frames)});
        fields.push_back({"duration:", shortest_text(duration_of(h)) + " s"});
    }
    if (!report.layout_note.empty()) fields.push_back({"layout note:", report.layout_note});
    text += field_text(fields);

    if (!h.channels.empty()) {
        table calibration{{"channel", "scale", "offset"}};
        for (std::size_t c = 0; c < h.channels.size(); ++c) {
            // Channels are numbered from 1 for the reader, while the vectors count from 0.
            calibration.push_back({format_int(c + 1),
                                   significant_17_text(h.channels[c].calibration.scale),
                                   significant_17_text(h.channels[c].calibration.offset)});
        }
        text += table_text(calibration);
    }
    // Statistics that were asked for but could not be read add nothing to the text; only an empty
    // list, meaning no frames, gets a line of its own.
    if (report.with_stats && report.stats) {
        if (report.stats->empty()) {
            text += "  no statistics: the data section holds no frame\n";
        } else {
            table stats{{"channel", "min", "max", "mean", "calibrated min", "calibrated max",
                         "calibrated mean"}};
            for (std::size_t c = 0; c < report.stats->size(); ++c) {
                const channel_stats& s = (*report.stats)[c];
                stats.push_back({format_int(c + 1), format_int(std::int64_t{s.minimum}),
                                 format_int(std::int64_t{s.maximum}), shortest_text(s.mean),
                                 shortest_text(s.calibrated_minimum),
                                 shortest_text(s.calibrated_maximum),
                                 shortest_text(s.calibrated_mean)});
            }
            text += table_text(stats);
        }
    }
    return text;
}

std::string json_line(const file_report& report) {
    const qvs_header& h = report.header;
    json_array problems;
    for (const std::string& problem : h.problems) problems.add(json_string(problem));
    json_object j;
    j.field("file", json_string(report.file));
    j.field("valid", json_bool(h.valid()));
    j.field("problems", problems.text());
    // This one flag governs the values from the file header and the calibration list below; the
    // other records have flags of their own.
    const bool header = h.has_file_header;
    j.field("channels", header ? format_int(h.channel_count) : json_null);
    j.field("sampling_frequency",
            header ? json_number(shortest_reciprocal(h.sample_interval)) : json_null);
    j.field("sample_interval", header ? json_number(h.sample_interval) : json_null);
    j.field("creation_time", header ? json_string(iso8601_utc(h.creation_time)) : json_null);
    j.field("creation_time_seconds", header ? format_int(h.creation_time) : json_null);
    std::string format = json_null;
    // The channel list is checked before its first entry is read, and a flag above 1 leaves the
    // null in place.
    if (!h.channels.empty() && h.channels[0].format_flag <= 1) {
        format = json_string(h.channels[0].format_flag == 1 ? "s" : "u");
    }
    j.field("sample_format", format);
    j.field("block_count", h.has_layout_record ? format_int(h.block_count) : json_null);
    j.field("frames", h.has_channel_records ? format_int(h.frames) : json_null);
    j.field("duration_seconds", h.has_channel_records ? json_number(duration_of(h)) : json_null);
    json_array calibration;
    for (const channel_header& c : h.channels) {
        // The chain works on a temporary object; text() returns a new string, so nothing refers to
        // the temporary after this statement.
        calibration.add(json_object()
                            .field("scale", json_number(c.calibration.scale))
                            .field("offset", json_number(c.calibration.offset))
                            .text());
    }
    // With a file header but no channel records this is an empty array, not null.
    j.field("calibration", header ? calibration.text() : json_null);
    j.field("layout_note", report.layout_note.empty() ? json_null : json_string(report.layout_note));
    // The one key that depends on what was asked for: without the request it is missing, and with
    // it null means the data could not be read.
    if (report.with_stats) {
        std::string stats = json_null;
        if (report.stats && report.stats->empty()) {
            // No frame: every channel is there, without values.
            json_array channels;
            const std::string no_values = json_object()
                                              .field("min", json_null)
                                              .field("max", json_null)
                                              .field("mean", json_null)
                                              .field("calibrated_min", json_null)
                                              .field("calibrated_max", json_null)
                                              .field("calibrated_mean", json_null)
                                              .text();
            // The statistics list is empty here, so the count comes from the header: two channels
            // give an array of two objects of nulls.
            for (std::size_t c = 0; c < h.channel_count; ++c) channels.add(no_values);
            stats = channels.text();
        } else if (report.stats) {
            json_array channels;
            for (const channel_stats& s : *report.stats) {
                channels.add(json_object()
                                 .field("min", format_int(std::int64_t{s.minimum}))
                                 .field("max", format_int(std::int64_t{s.maximum}))
                                 .field("mean", json_number(s.mean))
                                 .field("calibrated_min", json_number(s.calibrated_minimum))
                                 .field("calibrated_max", json_number(s.calibrated_maximum))
                                 .field("calibrated_mean", json_number(s.calibrated_mean))
                                 .text());
            }
            stats = channels.text();
        }
        j.field("stats", stats);
    }
    return j.text() + "\n";
}

}  // namespace qvswrap

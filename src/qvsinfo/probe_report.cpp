/*
 * Probes one recording and turns the outcome into text or JSON, and prepares a deferred note for
 * QVS files whose data contradicts their header. probe_file fills a probe_report in stages
 * (sidecar, size, header, data) and returns at the first problem, so a report ends in one of three
 * states: with problems, described exactly by a header or sidecar, or carrying a guess that may
 * have confidence none. The text and JSON writers and suggested_command read that report without
 * touching the file, and must tell the three states apart before using a field. read_layout_note
 * shares the stretch reading but compares the guess with the count and format the QVS header
 * declares.
 */
#include "qvsinfo/probe_report.h"

#include <cmath>
#include <cstring>
#include <memory>

#include "base/huge_page_buffer.h"
#include "base/number_text.h"
#include "base/printable_name.h"
#include "formats/describe_recording.h"
#include "formats/sidecar_files.h"
#include "formats/wav.h"
#include "qvs/qvs_records.h"
#include "qvsinfo/file_report.h"
#include "qvsinfo/json_writer.h"
#include "qvsinfo/markup_text.h"

namespace qvswrap {

namespace {

// Enough for a WAVE file's chunks in front of its samples, mostly; where
// they go on, the walk over them reads on in windows of this size up to a
// bound, so that a file of endless chunks costs no more than the probe.
constexpr std::size_t header_search_bytes = 64 << 10;
// The first window counts towards this bound: the loop in probe_file starts at 1, so at most 63
// more windows follow, 64 times 64 KiB or 4 MiB in all.
constexpr std::size_t header_windows = 64;

// Reads `length` bytes at `position` into `to`, fewer where the file ends:
// by a seek and a read, or by a positioned read where `positioned`, which
// leaves the file's position to a reader on another thread.
io_result read_into(byte_input& file, std::uint64_t position, unsigned char* to,
                    std::size_t length, bool positioned = false) {
    if (positioned) return read_full_at(file, to, length, position);
    // A failed seek is reported as zero bytes read plus its errno value, so callers handle it just
    // like a failed read.
    if (int e = file.seek_to(static_cast<std::int64_t>(position))) return {0, e};
    return read_full(file, to, length);
}

// `length` bytes at `position`, fewer where the file ends; an errno value
// where a read fails.
struct read_stretch {
    std::unique_ptr<unsigned char[]> data;  // not zeroed: the read fills it
    // The bytes that hold file content; the rest of the allocation up to the requested length is
    // uninitialised and must not be looked at, which is why bytes() stops here.
    std::size_t count = 0;
    int error = 0;
    // The span borrows from `data`, so it must not outlive this stretch.
    std::span<const unsigned char> bytes() const { return {data.get(), count}; }
};

read_stretch read_at(byte_input& file, std::uint64_t position, std::size_t length) {
    read_stretch r;
    // The full length is allocated even when the file is shorter; `count` then tells how much of
    // it was filled.
    r.data = std::make_unique_for_overwrite<unsigned char[]>(length);
    const io_result got = read_into(file, position, r.data.get(), length);
    r.count = got.count;
    r.error = got.error;
    return r;
}

// The stretches the probe asks for, read from the data that starts at
// `data_start` one after another into one buffer, as the probe takes them.
// An errno value where a read fails.
struct probe_evidence {
    // The chunks are views into this buffer, so they are usable just as long as it lives; keep the
    // two together.
    huge_page_buffer buffer;
    std::vector<probe_chunk> chunks;
    int error = 0;
};

probe_evidence read_probe_evidence(byte_input& file, std::uint64_t data_start,
                                   std::uint64_t data_bytes, bool positioned = false) {
    probe_evidence result;
    const std::vector<probe_read> reads = probe_reads(data_bytes);
    // The lengths are summed first because the buffer has to reach its final size before the
    // chunks take pointers into it.
    std::size_t total = 0;
    for (const probe_read& r : reads) total += r.length;
    result.buffer = huge_page_buffer(total);
    unsigned char* to = result.buffer.data();
    for (const probe_read& r : reads) {
        // A read's offset counts from the start of the data, so data_start is added to get the
        // place in the file. The chunk keeps the offset without it, since that is what
        // probe_layout expects.
        const io_result got = read_into(file, data_start + r.offset, to, r.length, positioned);
        result.chunks.push_back({r.offset, {to, got.count}});
        // Moves on by the length asked for, not the count read, so each stretch keeps its own
        // slot. With two reads of 100 bytes of which the first yields 60, the second still starts
        // at byte 100, and the first chunk's span ends at 60.
        to += r.length;
        // Stops at the first failure with the chunks gathered so far. Both users of this result
        // look at `error` before they use the chunks.
        if (got.error != 0) {
            result.error = got.error;
            return result;
        }
    }
    return result;
}

// Reads the stretches and probes them.
struct probed_data {
    layout_guess guess;
    int error = 0;
};

probed_data probe_data(byte_input& file, std::uint64_t data_start, std::uint64_t data_bytes,
                       std::optional<layout_candidate> declared = std::nullopt) {
    // The evidence has to stay alive through the call to probe_layout, which works on views into
    // its buffer; the guess returned holds no such views.
    const probe_evidence evidence = read_probe_evidence(file, data_start, data_bytes);
    if (evidence.error != 0) return {{}, evidence.error};
    return {probe_layout(evidence.chunks, data_bytes, declared), 0};
}

std::string format_name(char format) {
    // Anything but 's' is named unsigned, in line with the 'u' default of layout_candidate.
    return format == 's' ? "s (signed 16-bit)" : "u (unsigned 16-bit)";
}

// The one form of a score in text output; order_note compares scores in this form too, so a change
// of precision also changes when its note appears.
std::string score_text(double score) { return fixed_text(score, 3); }

// A word the shell passes on as it is.
std::string shell_word(const std::string& word) {
    // An empty word does not count as plain, because unquoted it would vanish from the command
    // line; it comes out as ''.
    const bool plain = !word.empty() && word.find_first_not_of(
                                            "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"
                                            "0123456789_./+-,:@%=") == std::string::npos;
    // qvswrap takes nothing that starts with '-' for an option, but a
    // reader of the command might.
    if (plain && word[0] != '-') return word;
    std::string quoted = "'";
    // Nothing can be escaped inside single quotes, so a quote in the word closes the string, adds
    // an escaped quote and opens it again: it's becomes 'it'\''s'.
    for (char c : word) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    // A leading '-' gets "./" in front, which names the same file but no longer looks like an
    // option: -a.raw becomes ./'-a.raw'.
    return word[0] == '-' ? "./" + quoted : quoted;
}

// The name of the QVS file to suggest: the raw file's with ".qvs" for its
// extension, never the raw file's own name.
std::string output_name(const std::string& name) {
    const std::size_t slash = name.rfind('/');
    const std::size_t base = slash == std::string::npos ? 0 : slash + 1;
    const std::size_t dot = name.rfind('.');
    // A dot counts as the start of an extension only after the first character of the last path
    // part. So "dir/a.raw" gives "dir/a", while ".raw" and "d.x/a" keep their whole name and
    // become ".raw.qvs" and "d.x/a.qvs".
    std::string stem = dot != std::string::npos && dot > base ? name.substr(0, dot) : name;
    if (stem.size() == base) stem = name;  // a name such as "dir/"
    // For an input "a.qvs" the plain rule would suggest overwriting the input, so the suggestion
    // is "a-probed.qvs" instead.
    if (stem + ".qvs" == name) return stem + "-probed.qvs";
    return stem + ".qvs";
}

bool has_guess(const probe_report& report) {
    // The gate for every use of candidates[0] as the guess: a report can hold candidates and still
    // have confidence none, and a described report has no candidates at all.
    return report.probed() && report.guess.confidence != probe_confidence::none &&
           !report.guess.candidates.empty();
}

std::string remainder_text(const probe_report& report) {
    // Call this only when has_guess holds, since the first candidate is taken unchecked.
    const layout_candidate& g = report.guess.candidates[0];
    const std::uint64_t frame = frame_bytes(g.channels);
    const std::uint64_t remainder = report.data_bytes() % frame;
    const std::string frames = count_text(report.data_bytes() / frame, "whole frame");
    if (remainder == 0) return "0 bytes: " + frames;
    // With 12-byte frames, 100 data bytes are 8 frames and 4 bytes over, less than half a frame
    // and so a partial last frame; 102 bytes leave 6, and 6 * 2 >= 12 gives the hint. A 2-byte
    // frame is left out because its only possible remainder, 1, is already half of it and would
    // give the hint for any odd size.
    return count_text(remainder, "byte") + " after " + frames +
           (remainder * 2 >= frame && frame > 2
                ? ": over half a frame, which hints at a header or another channel count"
                : ": a partial last frame, as some recorders leave");
}

std::string close_multiple_text(const probe_report& report) {
    const layout_guess& g = report.guess;
    // Requires close_multiple to be set and a first candidate to exist; the caller checks both.
    return format_int(*g.close_multiple) + " channels score nearly as well; " +
           format_int(g.candidates[0].channels) + " explains the data with fewer";
}

// Why the layout of a described file is exact.
std::string described_reason(const described_recording& d, const std::string& sidecar) {
    std::string reason = sidecar.empty() ? "its " + d.format_name + " header states the layout"
                                         : "its " + d.format_name + " sidecar " + sidecar +
                                               " states the layout";
    if (d.arrangement == sample_arrangement::channel_blocks) {
        reason += "; its data records hold one signal after another, and qvswrap interleaves "
                  "them into frames";
    }
    return reason;
}

std::string header_text(const probe_report& report) {
    // The order of these tests matters. A report from a sidecar has no container header, so
    // without this test first it would fall into the next case, which speaks of a header in the
    // file itself.
    if (report.described && !report.sidecar.empty()) {
        return "none: the layout is in " + report.sidecar + "; the samples start at byte " +
               format_int(report.data_start) + " of " + report.described->data_file;
    }
    // A description without a container header: the format's name can only come from the
    // description.
    if (report.described && !report.header) {
        return report.described->format_name + ", " + format_int(report.data_start) +
               " bytes before the first data record";
    }
    if (!report.header) return "none";
    // Zero stands for "not found" here, since samples cannot start at byte 0 of a file that begins
    // with a header.
    if (report.data_start == 0) {
        // A WAVE file whose "data" chunk lies beyond the bytes searched.
        return report.header->format + ", where its samples start was not found: the guess is "
                                       "made on the whole file";
    }
    return report.header->format + ", " + format_int(report.data_start) + " bytes skipped";
}

// Why a guess cannot be trusted whatever the data looks like; "" when it can.
std::string caution_of(const probe_report& report) {
    // Raw data has no header that could contradict the guess, so there is nothing to warn of.
    if (!report.header) return "";
    if (report.data_start == 0) return "where its samples start is not known";
    const std::uint16_t bits = report.header->bits_per_sample;
    // A bit depth of 0 raises no caution, just as 16 does not; 24, for example, does, because the
    // probe reads the bytes as 16-bit samples regardless.
    if (bits != 0 && bits != 16) {
        return "its header says " + format_int(bits) + "-bit samples, read here as 16-bit ones";
    }
    return "";
}

// The candidates are the guess, then the others by score; where one of
// them scores higher than the guess, why the guess still comes first.
std::string order_note(const layout_guess& g) {
    // Requires at least one candidate; probe_text_block calls this only when there is one.
    const layout_candidate& top = g.candidates[0];
    bool higher = false, all_multiples = true;
    for (std::size_t k = 1; k < g.candidates.size(); ++k) {
        const layout_candidate& c = g.candidates[k];
        // Scores are compared as printed, so that the note agrees with the table: 0.9004 against
        // 0.9001 shows as 0.900 twice and needs no explanation.
        if (score_text(c.score) <= score_text(top.score)) continue;
        higher = true;
        // Only candidates that score higher have a say. For a guess of 4 channels, higher scores
        // at 8 and 12 leave this true, while one at 6 makes it false.
        all_multiples = all_multiples && c.channels % top.channels == 0;
    }
    if (!higher) return "";
    return all_multiples ? "(the guess first: those that score higher are its multiples)"
                         : "(the guess first: those that score higher failed a test)";
}

}  // namespace

probe_report probe_file(file_system& system, const std::string& name) {
    probe_report report;
    report.file = name;
    // As for QVS files, and a pipe too: the probe reads at places spread
    // over the file.
    // A sidecar, or a data file with its sidecar beside it, states the layout.
    found_sidecar sidecar = find_sidecar(system, name, std::nullopt);
    // A refused sidecar ends the probe rather than falling back to a guess on the file's bytes.
    if (auto* refused = std::get_if<sidecar_refusal>(&sidecar)) {
        report.problems.push_back("qvswrap refuses it: " + refused->line);
        return report;
    }
    if (auto* found = std::get_if<sidecar_recording>(&sidecar)) {
        report.file_bytes = found->data_size;
        report.data_start = found->recording.data_start;
        report.sidecar = found->recording.source;
        if (found->recording.frames == 0) {
            report.problems.push_back("no samples in " + found->shown_data + ", the data file of " +
                                      report.sidecar);
            return report;
        }
        // The recording is moved out last, after its start, source and frame count have been used.
        // Reports with a problem leave `described` unset, and the writers rely on that.
        report.described = std::move(found->recording);
        return report;
    }
    regular_input input = open_regular_input(system, name);
    // Tested before the missing file below, so that something that is not a regular file gets its
    // own message instead of an errno text.
    if (input.not_regular) {
        report.problems.push_back("cannot read the file: it is not a regular file");
        return report;
    }
    if (!input.file) {
        report.problems.push_back(std::string("cannot open the file: ") + std::strerror(input.error));
        return report;
    }
    const measured_size size = input.file->measure_size();
    if (size.error != 0) {
        report.problems.push_back(std::string("cannot read the file: ") + std::strerror(size.error));
        return report;
    }
    report.file_bytes = static_cast<std::uint64_t>(size.bytes);
    // Later steps count on a file with at least one byte: the message for missing data further
    // down takes it that a header used up the bytes.
    if (report.file_bytes == 0) {
        report.problems.push_back("the file is empty: there is nothing to probe");
        return report;
    }

    // One window serves both the full description and the search for a container header; a shorter
    // file just fills less of it.
    const read_stretch start = read_at(*input.file, 0, header_search_bytes);
    if (start.error != 0) {
        report.problems.push_back(std::string("cannot read the file: ") + std::strerror(start.error));
        return report;
    }
    // There are three outcomes: a refusal, a description, or neither. Only a description gives an
    // exact layout; neither, and some refusals, go on to the guess.
    recognised_recording recognised =
        describe_recording(input_header_source(*input.file), report.file_bytes, start.bytes(), {},
                           name);
    if (auto* refusal = std::get_if<format_error>(&recognised)) {
        // A read that failed while the header was being parsed says nothing about the format, so
        // it becomes a problem and not a refusal.
        if (refusal->read_error != 0) {
            report.problems.push_back(std::string("cannot read the file: ") +
                                      std::strerror(refusal->read_error));
            return report;
        }
        if (described_format_of(start.bytes()) == "EDF") {
            report.problems.push_back("qvswrap refuses this EDF file: " + refusal->message);
            return report;
        }
        // Other refusals do not end the probe: the samples may still be readable as raw data. The
        // text is kept for the report, and it makes suggested_command add --layout=raw.
        report.refusal = refusal->message;
    }
    // Searched for even after a refusal, because the guess needs to know where the samples start,
    // and before the description is used, because the messages prefer this header's format name.
    report.header = find_container_header(start.bytes());
    if (auto* described = std::get_if<described_recording>(&recognised)) {
        if (described->frames == 0) {
            report.problems.push_back("no samples after its " +
                                      (report.header ? report.header->format
                                                     : described->format_name) +
                                      " header of " + format_int(described->data_start) +
                                      " bytes");
            return report;
        }
        // Copied before the description is moved from in the next step.
        report.data_start = described->data_start;
        report.described = std::move(*described);
        return report;
    }
    // Walks on from chunk to chunk while the header is known but its samples are not. Each round
    // reads a window at the next chunk's position, so a large chunk is skipped over rather than
    // read through.
    for (std::size_t k = 1; report.header && report.header->data_start == 0 &&
                            report.header->next_chunk != 0 && k < header_windows;
         ++k) {
        const std::uint64_t at = report.header->next_chunk;
        // The next chunk would lie beyond the end of the file. The start of the data stays 0, the
        // guess is made on the whole file, and caution_of says so.
        if (at >= report.file_bytes) break;
        const read_stretch more = read_at(*input.file, at, header_search_bytes);
        if (more.error != 0) {
            report.problems.push_back(std::string("cannot read the file: ") +
                                      std::strerror(more.error));
            return report;
        }
        walk_wave_chunks(*report.header, at, more.bytes());
    }
    // The clamp keeps the unsigned subtraction in data_bytes() from wrapping: a header of 1044
    // bytes claimed in a file of 1000 gives a start of 1000 and 0 data bytes, which is reported
    // below.
    if (report.header) report.data_start = std::min(report.header->data_start, report.file_bytes);
    // Must follow the final value of data_start, which caution_of reads to tell whether the
    // samples were found.
    report.caution = caution_of(report);
    // A header is certain to be present here: without one data_start is still 0, and a file that
    // is not empty then has data left.
    if (report.data_bytes() == 0) {
        report.problems.push_back("no samples after its " + report.header->format + " header of " +
                                  format_int(report.data_start) + " bytes");
        return report;
    }
    const probed_data probed = probe_data(*input.file, report.data_start, report.data_bytes());
    if (probed.error != 0) {
        report.problems.push_back(std::string("cannot read the file: ") + std::strerror(probed.error));
        return report;
    }
    report.guess = probed.guess;
    // A caution caps the confidence at medium; medium and none stay as they are. The text report
    // relies on this when it attaches the caution to medium alone.
    if (!report.caution.empty() && report.guess.confidence == probe_confidence::high) {
        report.guess.confidence = probe_confidence::medium;
    }
    return report;
}

std::string suggested_command(const probe_report& report) {
    // A described file needs neither count, format nor frequency on the command line, as its
    // header or sidecar supplies them.
    if (report.described) {
        return "qvswrap " + shell_word(report.file) + " " + shell_word(output_name(report.file));
    }
    if (!has_guess(report)) return "";
    const layout_candidate& g = report.guess.candidates[0];
    const std::string operands = shell_word(output_name(report.file)) + " " +
                                 format_int(g.channels) + " FREQUENCY " + g.sample_format;
    // A file a.raw guessed as 8 unsigned channels behind a 44-byte header gives: qvswrap a.raw
    // a.qvs 8 FREQUENCY u --skip=44. The frequency stays a word to fill in because the probe does
    // not determine it.
    std::string command = "qvswrap " + shell_word(report.file) + " " + operands;
    if (report.data_start != 0) command += " --skip=" + format_int(report.data_start);
    // A header qvswrap refuses is read past only as raw data.
    if (!report.refusal.empty()) command += " --layout=raw";
    return command;
}

std::string probe_text_block(const probe_report& report) {
    std::string text = printable_name(report.file) + "\n";
    std::vector<std::pair<std::string, std::string>> fields;
    for (const std::string& problem : report.problems) fields.push_back({"problem:", problem});
    // The other fields may be unset or half filled after a problem, so just the name and the
    // problems are shown.
    if (!report.probed()) return text + field_text(fields);

    const layout_guess& g = report.guess;
    fields.push_back({"size:", count_text(report.file_bytes, "byte")});
    fields.push_back({"header:", header_text(report)});
    // A described report ends inside this branch; its guess is still the default one and must not
    // reach the code below.
    if (report.described) {
        const described_recording& d = *report.described;
        fields.push_back({"channels:", format_int(d.channel_count)});
        fields.push_back({"sampling frequency:", shortest_text(d.sampling_frequency) + " Hz"});
        fields.push_back({"sample format:",
                          format_name(d.format == sample_format::signed_16 ? 's' : 'u')});
        fields.push_back({"confidence:", "exact: " + described_reason(d, report.sidecar)});
        fields.push_back({"suggested command:", printable_name(suggested_command(report))});
        return text + field_text(fields);
    }
    if (!report.refusal.empty()) fields.push_back({"refused:", "qvswrap refuses it: " + report.refusal});
    if (has_guess(report)) {
        const layout_candidate& top = g.candidates[0];
        fields.push_back({"channels:", format_int(top.channels)});
        std::string format = format_name(top.sample_format);
        if (!g.format_matters) format += ", or u: every sample reads the same either way";
        fields.push_back({"sample format:", format});
        std::string confidence = confidence_name(g.confidence);
        if (!report.caution.empty() && g.confidence == probe_confidence::medium) {
            confidence += ": " + report.caution;
        }
        fields.push_back({"confidence:", confidence});
        fields.push_back({"remainder:", remainder_text(report)});
        if (g.close_multiple) fields.push_back({"multiple:", close_multiple_text(report)});
        fields.push_back({"suggested command:", printable_name(suggested_command(report))});
    } else {
        fields.push_back({"channels:", "unknown"});
        fields.push_back({"sample format:", "unknown"});
        fields.push_back({"confidence:", "none: " + g.no_basis});
    }
    text += field_text(fields);
    // The table depends on there being candidates, not on the confidence, so even a guess of
    // confidence none shows the scores it was judged by.
    if (!g.candidates.empty()) {
        table rows{{"rank", "channels", "format", "score"}};
        // The note goes into the heading row as a fifth cell, beside the four column titles.
        if (const std::string why = order_note(g); !why.empty()) rows[0].push_back(why);
        for (std::size_t k = 0; k < g.candidates.size(); ++k) {
            const layout_candidate& c = g.candidates[k];
            rows.push_back({format_int(k + 1), format_int(c.channels),
                            std::string(1, c.sample_format), score_text(c.score)});
        }
        text += table_text(rows);
    }
    return text;
}

namespace {

// The JSON of a file whose header states the layout: the fields of a guess,
// with the confidence exact and nothing guessed.
std::string described_json_line(const probe_report& report) {
    // Call this only with `described` set. It writes the same keys in the same order as
    // probe_json_line, with null where a value belongs to guessing, so programs can read both
    // kinds alike; a key added to one has to be added to the other.
    const described_recording& d = *report.described;
    json_object j;
    j.field("file", json_string(report.file));
    j.field("problems", json_array().text());
    j.field("size_bytes", format_int(report.file_bytes));
    j.field("header", json_object()
                          .field("format", json_string(report.header ? report.header->format
                                                                     : d.format_name))
                          .field("skip_bytes", format_int(report.data_start))
                          .text());
    j.field("channels", format_int(d.channel_count));
    j.field("sample_format",
            json_string(d.format == sample_format::signed_16 ? "s" : "u"));
    j.field("sampling_frequency", json_number(d.sampling_frequency));
    j.field("confidence", json_string("exact"));
    j.field("reason", json_string(described_reason(d, report.sidecar)));
    j.field("no_basis", json_null);
    j.field("caution", json_null);
    j.field("candidates", json_array().text());
    j.field("remainder_bytes", json_null);
    j.field("whole_frames", format_int(d.frames));
    j.field("close_multiple", json_null);
    j.field("format_matters", json_null);
    j.field("suggested_command", json_string(suggested_command(report)));
    j.field("refusal", json_null);
    return j.text() + "\n";
}

}  // namespace

std::string probe_json_line(const probe_report& report) {
    const layout_guess& g = report.guess;
    const bool probed = report.probed();
    const bool guessed = has_guess(report);
    // Has to come before the fields below: has_guess is false for a described file, so it would
    // otherwise be written as a file of unknown layout.
    if (report.described) return described_json_line(report);
    json_array problems;
    for (const std::string& problem : report.problems) problems.add(json_string(problem));
    json_object j;
    j.field("file", json_string(report.file));
    j.field("problems", problems.text());
    // Null after a problem even where the size was already measured, as the fields of a failed
    // probe are not to be relied on.
    j.field("size_bytes", probed ? format_int(report.file_bytes) : json_null);
    j.field("header", probed && report.header
                          ? json_object()
                                .field("format", json_string(report.header->format))
                                .field("skip_bytes", format_int(report.data_start))
                                .text()
                          : json_null);
    j.field("channels", guessed ? format_int(g.candidates[0].channels) : json_null);
    j.field("sample_format",
            guessed ? json_string(std::string(1, g.candidates[0].sample_format)) : json_null);
    j.field("sampling_frequency", json_null);
    // The string "none" means the file was probed without a basis for a guess; null means it was
    // not probed.
    j.field("confidence", probed ? json_string(confidence_name(g.confidence)) : json_null);
    j.field("reason", json_null);
    j.field("no_basis", probed && !guessed ? json_string(g.no_basis) : json_null);
    j.field("caution", guessed && !report.caution.empty() ? json_string(report.caution) : json_null);
    json_array candidates;
    for (const layout_candidate& c : g.candidates) {
        candidates.add(json_object()
                           .field("channels", format_int(c.channels))
                           .field("sample_format", json_string(std::string(1, c.sample_format)))
                           .field("score", json_number(std::round(c.score * 1000) / 1000))
                           .text());
    }
    // An empty array says the probe ran and had nothing to compare; null says it did not run.
    j.field("candidates", probed ? candidates.text() : json_null);
    // The 1 merely fills the variable when there is no guess; both fields that divide by it are
    // null then.
    const std::uint64_t frame = guessed ? frame_bytes(g.candidates[0].channels) : 1;
    j.field("remainder_bytes", guessed ? format_int(report.data_bytes() % frame) : json_null);
    j.field("whole_frames", guessed ? format_int(report.data_bytes() / frame) : json_null);
    j.field("close_multiple",
            guessed && g.close_multiple ? format_int(*g.close_multiple) : json_null);
    j.field("format_matters", probed ? json_bool(g.format_matters) : json_null);
    j.field("suggested_command", guessed ? json_string(suggested_command(report)) : json_null);
    j.field("refusal", report.refusal.empty() ? json_null : json_string(report.refusal));
    return j.text() + "\n";
}

std::function<std::string()> read_layout_note(byte_input& file, const qvs_header& header) {
    // The size test also keeps the subtraction below from wrapping. The caller still gets a
    // function it can call, one that gives no note.
    if (!header.has_channel_records || header.file_size <= header.data_offset) {
        return [] { return std::string(); };
    }
    const std::uint64_t data_bytes = header.file_size - header.data_offset;
    const std::uint64_t data_start = header.data_offset;
    // Where the file reads at positions, the stretches are read by the
    // function, beside the pass over the data; else here, before it.
    const bool positioned = reads_at_positions(file, data_start);
    // Shared ownership lets copies of the returned function use one set of stretches, whose chunks
    // point into its buffer. It stays null when the reading is left to the function.
    std::shared_ptr<const probe_evidence> read_now;
    if (!positioned) {
        read_now = std::make_shared<const probe_evidence>(
            read_probe_evidence(file, data_start, data_bytes));
    }
    // Count and format are copied out of the header, so the function does not depend on `header`
    // still existing when it runs; only `file` is held by reference.
    const std::uint32_t channel_count = header.channel_count;
    const char declared_format = header.format() == sample_format::signed_16 ? 's' : 'u';
    return [&file, read_now, data_start, data_bytes, channel_count, declared_format] {
        const std::shared_ptr<const probe_evidence> evidence =
            read_now ? read_now
                     : std::make_shared<const probe_evidence>(
                           read_probe_evidence(file, data_start, data_bytes, true));
        // A failed read costs the note and nothing else: the function returns "" and reports no
        // error.
        if (evidence->error != 0) return std::string();
        const layout_candidate declared{channel_count, declared_format, 0};
        const layout_guess g = probe_layout(evidence->chunks, data_bytes, declared);
        if (g.confidence == probe_confidence::none || g.candidates.empty()) return std::string();
        const layout_candidate& top = g.candidates[0];
        const bool same_count = top.channels == channel_count;
        // Where signed and unsigned read the same, a differing format letter is no contradiction.
        const bool same_format = top.sample_format == declared_format || !g.format_matters;
        if (same_count && same_format) return std::string();
        // A count that is a multiple of the guess and scores nearly as well is
        // one the data allows (channels that come in alike pairs).
        if (!same_count && same_format && channel_count % top.channels == 0 &&
            g.declared_score && *g.declared_score >= top.score - 0.05) {
            return std::string();
        }
        std::string note = "the data looks like " + format_int(top.channels) + " channel" +
                           (top.channels == 1 ? "" : "s") + " of " +
                           (top.sample_format == 's' ? "signed" : "unsigned") +
                           " samples (confidence " + confidence_name(g.confidence) + ", score " +
                           score_text(top.score);
        // Added inside the parenthesis opened above, which the return closes: "(confidence high,
        // score 0.912, against 0.310 as the header says)".
        if (g.declared_score) note += ", against " + score_text(*g.declared_score) + " as the header says";
        return note + ")";
    };
}

}  // namespace qvswrap

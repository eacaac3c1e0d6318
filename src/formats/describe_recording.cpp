/*
 * Turns a WAV or EDF header, once parsed, into the same described_recording, so that later steps
 * need not know the format. describe_recording picks the format from the file's first bytes, has
 * that format's reader parse the header, and hands the result to describe_wav or describe_edf.
 * What a header does not state is recorded with a reason, and data that disagrees with the
 * header's counts is described as far as it goes, with a warning.
 */
#include "formats/describe_recording.h"

#include "base/number_text.h"

namespace qvswrap {

namespace {

// Plain RIFF is shown as "WAV" and Wave64 under its own name; another container is put in front,
// as in "RF64 WAV".
std::string wav_format_name(const wav_layout& layout) {
    if (layout.container == "RIFF") return "WAV";
    if (layout.container == "Wave64") return "Wave64";
    return layout.container + " WAV";
}

}  // namespace

described_recording describe_wav(const wav_layout& layout, const std::string& shown_name) {
    described_recording d;
    d.source = shown_name + "'s header";
    d.format_name = wav_format_name(layout);
    d.data_file = shown_name;
    d.channel_count = layout.channel_count;
    d.sampling_frequency = layout.rate;
    d.format = layout.format;
    d.data_start = layout.data_start;
    // This is the count the file really holds; stated_frames serves only for the warning below.
    d.frames = layout.frames;
    d.arrangement = sample_arrangement::frames;
    d.channels.resize(layout.channel_count);
    for (described_channel& c : d.channels) {
        c.no_calibration = "a WAV header states no physical calibration";
    }
    d.no_start_time = "a WAV header states no start time";
    if (cut_short(layout)) {
        d.warnings.push_back(shown_name + " ends within its data chunk: it holds " +
                             format_int(layout.frames) + " of the " +
                             format_int(layout.stated_frames) +
                             " whole frames its header states, and those are converted");
    }
    if (const std::uint64_t partial = partial_frame_bytes(layout); partial != 0) {
        d.warnings.push_back(partial_frame_warning(shown_name + "'s data chunk", partial));
    }
    return d;
}

// An unusable choice of signals is refused by edf_channel_choice before anything is described.
std::variant<described_recording, format_error> describe_edf(
    const edf_recording& recording, std::span<const std::uint32_t> chosen,
    const std::string& shown_name) {
    auto choice = edf_channel_choice(recording, chosen);
    if (auto* refusal = std::get_if<format_error>(&choice)) return *refusal;
    const edf_channels& channels = std::get<edf_channels>(choice);

    described_recording d;
    d.source = shown_name + "'s header";
    d.format_name = recording.edf_plus ? "EDF+" : "EDF";
    d.data_file = shown_name;
    d.channel_count = static_cast<std::uint32_t>(channels.signals.size());
    d.sampling_frequency = channels.sampling_frequency;
    d.format = sample_format::signed_16;
    d.data_start = recording.header_bytes;
    d.frames = recording.records * channels.samples_per_record;
    // An export that filled its last record says where the recording ends.
    if (recording.records > 0) {
        // Three records of 256 samples make 768 frames; if the recording ends 100 samples into the
        // last record, 156 are taken off and 612 remain. The value must not exceed
        // samples_per_record, or frames would be added. With no records there is nothing to
        // shorten, hence the test around it.
        if (const auto last = edf_samples_before_end(recording.last_annotations,
                                                     channels.samples_per_record,
                                                     recording.record_duration)) {
            d.frames -= channels.samples_per_record - *last;
        }
    }
    // Within a record each signal's samples lie together, so a record is one block. The step from
    // block to block is the whole record, which passes over signals that were not chosen.
    d.arrangement = sample_arrangement::channel_blocks;
    d.block_frames = channels.samples_per_record;
    d.block_bytes = recording.record_bytes;
    // Offsets and channels are appended in the same pass, so equal indexes in the two lists mean
    // the same signal. The offset counts from the start of a record, not of the file.
    for (std::size_t index : channels.signals) {
        const edf_signal_header& signal = recording.signals[index];
        d.channel_offsets.push_back(signal.record_offset);
        described_channel c;
        c.label = signal.label;
        c.unit = signal.unit;
        c.calibration = edf_header_calibration(signal);
        if (!c.calibration) {
            c.no_calibration = "its digital minimum and maximum give no calibration";
        }
        d.channels.push_back(std::move(c));
    }
    d.start_time = recording.start_time;
    if (!d.start_time) d.no_start_time = d.source + " states no valid start date and time";

    const std::string records = format_int(recording.records);
    if (recording.count == edf_record_count::unknown) {
        d.warnings.push_back(shown_name + "'s header states no data record count (-1): the " +
                             records + " whole records the file holds are converted");
    } else if (recording.count == edf_record_count::cut) {
        d.warnings.push_back(shown_name + " ends after " + records + " of the " +
                             format_int(recording.stated_records) +
                             " data records its header states, and those are converted");
    }
    if (recording.extra_bytes > 0) {
        d.warnings.push_back(shown_name + " holds " + format_int(recording.extra_bytes) +
                             " bytes after its last whole data record, which are left out");
    }
    return d;
}

// Tests in the same order as describe_recording, and the two should stay in step. EDF+ is also
// answered with "EDF", as the first bytes alone decide here.
std::string described_format_of(std::span<const std::uint8_t> start) {
    if (looks_like_wav(start)) return "WAV";
    if (looks_like_edf(start)) return "EDF";
    return "";
}

// The first bytes only select the format; the header itself is read through file.
recognised_recording describe_recording(const header_source& file, std::uint64_t file_size,
                                        std::span<const std::uint8_t> start,
                                        std::span<const std::uint32_t> chosen,
                                        const std::string& shown_name) {
    if (looks_like_wav(start)) {
        auto layout = read_wav_header(file, file_size);
        if (auto* refusal = std::get_if<format_error>(&layout)) return *refusal;
        return describe_wav(std::get<wav_layout>(layout), shown_name);
    }
    if (looks_like_edf(start)) {
        auto recording = read_edf_header(file, file_size);
        if (auto* refusal = std::get_if<format_error>(&recording)) return *refusal;
        // Has to come before describe_edf, which uses the last record's annotations to shorten the
        // frame count.
        if (auto refusal = read_edf_last_annotations(file, std::get<edf_recording>(recording))) {
            return *refusal;
        }
        auto described = describe_edf(std::get<edf_recording>(recording), chosen, shown_name);
        if (auto* refusal = std::get_if<format_error>(&described)) return *refusal;
        return std::get<described_recording>(std::move(described));
    }
    // An unrecognised file is not an error, so the caller can tell it from a recognised one whose
    // header was refused.
    return no_description{};
}

}  // namespace qvswrap

// Feeds arbitrary bytes to the QVS reader as a whole file: the header checks,
// the data section in small chunks through the statistics and the picture,
// and both report forms. Aborts when a valid file does not re-encode to its
// own bytes or when the statistics differ from a plain per-sample count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include "qvs/qvs_reader.h"
#include "qvs/qvs_records.h"
#include "qvsinfo/file_report.h"
#include "qvsinfo/sample_stats.h"
#include "qvsinfo/waveform_plot.h"
#include "fuzz_check.h"
#include "support/memory_streams.h"

namespace {

using namespace qvswrap;

void require(bool condition) {
    if (!condition) std::abort();
}

// The records of a valid file are what the writer's encoders give for the
// decoded values (the sample interval compared as bytes).
void check_reencoding(const std::uint8_t* data, const qvs_header& h) {
    auto header = encode_file_header(h.channel_count, 1.0, h.creation_time);
    require(std::memcmp(header.data(), data, file_header::sample_interval) == 0);
    require(std::memcmp(header.data() + file_header::creation_time,
                        data + file_header::creation_time, 4) == 0);
    auto layout = encode_layout_record(h.channel_count, h.block_count);
    require(std::memcmp(layout.data(), data + file_header::size, layout.size()) == 0);
    for (std::size_t c = 0; c < h.channels.size(); ++c) {
        auto record = encode_channel_record(h.format(), h.channels[c].calibration);
        require(std::memcmp(record.data(), data + data_section_offset(c), record.size()) == 0);
    }
}

}  // namespace

FUZZ_TARGET(qvs_reader) {
    memory_input in(std::vector<std::uint8_t>(data, data + size));
    file_report report;
    report.file = "fuzz\x01<&>\"\xff.qvs";
    report.with_stats = true;
    report.header = read_qvs_header(in, size);
    const qvs_header& h = report.header;
    if (h.valid()) check_reencoding(data, h);

    if (h.has_channel_records) {
        sample_stats stats(h.channel_count, h.format());
        const bool drawable = std::isfinite(h.sample_interval) && h.sample_interval > 0;
        std::optional<waveform_columns> picture;
        if (drawable) {
            picture.emplace(h.channel_count, first_channels(h.channel_count, plot_channels_drawn),
                            h.format(), h.frames, 50);
        }
        // Small odd chunks reach every path of the statistics' row handling.
        std::string problem = read_data_section(
            in, h, h.frames,
            [&](const std::uint16_t* samples, std::size_t frames) {
                stats.add(samples, frames);
                if (picture) picture->add(samples, frames);
            },
            2 * h.channel_count * 3 + 1);
        require(problem.empty());
        std::vector<channel_calibration> calibration;
        for (const channel_header& c : h.channels) calibration.push_back(c.calibration);
        report.stats = stats.result(calibration);

        // The same extremes and sums, one sample at a time.
        const bool is_signed = h.format() == sample_format::signed_16;
        for (std::size_t c = 0; c < report.stats->size(); ++c) {
            std::int32_t lo = 65535, hi = -32768;
            std::int64_t sum = 0;
            for (std::uint64_t f = 0; f < h.frames; ++f) {
                const std::uint8_t* p = data + h.data_offset + 2 * (f * h.channel_count + c);
                const auto raw = static_cast<std::uint16_t>(p[0] | p[1] << 8);
                const std::int32_t v = is_signed ? static_cast<std::int16_t>(raw) : raw;
                lo = std::min(lo, v);
                hi = std::max(hi, v);
                sum += v;
            }
            const channel_stats& s = (*report.stats)[c];
            require(s.minimum == lo && s.maximum == hi);
            require(s.mean == static_cast<double>(sum) / static_cast<double>(h.frames));
        }
        if (picture) {
            plot_labels labels;
            labels.file_name = report.file;
            labels.channel_count = h.channel_count;
            labels.sample_interval = h.sample_interval;
            labels.calibration = calibration;
            require(!draw_svg(*picture, labels).empty());
        }
    }
    require(!text_block(report).empty());
    require(!json_line(report).empty());
    return 0;
}

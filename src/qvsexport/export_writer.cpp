#include "qvsexport/export_writer.h"

#include <algorithm>
#include <charconv>
#include <cstring>

#include "base/number_text.h"

namespace qvswrap {

namespace {

constexpr std::size_t chunk_bytes = std::size_t{1} << 20;

std::uint16_t sample_at(const std::uint8_t* frame, std::uint32_t channel) {
    return static_cast<std::uint16_t>(frame[2 * channel] | frame[2 * channel + 1] << 8);
}

// WAV and EDF take signed samples: an unsigned one u becomes u - 32768,
// which is its top bit flipped.
std::uint16_t as_signed(std::uint16_t sample, sample_format format) {
    return format == sample_format::unsigned_16 ? static_cast<std::uint16_t>(sample ^ 0x8000)
                                                : sample;
}

std::uint8_t* put_sample(std::uint8_t* out, std::uint16_t sample) {
    out[0] = static_cast<std::uint8_t>(sample & 0xFF);
    out[1] = static_cast<std::uint8_t>(sample >> 8);
    return out + 2;
}

// Room for n more bytes at the end of `out`, where the caller writes them.
std::uint8_t* grow(std::vector<std::uint8_t>& out, std::size_t n) {
    out.resize(out.size() + n);
    return out.data() + out.size() - n;
}

bool every_channel_in_order(const export_plan& plan) {
    if (plan.channels.size() != plan.file_channels) return false;
    for (std::uint32_t i = 0; i < plan.channels.size(); ++i) {
        if (plan.channels[i] != i) return false;
    }
    return true;
}

// Turns chunks of whole frames into the format's bytes.
class encoder {
public:
    explicit encoder(const export_plan& plan) : plan_(plan) {}

    // The frames of one chunk; the chunks of EDF hold whole records, but
    // for the last, which ends where the frames end.
    void encode(const std::uint8_t* frames, std::size_t count, std::vector<std::uint8_t>& out) {
        switch (plan_.format) {
            case export_format::raw:
            case export_format::wav: samples(frames, count, out); break;
            case export_format::edf: records(frames, count, out); break;
            case export_format::csv: lines(frames, count, out); break;
        }
        done_ += count;
    }

private:
    std::size_t frame_bytes() const { return 2 * std::size_t{plan_.file_channels}; }

    void samples(const std::uint8_t* frames, std::size_t count, std::vector<std::uint8_t>& out) {
        const sample_format format =
            plan_.format == export_format::wav ? plan_.samples : sample_format::signed_16;
        // Unsigned samples flipped in place where every channel goes out in
        // order, as for WAV of a whole recording.
        std::uint8_t* p = grow(out, count * plan_.channels.size() * 2);
        if (every_channel_in_order(plan_)) {
            std::memcpy(p, frames, count * frame_bytes());
            if (format == sample_format::unsigned_16) {
                for (std::size_t i = 1; i < count * frame_bytes(); i += 2) p[i] ^= 0x80;
            }
            return;
        }
        for (std::size_t f = 0; f < count; ++f) {
            const std::uint8_t* frame = frames + f * frame_bytes();
            for (std::uint32_t c : plan_.channels) p = put_sample(p, as_signed(sample_at(frame, c), format));
        }
    }

    void records(const std::uint8_t* frames, std::size_t count, std::vector<std::uint8_t>& out) {
        const std::size_t n = plan_.records.samples;
        const std::uint16_t flip = plan_.samples == sample_format::unsigned_16 ? 0x8000 : 0;
        for (std::size_t first = 0; first < count; first += n) {
            const std::size_t held = std::min(n, count - first);
            std::uint8_t* p = grow(out, 2 * n * plan_.channels.size());
            for (std::uint32_t c : plan_.channels) {
                const std::uint8_t* sample = frames + first * frame_bytes() + 2 * std::size_t{c};
                for (std::size_t s = 0; s < held; ++s, sample += frame_bytes()) {
                    p = put_sample(p, static_cast<std::uint16_t>((sample[0] | sample[1] << 8) ^ flip));
                }
                // A last, short record repeats its last frame to its end.
                const std::uint8_t* last = sample - frame_bytes();
                for (std::size_t s = held; s < n; ++s) {
                    p = put_sample(p, static_cast<std::uint16_t>((last[0] | last[1] << 8) ^ flip));
                }
            }
            const std::string annotations = edf_annotations(plan_.records, record_++);
            out.insert(out.end(), annotations.begin(), annotations.end());
        }
    }

    void lines(const std::uint8_t* frames, std::size_t count, std::vector<std::uint8_t>& out) {
        // At most a time and a value of 24 characters a channel, and commas.
        const std::size_t line_room = 32 * (plan_.channels.size() + 1);
        for (std::size_t f = 0; f < count; ++f) {
            if (out.capacity() - out.size() < line_room) out.reserve(out.size() + chunk_bytes + line_room);
            std::uint8_t* start = grow(out, line_room);
            char* p = reinterpret_cast<char*>(start);
            p = times_.put(p, plan_.frames.first + done_ + f);
            const std::uint8_t* frame = frames + f * frame_bytes();
            for (std::size_t i = 0; i < plan_.channels.size(); ++i) {
                *p++ = ',';
                const std::uint16_t stored = sample_at(frame, plan_.channels[i]);
                if (plan_.stored_values) {
                    const std::int32_t value = plan_.samples == sample_format::signed_16
                                                   ? static_cast<std::int16_t>(stored)
                                                   : std::int32_t{stored};
                    p = std::to_chars(p, p + 8, value).ptr;
                } else {
                    p = values_.put(p, i, stored);
                }
            }
            *p++ = '\n';
            out.resize(static_cast<std::size_t>(reinterpret_cast<std::uint8_t*>(p) - out.data()));
        }
    }

    // scale × sample + offset as shortest text, kept per channel and sample
    // value once made: a channel has at most 65536 of them. Tables for as
    // many channels as a few MiB hold; the others are made every time.
    class value_text {
    public:
        explicit value_text(const export_plan& plan)
            : plan_(plan),
              tables_(std::min(plan.channels.size(), table_budget / table_bytes)) {}
        char* put(char* out, std::size_t index, std::uint16_t stored) {
            if (index < tables_.size()) {
                table& t = tables_[index];
                if (t.length.empty()) {
                    t.length.assign(65536, 0);
                    t.text.resize(65536 * slot);
                }
                char* cached = t.text.data() + std::size_t{stored} * slot;
                if (t.length[stored] == 0) {
                    t.length[stored] = static_cast<std::uint8_t>(make(cached, index, stored) - cached);
                }
                std::memcpy(out, cached, slot);
                return out + t.length[stored];
            }
            return make(out, index, stored);
        }

    private:
        static constexpr std::size_t slot = 24;  // the longest shortest text of a double
        static constexpr std::size_t table_bytes = 65536 * (slot + 1);
        static constexpr std::size_t table_budget = std::size_t{8} << 20;
        struct table {
            std::vector<char> text;
            std::vector<std::uint8_t> length;  // 0: not made yet
        };
        char* make(char* out, std::size_t index, std::uint16_t stored) const {
            const double sample = plan_.samples == sample_format::signed_16
                                      ? static_cast<double>(static_cast<std::int16_t>(stored))
                                      : static_cast<double>(stored);
            const channel_calibration& c = plan_.calibration[index];
            return put_shortest_text(out, c.scale * sample + c.offset);
        }
        const export_plan& plan_;
        std::vector<table> tables_;
    };

    const export_plan& plan_;
    csv_time_text times_{plan_.sample_interval};
    value_text values_{plan_};
    std::uint64_t done_ = 0;    // frames encoded so far
    std::uint64_t record_ = 0;  // the next EDF record
};

}  // namespace

csv_time_text::csv_time_text(double interval) : interval_(interval) {
    const decimal_parts d = decimal_parts_of(interval);
    step_ = d.digits;
    decimals_ = -d.exponent;
    for (; decimals_ < 0 && step_ < limit; ++decimals_) step_ *= 10;
    exact_ = decimals_ >= 0 && decimals_ <= 22 && step_ != 0 && step_ < limit;
    for (int i = 0; i < decimals_ && exact_; ++i) power_ *= 10;
}

char* csv_time_text::put(char* out, std::uint64_t frame) const {
    const double time = static_cast<double>(frame) * interval_;
    if (exact_ && frame < limit / step_) {
        const std::uint64_t units = frame * step_;
        // Both operands exact, so one correctly rounded division: the
        // decimal reads as this double, and with at most 15 digits no
        // shorter one does.
        if (static_cast<double>(units) / power_ == time) {
            char* end = put_units_text(out, units, decimals_);
            // The shortest text takes the exponent form where it is shorter
            // ("1e-05", "1e+05"): its length from the significant digits.
            char digits[24];
            char* last = std::to_chars(digits, digits + sizeof digits, units).ptr;
            const auto total = static_cast<int>(last - digits);
            while (last - digits > 1 && last[-1] == '0') --last;
            const auto significant = static_cast<int>(last - digits);
            const int exponent = total - 1 - decimals_;
            const int exponent_form = significant + (significant > 1 ? 1 : 0) + 2 +
                                      (exponent >= 100 || exponent <= -100 ? 3 : 2);
            if (units == 0 || exponent_form >= end - out) return end;
        }
    }
    return put_shortest_text(out, time);
}

std::string csv_header(const std::vector<std::string>& labels) {
    std::string line = "time_s";
    for (const std::string& label : labels) line += "," + label;
    return line + "\n";
}

export_result write_export_data(byte_input& in, byte_output& out, const export_plan& plan,
                                copy_observer* progress) {
    export_result result;
    const std::size_t frame_bytes = 2 * std::size_t{plan.file_channels};
    const std::uint64_t total = plan.frames.count;
    const bool unchanged =
        every_channel_in_order(plan) &&
        (plan.format == export_format::raw ||
         (plan.format == export_format::wav && plan.samples == sample_format::signed_16));
    if (unchanged) {
        copy_result copied = copy_data_section(in, out, plan.file_channels, total * frame_bytes,
                                               progress);
        result.frames_written = copied.bytes_copied / frame_bytes;
        result.read_error = copied.read_error;
        result.write_error = copied.write_error;
        result.input_ended = result.frames_written < total && copied.read_error == 0 &&
                             copied.write_error == 0;
        return result;
    }

    // EDF's chunks hold whole records.
    std::size_t chunk_frames = std::max<std::size_t>(chunk_bytes / frame_bytes, 1);
    if (plan.format == export_format::edf) {
        const std::size_t n = plan.records.samples;
        chunk_frames = std::max<std::size_t>(chunk_frames / n, 1) * n;
    }
    if (plan.format == export_format::csv) {
        // A line of text is about ten times the frame's bytes.
        chunk_frames = std::max<std::size_t>(chunk_frames / 8, 1);
    }
    std::vector<std::uint8_t> frames(chunk_frames * frame_bytes);
    std::vector<std::uint8_t> encoded;
    encoded.reserve(chunk_bytes);
    encoder encode(plan);
    while (result.frames_written < total) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, total - result.frames_written));
        io_result r = read_full(in, frames.data(), wanted * frame_bytes);
        if (r.error != 0) {
            result.read_error = r.error;
            return result;
        }
        if (r.count < wanted * frame_bytes) {
            result.input_ended = true;
            return result;
        }
        encoded.clear();
        encode.encode(frames.data(), wanted, encoded);
        if (int e = write_all(out, encoded.data(), encoded.size())) {
            result.write_error = e;
            return result;
        }
        result.frames_written += wanted;
        if (progress != nullptr) progress->copied(wanted * frame_bytes);
    }
    return result;
}

}  // namespace qvswrap

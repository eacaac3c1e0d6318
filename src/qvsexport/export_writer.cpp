#include "qvsexport/export_writer.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cstring>
#include <memory>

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

// The bytes of one chunk, written out in one go. Unlike a vector's resize it
// leaves new room unfilled: the encoders write every byte they keep, and
// zeroing a MiB per chunk first would cost a pass over it.
class chunk_buffer {
public:
    // Room for n more bytes at the end, where the caller writes them; the
    // bytes count once passed to `keep`.
    std::uint8_t* room(std::size_t n) {
        if (capacity_ - size_ < n) {
            const std::size_t capacity = std::max(size_ + n, 2 * capacity_);
            auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
            if (size_ != 0) std::memcpy(bigger.get(), data_.get(), size_);
            data_ = std::move(bigger);
            capacity_ = capacity;
        }
        return data_.get() + size_;
    }
    void keep(const std::uint8_t* end) { size_ = static_cast<std::size_t>(end - data_.get()); }
    void clear() { size_ = 0; }
    const std::uint8_t* data() const { return data_.get(); }
    std::size_t size() const { return size_; }

private:
    std::unique_ptr<std::uint8_t[]> data_;
    std::size_t capacity_ = 0;
    std::size_t size_ = 0;
};

// Copies little-endian 16-bit samples with each top bit flipped: the high
// byte of each pair, eight bytes at a time, which the compiler vectorises.
// The mask is taken from bytes, so it holds whatever the machine's order.
void flip_top_bits(const std::uint8_t* in, std::size_t bytes, std::uint8_t* out) {
    constexpr std::uint8_t high_bytes[8] = {0, 0x80, 0, 0x80, 0, 0x80, 0, 0x80};
    std::uint64_t high_bits;
    std::memcpy(&high_bits, high_bytes, 8);
    std::size_t i = 0;
    for (; i + 8 <= bytes; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, in + i, 8);
        word ^= high_bits;
        std::memcpy(out + i, &word, 8);
    }
    for (; i < bytes; ++i) out[i] = static_cast<std::uint8_t>(in[i] ^ (i % 2 == 1 ? 0x80 : 0));
}

// Splits `count` frames of C interleaved samples into C runs of `count`,
// each sample xor `flip`. With C known when compiling, and the frame as the
// outer loop, the compiler turns the strided loads into vector shuffles:
// two and a half times as fast as a channel at a time.
template <std::size_t C>
void split_frames(const std::uint16_t* in, std::size_t count, std::uint16_t flip,
                  std::uint16_t* out) {
    for (std::size_t s = 0; s < count; ++s) {
        for (std::size_t c = 0; c < C; ++c) {
            out[c * count + s] = static_cast<std::uint16_t>(in[s * C + c] ^ flip);
        }
    }
}

using split_function = void (*)(const std::uint16_t*, std::size_t, std::uint16_t, std::uint16_t*);
// For every channel count of a few, in the machine's order little-endian;
// others, and big-endian machines, go a sample at a time.
constexpr split_function split_for[] = {nullptr,          split_frames<1>, split_frames<2>,
                                        split_frames<3>,  split_frames<4>, split_frames<5>,
                                        split_frames<6>,  split_frames<7>, split_frames<8>};

bool every_channel_in_order(const export_plan& plan) {
    if (plan.channels.size() != plan.file_channels) return false;
    for (std::uint32_t i = 0; i < plan.channels.size(); ++i) {
        if (plan.channels[i] != i) return false;
    }
    return true;
}

void widen(sample_extremes& e, std::int32_t value) {
    e.lowest = std::min(e.lowest, value);
    e.highest = std::max(e.highest, value);
}

// The extremes of `count` 16-bit samples in a row.
void widen_over(sample_extremes& e, const std::uint16_t* samples, std::size_t count) {
    std::int16_t lowest = INT16_MAX;
    std::int16_t highest = INT16_MIN;
    for (std::size_t i = 0; i < count; ++i) {
        const auto v = static_cast<std::int16_t>(samples[i]);
        lowest = std::min(lowest, v);
        highest = std::max(highest, v);
    }
    if (count != 0) {
        widen(e, lowest);
        widen(e, highest);
    }
}

// The EDF value of channel `c` in `frame`: the stored sample, an unsigned
// one moved down by 32768.
std::int32_t edf_value(const std::uint8_t* frame, std::uint32_t c, std::uint16_t flip) {
    return static_cast<std::int16_t>(sample_at(frame, c) ^ flip);
}

std::uint16_t edf_flip(const export_plan& plan) {
    return plan.samples == sample_format::unsigned_16 ? 0x8000 : 0;
}

// Turns chunks of whole frames into the format's bytes.
class encoder {
public:
    explicit encoder(const export_plan& plan)
        : plan_(plan),
          extremes_(plan.format == export_format::edf ? plan.channels.size() : 0) {}
    // EDF: each channel's extremes over the frames encoded.
    std::vector<sample_extremes> extremes() const { return extremes_; }

    // The frames of one chunk; the chunks of EDF hold whole records, but
    // for the last, which ends where the frames end.
    void encode(const std::uint8_t* frames, std::size_t count, chunk_buffer& out) {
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

    void samples(const std::uint8_t* frames, std::size_t count, chunk_buffer& out) {
        const sample_format format =
            plan_.format == export_format::wav ? plan_.samples : sample_format::signed_16;
        // Unsigned samples flipped in place where every channel goes out in
        // order, as for WAV of a whole recording.
        const std::size_t bytes = count * plan_.channels.size() * 2;
        std::uint8_t* p = out.room(bytes);
        out.keep(p + bytes);
        if (every_channel_in_order(plan_)) {
            if (format == sample_format::unsigned_16) {
                flip_top_bits(frames, bytes, p);
            } else {
                std::memcpy(p, frames, bytes);
            }
            return;
        }
        for (std::size_t f = 0; f < count; ++f) {
            const std::uint8_t* frame = frames + f * frame_bytes();
            for (std::uint32_t c : plan_.channels) p = put_sample(p, as_signed(sample_at(frame, c), format));
        }
    }

    void records(const std::uint8_t* frames, std::size_t count, chunk_buffer& out) {
        const std::size_t n = plan_.records.samples;
        const std::uint16_t flip = edf_flip(plan_);
        const split_function split =
            std::endian::native == std::endian::little && every_channel_in_order(plan_) &&
                    plan_.file_channels < std::size(split_for)
                ? split_for[plan_.file_channels]
                : nullptr;
        for (std::size_t first = 0; first < count; first += n) {
            const std::size_t held = std::min(n, count - first);
            const std::string annotations = edf_annotations(plan_.records, record_++);
            const std::size_t signal_bytes = 2 * n * plan_.channels.size();
            std::uint8_t* p = out.room(signal_bytes + annotations.size());
            if (split != nullptr && held == n) {
                // `frames` holds 16-bit samples (see write_export_data).
                split_columns_.resize(n * plan_.channels.size());
                split(reinterpret_cast<const std::uint16_t*>(frames + first * frame_bytes()), n, flip,
                      split_columns_.data());
                for (std::size_t c = 0; c < plan_.channels.size(); ++c) {
                    widen_over(extremes_[c], split_columns_.data() + c * n, n);
                }
                std::memcpy(p, split_columns_.data(), signal_bytes);
                p = std::copy(annotations.begin(), annotations.end(), p + signal_bytes);
                out.keep(p);
                continue;
            }
            for (std::size_t i = 0; i < plan_.channels.size(); ++i) {
                const std::uint8_t* sample =
                    frames + first * frame_bytes() + 2 * std::size_t{plan_.channels[i]};
                sample_extremes& extremes = extremes_[i];
                for (std::size_t s = 0; s < held; ++s, sample += frame_bytes()) {
                    const auto value = static_cast<std::uint16_t>((sample[0] | sample[1] << 8) ^ flip);
                    p = put_sample(p, value);
                    widen(extremes, static_cast<std::int16_t>(value));
                }
                // A last, short record repeats its last frame to its end.
                const std::uint8_t* last = sample - frame_bytes();
                for (std::size_t s = held; s < n; ++s) {
                    p = put_sample(p, static_cast<std::uint16_t>((last[0] | last[1] << 8) ^ flip));
                }
            }
            p = std::copy(annotations.begin(), annotations.end(), p);
            out.keep(p);
        }
    }

    void lines(const std::uint8_t* frames, std::size_t count, chunk_buffer& out) {
        // At most a time and a value of 24 characters a channel, and commas.
        // The plan's fields in locals: the text goes through char pointers,
        // which may alias anything, so fields would be loaded again after
        // every character written.
        const std::size_t channel_count = plan_.channels.size();
        const std::uint32_t* const channels = plan_.channels.data();
        const std::size_t line_room = 32 * (channel_count + 1);
        const std::size_t step = frame_bytes();
        const bool stored_values = plan_.stored_values;
        const bool is_signed = plan_.samples == sample_format::signed_16;
        const std::uint64_t first_frame = plan_.frames.first + done_;
        if (!stored_values) values_.prepare();
        for (std::size_t f = 0; f < count; ++f) {
            char* p = reinterpret_cast<char*>(out.room(line_room));
            p = times_.put(p, first_frame + f);
            const std::uint8_t* frame = frames + f * step;
            // The tables are larger than the caches and a recording's
            // samples may jump anywhere in them: the text of a frame a few
            // lines on is fetched while this one is written.
            if (!stored_values && f + fetch_ahead < count) {
                const std::uint8_t* later = frame + fetch_ahead * step;
                for (std::size_t i = 0; i < channel_count; ++i) {
                    values_.fetch(i, sample_at(later, channels[i]));
                }
            }
            for (std::size_t i = 0; i < channel_count; ++i) {
                *p++ = ',';
                const std::uint16_t stored = sample_at(frame, channels[i]);
                if (stored_values) {
                    const std::int32_t value =
                        is_signed ? static_cast<std::int16_t>(stored) : std::int32_t{stored};
                    p = std::to_chars(p, p + 8, value).ptr;
                } else {
                    p = values_.put(p, i, stored);
                }
            }
            *p++ = '\n';
            out.keep(reinterpret_cast<std::uint8_t*>(p));
        }
    }

    // scale × sample + offset as shortest text, kept per channel and sample
    // value once made: a channel has at most 65536 of them. Tables for as
    // many channels as a few MiB hold; the others are made every time. A
    // slot holds the text and, in its last byte, its length, so a value
    // reads one cache line.
    class value_text {
    public:
        explicit value_text(const export_plan& plan)
            : plan_(plan),
              tables_(std::min(plan.channels.size(), table_budget / table_bytes)) {}
        // Makes the tables' room, once, before the first line.
        void prepare() {
            for (table& t : tables_) {
                if (t.slots != nullptr) continue;
                // Zeroed: a length of 0 marks a text not made yet.
                t.room = std::make_unique<slot[]>(65536);
                t.slots = t.room.get();
            }
        }
        char* put(char* out, std::size_t index, std::uint16_t stored) {
            if (index < tables_.size()) {
                slot& cached = tables_[index].slots[stored];
                std::uint8_t length = cached.text[length_at];
                if (length == 0) {
                    length = static_cast<std::uint8_t>(make(cached.text, index, stored) - cached.text);
                    cached.text[length_at] = static_cast<char>(length);
                }
                std::memcpy(out, cached.text, longest);
                return out + length;
            }
            return make(out, index, stored);
        }
        void fetch(std::size_t index, std::uint16_t stored) const {
#if defined(__GNUC__)
            if (index < tables_.size()) __builtin_prefetch(tables_[index].slots + stored);
#else
            (void)index;
            (void)stored;
#endif
        }

    private:
        static constexpr std::size_t longest = 24;  // the longest shortest text of a double
        static constexpr std::size_t length_at = 31;
        struct alignas(32) slot {
            char text[32];
        };
        static constexpr std::size_t table_bytes = 65536 * sizeof(slot);
        static constexpr std::size_t table_budget = std::size_t{8} << 20;
        struct table {
            std::unique_ptr<slot[]> room;
            slot* slots = nullptr;
        };
        char* make(char* out, std::size_t index, std::uint16_t stored) const {
            const double sample = plan_.samples == sample_format::signed_16
                                      ? static_cast<double>(static_cast<std::int16_t>(stored))
                                      : static_cast<double>(stored);
            const channel_calibration& c = plan_.calibration[index];
            return put_shortest_text(out, calibrated_value(c, sample));
        }
        const export_plan& plan_;
        std::vector<table> tables_;
    };

    // Lines between a frame whose text is fetched and its writing: enough
    // to cover a fetch from memory, few enough to stay in the first cache.
    static constexpr std::size_t fetch_ahead = 8;

    const export_plan& plan_;
    csv_time_text times_{plan_.sample_interval};
    value_text values_{plan_};
    std::uint64_t done_ = 0;    // frames encoded so far
    std::uint64_t record_ = 0;  // the next EDF record
    std::vector<std::uint16_t> split_columns_;  // one EDF record's signals
    std::vector<sample_extremes> extremes_;     // EDF: per channel written
};

}  // namespace

csv_time_text::csv_time_text(double interval) : interval_(interval) {
    const decimal_parts d = decimal_parts_of(interval);
    step_ = d.digits;
    decimals_ = -d.exponent;
    for (; decimals_ < 0 && step_ < limit; ++decimals_) step_ *= 10;
    const bool exact = decimals_ >= 0 && decimals_ <= 22 && step_ != 0 && step_ < limit;
    if (!exact) return;
    for (int i = 0; i < decimals_; ++i) power_ *= 10;
    frame_limit_ = limit / step_;
}

void csv_time_text::count_to(std::uint64_t frame, std::uint64_t units) {
    if (frame_ != UINT64_MAX && frame == frame_ + 1) {
        // Adds step_ to the digits, a digit at a time from the last.
        std::uint64_t carry = step_;
        for (int i = digits_end - 1; carry != 0; --i) {
            if (i < first_) {
                digits_[i] = '0';
                first_ = i;
            }
            std::uint64_t sum = static_cast<std::uint64_t>(digits_[i] - '0') + carry % 10;
            carry /= 10;
            if (sum >= 10) {
                sum -= 10;
                ++carry;
            }
            digits_[i] = static_cast<char>('0' + sum);
        }
    } else {
        char text[24];
        char* const end = std::to_chars(text, text + sizeof text, units).ptr;
        first_ = digits_end - static_cast<int>(end - text);
        std::copy(text, end, digits_ + first_);
    }
    frame_ = frame;
}

char* csv_time_text::put(char* out, std::uint64_t frame) {
    const double time = static_cast<double>(frame) * interval_;
    if (frame < frame_limit_) {
        const std::uint64_t units = frame * step_;
        count_to(frame, units);
        // Both operands exact, so one correctly rounded division: the
        // decimal reads as this double, and with at most 15 digits no
        // shorter one does.
        if (static_cast<double>(units) / power_ == time) {
            if (units == 0) {
                *out = '0';
                return out + 1;
            }
            const char* const digits = digits_ + first_;
            const char* const last = digits_ + digits_end;
            const auto total = static_cast<int>(last - digits);
            const char* significant_end = last;
            while (significant_end[-1] == '0') --significant_end;
            const auto significant = static_cast<int>(significant_end - digits);
            // The plain decimal: the fraction's trailing zeros go.
            const int dropped = std::min(total - significant, decimals_);
            const int count = total - dropped;
            const int decimals = decimals_ - dropped;
            const int plain = decimals == 0 ? count : count <= decimals ? 2 + decimals : count + 1;
            // The shortest text takes the exponent form where it is shorter
            // ("1e-05", "1e+05"): its length from the significant digits.
            const int exponent = total - 1 - decimals_;
            const int exponent_form = significant + (significant > 1 ? 1 : 0) + 2 +
                                      (exponent >= 100 || exponent <= -100 ? 3 : 2);
            if (exponent_form >= plain) {
                // Copies of a fixed size, which compile to a few moves: the
                // room after the text is the line's, overwritten next.
                if (decimals == 0) {
                    std::memcpy(out, digits, 16);
                    return out + count;
                }
                if (count > decimals) {
                    const int whole = count - decimals;
                    std::memcpy(out, digits, 16);
                    out[whole] = '.';
                    std::memcpy(out + whole + 1, digits + whole, 16);
                    return out + count + 1;
                }
                *out++ = '0';
                *out++ = '.';
                out = std::fill_n(out, decimals - count, '0');
                return std::copy(digits, digits + count, out);
            }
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
    // Two chunks of output: one is written while the next is made, and the
    // input after it is read.
    chunk_buffer encoded[2];
    int next = 0;
    encoder encode(plan);
    read_ahead chunks(in, total * frame_bytes, chunk_frames * frame_bytes);
    write_behind writer(out);
    while (result.frames_written < total) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, total - result.frames_written));
        const read_ahead::block block = chunks.next();
        const io_result r = block.read;
        if (r.error != 0 || r.count < wanted * frame_bytes) {
            result.write_error = writer.finish();
            if (result.write_error == 0) {
                result.read_error = r.error;
                result.input_ended = r.error == 0;
            }
            return result;
        }
        // 16-bit samples, which the EDF records read as such.
        const auto* frames = reinterpret_cast<const std::uint8_t*>(block.samples);
        chunk_buffer& chunk = encoded[next];
        next ^= 1;
        chunk.clear();
        encode.encode(frames, wanted, chunk);
        if (int e = writer.hand_over(chunk.data(), chunk.size())) {
            result.write_error = e;
            return result;
        }
        result.frames_written += wanted;
        if (progress != nullptr) progress->copied(wanted * frame_bytes);
    }
    result.write_error = writer.finish();
    result.extremes = encode.extremes();
    return result;
}

export_result scan_edf_extremes(byte_input& in, const export_plan& plan, copy_observer* progress) {
    export_result result;
    result.extremes.resize(plan.channels.size());
    const std::size_t frame_bytes = 2 * std::size_t{plan.file_channels};
    const std::uint64_t total = plan.frames.count;
    const std::size_t chunk_frames = std::max<std::size_t>(chunk_bytes / frame_bytes, 1);
    const std::uint16_t flip = edf_flip(plan);
    read_ahead chunks(in, total * frame_bytes, chunk_frames * frame_bytes);
    while (result.frames_written < total) {
        const auto wanted =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk_frames, total - result.frames_written));
        const read_ahead::block block = chunks.next();
        if (block.read.error != 0 || block.read.count < wanted * frame_bytes) {
            result.read_error = block.read.error;
            result.input_ended = block.read.error == 0;
            return result;
        }
        const auto* frames = reinterpret_cast<const std::uint8_t*>(block.samples);
        for (std::size_t f = 0; f < wanted; ++f) {
            const std::uint8_t* frame = frames + f * frame_bytes;
            for (std::size_t i = 0; i < plan.channels.size(); ++i) {
                widen(result.extremes[i], edf_value(frame, plan.channels[i], flip));
            }
        }
        result.frames_written += wanted;
        if (progress != nullptr) progress->copied(wanted * frame_bytes);
    }
    return result;
}

}  // namespace qvswrap

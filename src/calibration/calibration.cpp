/*
 * Finds each channel's smallest, largest and mean sample over a window of frames and turns them
 * into a scale and an offset. add_frames spreads the samples over lanes, one for each sample
 * position in a row of frames, and totals joins a channel's lanes again. The vector loops and the
 * scalar add_lanes share the same extremes and partial sums per lane, and both work on samples
 * shifted into signed range. compute_calibration rewinds its input after reading, while
 * read_stream_window keeps the bytes it read for its caller.
 */
#include "calibration/calibration.h"

#include <algorithm>
#include <bit>
#include <cstring>
#include <numeric>

#include "base/byte_coding.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#include <immintrin.h>
#endif

namespace qvswrap {

namespace {

// A row of lanes is a whole number of frames, a multiple of 32 samples long
// where that stays small, so that the loop over a row runs whole vectors.
std::size_t frames_per_row(std::uint32_t channel_count) {
    // Without this, lanes would be 0 and the last line would divide by it.
    if (channel_count == 0) return 1;
    // Six channels: the gcd is 2, so 16 frames make 96 lanes, and 512 / 96 = 5 of those make a row
    // of 80 frames or 480 lanes. With 525 channels, 32 frames would need 16800 lanes, so a row is
    // a single frame.
    const std::size_t aligned = 32 / std::gcd<std::size_t>(channel_count, 32);
    const std::size_t lanes = aligned * channel_count;
    if (lanes > 16384) return 1;
    return aligned * std::max<std::size_t>(1, 512 / lanes);
}

// Rows whose samples (at most 32768 in size after the bias) a 32-bit partial
// sum holds without overflow.
constexpr std::size_t rows_per_partial_sum = 65535;
// Bytes of rows taken in one pass over the groups of lanes.
constexpr std::size_t block_bytes = 16384;

std::int16_t biased_sample(const std::uint8_t* p, std::uint16_t bias) {
    std::uint16_t raw;
    if constexpr (std::endian::native == std::endian::little) {
        std::memcpy(&raw, p, sizeof raw);
    } else {
        raw = get_u16(p);
    }
    // With a bias of 0x8000 the XOR flips the top bit, which subtracts 32768: 0 becomes -32768 and
    // 65535 becomes 32767. Order is kept, so signed minimum and maximum work for both formats.
    return static_cast<std::int16_t>(raw ^ bias);
}

// Whole rows of `lanes` samples, a group of lanes at a time down all the
// rows, so that a group's extremes and sums stay in registers. Each returns
// the first lane it left to the caller: the lanes past its last whole group.
//
// Samples are multiplied and added in pairs: (1, 0) takes each pair's first
// sample, (0, 1) its second, both widened to 32 bits, so every lane keeps a
// sum of its own.
#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#define QVS_VECTOR_ROWS 1
// `first` lets this carry on where a wider loop stopped. Extremes are loaded from the arrays and
// sums are added to them, so results build up over calls; the caller must keep the rows within
// what a 32-bit sum can hold.
std::size_t add_rows_sse2(const std::uint8_t* rows, std::size_t row_count, std::size_t first,
                          std::size_t lanes, std::uint16_t bias, std::int16_t* minimum,
                          std::int16_t* maximum, std::int32_t* sum) {
    const __m128i flip = _mm_set1_epi16(static_cast<short>(bias));
    const __m128i first_of_pair = _mm_set1_epi32(1);
    // The 1 lands in the upper 16 bits of each 32-bit element, which is the second sample of the
    // pair.
    const __m128i second_of_pair = _mm_set1_epi32(1 << 16);
    const std::size_t row_bytes = lanes * sample_bytes;
    auto load = [](const void* p) { return _mm_loadu_si128(static_cast<const __m128i*>(p)); };
    auto store = [](void* p, __m128i v) { _mm_storeu_si128(static_cast<__m128i*>(p), v); };
    std::size_t group = first;
    for (; group + 8 <= lanes; group += 8) {
        __m128i low = load(minimum + group), high = load(maximum + group);
        __m128i firsts = _mm_setzero_si128(), seconds = firsts;
        const std::uint8_t* row = rows + group * sample_bytes;
        for (std::size_t r = 0; r < row_count; ++r, row += row_bytes) {
            const __m128i x = _mm_xor_si128(load(row), flip);
            low = _mm_min_epi16(low, x);
            high = _mm_max_epi16(high, x);
            firsts = _mm_add_epi32(firsts, _mm_madd_epi16(x, first_of_pair));
            seconds = _mm_add_epi32(seconds, _mm_madd_epi16(x, second_of_pair));
        }
        store(minimum + group, low);
        store(maximum + group, high);
        std::int32_t sums[2][4];
        store(sums[0], firsts);
        store(sums[1], seconds);
        for (std::size_t i = 0; i < 4; ++i) {
            // Element i of the two vectors came from lanes 2i and 2i + 1, so the sums are
            // interleaved back: in group 8, i = 3 goes to lanes 14 and 15.
            sum[group + 2 * i] += sums[0][i];
            sum[group + 2 * i + 1] += sums[1][i];
        }
    }
    return group;
}

// The same with 16 lanes to a vector, where the processor has them.
__attribute__((target("avx2"))) std::size_t add_rows_avx2(
    const std::uint8_t* rows, std::size_t row_count, std::size_t lanes, std::uint16_t bias,
    std::int16_t* minimum, std::int16_t* maximum, std::int32_t* sum) {
    const __m256i flip = _mm256_set1_epi16(static_cast<short>(bias));
    const __m256i first_of_pair = _mm256_set1_epi32(1);
    const __m256i second_of_pair = _mm256_set1_epi32(1 << 16);
    const std::size_t row_bytes = lanes * sample_bytes;
    std::size_t group = 0;
    for (; group + 16 <= lanes; group += 16) {
        auto* low_at = reinterpret_cast<__m256i*>(minimum + group);
        auto* high_at = reinterpret_cast<__m256i*>(maximum + group);
        __m256i low = _mm256_loadu_si256(low_at), high = _mm256_loadu_si256(high_at);
        __m256i firsts = _mm256_setzero_si256(), seconds = firsts;
        const std::uint8_t* row = rows + group * sample_bytes;
        for (std::size_t r = 0; r < row_count; ++r, row += row_bytes) {
            const __m256i x =
                _mm256_xor_si256(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(row)), flip);
            low = _mm256_min_epi16(low, x);
            high = _mm256_max_epi16(high, x);
            firsts = _mm256_add_epi32(firsts, _mm256_madd_epi16(x, first_of_pair));
            seconds = _mm256_add_epi32(seconds, _mm256_madd_epi16(x, second_of_pair));
        }
        _mm256_storeu_si256(low_at, low);
        _mm256_storeu_si256(high_at, high);
        std::int32_t sums[2][8];
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums[0]), firsts);
        _mm256_storeu_si256(reinterpret_cast<__m256i*>(sums[1]), seconds);
        for (std::size_t i = 0; i < 8; ++i) {
            // The 256-bit multiply-add also pairs neighbouring samples in order, so the lanes need
            // no reshuffling.
            sum[group + 2 * i] += sums[0][i];
            sum[group + 2 * i + 1] += sums[1][i];
        }
    }
    return group;
}
#endif

std::size_t add_rows_in_registers(const std::uint8_t* rows, std::size_t row_count,
                                  std::size_t lanes, std::uint16_t bias, std::int16_t* minimum,
                                  std::int16_t* maximum, std::int32_t* sum) {
#if QVS_VECTOR_ROWS
    // The processor is asked once, at the first call. This test must guard the AVX2 function,
    // whose instructions would fault on a processor without them.
    static const bool avx2 = __builtin_cpu_supports("avx2");
    const std::size_t first =
        avx2 ? add_rows_avx2(rows, row_count, lanes, bias, minimum, maximum, sum) : 0;
    // Takes up the lanes after the last group of 16. With 525 lanes, AVX2 covers 512, this covers
    // 8 more and returns 520, leaving five to the caller.
    return add_rows_sse2(rows, row_count, first, lanes, bias, minimum, maximum, sum);
#else
    (void)rows, (void)row_count, (void)lanes, (void)bias, (void)minimum, (void)maximum, (void)sum;
    // No lane is done, so the caller sends whole rows through add_lanes.
    return 0;
#endif
}

// A single value serves every channel. `values` must not be empty and must have passed
// fits_channels, or the index can run past its end.
double picked(const std::vector<double>& values, std::size_t channel) {
    return values[values.size() == 1 ? 0 : channel];
}

}  // namespace

bool fits_channels(const std::vector<double>& values, std::uint32_t channel_count) {
    return values.size() <= 1 || values.size() == channel_count;
}

statistics_window::statistics_window(std::uint32_t channel_count, sample_format format)
    : channels_(channel_count),
      bias_(format == sample_format::signed_16 ? 0 : 0x8000),
      frames_per_row_(frames_per_row(channel_count)) {
    const std::size_t lanes = frames_per_row_ * channel_count;
    // Neutral starting extremes: the first sample of a lane replaces both.
    minimum_.assign(lanes, std::numeric_limits<std::int16_t>::max());
    maximum_.assign(lanes, std::numeric_limits<std::int16_t>::min());
    partial_sum_.assign(lanes, 0);
    sum_.assign(lanes, 0);
}

// Adds one sample to each lane from `first` up to, but not including, `end`. `samples` points at
// the sample of lane `first`, not at the start of the row.
void statistics_window::add_lanes(const std::uint8_t* samples, std::size_t first,
                                  std::size_t end) {
    std::int16_t* __restrict minimum = minimum_.data() + first;
    std::int16_t* __restrict maximum = maximum_.data() + first;
    std::int32_t* __restrict sum = partial_sum_.data() + first;
    const std::uint16_t bias = bias_;
    const std::size_t n = end - first;
    for (std::size_t j = 0; j < n; ++j) {
        const std::int16_t x = biased_sample(samples + j * sample_bytes, bias);
        minimum[j] = std::min(minimum[j], x);
        maximum[j] = std::max(maximum[j], x);
        sum[j] += x;
    }
}

// Has to run before any lane has taken more than rows_per_partial_sum samples: 65535 * 32768 =
// 2147450880 still fits in 32 signed bits, one more sample of that size might not.
void statistics_window::add_partial_sums() {
    for (std::size_t j = 0; j < sum_.size(); ++j) sum_[j] += partial_sum_[j];
    std::fill(partial_sum_.begin(), partial_sum_.end(), 0);
    rows_in_partial_sum_ = 0;
}

// Frames may arrive in pieces of any size: the place in the current row is worked out from
// frames_, so the way the input is cut does not change the totals.
void statistics_window::add_frames(const std::uint8_t* frames, std::size_t frame_count) {
    if (channels_ == 0) return;
    const std::size_t frame_size = std::size_t{channels_} * sample_bytes;
    const std::size_t lanes = minimum_.size();
    while (frame_count > 0) {
        const auto in_row = static_cast<std::size_t>(frames_ % frames_per_row_);
        // Whole rows, as many as the partial sums can still take; a few rows
        // of very many channels go lane by lane, which costs less there.
        if (in_row == 0 && frame_count >= 4 * frames_per_row_) {
            // At most a block the first-level cache holds: each group of
            // lanes walks the same rows again.
            const std::size_t rows_per_block =
                std::max<std::size_t>(4, block_bytes / (lanes * sample_bytes));
            // Each of the three limits is at least 1 here, so the loop gets ahead. With six
            // channels a row is 960 bytes, which allows 17 rows in a block; 1000 frames then give
            // 12 rows, and the last 40 frames go through add_lanes below.
            const std::size_t rows = std::min({frame_count / frames_per_row_,
                                               rows_per_partial_sum - rows_in_partial_sum_,
                                               rows_per_block});
            const std::size_t done =
                add_rows_in_registers(frames, rows, lanes, bias_, minimum_.data(),
                                      maximum_.data(), partial_sum_.data());
            // Finishes the lanes past the last whole vector group, row by row; skipped when the
            // vector loops covered them all.
            for (std::size_t r = 0; done < lanes && r < rows; ++r) {
                add_lanes(frames + (r * lanes + done) * sample_bytes, done, lanes);
            }
            frames += rows * frames_per_row_ * frame_size;
            frame_count -= rows * frames_per_row_;
            frames_ += rows * frames_per_row_;
            rows_in_partial_sum_ += rows;
            // Equality is enough, because `rows` was limited to the room left.
            if (rows_in_partial_sum_ == rows_per_partial_sum) add_partial_sums();
            continue;
        }
        // Stops at the end of the row at the latest, so that the next pass starts on a row
        // boundary and can take the vector path.
        const std::size_t taken = std::min(frame_count, frames_per_row_ - in_row);
        add_lanes(frames, in_row * channels_, (in_row + taken) * channels_);
        frames += taken * frame_size;
        frame_count -= taken;
        frames_ += taken;
        // A row counts once it is complete. An unfinished one adds at most one more sample to a
        // lane, which still fits because a full count is emptied at once.
        if (in_row + taken == frames_per_row_ && ++rows_in_partial_sum_ == rows_per_partial_sum) {
            add_partial_sums();
        }
    }
}

void statistics_window::add_samples(const std::uint16_t* samples, std::size_t frame_count) {
    if constexpr (std::endian::native == std::endian::little) {
        // On a little-endian machine the values already lie in memory as the bytes that add_frames
        // expects.
        add_frames(reinterpret_cast<const std::uint8_t*>(samples), frame_count);
    } else {
        // Back to little-endian bytes, a bounded block of frames at a time.
        const std::size_t channels = std::max<std::size_t>(channels_, 1);
        // More than 4096 channels still give a block of one frame; `channels` is at least 1 to
        // keep the division valid.
        const std::size_t block = std::max<std::size_t>(1, 4096 / channels);
        std::vector<std::uint8_t> bytes(block * channels * sample_bytes);
        while (frame_count > 0) {
            const std::size_t n = std::min(block, frame_count);
            for (std::size_t i = 0; i < n * channels_; ++i) put_u16(&bytes[i * 2], samples[i]);
            add_frames(bytes.data(), n);
            samples += n * channels_;
            frame_count -= n;
        }
    }
}

// The offset is minus the mean times the scale, so that sample * scale + offset is zero at the
// mean. For samples from 0 to 400 with mean 100, the scale is 2 / 400 / 1.5 = 0.00333 and the
// offset -0.333. With no frames the scale is 1.333 and the offset zero.
std::vector<channel_calibration> statistics_window::calibrations(
    const calibration_request& request) const {
    std::vector<channel_calibration> result;
    result.reserve(channels_);
    for (std::size_t channel = 0; channel < channels_; ++channel) {
        const auto [minimum, maximum, sum] = totals(channel);
        // The sum is exact; the mean is the true mean, rounded once while the
        // sum stays within the 53 bits a double holds exactly.
        double centre = 0.0;
        double range = 1.0;
        if (frames_ > 0) {
            centre = static_cast<double>(sum) / static_cast<double>(frames_);
            range = static_cast<double>(maximum - minimum);
            // A constant channel has no range to divide by; it gets the scale of a range of 1.
            if (range == 0.0) range = 1.0;
        }
        // Two divisions in this order: the stored scale depends on it.
        double scale = (2.0 / range) / 1.5;
        double offset = (-centre) * scale;
        // A requested scale also changes the computed offset, which still has to cancel the mean
        // at the new scale.
        if (!request.scales.empty()) {
            scale = picked(request.scales, channel);
            offset = (-centre) * scale;
        }
        // Comes last so that a requested offset is not overwritten by the one derived from the
        // scale.
        if (!request.offsets.empty()) offset = picked(request.offsets, channel);
        result.push_back({scale, offset});
    }
    return result;
}

// A channel owns every channels_-th lane, starting at its own number. Pending partial sums are
// added in without being moved, so this can be called at any point between two add_frames calls.
statistics_window::channel_totals statistics_window::totals(std::size_t channel) const {
    channel_totals t{std::numeric_limits<std::int16_t>::max(),
                     std::numeric_limits<std::int16_t>::min(), 0};
    for (std::size_t j = channel; j < sum_.size(); j += channels_) {
        t.minimum = std::min<std::int32_t>(t.minimum, minimum_[j]);
        t.maximum = std::max<std::int32_t>(t.maximum, maximum_[j]);
        t.sum += sum_[j] + partial_sum_[j];
    }
    // Without frames the extremes are still the neutral ones, minimum above maximum, so callers
    // must look at frames_ before using them.
    if (frames_ == 0) return t;
    // Back from the signed lanes to the file's values.
    const std::int64_t bias = bias_;
    t.minimum += static_cast<std::int32_t>(bias);
    t.maximum += static_cast<std::int32_t>(bias);
    // Each sample was lowered by the bias, so the sum lacks it once per frame: 32768 and 32770
    // were added as 0 and 2, and 2 + 2 * 32768 = 65538 is their true sum.
    t.sum += bias * static_cast<std::int64_t>(frames_);
    return t;
}

std::vector<std::uint32_t> statistics_window::narrow_channels(
    const calibration_request& request) const {
    // A span of 1023 is listed, 1024 is not; a constant channel, with span 0, is.
    constexpr std::int32_t narrow_span = 65536 / 64;
    std::vector<std::uint32_t> narrow;
    // Requested scales replace those derived from the range, so a small range has no effect then.
    if (frames_ == 0 || !request.scales.empty()) return narrow;
    for (std::uint32_t channel = 0; channel < channels_; ++channel) {
        const channel_totals t = totals(channel);
        if (t.maximum - t.minimum < narrow_span) narrow.push_back(channel);
    }
    return narrow;
}

// Reading begins wherever `raw` stands; `start` is only the place to return to afterwards. A
// failed read returns at once and leaves the position where it stopped.
calibration_result compute_calibration(byte_input& raw, std::int64_t start,
                                       std::uint32_t channel_count, sample_format format,
                                       std::uint64_t frame_limit,
                                       const calibration_request& request) {
    const std::uint64_t window_frames = request.frames_to_read(frame_limit);
    statistics_window window(channel_count, format);
    const auto frame_bytes = static_cast<std::size_t>(qvswrap::frame_bytes(channel_count));
    // Read in chunks of whole frames; memory stays bounded at any channel
    // count and window length.
    const std::size_t frames_per_chunk =
        std::max<std::size_t>(1, (std::size_t{1} << 18) / std::max<std::size_t>(frame_bytes, 1));
    // A window shorter than a chunk gets a buffer of just its own size. For frames of 12 bytes a
    // chunk is 262144 / 12 = 21845 frames.
    std::vector<std::uint8_t> chunk(
        static_cast<std::size_t>(std::min<std::uint64_t>(frames_per_chunk, window_frames)) *
        frame_bytes);
    // Frames of no bytes would never move the count and would be divided by below.
    while (frame_bytes > 0 && window.frame_count() < window_frames) {
        const auto frames = static_cast<std::size_t>(
            std::min<std::uint64_t>(frames_per_chunk, window_frames - window.frame_count()));
        io_result r = read_full(raw, chunk.data(), frames * frame_bytes);
        if (r.error != 0) return {{}, r.error, {}, 0};
        // A cut frame at the end is left out: 100 bytes of 12-byte frames count as 8 frames.
        window.add_frames(chunk.data(), r.count / frame_bytes);
        // Input that ends before the window does is no error; the statistics cover the frames
        // there were.
        if (r.count < frames * frame_bytes) break;
    }
    // A window of no frames has read nothing, so an input that cannot seek is not asked to.
    if (window_frames > 0) {
        if (int error = raw.seek_to(start); error != 0) return {{}, error, {}, 0};
    }
    return {window.calibrations(request), 0, window.narrow_channels(request), window.frame_count()};
}

// Serves input that is read once: the bytes stay in `kept.frames` for the caller to use again,
// together with the statistics made from them.
stream_window read_stream_window(byte_input& raw, std::uint32_t channel_count,
                                 sample_format format, const calibration_request& request,
                                 std::size_t head_bytes) {
    stream_window kept;
    const auto frame_bytes = static_cast<std::size_t>(qvswrap::frame_bytes(channel_count));
    const std::uint64_t window_frames = request.frames_to_read(whole_recording);
    const std::size_t kept_frames = static_cast<std::size_t>(
        std::min<std::uint64_t>(window_frames, statistics_window_frames));
    std::size_t capacity = std::max(kept_frames * frame_bytes, head_bytes);
    // Rounds up to whole frames, so that a full buffer does not end inside one: 100 bytes of
    // 12-byte frames become 108.
    if (frame_bytes > 0) capacity = (capacity + frame_bytes - 1) / frame_bytes * frame_bytes;
    // Left uninitialised: only the pages that the window's bytes fill are used.
    kept.frames.reset(new std::uint8_t[std::max<std::size_t>(capacity, 1)]);
    io_result r = read_full(raw, kept.frames.get(), capacity);
    // An error does not end the function. What arrived before it is still counted and measured, so
    // the caller has to check `error` before relying on the results.
    kept.error = r.error;
    kept.ended = r.count < capacity;
    kept.bytes_read = r.count;
    kept.bytes_in_whole_frames = frame_bytes == 0 ? 0 : r.count / frame_bytes * frame_bytes;
    auto window = std::make_unique<statistics_window>(channel_count, format);
    const std::uint64_t whole_frames =
        frame_bytes == 0 ? 0 : kept.bytes_in_whole_frames / frame_bytes;
    // `head_bytes` can make the buffer longer than the window; frames past the window are kept but
    // not measured.
    window->add_frames(kept.frames.get(),
                       static_cast<std::size_t>(std::min(whole_frames, window_frames)));
    if (kept.ended || window->frame_count() == window_frames) {
        kept.channels = window->calibrations(request);
        kept.narrow_channels = window->narrow_channels(request);
        kept.window_frames = window->frame_count();
    } else {
        // The window reaches beyond the buffer and input remains, so the unfinished statistics
        // pass to the caller, who can add the frames that follow; `channels` is not filled in
        // here.
        kept.statistics = std::move(window);
    }
    return kept;
}

}  // namespace qvswrap

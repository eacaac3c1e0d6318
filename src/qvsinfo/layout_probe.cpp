#include "qvsinfo/layout_probe.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <numeric>

#include "base/vector_clones.h"

namespace qvswrap {

namespace {

// Every number the guess turns on, and why it has its value. A count's
// roughness is its mean step (sample i to sample i + count) over the mean
// step between random samples: 0 for a signal that never changes, about 1
// for white noise; its score is 1 minus that.
struct probe_tuning {
    // What is read. Data up to 4 MiB whole; of more, 16 stretches of 256 KiB
    // from its start to its end: the same 4 MiB whatever the size, and a
    // recording with a silent start or a cut end is still read where it
    // carries a signal.
    std::size_t whole_read_limit = 4 << 20;
    std::size_t stretch_bytes = 256 << 10;
    std::size_t stretch_count = 16;

    // Which counts are measured, on how many pairs.
    std::uint32_t max_channels = 65535;  // the most a QVS file holds
    // Every count up to 512 in depth: all but a probe's hundreds of sites,
    // on 65536 pairs each, where the sampling noise of a roughness is well
    // under 1%.
    std::uint32_t thorough_limit = 512;
    std::size_t thorough_pairs = 65536;
    // Above it a first look at each count on 512 pairs, too noisy to decide
    // on (among 65000 counts of white noise some look 15% smoother than they
    // are), and the 16 smoothest of them again in depth.
    std::size_t coarse_pairs = 512;
    std::size_t refined_count = 16;
    // Pairs in runs of 256 neighbours: long enough for wide vectors and the
    // cache, short enough to spread over a stretch.
    std::size_t run_length = 256;
    // The first look takes 16 neighbouring counts side by side, in one pass
    // over their samples: one count at a time costs more than its few steps.
    std::uint32_t lag_block = 16;
    // The spread every roughness is measured against: 65536 random pairs.
    std::size_t random_pairs = 65536;
    // Comparing the positions of a frame: at least 524288 steps, and 256 at
    // each position of a long frame, so that differences of a few hundredths
    // stand above the sampling noise.
    std::size_t position_steps = 524288;
    std::size_t position_steps_each = 256;
    // A step of at least three quarters of the range in one reading is one
    // of at most a quarter in the other: the pair straddles that reading's
    // wrap point. The steep slopes of a real signal stay below it.
    int wrap_step = 49152;

    // When the data gives no basis for a guess: fewer samples, or fewer of
    // the random pairs that differ, than 64 (a constant with a few glitches);
    // fewer than 32 whole frames of the guess, too few steps of one frame to
    // tell from noise; a guess no smoother than 0.75 of the random spread, or
    // than 0.85 of the median count's roughness, where nothing stands out.
    std::uint64_t fewest_samples = 64;
    std::uint64_t fewest_differing = 64;
    std::uint64_t fewest_frames = 32;
    double noise_roughness = 0.75;
    double noise_of_median = 0.85;

    // Which counts are tested. Those at most 1.5 times as rough as the
    // smoothest (or 0.003 rougher, for a nearly still signal): channels that
    // carry one source look smoother as fewer channels, and a count far
    // rougher never wins by being smaller.
    double nearly_best_ratio = 1.5;
    double nearly_best_margin = 0.003;
    // A divisor of the smoothest count up to 0.3 rougher: a held tone or
    // mains hum makes a multiple of the true count smoother than the count.
    double hum_divisor_room = 0.3;
    // The smoothest count's neighbours 1.5 times as rough and more: a sharp
    // dip, as a frame of channels that differ makes (a repeating signal is
    // nearly as smooth a sample either side).
    double sharp_dip_ratio = 1.5;
    double sharp_dip_margin = 0.005;
    // A repeat of more than 64 frames under a sharp dip (a tone of 1 kHz at
    // 48 kHz repeats within a few dozen) passes only where the mean steps at
    // the frame's positions change smoothly (their pattern under 0.5, near 0
    // for a signal, near 1 for the unrelated levels of channels).
    std::uint32_t longest_repeat = 64;
    double repeat_pattern = 0.5;

    // How a count is tested: against its multiples up to 8 times; the
    // positions of its doubled frame (2) compared in size and sign; the
    // spreads at longer frames up to 4096 samples.
    std::uint32_t largest_multiple_checked = 8;
    std::uint32_t largest_period_compared = 2;
    std::uint32_t largest_period_spread = 4096;
    // A count rougher than its doubled frame by 8% (plus 0.005), or than a
    // longer one by half, is refuted: steps over two frames of a real signal
    // are larger than over one, and a held tone makes a multiple smoother
    // only where it repeats within about that many frames.
    double doubled_frame_room = 1.08;
    double longer_frame_room = 1.5;
    double multiple_margin = 0.005;
    // Unlike positions refute a count only where its doubled frame is at
    // most 2.5 times as rough: where it is far rougher, a periodic part of
    // one channel is the likelier cause, not a channel next to another.
    double frame_smoother_ratio = 2.5;
    // The doubled frame counts as compared with 64 steps at every position.
    std::uint64_t compared_steps = 64;
    // How unlike positions may be before they show more channels: a floor
    // for real signals (0.1, and 0.12 for the spreads, whose means per
    // position cost a little), and the sampling noise, 4 / sqrt(steps) at
    // the position with fewest.
    double unlikeness_floor = 0.1;
    double spread_floor = 0.12;
    double position_noise = 4.0;
    // Longer frames where the roughness dips below 0.99 of both neighbouring
    // multiples, the 6 deepest: the frames of a source that several channels
    // share, or of a part of one channel that repeats.
    double dip_depth = 0.99;
    std::size_t dips_compared = 6;
    // A frame's end stands out where its steps are larger than the rest by
    // more than 0.5 (1.65 times, in the logarithm) and by 8 standard errors:
    // an end that sampling noise makes stand out is far rarer than that. The
    // variance is at least 0.01, so that a few equal steps are no certainty.
    double outlier_size = 0.5;
    double outlier_errors = 8.0;
    double least_variance = 0.01;

    // A long frame found by its end (a probe's sites): of 64 channels or
    // more, at most 0.25 rougher than the smoothest count, its end's steps
    // larger than those before by more than 1 (2.7 times); the 16 smoothest
    // such counts are checked, each over 32 steps a position at least. On the
    // evaluation's files the probes stood out by 2.0 to 5.2, every other file
    // by 0.36 at most.
    std::uint32_t long_frame_least = 64;
    double long_frame_room = 0.25;
    double long_frame_end = 1.0;
    std::size_t long_frames_tested = 16;
    std::uint64_t far_fewest_steps = 32;

    // What is reported: a multiple at most 1.25 times as rough (plus 0.01)
    // scores nearly as well; up to three runners-up.
    double close_multiple_ratio = 1.25;
    double close_multiple_margin = 0.01;
    std::size_t most_runners_up = 3;

    // How sure. High only when every test speaks clearly: 256 whole frames
    // and more; a score of 0.65 and more (roughness 0.35); every count that
    // is no multiple of the guess three times as rough (and 0.25 rougher);
    // the format resting on 16 steps across a wrap point, at most one in 20
    // of them the other way; 1000 steps one frame apart.
    std::uint64_t clear_frames = 256;
    double clear_roughness = 0.35;
    double rival_ratio = 3.0;
    double rival_margin = 0.25;
    std::uint64_t format_crossings = 16;
    std::uint64_t crossings_per_stray = 20;
    std::uint64_t clear_steps = 1000;
    // And no count 64 or more times the guess about as smooth (1.5 times as
    // rough, plus 0.005): in a real signal steps grow with the distance, so
    // that is a long frame of channels alike that the tests may have missed.
    std::uint64_t far_frames = 64;
    double far_alike_ratio = 1.5;
    double far_alike_margin = 0.005;
};

constexpr probe_tuning tuning{};

// The kernels add up to this many steps in 32-bit sums, which vectorise
// better: 65536 steps of at most 65535 fit.
constexpr std::size_t steps_per_sum = 65536;

// A stretch of whole samples in the caller's bytes, read where they lie:
// no copy, so the probe's memory is the bytes read and little more.
struct stretch {
    const unsigned char* bytes = nullptr;  // its first sample
    std::size_t length = 0;                // in samples
    std::uint64_t first = 0;               // its first sample's position in the data

    std::uint16_t operator[](std::size_t i) const {
        return static_cast<std::uint16_t>(bytes[2 * i] | bytes[2 * i + 1] << 8);
    }
};

struct sample_set {
    std::vector<stretch> stretches;
    std::size_t longest = 0;
    std::size_t total = 0;

    template <class F>
    void for_each_sample(F f) const {
        for (const stretch& s : stretches) {
            for (std::size_t i = 0; i < s.length; ++i) f(s[i]);
        }
    }
};

sample_set stretches_of(std::span<const probe_chunk> chunks) {
    sample_set set;
    for (const probe_chunk& c : chunks) {
        // A stretch at an odd offset starts with the second byte of a sample.
        const std::size_t skip = c.offset % 2;
        if (c.bytes.size() < skip + 2) continue;
        const stretch s{c.bytes.data() + skip, (c.bytes.size() - skip) / 2, (c.offset + skip) / 2};
        set.longest = std::max(set.longest, s.length);
        set.total += s.length;
        set.stretches.push_back(s);
    }
    return set;
}

std::uint64_t mix(std::uint64_t x) {
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// Sums over pairs of samples `lag` apart, in both readings.
struct lag_sums {
    std::uint64_t unsigned_steps = 0;  // sum of |b - a| reading unsigned
    std::uint64_t signed_steps = 0;    // the same reading signed
    std::uint64_t pairs = 0;
    std::uint64_t signed_crossings = 0;    // small steps across the signed zero
    std::uint64_t unsigned_crossings = 0;  // small steps across mid-scale
};

// Calls f(start, length) for the runs of neighbouring pairs `lag` apart to
// measure in `s`: about `pairs` in runs of run_length spread evenly over the
// stretch, at the same places for every lag up to `reach`. Lags are then
// compared on the same samples: a quiet passage cannot make one lag look
// smoother than another.
template <class F>
void for_each_run(const stretch& s, std::uint32_t lag, std::size_t pairs, std::size_t reach, F f) {
    if (s.length <= lag) return;
    const std::size_t available = s.length - lag;
    const std::size_t span = s.length > reach ? std::min(available, s.length - reach) : available;
    pairs = std::min(pairs, span);
    const std::size_t runs = std::max<std::size_t>(1, pairs / tuning.run_length);
    const std::size_t run = pairs / runs;
    for (std::size_t r = 0; r < runs; ++r) {
        f(runs == 1 ? 0 : (span - run) * r / (runs - 1), run);
    }
}

// Adds the steps from each of n samples at `a` to the one at `b`, in both
// readings, to `sums`; n at most steps_per_sum. With
// wide vectors where the processor has them: the probe's most of the time.
QVS_VECTOR_CLONES void add_steps(const unsigned char* a_bytes, const unsigned char* b_bytes,
                                 std::size_t n, lag_sums& sums) {
    std::uint32_t su = 0, ss = 0, cs = 0, cu = 0;
    for (std::size_t i = 0; i < n; ++i) {
        const int a = a_bytes[2 * i] | a_bytes[2 * i + 1] << 8;
        const int b = b_bytes[2 * i] | b_bytes[2 * i + 1] << 8;
        const int du = std::abs(b - a);
        const int ds = std::abs((b ^ 0x8000) - (a ^ 0x8000));
        su += static_cast<std::uint32_t>(du);
        ss += static_cast<std::uint32_t>(ds);
        cs += du >= tuning.wrap_step ? 1 : 0;
        cu += ds >= tuning.wrap_step ? 1 : 0;
    }
    sums.unsigned_steps += su;
    sums.signed_steps += ss;
    sums.signed_crossings += cs;
    sums.unsigned_crossings += cu;
}

// The first look above the thorough range, where each lag's pairs are the
// same few samples at a stretch's start: adds, for each of the lags
// `first_lag` to `first_lag + lag_block - 1`, the steps from each of the
// first `run` samples at `bytes` to the one that lag on, in both readings, to
// that lag's sums; run at most steps_per_sum. One pass over the samples
// serves every lag of the block, with the lags side by side in wide vectors.
QVS_VECTOR_CLONES void add_lag_block(const unsigned char* bytes, std::size_t first_lag,
                                     std::size_t run, std::uint64_t* unsigned_steps,
                                     std::uint64_t* signed_steps) {
    std::uint32_t su[tuning.lag_block] = {}, ss[tuning.lag_block] = {};
    for (std::size_t i = 0; i < run; ++i) {
        const int a = bytes[2 * i] | bytes[2 * i + 1] << 8;
        const unsigned char* b_bytes = bytes + 2 * (i + first_lag);
        for (std::uint32_t k = 0; k < tuning.lag_block; ++k) {
            const int b = b_bytes[2 * k] | b_bytes[2 * k + 1] << 8;
            su[k] += static_cast<std::uint32_t>(std::abs(b - a));
            ss[k] += static_cast<std::uint32_t>(std::abs((b ^ 0x8000) - (a ^ 0x8000)));
        }
    }
    for (std::uint32_t k = 0; k < tuning.lag_block; ++k) {
        unsigned_steps[k] += su[k];
        signed_steps[k] += ss[k];
    }
}

// The pairs `lag` apart to measure in each stretch that holds any, for
// about `wanted` in all; 0 where no stretch does.
std::size_t pairs_per_stretch(const sample_set& set, std::uint32_t lag, std::size_t wanted) {
    std::size_t eligible = 0;
    for (const stretch& s : set.stretches) eligible += s.length > lag ? 1 : 0;
    return eligible == 0 ? 0 : (wanted + eligible - 1) / eligible;
}

// Measures about `wanted` pairs `lag` apart, spread over the stretches long
// enough, at the same places for every lag up to `reach`.
lag_sums measure_lag(const sample_set& set, std::uint32_t lag, std::size_t wanted,
                     std::size_t reach) {
    lag_sums sums;
    const std::size_t share = pairs_per_stretch(set, lag, wanted);
    if (share == 0) return sums;
    for (const stretch& s : set.stretches) {
        for_each_run(s, lag, share, reach, [&](std::size_t start, std::size_t run) {
            // In blocks whose sums fit 32 bits, which vectorise better.
            for (std::size_t block = start; block < start + run; block += steps_per_sum) {
                const std::size_t end = std::min(start + run, block + steps_per_sum);
                add_steps(s.bytes + 2 * block, s.bytes + 2 * (block + lag), end - block, sums);
            }
            sums.pairs += run;
        });
    }
    return sums;
}

// How far apart two random samples lie, in the reading where they lie
// closer; and how many of the pairs differ at all.
struct spread {
    double mean_step = 0;
    std::uint64_t differing = 0;
};

spread random_spread(const sample_set& set) {
    spread result;
    if (set.total < 2) return result;
    const std::size_t pairs = tuning.random_pairs;
    // Any sample of the data: a stretch by its share of the samples, then a
    // place in it.
    auto any_sample = [&](std::uint64_t h) {
        std::uint64_t at = h % set.total;
        for (const stretch& s : set.stretches) {
            if (at < s.length) return static_cast<int>(s[at]);
            at -= s.length;
        }
        return 0;
    };
    std::uint64_t su = 0, ss = 0;
    for (std::size_t k = 0; k < pairs; ++k) {
        const std::uint64_t h = mix(k);
        const int a = any_sample(h);
        const int b = any_sample(mix(h));
        su += static_cast<std::uint64_t>(std::abs(b - a));
        ss += static_cast<std::uint64_t>(std::abs((b ^ 0x8000) - (a ^ 0x8000)));
        result.differing += a != b ? 1 : 0;
    }
    result.mean_step = static_cast<double>(std::min(su, ss)) / pairs;
    return result;
}

// log(1 + step) for every step size: steps of real signals are heavy-tailed
// (a heartbeat's spike among small wobbles), and their logarithm is not.
const std::vector<float>& log_steps() {
    static const std::vector<float> table = [] {
        std::vector<float> t(65537);
        for (std::size_t i = 0; i < t.size(); ++i) t[i] = static_cast<float>(std::log1p(double(i)));
        return t;
    }();
    return table;
}

// Calls f(position, step) for the steps `lag` apart that compare the
// positions of a frame of `period` samples, in the signed reading or the
// unsigned one: at least position_steps of them, and position_steps_each
// at each position of a long frame, spread over the stretches long enough.
// `position` is where in the frame the step's first sample lies. False,
// having called nothing, where no stretch holds a step.
template <class F>
bool for_each_framed_step(const sample_set& set, std::uint32_t lag, std::uint32_t period,
                          bool is_signed, F f) {
    const std::size_t wanted =
        std::max(tuning.position_steps, std::size_t{period} * tuning.position_steps_each);
    const std::size_t share = pairs_per_stretch(set, lag, wanted);
    if (share == 0) return false;
    const int flip = is_signed ? 0x8000 : 0;
    for (const stretch& s : set.stretches) {
        for_each_run(s, lag, share, lag, [&](std::size_t start, std::size_t run) {
            auto position = static_cast<std::uint32_t>((s.first + start) % period);
            for (std::size_t i = start; i < start + run; ++i) {
                f(position, (s[i + lag] ^ flip) - (s[i] ^ flip));
                if (++position == period) position = 0;
            }
        });
    }
    return true;
}

// How unlike each other the steps `lag` apart are at the positions of a
// frame of `period` samples, within each class of positions that are the
// same channel if the count is `lag`. Where `lag` is the true count, these
// are all steps in time of one channel, and their typical size and sign
// agree; where the true count is `period`, some compare two different
// channels and others one channel with itself. In units of the logarithm
// of the step: 0 when alike; `fewest` is the fewest pairs at any position.
double unlikeness(const sample_set& set, std::uint32_t lag, std::uint32_t period, bool is_signed,
                  std::uint64_t& fewest) {
    const std::vector<float>& log_step = log_steps();
    std::vector<double> sum_size(period, 0.0), sum_sign(period, 0.0);
    std::vector<std::uint64_t> count(period, 0);
    fewest = 0;
    auto add = [&](std::uint32_t p, int d) {
        const float size = log_step[static_cast<std::size_t>(std::abs(d))];
        sum_size[p] += size;
        sum_sign[p] += d < 0 ? -size : size;
        ++count[p];
    };
    if (!for_each_framed_step(set, lag, period, is_signed, add)) return 0;
    double differences = 0, total = 0;
    fewest = UINT64_MAX;
    for (std::uint32_t g = 0; g < lag; ++g) {
        double n = 0, size = 0, sign = 0;
        for (std::uint32_t j = g; j < period; j += lag) {
            n += static_cast<double>(count[j]);
            size += sum_size[j];
            sign += sum_sign[j];
            fewest = std::min(fewest, count[j]);
        }
        if (n == 0) continue;
        for (std::uint32_t j = g; j < period; j += lag) {
            if (count[j] == 0) continue;
            const double c = static_cast<double>(count[j]);
            differences += c * (std::fabs(sum_size[j] / c - size / n) +
                                std::fabs(sum_sign[j] / c - sign / n));
        }
        total += n;
    }
    return total > 0 ? differences / total : 0;
}

// How unlike positions may look and still be one channel: `floor` and the
// sampling noise, which grows as the steps at a position (`fewest` at the
// one with fewest) shrink.
double position_limit(double floor, std::uint64_t fewest) {
    return floor + tuning.position_noise /
                       std::sqrt(static_cast<double>(std::max<std::uint64_t>(fewest, 1)));
}

double unlikeness_limit(std::uint64_t fewest) {
    return position_limit(tuning.unlikeness_floor, fewest);
}

// How unlike each other the spreads of the steps `lag` apart are at the
// positions of a frame of `period` samples, within each class of positions
// that are the same channel if the count is `lag`; each position's own mean
// step is taken away first. A part of one channel that repeats every few
// frames (mains hum, a held test tone) shifts the steps at each position by
// a fixed amount and leaves their spread alone; channels that carry one
// source (close microphones, a probe's neighbouring sites) show up as steps
// that are small between some neighbours and large between others, above
// all from the last channel of one frame to the first of the next. In units
// of the logarithm of the step: 0 when alike.
double spread_unlikeness(const sample_set& set, std::uint32_t lag, std::uint32_t period,
                         bool is_signed, std::uint64_t& fewest, double* pattern = nullptr) {
    const std::vector<float>& log_step = log_steps();
    std::vector<std::int64_t> sum_step(period, 0);
    std::vector<double> sum_size(period, 0.0), sum_square(period, 0.0);
    std::vector<std::uint64_t> count(period, 0);
    fewest = 0;
    auto add_step = [&](std::uint32_t p, int d) {
        sum_step[p] += d;
        ++count[p];
    };
    if (!for_each_framed_step(set, lag, period, is_signed, add_step)) return 0;
    std::vector<int> mean(period, 0);
    for (std::uint32_t p = 0; p < period; ++p) {
        if (count[p] > 0) {
            mean[p] = static_cast<int>(std::lround(static_cast<double>(sum_step[p]) /
                                                   static_cast<double>(count[p])));
        }
    }
    if (pattern != nullptr) {
        // How the mean steps change from one frame of `lag` to the next
        // within each class, against how far they lie from the class's mean:
        // near 0 for a smooth repeating part of one channel, near 1 for the
        // levels of channels that have nothing to do with each other.
        double change = 0, spread = 0;
        for (std::uint32_t g = 0; g < lag; ++g) {
            double sum = 0, n = 0;
            for (std::uint32_t j = g; j < period; j += lag) sum += mean[j], ++n;
            for (std::uint32_t j = g; j < period; j += lag) {
                const std::uint32_t next = j + lag < period ? j + lag : g;
                change += std::pow(mean[next] - mean[j], 2);
                spread += 2 * std::pow(mean[j] - sum / n, 2);
            }
        }
        *pattern = spread > 0 ? change / spread : 0;
    }
    for_each_framed_step(set, lag, period, is_signed, [&](std::uint32_t p, int d) {
        const int off = std::min(std::abs(d - mean[p]), 65536);
        const double size = log_step[static_cast<std::size_t>(off)];
        sum_size[p] += size;
        sum_square[p] += size * size;
    });
    double differences = 0, total = 0;
    bool outlier = false;  // steps across the frame's end far larger than the rest
    fewest = UINT64_MAX;
    for (std::uint32_t g = 0; g < lag; ++g) {
        double n = 0, size = 0;
        for (std::uint32_t j = g; j < period; j += lag) {
            n += static_cast<double>(count[j]);
            size += sum_size[j];
            fewest = std::min(fewest, count[j]);
        }
        if (n == 0) continue;
        for (std::uint32_t j = g; j < period; j += lag) {
            if (count[j] == 0) continue;
            const double c = static_cast<double>(count[j]);
            const double m = sum_size[j] / c;
            differences += c * std::fabs(m - size / n);
            // The steps from the last channels of a frame to the first of
            // the next are a few positions in a long frame: where they are
            // far larger than the rest, the frame is one of channels.
            const double error =
                std::sqrt(std::max(sum_square[j] / c - m * m, tuning.least_variance) / c);
            const double off = m - size / n;
            const bool crossing = j + lag >= period;
            outlier = outlier || (crossing && off > tuning.outlier_size &&
                                  off > tuning.outlier_errors * error);
        }
        total += n;
    }
    if (outlier) return INFINITY;
    return total > 0 ? differences / total : 0;
}

// The same for spread_unlikeness(), whose means per position cost a little.
double spread_limit(std::uint64_t fewest) { return position_limit(tuning.spread_floor, fewest); }

// The score shown for a roughness: 1 smooth, 0 noise.
double score_of(double roughness) { return std::clamp(1.0 - roughness, 0.0, 1.0); }

// Bytes of a frame of `channels` 16-bit samples.
std::uint64_t frame_bytes_of(std::uint32_t channels) { return 2 * std::uint64_t{channels}; }

struct roughness_table {
    // [C]: mean step C samples apart over the random spread, per reading;
    // NaN where not measured.
    std::vector<double> as_unsigned, as_signed;
    std::vector<std::uint64_t> pairs;
    std::uint32_t last = 0;  // the largest count measured

    bool measured(std::uint32_t c) const { return c <= last && pairs[c] > 0; }
    double best(std::uint32_t c) const { return std::min(as_unsigned[c], as_signed[c]); }
    char format(std::uint32_t c) const { return as_signed[c] < as_unsigned[c] ? 's' : 'u'; }
    double in(std::uint32_t c, char format) const {
        return format == 's' ? as_signed[c] : as_unsigned[c];
    }
};

// The smoothest count up to `last` measured, the smallest of equals; 0
// where none is.
std::uint32_t smoothest_count(const roughness_table& t, std::uint32_t last) {
    std::uint32_t best = 0;
    for (std::uint32_t c = 1; c <= last; ++c) {
        if (t.measured(c) && (best == 0 || t.best(c) < t.best(best))) best = c;
    }
    return best;
}

void measure_into(roughness_table& t, const sample_set& set, std::uint32_t c, std::size_t wanted,
                  double spread, std::size_t reach) {
    const lag_sums s = measure_lag(set, c, wanted, reach);
    if (s.pairs == 0) return;
    const double n = static_cast<double>(s.pairs);
    t.as_unsigned[c] = static_cast<double>(s.unsigned_steps) / n / spread;
    t.as_signed[c] = static_cast<double>(s.signed_steps) / n / spread;
    t.pairs[c] = s.pairs;
}

// The first look at the lags `first` to `first + lag_block - 1` at once:
// the same sums as measure_into with `coarse_pairs` and a reach of half the
// longest stretch gives each, where every stretch gives each lag of the block
// the same single run from its start (the lags' shares and spans alike).
// Returns false, having measured nothing, where they are not alike.
bool measure_lag_block(roughness_table& t, const sample_set& set, std::uint32_t first,
                       double spread) {
    const std::uint32_t last = first + tuning.lag_block - 1;
    const std::size_t reach = set.longest / 2;
    std::size_t eligible = 0;
    for (const stretch& s : set.stretches) {
        if ((s.length > first) != (s.length > last)) return false;
        eligible += s.length > first ? 1 : 0;
    }
    if (eligible == 0) return false;
    const std::size_t share = (tuning.coarse_pairs + eligible - 1) / eligible;
    // for_each_run's span for one lag of a stretch.
    auto span_of = [&](const stretch& s, std::size_t lag) {
        const std::size_t available = s.length - lag;
        return s.length > reach ? std::min(available, s.length - reach) : available;
    };
    for (const stretch& s : set.stretches) {
        if (s.length <= first) continue;
        const std::size_t run = std::min(share, span_of(s, first));
        if (run >= tuning.run_length || run != std::min(share, span_of(s, last))) return false;
    }
    std::uint64_t unsigned_steps[tuning.lag_block] = {}, signed_steps[tuning.lag_block] = {};
    std::uint64_t pairs = 0;
    for (const stretch& s : set.stretches) {
        if (s.length <= first) continue;
        const std::size_t run = std::min(share, span_of(s, first));
        add_lag_block(s.bytes, first, run, unsigned_steps, signed_steps);
        pairs += run;
    }
    if (pairs == 0) return true;
    const double n = static_cast<double>(pairs);
    for (std::uint32_t k = 0; k < tuning.lag_block; ++k) {
        t.as_unsigned[first + k] = static_cast<double>(unsigned_steps[k]) / n / spread;
        t.as_signed[first + k] = static_cast<double>(signed_steps[k]) / n / spread;
        t.pairs[first + k] = pairs;
    }
    return true;
}

// Every count up to `last` in depth up to 512; above, a first look at each
// and the best few again in depth, the rest set aside.
roughness_table measure_counts(const sample_set& set, std::uint32_t last, double spread) {
    roughness_table t;
    t.last = last;
    t.as_unsigned.assign(last + 1, NAN);
    t.as_signed.assign(last + 1, NAN);
    t.pairs.assign(last + 1, 0);
    for (std::uint32_t c = 1; c <= last; ++c) {
        // Above the thorough range, at one place per stretch for every count,
        // so that one count after another finds its samples in the cache;
        // a block of counts at once where their places are alike.
        const bool thorough = c <= tuning.thorough_limit;
        if (!thorough && last - c + 1 >= tuning.lag_block && measure_lag_block(t, set, c, spread)) {
            c += tuning.lag_block - 1;
            continue;
        }
        measure_into(t, set, c, thorough ? tuning.thorough_pairs : tuning.coarse_pairs, spread,
                     thorough ? tuning.thorough_limit : set.longest / 2);
    }
    if (last <= tuning.thorough_limit) return t;
    std::vector<std::uint32_t> wide;
    for (std::uint32_t c = tuning.thorough_limit + 1; c <= last; ++c) {
        if (t.measured(c)) wide.push_back(c);
    }
    const std::size_t n = std::min(tuning.refined_count, wide.size());
    std::partial_sort(wide.begin(), wide.begin() + static_cast<std::ptrdiff_t>(n), wide.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return t.best(a) < t.best(b); });
    for (std::size_t k = 0; k < n; ++k) {
        measure_into(t, set, wide[k], tuning.thorough_pairs, spread, wide[k]);
    }
    // The first look is too rough to decide on: among 65000 counts of white
    // noise, some look 15% smoother than they are.
    for (std::size_t k = n; k < wide.size(); ++k) t.pairs[wide[k]] = 0;
    // The neighbours of the smoothest count, in depth: whether its dip is
    // sharp tells channels from a signal that repeats.
    const std::uint32_t best = smoothest_count(t, last);
    for (std::uint32_t c : {best - 1, best + 1}) {
        if (c > tuning.thorough_limit && c <= last && !t.measured(c)) {
            measure_into(t, set, c, tuning.thorough_pairs, spread, c);
        }
    }
    return t;
}

// What the tests of counts chose.
struct count_choice {
    std::uint32_t channels = 0;
    bool settled = false;  // a count passed every test (else the smoothest)
    bool tested = false;   // the positions of its doubled frame were compared
};

// Multiples of `c` up to the thorough range where the roughness dips below
// both neighbouring multiples, the deepest first: the frames a source that
// several channels share would make, or a part of one channel that repeats.
std::vector<std::uint32_t> dips_of(const roughness_table& t, std::uint32_t c) {
    std::vector<std::pair<double, std::uint32_t>> dips;
    const std::uint32_t top = std::min(t.last, tuning.thorough_limit);
    for (std::uint64_t m = 2 * std::uint64_t{c}; m + c <= top; m += c) {
        const auto here = static_cast<std::uint32_t>(m);
        if (!t.measured(here) || !t.measured(here - c) || !t.measured(here + c)) continue;
        const double neighbour = std::min(t.best(here - c), t.best(here + c));
        const double depth = t.best(here) / std::max(neighbour, 1e-9);
        if (depth < tuning.dip_depth) dips.push_back({depth, here});
    }
    std::sort(dips.begin(), dips.end());
    std::vector<std::uint32_t> periods;
    for (std::size_t k = 0; k < std::min(dips.size(), tuning.dips_compared); ++k) {
        periods.push_back(dips[k].second);
    }
    return periods;
}

// The smoothest count of those that may be chosen, against which the others
// are tested.
struct best_count {
    std::uint32_t channels = 0;
    double roughness = 0;
    // Its neighbours far rougher: a frame of channels that differ; a
    // repeating signal is nearly as smooth a sample either side.
    bool sharp = false;
};

best_count best_count_of(const roughness_table& t, std::uint32_t most) {
    best_count best;
    best.channels = smoothest_count(t, most);
    if (best.channels == 0) return best;
    const std::uint32_t b = best.channels;
    best.roughness = t.best(b);
    best.sharp = b > 1 && b < t.last && t.measured(b - 1) && t.measured(b + 1) &&
                 std::min(t.best(b - 1), t.best(b + 1)) >=
                     tuning.sharp_dip_ratio * best.roughness + tuning.sharp_dip_margin;
    return best;
}

// A count far rougher than the best never wins by being smaller, with one
// exception: a signal that repeats itself (a held tone, mains hum) makes
// some multiple of the true count smoother than the count itself. Such a
// divisor is let in only where its steps look alike at every position of the
// best count's frame, and where that frame is a sharp dip more than a few
// dozen frames long (longer than a tone of 1 kHz sampled at 48 kHz repeats
// in), only with a smooth pattern of mean steps too.
bool nearly_best(const roughness_table& t, const best_count& best, std::uint32_t c) {
    return t.best(c) <= std::max(tuning.nearly_best_ratio * best.roughness,
                                 best.roughness + tuning.nearly_best_margin);
}

bool hum_divisor(const roughness_table& t, const best_count& best, std::uint32_t c) {
    return best.channels % c == 0 && t.best(c) <= best.roughness + tuning.hum_divisor_room;
}

bool long_repeat(const best_count& best, std::uint32_t c) {
    return best.channels % c == 0 && best.channels / c > tuning.longest_repeat && best.sharp;
}

// What the tests of one count found.
struct count_test {
    // The frame whose steps showed more channels than the count; 0 where
    // none did and the count explains the data.
    std::uint32_t refuted_by = 0;
    bool tested = false;  // the positions of its doubled frame were compared
};

// The longer frames whose spreads test `c`: where the roughness dips, the
// best count, and (with c's own frame in them) the frames that refuted
// other counts.
std::vector<std::uint32_t> longer_frames(const roughness_table& t, const best_count& best,
                                         std::uint32_t c, std::span<const std::uint32_t> refuting) {
    std::vector<std::uint32_t> periods = dips_of(t, c);
    if (best.channels != c && best.channels % c == 0) periods.push_back(best.channels);
    for (std::uint32_t p : refuting) {
        const std::uint64_t both = std::lcm(std::uint64_t{p}, std::uint64_t{c});
        if (both != c && both <= std::min<std::uint64_t>(t.last, tuning.largest_period_spread)) {
            periods.push_back(static_cast<std::uint32_t>(both));
        }
    }
    return periods;
}

// Tests whether `c` explains the data: not clearly rougher than its own
// multiples, with steps that look alike at every position of a doubled
// frame, and with spreads of steps that look alike at every position of the
// longer frames.
count_test test_count(const roughness_table& t, const sample_set& set, const best_count& best,
                      std::uint32_t c, std::span<const std::uint32_t> refuting) {
    count_test result;
    const bool is_signed = t.format(c) == 's';
    for (std::uint32_t k = 2; k <= tuning.largest_multiple_checked; ++k) {
        const std::uint64_t period = std::uint64_t{k} * c;
        if (period > t.last) break;
        const auto p = static_cast<std::uint32_t>(period);
        // Steps over two frames of a real signal are larger than over one; a
        // held tone makes a multiple smoother only where it repeats within
        // about that many frames, so the doubled frame gets less room than
        // longer ones.
        const double room = k == 2 ? tuning.doubled_frame_room : tuning.longer_frame_room;
        if (t.measured(p) && t.best(c) > room * t.best(p) + tuning.multiple_margin) {
            result.refuted_by = p;
            return result;
        }
        // Longer frames are left to the spreads below: a periodic part of one
        // channel (mains hum of 4 to 8 frames at a low sampling rate, 6 for
        // 60 Hz at 360 Hz) makes the steps' sizes and signs at positions
        // three or more frames apart unlike each other, while at every other
        // frame it evens out.
        if (k > tuning.largest_period_compared) continue;
        std::uint64_t fewest = 0;
        const double u = unlikeness(set, c, p, is_signed, fewest);
        // Where the steps of one frame are far rougher than those of c
        // samples, a periodic part of one channel is the likelier cause of
        // the unlikeness, not a channel next to another.
        const bool frame_smoother =
            t.measured(p) && t.best(p) <= tuning.frame_smoother_ratio * t.best(c);
        if (frame_smoother && u > unlikeness_limit(fewest)) {
            result.refuted_by = p;
            return result;
        }
        result.tested = result.tested || fewest >= tuning.compared_steps;
    }
    // The spreads only, which a repeating part of one channel leaves alone.
    const bool near = nearly_best(t, best, c);
    for (std::uint32_t p : longer_frames(t, best, c, refuting)) {
        std::uint64_t fewest = 0;
        double pattern = 0;
        const double u = spread_unlikeness(set, c, p, is_signed, fewest, &pattern);
        const bool levels = p == best.channels && !near && long_repeat(best, c) &&
                            pattern > tuning.repeat_pattern;
        if (u > spread_limit(fewest) || levels) {
            result.refuted_by = p;
            return result;
        }
    }
    return result;
}

// The smallest count that explains the data: smooth nearly as the best (or
// a divisor of it whose steps show no sign of more channels), not clearly
// rougher than its own multiples, and with steps that look alike at every
// position of a doubled frame and of the longer frames the roughness hints
// at. A count that shows a longer frame hands on to that frame's divisors.
count_choice smallest_explaining(const roughness_table& t, const sample_set& set,
                                 std::uint32_t most) {
    const best_count best = best_count_of(t, most);
    if (best.channels == 0) return {};
    std::vector<bool> shown(t.last + 1, false);  // counts that refuted a smaller one
    std::vector<std::uint32_t> refuting;         // frames found in the steps
    // Counts that passed; their multiples are not tested again. None is a
    // multiple of another, so the smoothest of them is the choice: a count
    // never wins by being smaller alone.
    std::vector<count_choice> passed;
    for (std::uint32_t c = 1; c <= most; ++c) {
        if (!t.measured(c) || t.best(c) >= tuning.noise_roughness) continue;
        if (!nearly_best(t, best, c) && !shown[c] && !hum_divisor(t, best, c)) continue;
        if (std::any_of(passed.begin(), passed.end(),
                        [&](const count_choice& p) { return c % p.channels == 0; })) {
            continue;
        }
        const count_test test = test_count(t, set, best, c, refuting);
        if (test.refuted_by == 0) {
            passed.push_back({c, true, test.tested});
            continue;
        }
        const std::uint32_t period = test.refuted_by;
        refuting.push_back(period);
        for (std::uint32_t d = c + c; d <= period; d += c) {
            if (period % d == 0) shown[d] = true;
        }
    }
    if (passed.empty()) return {best.channels, false, false};
    const count_choice* chosen = &passed[0];
    for (const count_choice& p : passed) {
        if (t.best(p.channels) < t.best(chosen->channels)) chosen = &p;
    }
    return *chosen;
}

// The format, from the steps across either reading's wrap point; where there
// are none, the reading that puts the samples nearer its zero.
char format_of(const sample_set& set, const lag_sums& steps) {
    if (steps.signed_steps != steps.unsigned_steps) {
        return steps.signed_steps < steps.unsigned_steps ? 's' : 'u';
    }
    double from_signed_zero = 0, from_unsigned_zero = 0;
    set.for_each_sample([&](std::uint16_t v) {
        from_signed_zero += std::abs(static_cast<int>(static_cast<std::int16_t>(v)));
        from_unsigned_zero += std::abs(static_cast<int>(v) - 32768);
    });
    return from_signed_zero < from_unsigned_zero ? 's' : 'u';
}

// Up to three other layouts, best first. Of a run of neighbouring counts that
// score alike (lags into one silent passage) only the best: the runners-up
// are then layouts a user could mean, and the guess's own count in the other
// format shows why the format was chosen.
std::vector<layout_candidate> runners_up(const roughness_table& t, const layout_candidate& guess) {
    std::vector<layout_candidate> others;
    std::vector<double> roughness;
    auto consider = [&](std::uint32_t c, char f) {
        if (c == guess.channels && f == guess.sample_format) return;
        const double r = t.in(c, f);
        std::size_t at = roughness.size();
        while (at > 0 && roughness[at - 1] > r) --at;
        if (at >= tuning.most_runners_up) return;
        others.insert(others.begin() + static_cast<std::ptrdiff_t>(at), {c, f, score_of(r)});
        roughness.insert(roughness.begin() + static_cast<std::ptrdiff_t>(at), r);
        if (others.size() > tuning.most_runners_up) {
            others.pop_back();
            roughness.pop_back();
        }
    };
    auto distinct = [&](std::uint32_t c, char f) {
        const bool below_left = c == 1 || !t.measured(c - 1) || t.in(c, f) < t.in(c - 1, f);
        const bool below_right = c == t.last || !t.measured(c + 1) || t.in(c, f) <= t.in(c + 1, f);
        return c == guess.channels || (below_left && below_right);
    };
    for (std::uint32_t c = 1; c <= t.last; ++c) {
        if (!t.measured(c)) continue;
        for (char f : {'u', 's'}) {
            if (distinct(c, f)) consider(c, f);
        }
    }
    return others;
}

// How far the steps `lag` apart that cross the end of a frame of `period`
// samples exceed the steps just before them, at the same time in the same
// stretch, in units of the logarithm of the step; 0 where the difference is
// within the sampling noise or too few frame ends were read. Large for a
// frame of channels alike but for their order (a probe's sites, the last far
// from the first). Within one channel of a real signal both are steps one
// frame long, alike at every place.
double frame_end_excess(const sample_set& set, std::uint32_t lag, std::uint32_t period,
                        bool is_signed) {
    const std::vector<float>& log_step = log_steps();
    const int flip = is_signed ? 0x8000 : 0;
    auto size = [&](const stretch& s, std::size_t i) {
        return static_cast<double>(
            log_step[static_cast<std::size_t>(std::abs((s[i + lag] ^ flip) - (s[i] ^ flip)))]);
    };
    double sum = 0, square = 0, n = 0;
    for (const stretch& s : set.stretches) {
        // Each frame end in the stretch: the first sample of a frame is at
        // index i with (s.first + i) % period == 0.
        std::size_t start = static_cast<std::size_t>((period - s.first % period) % period);
        for (std::size_t end = start; end + lag < s.length; end += period) {
            if (end < 2 * std::size_t{lag}) continue;
            for (std::size_t i = end - lag; i < end; ++i) {
                const double d = size(s, i) - size(s, i - lag);
                sum += d;
                square += d * d;
                ++n;
            }
        }
    }
    if (n < tuning.far_fewest_steps) return 0;
    const double mean = sum / n;
    const double error = std::sqrt(std::max(square / n - mean * mean, tuning.least_variance) / n);
    return mean > tuning.outlier_errors * error ? mean : 0;
}

bool frame_end_stands_out(const sample_set& set, std::uint32_t lag, std::uint32_t period,
                          bool is_signed) {
    return frame_end_excess(set, lag, period, is_signed) > tuning.outlier_size;
}

// A frame of hundreds of channels alike but for their order (a probe's
// sites, a slow wave shared by neighbours) reads as a smooth signal of one
// or a few channels, or as a count near the frame whose positions happened
// to pass: the smoothest reading is then not the frame. What gives the frame
// away is its end, the step from the last site to the first of the next
// frame, far larger than the steps before it. Returns the smoothest count of
// at least `long_frame_least` channels, about as smooth as the smoothest
// count of all and smoother than `chosen` unless a multiple of it, whose
// frame end stands out that clearly; 0 where none does. Steps are taken
// `chosen` apart where it divides the count (one channel each, if `chosen`
// is right), else one apart (across every channel, so that only a frame of
// that very length lines its end up in the same place).
std::uint32_t long_frame(const roughness_table& t, const sample_set& set, std::uint32_t chosen) {
    double least = INFINITY;
    for (std::uint32_t c = 1; c <= t.last; ++c) {
        if (t.measured(c)) least = std::min(least, t.best(c));
    }
    std::vector<std::uint32_t> frames;
    for (std::uint32_t c = tuning.long_frame_least; c <= t.last; ++c) {
        if (!t.measured(c) || c == chosen || t.best(c) > least + tuning.long_frame_room) continue;
        if (c % chosen != 0 && t.best(c) >= t.best(chosen)) continue;
        if (std::uint64_t{c} * tuning.far_fewest_steps > set.total) continue;
        frames.push_back(c);
    }
    const std::size_t n = std::min(frames.size(), tuning.long_frames_tested);
    std::partial_sort(frames.begin(), frames.begin() + static_cast<std::ptrdiff_t>(n), frames.end(),
                      [&](std::uint32_t a, std::uint32_t b) { return t.best(a) < t.best(b); });
    for (std::size_t k = 0; k < n; ++k) {
        const std::uint32_t c = frames[k];
        const std::uint32_t lag = c % chosen == 0 ? chosen : 1;
        if (frame_end_excess(set, lag, c, t.format(c) == 's') > tuning.long_frame_end) return c;
    }
    return 0;
}

// Shows `c` among the runners-up where it is not: the count that kept the
// guess from `high`. In its place by score, the last runner-up giving way.
void name_runner_up(std::vector<layout_candidate>& candidates, std::uint32_t c, char format,
                    const roughness_table& t) {
    for (const layout_candidate& k : candidates) {
        if (k.channels == c) return;
    }
    const layout_candidate named{c, format, score_of(t.in(c, format))};
    if (candidates.size() > tuning.most_runners_up) candidates.pop_back();
    auto at = candidates.begin() + 1;
    while (at != candidates.end() && at->score >= named.score) ++at;
    candidates.insert(at, named);
}

// Whether any sample reads differently signed and unsigned (32768 and
// above); the first one found settles it.
bool format_matters(const sample_set& set) {
    for (const stretch& s : set.stretches) {
        for (std::size_t i = 0; i < s.length; ++i) {
            if (s[i] >= 0x8000) return true;
        }
    }
    return false;
}

// The largest count to measure: one that fits in a stretch read with a
// sample to spare and twice in the data, at most max_channels.
std::uint32_t largest_count(const sample_set& set, std::uint64_t data_bytes) {
    return static_cast<std::uint32_t>(std::min<std::uint64_t>(
        {tuning.max_channels, set.longest > 0 ? set.longest - 1 : 0, data_bytes / 2 / 2}));
}

// Why the samples read give no basis for comparing counts; nullptr where
// they do.
const char* no_basis_in_samples(std::uint64_t samples, std::uint32_t largest,
                                const spread& random) {
    if (samples < tuning.fewest_samples || largest == 0) return "too few bytes to compare";
    if (random.mean_step == 0) return "every sample is the same";
    if (random.differing < tuning.fewest_differing) return "nearly every sample is the same";
    return nullptr;
}

// The largest count that a guess may be: one with fewest_frames whole frames
// in the data (more, for confidence), at least 1.
std::uint32_t most_channels(const roughness_table& t, std::uint64_t data_bytes) {
    return static_cast<std::uint32_t>(
        std::clamp<std::uint64_t>(data_bytes / 2 / tuning.fewest_frames, 1, t.last));
}

// In a little data, where the smoothest count has too few whole frames, the
// data gives no basis; nullptr where it does.
const char* no_basis_in_frames(std::uint32_t smoothest, std::uint32_t most) {
    const bool too_few = smoothest > most && most < tuning.fewest_frames;
    return too_few ? "too few whole frames to compare" : nullptr;
}

// The guess: the count the tests chose, or a long frame found by its end,
// with the format from the steps one frame apart over every sample read.
struct layout_choice {
    count_choice tests;
    std::uint32_t long_frame = 0;  // 0 where none was found
    std::uint32_t channels = 0;    // 0 where no count could be tested
    char format = 'u';
    lag_sums steps;
};

layout_choice choose_layout(const roughness_table& t, const sample_set& set, std::uint32_t most) {
    layout_choice choice;
    choice.tests = smallest_explaining(t, set, most);
    if (choice.tests.channels == 0) return choice;
    choice.long_frame = long_frame(t, set, choice.tests.channels);
    choice.channels = choice.long_frame != 0 ? choice.long_frame : choice.tests.channels;
    choice.steps = measure_lag(set, choice.channels, set.total, choice.channels);
    choice.format = format_of(set, choice.steps);
    return choice;
}

// The smallest multiple of `c` that scores nearly as well.
std::optional<std::uint32_t> close_multiple_of(const roughness_table& t, std::uint32_t c) {
    const double roughness = t.best(c);
    for (std::uint32_t k = 2; k <= tuning.largest_multiple_checked; ++k) {
        const std::uint64_t m = std::uint64_t{k} * c;
        if (m > t.last) break;
        const auto multiple = static_cast<std::uint32_t>(m);
        const double room = tuning.close_multiple_ratio * roughness + tuning.close_multiple_margin;
        if (t.measured(multiple) && t.best(multiple) <= room) {
            return multiple;
        }
    }
    return std::nullopt;
}

// A count far beyond the guess that is about as smooth: in a real signal
// steps grow with the distance, so this is a long frame of channels alike (a
// probe's sites) that the tests may have missed. The smoothest far count
// whose frame the read covers, however rough, must be ruled out by the
// positions of that frame too: the guess's steps alike at every one. Such a
// frame is beyond those the choice compared, and sites alike enough (a
// probe's) make a small count the smoothest reading, with the frame's end
// their only trace.
struct far_frame {
    bool alike = false;
    std::uint32_t count = 0;  // the far count to show among the runners-up, or 0
};

far_frame far_frame_of(const roughness_table& t, const sample_set& set,
                       const layout_choice& choice) {
    far_frame far;
    const std::uint32_t chosen = choice.channels;
    const double roughness = t.best(chosen);
    std::uint32_t compared = 0;
    for (std::uint64_t m = std::uint64_t{chosen} * tuning.far_frames; m <= t.last; ++m) {
        const auto c = static_cast<std::uint32_t>(m);
        if (!t.measured(c)) continue;
        if (t.best(c) <= tuning.far_alike_ratio * roughness + tuning.far_alike_margin) {
            far.alike = true;
            if (far.count == 0 || t.best(c) < t.best(far.count)) far.count = c;
        }
        // Frames the read holds enough steps of at every position.
        const bool comparable = m * tuning.far_fewest_steps <= set.total;
        if (comparable && (compared == 0 || t.best(c) < t.best(compared))) compared = c;
    }
    if (!far.alike && compared != 0 &&
        frame_end_stands_out(set, chosen, compared, choice.format == 's')) {
        far = {true, compared};
    }
    return far;
}

// The median roughness of the counts measured in depth up to thorough_limit:
// what a guess must stand out of.
double median_roughness(const roughness_table& t) {
    std::vector<double> typical;
    for (std::uint32_t c = 1; c <= std::min(t.last, tuning.thorough_limit); ++c) {
        if (t.measured(c)) typical.push_back(t.best(c));
    }
    const auto middle = typical.begin() + static_cast<std::ptrdiff_t>(typical.size() / 2);
    std::nth_element(typical.begin(), middle, typical.end());
    return typical.empty() ? 1.0 : *middle;
}

// The roughness of the smoothest count that is no multiple of `c`.
double rival_roughness(const roughness_table& t, std::uint32_t c) {
    double rival = INFINITY;
    for (std::uint32_t k = 1; k <= t.last; ++k) {
        if (t.measured(k) && k % c != 0) rival = std::min(rival, t.best(k));
    }
    return rival;
}

guess_evidence evidence_of(const roughness_table& t, const layout_choice& choice,
                           const far_frame& far, std::uint64_t data_bytes) {
    guess_evidence e;
    const std::uint32_t c = choice.channels;
    e.frames = data_bytes / frame_bytes_of(c);
    e.roughness = t.best(c);
    e.median_roughness = median_roughness(t);
    e.rival_roughness = rival_roughness(t, c);
    const bool is_signed = choice.format == 's';
    e.format_for = is_signed ? choice.steps.signed_crossings : choice.steps.unsigned_crossings;
    e.format_against = is_signed ? choice.steps.unsigned_crossings : choice.steps.signed_crossings;
    e.steps = choice.steps.pairs;
    e.passed = choice.tests.settled;
    e.doubled_compared = choice.tests.tested || std::uint64_t{c} * 2 > t.last;
    // A long frame found by its end is never high: the positions of so long
    // a frame were not all compared.
    e.long_frame = choice.long_frame != 0;
    e.far_alike = far.alike;
    return e;
}

}  // namespace

const char* confidence_name(probe_confidence confidence) {
    switch (confidence) {
        case probe_confidence::high: return "high";
        case probe_confidence::medium: return "medium";
        case probe_confidence::none: break;
    }
    return "none";
}

std::vector<probe_read> probe_reads(std::uint64_t data_bytes) {
    if (data_bytes <= tuning.whole_read_limit) {
        if (data_bytes == 0) return {};
        return {probe_read{0, static_cast<std::size_t>(data_bytes)}};
    }
    std::vector<probe_read> reads;
    const std::uint64_t last_start = data_bytes - tuning.stretch_bytes;
    for (std::size_t k = 0; k < tuning.stretch_count; ++k) {
        std::uint64_t offset = last_start / (tuning.stretch_count - 1) * k;
        if (k == tuning.stretch_count - 1) offset = last_start;
        reads.push_back(probe_read{offset & ~std::uint64_t{1}, tuning.stretch_bytes});
    }
    return reads;
}

guess_grade grade_guess(const guess_evidence& e) {
    if (e.frames < tuning.fewest_frames) {
        return {probe_confidence::none, "too few whole frames to compare"};
    }
    if (e.roughness >= tuning.noise_roughness ||
        e.roughness > tuning.noise_of_median * e.median_roughness) {
        return {probe_confidence::none,
                "neighbouring samples are no more alike than random ones, as in white noise"};
    }
    const bool format_clear = e.format_for >= tuning.format_crossings &&
                              e.format_against * tuning.crossings_per_stray <= e.format_for;
    const bool alone = e.rival_roughness >= std::max(tuning.rival_ratio * e.roughness,
                                                     e.roughness + tuning.rival_margin);
    const bool clear = !e.long_frame && e.passed && e.doubled_compared &&
                       e.frames >= tuning.clear_frames && e.roughness <= tuning.clear_roughness &&
                       alone && format_clear && e.steps >= tuning.clear_steps && !e.far_alike;
    return {clear ? probe_confidence::high : probe_confidence::medium, ""};
}

// Gate, choose, grade: the samples' basis for comparing counts, the counts
// measured and the one chosen, the evidence for it.
layout_guess probe_layout(std::span<const probe_chunk> chunks, std::uint64_t data_bytes,
                          std::optional<layout_candidate> declared) {
    layout_guess guess;
    const sample_set set = stretches_of(chunks);
    const std::uint32_t largest = largest_count(set, data_bytes);
    const spread random = random_spread(set);
    if (const char* why = no_basis_in_samples(set.total, largest, random)) {
        guess.no_basis = why;
        return guess;
    }
    guess.format_matters = format_matters(set);

    const roughness_table t = measure_counts(set, largest, random.mean_step);
    const std::uint32_t most = most_channels(t, data_bytes);
    if (const char* why = no_basis_in_frames(smoothest_count(t, t.last), most)) {
        guess.no_basis = why;
        return guess;
    }
    const layout_choice choice = choose_layout(t, set, most);
    if (choice.channels == 0) {
        guess.no_basis = "too few bytes to compare";
        return guess;
    }
    guess.signed_crossings = choice.steps.signed_crossings;
    guess.unsigned_crossings = choice.steps.unsigned_crossings;
    guess.candidates.push_back({choice.channels, choice.format, score_of(t.best(choice.channels))});
    const std::vector<layout_candidate> others = runners_up(t, guess.candidates[0]);
    guess.candidates.insert(guess.candidates.end(), others.begin(), others.end());
    guess.close_multiple = close_multiple_of(t, choice.channels);
    if (declared && t.measured(declared->channels)) {
        guess.declared_score = score_of(t.in(declared->channels, declared->sample_format));
    }

    const far_frame far = far_frame_of(t, set, choice);
    const guess_grade grade = grade_guess(evidence_of(t, choice, far, data_bytes));
    if (grade.confidence == probe_confidence::none) {
        guess.no_basis = grade.no_basis;
        return guess;
    }
    // The counts that kept the guess from high, where the runners-up do not
    // show them.
    if (far.count != 0) name_runner_up(guess.candidates, far.count, choice.format, t);
    if (choice.long_frame != 0) {
        const std::uint32_t tested = choice.tests.channels;
        name_runner_up(guess.candidates, tested, t.format(tested), t);
    }
    guess.confidence = grade.confidence;
    return guess;
}

}  // namespace qvswrap

#include "qvs/channel_sums.h"

namespace qvswrap {

channel_sums::channel_sums(byte_input& raw, std::uint64_t data_start, std::uint32_t channel_count)
    : raw_(raw),
      data_start_(data_start),
      channel_count_(channel_count),
      summed_to_(data_start),
      sums_(channel_count, 0) {}

void channel_sums::add(const std::uint8_t* bytes, std::size_t n) {
    // Only the bytes that follow on from those summed: a read again of
    // earlier ones adds nothing, and a read past a gap cannot be summed.
    const std::uint64_t end = position_ + n;
    if (position_ > summed_to_ || end <= summed_to_ || channel_count_ == 0) return;
    for (std::uint64_t at = summed_to_; at < end; ++at) {
        const std::uint64_t offset = at - data_start_;
        const std::uint64_t sample = offset / 2;
        const auto channel = static_cast<std::size_t>(sample % channel_count_);
        const std::uint8_t b = bytes[at - position_];
        sums_[channel] = static_cast<std::uint16_t>(sums_[channel] + (offset % 2 == 0 ? b : b << 8));
    }
    summed_to_ = end;
}

io_result channel_sums::read_some(void* buffer, std::size_t n) {
    io_result r = raw_.read_some(buffer, n);
    if (r.error == 0 && r.count > 0) {
        add(static_cast<const std::uint8_t*>(buffer), r.count);
        position_ += r.count;
    }
    return r;
}

int channel_sums::seek_to(std::int64_t position) {
    const int e = raw_.seek_to(position);
    if (e == 0) position_ = static_cast<std::uint64_t>(position);
    return e;
}

io_result channel_sums::read_some_at(void* buffer, std::size_t n, std::uint64_t position) {
    // Positioned reads (the calibration window) are not the copy's.
    return raw_.read_some_at(buffer, n, position);
}

}  // namespace qvswrap

// Sums of each channel's samples modulo 65536, taken as the frames pass by
// on their way to the copy: a reader of the raw data that hands every byte
// on unchanged and counts each byte position once, however often the copy
// reads it again (the first bytes, read to recognise a header, are read
// twice). WFDB's checksums are verified so over the whole copy.
#pragma once

#include <cstdint>
#include <vector>

#include "base/byte_stream.h"

namespace qvswrap {

class channel_sums final : public byte_input {
public:
    // The samples of `channel_count` channels start at `data_start` in `raw`.
    channel_sums(byte_input& raw, std::uint64_t data_start, std::uint32_t channel_count);

    io_result read_some(void* buffer, std::size_t n) override;
    int seek_to(std::int64_t position) override;
    io_result read_some_at(void* buffer, std::size_t n, std::uint64_t position) override;

    // Each channel's sum of the samples read so far, as stored (16-bit
    // words added modulo 65536).
    const std::vector<std::uint16_t>& sums() const { return sums_; }

private:
    void add(const std::uint8_t* bytes, std::size_t n);

    byte_input& raw_;
    std::uint64_t data_start_;
    std::uint32_t channel_count_;
    std::uint64_t position_ = 0;  // of the next byte read_some gives
    std::uint64_t summed_to_;     // bytes before this position are in the sums
    std::vector<std::uint16_t> sums_;
};

}  // namespace qvswrap

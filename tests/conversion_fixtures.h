// The conversion request the conversion tests start from.
#pragma once

#include <cstdint>

#include "qvswrap/conversion.h"

namespace qvswrap::testing {

// Signed samples at 1000 Hz, made at second `creation_time`, with the
// options left as the command line leaves them.
inline conversion_request signed_request(std::uint32_t channels, std::uint32_t creation_time) {
    conversion_request request;
    request.channel_count = channels;
    request.sampling_frequency = 1000.0;
    request.format = sample_format::signed_16;
    request.creation_time = creation_time;
    return request;
}

}  // namespace qvswrap::testing

// Feeds arbitrary bytes to the EDF header reader as a whole file. Checks
// that it reads the header alone, within the file, and what a recording
// must hold: a header of 256 bytes per signal and one more, records that
// the file holds with the extra bytes after them, each signal's samples
// within the record after the one before, a start time within the calendar
// EDF can state, and a channel choice and calibrations that hold or refuse.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <variant>

#include "formats/edf.h"
#include "fuzz_check.h"

FUZZ_TARGET(edf_reading) {
    using namespace qvswrap;
    std::uint64_t bytes_read = 0;
    const header_source file = [&](std::uint8_t* buffer, std::size_t n,
                                   std::uint64_t at) -> io_result {
        FUZZ_CHECK(at <= size && n <= size - at);
        bytes_read += n;
        if (n > 0) std::memcpy(buffer, data + at, n);
        return {n, 0};
    };
    const auto r = read_edf_header(file, size);
    if (const auto* refusal = std::get_if<format_error>(&r)) {
        FUZZ_CHECK(!refusal->message.empty());
        FUZZ_CHECK(bytes_read <= 256 * (edf::max_signals + 1));
        return 0;
    }
    const edf_recording& e = std::get<edf_recording>(r);
    const std::uint64_t n = e.signals.size();
    FUZZ_CHECK(n >= 1 && n <= edf::max_signals);
    FUZZ_CHECK(e.header_bytes == 256 * (n + 1) && bytes_read == e.header_bytes);
    FUZZ_CHECK(e.records >= 1 && e.record_bytes >= 2 * n);
    FUZZ_CHECK(e.header_bytes + e.records * e.record_bytes + e.extra_bytes == size);
    FUZZ_CHECK(e.count != edf_record_count::stated ||
               e.stated_records == static_cast<std::int64_t>(e.records));
    FUZZ_CHECK(e.extra_bytes < e.record_bytes || e.count == edf_record_count::stated);
    FUZZ_CHECK(e.record_duration > 0);
    std::uint64_t offset = 0;
    for (const edf_signal_header& s : e.signals) {
        FUZZ_CHECK(s.record_offset == offset && s.samples_per_record >= 1);
        offset += 2 * s.samples_per_record;
        if (s.annotations) continue;
        const auto c = edf_header_calibration(s);
        FUZZ_CHECK(!c || (std::isfinite(c->scale) && std::isfinite(c->offset)));
    }
    FUZZ_CHECK(offset == e.record_bytes);
    if (e.start_time) {
        // 1985-01-01 to the end of 9999.
        FUZZ_CHECK(*e.start_time >= -62135596800 && *e.start_time < 253402300800);
    }
    const auto choice = edf_channel_choice(e);
    if (const auto* c = std::get_if<edf_channels>(&choice)) {
        FUZZ_CHECK(!c->signals.empty());
        for (std::size_t s : c->signals) {
            FUZZ_CHECK(s < n && !e.signals[s].annotations);
            FUZZ_CHECK(e.signals[s].samples_per_record == c->samples_per_record);
        }
        FUZZ_CHECK(!(c->sampling_frequency <= 0));
    } else {
        FUZZ_CHECK(!std::get<format_error>(choice).message.empty());
    }
    return 0;
}

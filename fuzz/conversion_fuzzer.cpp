// A whole conversion in memory over arbitrary raw bytes and parameters, with
// a statistics window of any length, a skipped header and the user's values,
// and with reads and writes cut short, interrupted or failed at a chosen byte. A run
// that reports success must have written the exact QVS file (records worked
// out here independently, data section equal to the whole frames of the
// input); a run with a failed read or write must report it.
#include <algorithm>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "base/number_text.h"
#include "fuzz_check.h"
#include "qvswrap/conversion.h"
#include "support/faulty_streams.h"
#include "support/memory_streams.h"

namespace {

using namespace qvswrap;

// Both integer helpers write the low byte first by shifting, so the expected bytes come out the
// same on a host of either byte order. Bits above the low 16 are dropped.
void put16(std::vector<std::uint8_t>& out, unsigned v) {
    out.push_back(static_cast<std::uint8_t>(v));
    out.push_back(static_cast<std::uint8_t>(v >> 8));
}
void put32(std::vector<std::uint8_t>& out, std::uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}
void put_double(std::vector<std::uint8_t>& out, double v) {
    // The bit pattern is copied, not converted, so infinities, NaNs and the sign of a zero reach
    // the bytes unchanged.
    std::uint64_t bits;
    std::memcpy(&bits, &v, sizeof bits);
    for (int i = 0; i < 8; ++i) out.push_back(static_cast<std::uint8_t>(bits >> (8 * i)));
}

struct expected_run {
    std::vector<std::uint8_t> file;
    std::string console;
};

// Builds the reference file and console text from the parameters alone, calling the library only
// for the window query and the number text. channels must not be zero, since the sizes below are
// divided by it.
expected_run expected(const std::vector<std::uint8_t>& raw, std::uint32_t channels,
                      double frequency, bool is_signed, std::uint32_t time,
                      const calibration_request& request) {
    expected_run e;
    std::vector<std::uint8_t>& f = e.file;
    const char magic[] = {'Q', 'V', 'S', 'H', 0x0D, 0x00, 0x1A, 'I', 'N'};
    for (char c : magic) f.push_back(static_cast<std::uint8_t>(c));
    // The first value, 37, matches the size of this record: 9 magic bytes, 14 for these seven
    // fields, 2 for the channels, 8 for the interval and 4 for the time.
    for (unsigned v : {37u, 0u, 1u, 20u, 406u, 0u, 0u}) put16(f, v);
    put16(f, channels & 0xFFFF);
    put_double(f, 1.0 / frequency);
    put32(f, time);
    for (unsigned v : {20u, channels & 0xFFFFu, 0u, 0u, 16u, 256u}) put16(f, v);
    put32(f, 0);
    // Only full groups of 256 frames are counted. With one channel, 1300 raw bytes are 650 frames
    // and give 2, though the data section still holds all 650.
    put32(f, static_cast<std::uint32_t>(raw.size() / 2 / channels / 256));

    const std::size_t frame_bytes = 2 * std::size_t{channels};
    const std::size_t frames = raw.size() / frame_bytes;
    // A window longer than the recording shrinks to the frames present. Without a window it is 0,
    // and the loop below leaves minimum, maximum and sum at zero.
    const std::size_t window = request.needs_window()
                                   ? static_cast<std::size_t>(std::min<std::uint64_t>(
                                         frames, request.window_frames))
                                   : 0;
    for (std::uint32_t c = 0; c < channels; ++c) {
        long minimum = 0, maximum = 0;
        double sum = 0.0;
        for (std::size_t k = 0; k < window; ++k) {
            const std::uint8_t* p = raw.data() + k * frame_bytes + 2 * c;
            auto bits = static_cast<std::uint16_t>(p[0] | (p[1] << 8));
            // The bytes FF FF become -1 when signed and 65535 when unsigned.
            long x = is_signed ? static_cast<std::int16_t>(bits) : bits;
            // The first frame seeds both extremes; starting from zero would give a channel of only
            // positive samples a minimum of 0.
            if (k == 0 || x < minimum) minimum = x;
            if (k == 0 || x > maximum) maximum = x;
            sum += static_cast<double>(x);
        }
        double centre = window == 0 ? 0.0 : sum / static_cast<double>(window);
        // A constant channel, or an empty window, would otherwise divide by zero in the scale.
        double range = maximum == minimum ? 1.0 : static_cast<double>(maximum - minimum);
        // Samples 1 and 4 have range 3 and centre 2.5, so the scale is (2 / 3) / 1.5 = 0.444 and
        // the offset -1.111. The records are compared byte for byte, so a different order of
        // operations could fail on the last bit.
        double scale = (2.0 / range) / 1.5;
        double offset = (-centre) * scale;
        // A single given scale serves all channels, otherwise there is one per channel. The offset
        // must be worked out again from it: centre 2.5 with scale 0.5 gives -1.25.
        if (!request.scales.empty()) {
            scale = request.scales[request.scales.size() == 1 ? 0 : c];
            offset = (-centre) * scale;
        }
        // Comes last because a given offset replaces the computed one whatever the scale.
        if (!request.offsets.empty()) offset = request.offsets[request.offsets.size() == 1 ? 0 : c];
        put16(f, 406);
        put16(f, 1);
        f.insert(f.end(), 384, 0);
        put16(f, is_signed ? 1 : 0);
        put_double(f, scale);
        put_double(f, offset);
        e.console += format_general(scale) + " " + format_general(offset) + "\n";
    }
    // A trailing partial frame is left out: 10 raw bytes of two channels hold two frames, so 8
    // bytes are copied.
    f.insert(f.end(), raw.begin(), raw.begin() + static_cast<std::ptrdiff_t>(frames * frame_bytes));
    return e;
}

}  // namespace

FUZZ_TARGET(conversion) {
    // Bytes 0-1 give the channels, 2 the sign, mode and options, 3-6 the fault position, 7-14 the
    // frequency, 15-18 the time and 19 the cut. What follows is the raw file, which may be empty.
    constexpr std::size_t head = 20;
    if (size < head) return 0;
    const std::uint32_t channels = 1 + (data[0] | (data[1] << 8)) % 600;
    const bool is_signed = (data[2] & 1) != 0;
    // The seven bits above the sign bit hold both mode and options. A byte of 45 means signed,
    // then 22, which splits into mode 2 and choice 4: window 1000, scale 0.5, no offsets and a
    // skip of 7.
    const int mode = (data[2] >> 1) % 5;
    // The options asked: 0 to 25, the default for 0.
    const int choice = (data[2] >> 1) / 5;
    std::uint32_t fault_at;
    std::memcpy(&fault_at, data + 3, 4);
    double frequency;
    // Any bit pattern is let through, so the frequency may be zero, negative, infinite or NaN.
    std::memcpy(&frequency, data + 7, 8);
    std::uint32_t time;
    std::memcpy(&time, data + 15, 4);
    const std::size_t cut = 1 + data[19] % 64;
    std::vector<std::uint8_t> file(data + head, data + size);

    conversion_request request;
    request.channel_count = channels;
    request.sampling_frequency = frequency;
    request.format = is_signed ? sample_format::signed_16 : sample_format::unsigned_16;
    request.creation_time = time;
    const std::uint64_t windows[] = {1000, cut, 1001, whole_recording};
    request.calibration.window_frames = windows[choice % 4];
    if (choice / 4 % 2 == 1) request.calibration.scales = {0.5};
    if (choice / 8 % 2 == 1) {
        // Each channel gets its own index as offset, so records written in the wrong order show up
        // in the comparison.
        for (std::uint32_t c = 0; c < channels; ++c) request.calibration.offsets.push_back(c);
    }
    const std::uint64_t skips[] = {0, 0, 0, 1, 7, 44};
    // Capped at the file's length, so that the iterator below cannot pass the end.
    request.skip = std::min<std::uint64_t>(skips[choice % 6], file.size());
    const std::vector<std::uint8_t> raw(file.begin() + static_cast<std::ptrdiff_t>(request.skip),
                                        file.end());
    // Needed before the plans, because write faults are placed within the length of the expected
    // file.
    const expected_run want =
        expected(raw, channels, frequency, is_signed, time, request.calibration);
    // A window read along the copy writes the channel records last, so a
    // failed write leaves no prefix of the finished file behind.
    const bool records_last = request.calibration.needs_window() &&
                              request.calibration.window_frames > 1000 &&
                              raw.size() / (2 * std::size_t{channels}) > 1000;
    // Mode 0 leaves both plans as constructed, and the run must then succeed.
    testing::fault_plan read_plan, write_plan;
    switch (mode) {
        case 0: break;
        case 1:  // short reads and writes everywhere
            read_plan.call_sizes = {cut};
            // Sizes of 8 to 71 bytes, always 7 more than the reads, keep the two sides from being
            // cut at the same places.
            write_plan.call_sizes = {cut + 7};
            break;
        case 2:  // every other call interrupted, and one short call at the chosen byte
            read_plan.interrupt_every = write_plan.interrupt_every = 2;
            read_plan.kind = write_plan.kind = testing::fault_kind::short_transfer;
            // The remainder can equal the size itself, so the position just past the last byte is
            // tried too.
            read_plan.at_byte = fault_at % (file.size() + 1);
            write_plan.at_byte = fault_at % (want.file.size() + 1);
            break;
        case 3:
            read_plan.kind = testing::fault_kind::error;
            // Counted in the whole file, skipped bytes included, unlike the sizes taken from raw.
            read_plan.at_byte = fault_at % (file.size() + 1);
            break;
        case 4:
            write_plan.kind = testing::fault_kind::error;
            write_plan.at_byte = fault_at % (want.file.size() + 1);
            write_plan.error = ENOSPC;
            break;
    }

    memory_input memory_raw(file);
    testing::faulty_input input(memory_raw, read_plan);
    memory_output memory_out;
    testing::faulty_output output(memory_out, write_plan);
    string_text_output console;
    // The input still begins with the skipped bytes, while the length passed counts only what
    // follows them; request.skip bridges the two.
    std::optional<conversion_failure> failure =
        convert(input, raw.size(), output, request, console).failure;

    const std::size_t frame_bytes = 2 * std::size_t{channels};
    const std::size_t data_bytes = raw.size() / frame_bytes * frame_bytes;
    // A read fault need not fail the run, as it may lie outside the needed bytes. With two
    // channels, a skip of 7 and 10 raw bytes, only bytes 7 to 14 matter; a run that succeeds goes
    // on to the full comparison below.
    if (mode == 3) {
        if (failure) {
            FUZZ_CHECK(failure->which == conversion_failure::kind::input);
            FUZZ_CHECK(failure->error == EIO);
            return 0;
        }
        // Bytes the data section needs cannot have been passed over; the
        // skipped bytes are never read.
        FUZZ_CHECK(read_plan.at_byte < request.skip ||
                   read_plan.at_byte >= request.skip + data_bytes);
    }
    if (mode == 4) {
        // A fault at exactly the expected size is never reached by a correct run, which must then
        // pass the checks at the end.
        if (write_plan.at_byte < want.file.size()) {
            FUZZ_CHECK(failure && failure->which == conversion_failure::kind::output);
            FUZZ_CHECK(failure->error == ENOSPC);
            if (records_last) return 0;
            // Must precede the comparison: it bounds the output to less than the expected file, so
            // std::equal cannot read past the latter's end.
            FUZZ_CHECK(memory_out.bytes().size() == write_plan.at_byte);
            FUZZ_CHECK(std::equal(memory_out.bytes().begin(), memory_out.bytes().end(),
                                  want.file.begin()));
            return 0;
        }
    }
    // Modes 0 to 2 all arrive here, so short and interrupted transfers must leave no trace in the
    // file or the console text.
    FUZZ_CHECK(!failure);
    FUZZ_CHECK(memory_out.bytes() == want.file);
    FUZZ_CHECK(console.text() == want.console);
    return 0;
}
